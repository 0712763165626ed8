// Checks shared by the SQL helper tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"

namespace vennart::sql_test {

// A refusal of the SQL helpers: the given code and text, no engine code, no hint.
template <class T>
void expect_refusal(const Result<T>& result, std::string_view message, ErrorCode code = ErrorCode::Syntax) {
    ASSERT_FALSE(result.has_value()) << "expected refusal \"" << message << "\"";
    EXPECT_EQ(result.error().code, code) << message;
    EXPECT_EQ(result.error().message, message);
    EXPECT_FALSE(result.error().engine_code.has_value()) << message;
    EXPECT_FALSE(result.error().hint.has_value()) << message;
    EXPECT_FALSE(result.error().library_failure) << message;
}

// Reads `text` as one token quoted with `quote`, where a doubled quote stands for one and, when
// `backslash_escapes`, a backslash takes the next byte literally (MySQL string literals). Answers the
// token's content when the closing quote is the text's last byte, nothing when the token ends earlier
// (the rest would be read as SQL) or never ends.
inline std::optional<std::string> read_quoted(std::string_view text, char quote,
                                              bool backslash_escapes = false) {
    if (text.size() < 2 || text.front() != quote) return std::nullopt;
    std::string content;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (backslash_escapes && c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            content.push_back(text[++i]);
        } else if (c == quote) {
            if (i + 1 < text.size() && text[i + 1] == quote) {
                content.push_back(quote);
                ++i;
            } else {
                return i + 1 == text.size() ? std::optional(content) : std::nullopt;
            }
        } else {
            content.push_back(c);
        }
    }
    return std::nullopt;
}

// What a reader that takes the text as NUL-terminated sees of it.
inline std::string_view up_to_nul(std::string_view text) {
    return text.substr(0, static_cast<std::size_t>(std::ranges::find(text, '\0') - text.begin()));
}

// True when a reader of `text` that starts outside quotes is inside a `quote` section at its end.
inline bool ends_inside_quotes(std::string_view text, char quote) {
    bool inside = false;
    for (char c : text) {
        // A doubled quote leaves and re-enters the section, which ends in the same state.
        if (c == quote) inside = !inside;
    }
    return inside;
}

}  // namespace vennart::sql_test
