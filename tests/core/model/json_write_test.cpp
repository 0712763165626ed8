/*
 * Checks the writing side of JSON: string escaping, UTF-8 repair and the writer's separators. The
 * functions append to a string owned by the caller, which the tests then compare byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/model/json_write.hpp"

namespace vennart {
namespace {

std::string json_quoted(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// Bytes that cannot be part of valid UTF-8 are replaced one by one with U+FFFD (EF BF BD), so the
// encoded surrogate ED A0 80 yields three and the cut-off E2 82 two. 0x7f and the slash pass
// unescaped.
TEST(JsonString, EscapesEachByteClassAndRepairsBadUtf8) {
    struct Case {
        std::string text;
        std::string want;
    };
    // The length 3 keeps the leading NUL, and the split literals stop \xFF and \xBD from absorbing
    // the "b" as another hex digit.
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain ~ text", R"("plain ~ text")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"end \xE2\x82", "\"end \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\x80\"", "\"\xEF\xBF\xBD\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_quoted(c.text), c.want) << c.text;
}

// A text is valid exactly when repair leaves it unchanged. F4 8F BF BF is U+10FFFF, the last code
// point; F4 90 80 80 is one past it.
TEST(JsonString, ValidityAgreesWithTheRepair) {
    const std::vector<std::string> texts = {"",
                                            "ascii only",
                                            "caf\xC3\xA9",
                                            "\xF0\x9F\x98\x80",
                                            "\xF4\x8F\xBF\xBF",
                                            "a\xFF",
                                            "\xC0\xAF",
                                            "\xED\xA0\x80",
                                            "\xF4\x90\x80\x80",
                                            "x\xE2\x82",
                                            "\x80",
                                            "long ascii then \xC3"};
    for (const auto& text : texts) {
        EXPECT_EQ(is_valid_utf8(text), repair_utf8(text) == text) << text;
    }
}

// No single 64-bit type holds both extremes, hence uint and integer. The nested object checks that
// a value after a key gets no comma.
TEST(JsonWriter, WritesIntegerExtremesAndSeparatesValues) {
    std::string out;
    JsonWriter w(out);
    w.begin_array()
        .uint(0)
        .uint(std::numeric_limits<std::uint64_t>::max())
        .integer(std::numeric_limits<std::int64_t>::min())
        .integer(-1)
        .begin_object()
        .key("k")
        .uint(7)
        .end_object()
        .end_array();
    EXPECT_EQ(out, R"([0,18446744073709551615,-9223372036854775808,-1,{"k":7}])");
}

}  // namespace
}  // namespace vennart
