/*
 * Checks the JSON readers against tables that pair a JSON text with the decoded value or the exact
 * failure message. The tables for readers run through check_reads, which parses the text with
 * Boost.JSON and compares the reader's outcome, so message wording counts as behaviour. Scalar
 * readers come first, since the later record and list readers are assembled from them. The message
 * helpers describe and unknown_variant are checked directly.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/model/json_read.hpp"
#include "tests/core/model/read_cases.hpp"

namespace vennart {
namespace {

using testing::check_reads;
using testing::ReadCase;
using testing::refused;

TEST(JsonRead, UnsignedIntegersAreJsonIntegersWithinTheirWidth) {
    check_reads<std::uint64_t>(
        {
            {"0", 0},
            {"12", 12},
            {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
            {"-1", refused("invalid value: integer `-1`, expected u64")},
            {"1.5", refused("invalid type: floating point `1.5`, expected u64")},
            {"2.0", refused("invalid type: floating point `2.0`, expected u64")},
            {"1e2", refused("invalid type: floating point `100.0`, expected u64")},
            {"18446744073709551616",
             refused("invalid type: floating point `1.8446744073709552e19`, expected u64")},
            {R"("12")", refused(R"(invalid type: string "12", expected u64)")},
            {"null", refused("invalid type: null, expected u64")},
            {"true", refused("invalid type: boolean `true`, expected u64")},
            {"[]", refused("invalid type: sequence, expected u64")},
            {"{}", refused("invalid type: map, expected u64")},
        },
        json_read::read_u64);
    // 4294967296 still fits a 64-bit integer, so unlike the overflow above it is quoted exactly
    // and fails on its value.
    check_reads<std::uint32_t>(
        {
            {"4294967295", 4294967295u},
            {"4294967296", refused("invalid value: integer `4294967296`, expected u32")},
            {"1.5", refused("invalid type: floating point `1.5`, expected u32")},
        },
        json_read::read_u32);
    check_reads<std::uint16_t>(
        {
            {"65535", 65535},
            {"65536", refused("invalid value: integer `65536`, expected u16")},
            {"-3", refused("invalid value: integer `-3`, expected u16")},
        },
        json_read::read_u16);
    // 9223372036854775808 is 2^63, which the parser keeps as an unsigned integer. The reader has
    // to compare it with the signed maximum, as a plain cast would turn it negative.
    check_reads<std::int64_t>(
        {
            {"-5", -5},
            {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
            {"9223372036854775808", refused("invalid value: integer `9223372036854775808`, expected i64")},
            {"0.5", refused("invalid type: floating point `0.5`, expected i64")},
        },
        json_read::read_i64);
}

// Nothing is coerced: 12 does not become text, and neither 1, "true" nor null becomes a boolean.
// An empty string is an ordinary value.
TEST(JsonRead, TextsAndBooleansHaveNoConversion) {
    check_reads<std::string>(
        {
            {R"("x")", "x"},
            {R"("")", ""},
            {"12", refused("invalid type: integer `12`, expected a string")},
            {"false", refused("invalid type: boolean `false`, expected a string")},
        },
        json_read::read_string);
    check_reads<bool>(
        {
            {"true", true},
            {"null", refused("invalid type: null, expected a boolean")},
            {"1", refused("invalid type: integer `1`, expected a boolean")},
            {R"("true")", refused(R"(invalid type: string "true", expected a boolean)")},
        },
        json_read::read_bool);
}

TEST(JsonRead, DescribesValuesAsTheFailureTextsQuoteThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1e300", "floating point `1e300`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"0.00001", "floating point `0.00001`"},
        {"0.000001", "floating point `1e-6`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"1e16", "floating point `1e16`"},
        {"123456.789", "floating point `123456.789`"},
        {"-0.5", "floating point `-0.5`"},
        {"-0.0", "floating point `-0.0`"},
        {"-7", "integer `-7`"},
        {R"("a\"b\\c\n\t\u0001\u007f é")", R"(string "a\"b\\c\n\t\u{1}\u{7f} é")"},
    };
    for (const auto& [json, want] : cases) {
        EXPECT_EQ(json_read::describe(boost::json::parse(json)), want) << json;
    }
}

// A choice is a bare name or an object whose single key is the name and whose value is null; the
// result is the name's position, so {"sql":null} gives 2. Matching is case-sensitive, and an
// object with no key or two keys is refused before any name counts.
TEST(JsonRead, ChoicesByNameOrSingleKeyObject) {
    // Static storage lets the lambdas use the array without capturing it.
    static constexpr std::string_view names[] = {"csv", "json", "sql"};
    const auto by_name = [](const boost::json::value& v) { return json_read::read_choice(v, names); };
    const auto or_index = [](const boost::json::value& v) { return json_read::read_choice(v, names, true); };
    check_reads<std::size_t>(
        {
            {R"("csv")", 0},
            {R"({"sql":null})", 2},
            {R"("CSV")", refused("unknown variant `CSV`, expected one of `csv`, `json`, `sql`")},
            {R"({"JSON":null})", refused("unknown variant `JSON`, expected one of `csv`, `json`, `sql`")},
            {R"({"json":1})", refused("invalid type: integer `1`, expected unit")},
            {R"({"json":null,"sql":null})", refused("invalid value: map, expected map with a single key")},
            {"{}", refused("invalid value: map, expected map with a single key")},
            {"1", refused("invalid type: integer `1`, expected string or map")},
            {"null", refused("invalid type: null, expected string or map")},
        },
        by_name);
    // With indexes allowed, 1 picks the same entry as "json". 3 equals the number of names and is
    // the first index out of range; 1.0 is a double and so no index at all.
    check_reads<std::size_t>(
        {
            {"1", 1},
            {R"("json")", 1},
            {"3", refused("invalid value: integer `3`, expected variant index 0 <= i < 3")},
            {"-1", refused("invalid value: integer `-1`, expected variant index 0 <= i < 3")},
            {"1.0", refused("invalid type: floating point `1.0`, expected string or map")},
        },
        or_index);
}

// One name stands alone and two are joined by "or"; the three-name tables above show the "one of"
// list.
TEST(JsonRead, UnknownVariantListsTheNamesLikeAnEnumeration) {
    static constexpr std::string_view one[] = {"a"};
    static constexpr std::string_view two[] = {"a", "b"};
    EXPECT_EQ(json_read::unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
    EXPECT_EQ(json_read::unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
}

// A tag is stricter than a choice: the single-key object is refused even when its key is a known
// name.
TEST(JsonRead, TagsAreNamesOrOnRequestIndexes) {
    static constexpr std::string_view names[] = {"query", "table"};
    check_reads<std::size_t>(
        {
            {R"("table")", 1},
            {R"({"table":null})", refused("invalid type: map, expected variant identifier")},
            {"0", refused("invalid type: integer `0`, expected variant identifier")},
        },
        [](const boost::json::value& v) { return json_read::read_tag(v, names); });
    check_reads<std::size_t>(
        {
            {"0", 0},
            {"2", refused("invalid value: integer `2`, expected variant index 0 <= i < 2")},
        },
        [](const boost::json::value& v) { return json_read::read_tag(v, names, true); });
}

// A record of two required fields and one optional and one defaulted, read in both forms.
struct Sample {
    std::string name;
    std::uint32_t size = 0;
    std::optional<bool> flag;
    // Must equal the default given to defaulted() in read_sample, or a Sample built here and one
    // read without "limit" would differ.
    std::uint64_t limit = 7;
    bool operator==(const Sample&) const = default;
};

json_read::Decoded<Sample> read_sample(const boost::json::value& v) {
    using json_read::field;
    // The order of this tuple is the element order of the array form and the order in which
    // missing fields are reported. It is a tuple because the entries differ in type, and static so
    // that it is built once.
    static const auto fields = std::tuple{
        field("name", &Sample::name, json_read::required(json_read::read_string)),
        field("size", &Sample::size, json_read::required(json_read::read_u32)),
        field("flag", &Sample::flag, json_read::optional(json_read::read_bool)),
        field("limit", &Sample::limit, json_read::defaulted(json_read::read_u64, std::uint64_t{7})),
    };
    return json_read::read_record<Sample>(v, "struct Sample", fields);
}

// Unknown object keys are ignored, but a surplus array element is refused. A default covers
// absence, not null: "limit":null reaches read_u64 and fails, whereas "flag":null reads as no
// value. An array may stop after the required fields, so ["a",1] is enough, yet the message for
// ["a"] still names all 4 elements.
TEST(JsonRead, FieldsOfObjectsAndArrays) {
    check_reads<Sample>(
        {
            {R"({"name":"a","size":1})", Sample{"a", 1, {}, 7}},
            {R"({"size":1,"name":"a","flag":null,"other":[1]})", Sample{"a", 1, {}, 7}},
            {R"({"name":"a","size":1,"flag":true,"limit":9})", Sample{"a", 1, true, 9}},
            {R"({"name":"a","size":1,"limit":null})", refused("invalid type: null, expected u64")},
            {R"({"name":"a"})", refused("missing field `size`")},
            {R"({})", refused("missing field `name`")},
            {R"(["a",1])", Sample{"a", 1, {}, 7}},
            {R"(["a",1,null,3])", Sample{"a", 1, {}, 3}},
            {R"(["a"])", refused("invalid length 1, expected struct Sample with 4 elements")},
            {R"(["a",1,true,3,4])", refused("invalid length 5, expected fewer elements in array")},
            {R"("a")", refused(R"(invalid type: string "a", expected struct Sample)")},
            {"null", refused("invalid type: null, expected struct Sample")},
        },
        read_sample);
}

// In [1,-2,70000] both later elements are bad, and the failure names -2. Null is not taken as an
// empty list.
TEST(JsonRead, ListsStopAtTheFirstBadElement) {
    check_reads<std::vector<std::uint16_t>>(
        {
            {"[]", std::vector<std::uint16_t>{}},
            {"[1,2]", std::vector<std::uint16_t>{1, 2}},
            {"[1,-2,70000]", refused("invalid value: integer `-2`, expected u16")},
            {"null", refused("invalid type: null, expected a sequence")},
            {R"({"0":1})", refused("invalid type: map, expected a sequence")},
        },
        [](const boost::json::value& v) { return json_read::read_list(v, json_read::read_u16); });
}

}  // namespace
}  // namespace vennart
