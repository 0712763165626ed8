// The per-launch secret that proves a caller is the page we served.
#pragma once

#include <string>
#include <string_view>

#include "core/model/app_error.hpp"

namespace vennart {

// 32 bytes from the system's secure random source, as 64 lower-case hexadecimal characters.
Result<std::string> make_session_token();

// Compares in constant time, so that a caller learns nothing from how long a wrong guess takes.
bool token_matches(std::string_view expected, std::string_view given);

}  // namespace vennart
