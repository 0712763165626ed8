// Hexadecimal text of bytes (ids, tokens, keys, blob literals) and the value of one hex digit.
#pragma once

#include <span>
#include <string>

namespace vennart {

// Two lower-case digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

// 0-15 for 0-9, a-f and A-F; -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace vennart
