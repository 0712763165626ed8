// Random ids of profiles, connections, tunnels, queries and jobs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vennart {

// A random version-4 UUID in lower-case hyphenated form. Throws std::runtime_error when the kernel's
// random source fails.
std::string new_uuid_v4();

// The 16 bytes in lower-case hyphenated form (8-4-4-4-12 digits).
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);

}  // namespace vennart
