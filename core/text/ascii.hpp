// ASCII letter case: SQL keywords, type names, identifiers compared "ignoring ASCII case", enum words.
// Bytes other than A-Z and a-z are left alone, so UTF-8 text keeps its meaning and its length.
#pragma once

#include <string>
#include <string_view>

namespace vennart {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);

// Same length, and the same bytes once ASCII letters are folded.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace vennart
