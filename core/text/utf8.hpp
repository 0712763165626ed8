// UTF-8 reading that tolerates malformed input: every routine stays inside the given text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vennart {

struct Utf8Char {
    char32_t code = 0;
    std::size_t size = 1;
    // False for a byte that starts no well-formed sequence (overlong forms, surrogates and cut-off
    // sequences included); such a byte counts as one character of its own.
    bool valid = false;
};

// The character starting at `pos`, which must be inside the text.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// The character ending just before `end`, which must be greater than zero.
Utf8Char decode_utf8_before(std::string_view text, std::size_t end);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t code);

// The text without the Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

// Characters in the text, each malformed byte counting as one.
std::size_t utf8_char_count(std::string_view text);

// The bytes read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);


}  // namespace vennart
