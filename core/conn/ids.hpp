// Random ids of profiles, connections, tunnels, queries and jobs.
#pragma once

#include <string>

namespace vennart {

// A random version-4 UUID in lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace vennart
