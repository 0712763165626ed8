// A compact JSON writer that appends to the one text buffer that becomes an answer.
// Strings are escaped as JSON requires; malformed UTF-8 is replaced by U+FFFD so that no answer
// ever carries invalid text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vennart {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }
    // Writes `"name":`; the value that follows needs no comma of its own.
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& uint(std::uint64_t v);
    JsonWriter& integer(std::int64_t v);
    JsonWriter& boolean(bool v);
    JsonWriter& null();
    // Appends already-written JSON as one value.
    JsonWriter& raw(std::string_view json);

    std::string& buffer() { return out_; }

private:
    JsonWriter& open(char c);
    JsonWriter& close(char c);
    void separate();

    std::string& out_;
    bool need_comma_ = false;
};

// Appends `text` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view text);

// Replaces every malformed UTF-8 sequence by U+FFFD; answers the text unchanged when it is valid.
std::string repair_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);
// The bytes before the first malformed sequence: the whole length when the text is well formed.
std::size_t utf8_valid_prefix(std::string_view text);

// Length of the well-formed UTF-8 sequence starting at text[i] (inside the text), or 0 when it is
// malformed (overlong forms, surrogates and cut-off sequences included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vennart
