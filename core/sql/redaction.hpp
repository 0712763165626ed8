// Masks credentials in connection and error texts before they are shown or logged.
#pragma once

#include <string>
#include <string_view>

namespace vennart {

// Replaces the value after every "password=", "passwd=" or "pwd=" key (any letter case) and the password
// of every "scheme://user:password@" address with "***". Never fails, also on malformed UTF-8.
std::string redact_credentials(std::string_view text);

}  // namespace vennart
