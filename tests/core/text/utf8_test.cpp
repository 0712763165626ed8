#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/utf8.hpp"

namespace vennart {
namespace {

using namespace std::string_literals;

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\r\n ", ""},
        {"  name  ", "name"},
        {"a b", "a b"},
        {"\u00A0name\u3000", "name"},
        {"\u2003\u2028x\u0085\u202F", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {"\u00E9 ", "\u00E9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(TrimUnicode, MalformedBytesAreKeptAndNeverOverread) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"\xE3\x80"s, "\xE3\x80"s},        // a cut-off ideographic space
        {"\x80 "s, "\x80"s},               // a lone continuation byte
        {" \xC0\xA0"s, "\xC0\xA0"s},       // an overlong space is not white space
        {"\xE2\x80\x80x\xE2"s, "x\xE2"s},  // white space before, a cut-off lead after
        {"\xF0\xE2\x80\x80"s, "\xF0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out);
}

TEST(Utf8CharCount, CountsMalformedBytesOneEach) {
    EXPECT_EQ(utf8_char_count("a\u00E9\u20AC\U0001F600"), 4u);
    EXPECT_EQ(utf8_char_count("\xE2\x82"s), 2u);
    EXPECT_EQ(utf8_char_count("\xED\xA0\x80"s), 3u);  // an encoded surrogate
}

}  // namespace
}  // namespace vennart
