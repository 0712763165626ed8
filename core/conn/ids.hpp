// Random ids of profiles, connections, tunnels, queries and jobs.
#pragma once

#include <string>

namespace vennart {

// A random version-4 UUID in lower-case hyphenated form. Throws std::runtime_error when the kernel's
// random source fails.
std::string new_uuid_v4();

}  // namespace vennart
