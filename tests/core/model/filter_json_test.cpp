/*
 * Pins how filter specs and table lists are read from JSON, including the exact refusal texts.
 * Most tests are tables that pair a JSON text with either the expected value or a refusal, and
 * check_reads runs them through de_filter_spec or de_table_refs. Structs are accepted as objects
 * or as positional arrays, and enum variants by name or as a map with one key. Numeric variant
 * indexes are accepted only when the caller passes true to de_filter_spec.
 */
#include <gtest/gtest.h>

#include "core/model/filter.hpp"
#include "tests/core/model/read_cases.hpp"

namespace vennart {
namespace {

using testing::check_reads;
using testing::ReadCase;
using testing::refused;

using MaybeSpec = std::optional<FilterSpec>;

// Starts from a default FilterSpec, so whatever isn't set here keeps the value that the reader
// must also supply for an absent key.
FilterSpec spec(FilterCombinator combinator, std::vector<FilterRule> rules = {}) {
    FilterSpec s;
    s.combinator = combinator;
    s.rules = std::move(rules);
    return s;
}

FilterSpec searching(FilterCombinator combinator, std::string text) {
    FilterSpec s = spec(combinator);
    s.row_search = std::move(text);
    return s;
}

// The empty defaults mean that value and values are absent, which is not the same as a null cell
// or an empty list.
FilterRule rule(std::string column, FilterOp op, std::optional<CellValue> value = {},
                std::optional<std::vector<CellValue>> values = {}) {
    return FilterRule{std::move(column), op, std::move(value), std::move(values)};
}

constexpr auto kAnd = FilterCombinator::and_;
constexpr auto kOr = FilterCombinator::or_;

// The order is part of the refusal text and also matches the numeric indexes: counting from zero,
// `in` is 8 and `contains` is 12.
const std::string kAllOps =
    "expected one of `eq`, `ne`, `lt`, `lte`, `gt`, `gte`, `is_null`, `not_null`, `in`, `not_in`, `like`, "
    "`ilike`, `contains`";

TEST(FilterSpecJson, ReadsSpecsWithTheirDefaults) {
    // A top-level null means no spec at all, while an empty object or array gives a spec with its
    // defaults: `and`, no rules, no search. Null is accepted for row_search but refused for rules
    // and combinator. Unknown keys are ignored in objects, but extra elements in an array are
    // refused. Variant names are case-sensitive.
    check_reads<MaybeSpec>(
        {
            {"null", MaybeSpec{}},
            {"{}", spec(kAnd)},
            {"[]", spec(kAnd)},
            {R"({"combinator":"or"})", spec(kOr)},
            {R"({"combinator":{"or":null}})", spec(kOr)},
            {R"({"combinator":"OR"})", refused("unknown variant `OR`, expected `and` or `or`")},
            {R"({"combinator":"And"})", refused("unknown variant `And`, expected `and` or `or`")},
            {R"({"combinator":null})", refused("invalid type: null, expected string or map")},
            {R"({"combinator":1})", refused("invalid type: integer `1`, expected string or map")},
            {R"({"rules":null})", refused("invalid type: null, expected a sequence")},
            {R"({"rules":{}})", refused("invalid type: map, expected a sequence")},
            {R"({"row_search":null,"other":1})", spec(kAnd)},
            {R"({"row_search":"ab"})", searching(kAnd, "ab")},
            {R"({"row_search":5})", refused("invalid type: integer `5`, expected a string")},
            {R"(["or",[],"x"])", searching(kOr, "x")},
            {R"(["or"])", spec(kOr)},
            {R"([null])", refused("invalid type: null, expected string or map")},
            {R"(["or",[],"x",1])", refused("invalid length 4, expected fewer elements in array")},
            {R"("and")", refused(R"(invalid type: string "and", expected struct FilterSpec)")},
        },
        [](const boost::json::value& v) { return de_filter_spec(v); });
}

TEST(FilterSpecJson, ReadsRulesInBothForms) {
    const auto text = CellValue::make_text("x");
    // Only column and op are required, in either form: ["a","is_null"] is enough, ["a"] is too
    // short and five elements are too many. When both are absent, column is the one reported. The
    // reader does not match operands to the operator, so `in` without values is accepted.
    check_reads<MaybeSpec>(
        {
            {R"({"rules":[{"column":"a","op":"in"}]})", spec(kAnd, {rule("a", FilterOp::in)})},
            {R"({"rules":[{"column":"a","op":"in","values":[{"type":"Text","value":"x"}],"extra":0}]})",
             spec(kAnd, {rule("a", FilterOp::in, {}, std::vector{text})})},
            {R"({"rules":[{"column":"a","op":{"like":null},"value":{"type":"Text","value":"x"},"values":null}]})",
             spec(kAnd, {rule("a", FilterOp::like, text)})},
            {R"({"rules":[["a","is_null"]]})", spec(kAnd, {rule("a", FilterOp::is_null)})},
            {R"({"rules":[["a","eq",{"type":"Text","value":"x"},null]]})",
             spec(kAnd, {rule("a", FilterOp::eq, text)})},
            {R"({"rules":[["a","eq",null,null,1]]})",
             refused("invalid length 5, expected fewer elements in array")},
            {R"({"rules":[["a"]]})", refused("invalid length 1, expected struct FilterRule with 4 elements")},
            {R"({"rules":[{"column":"a"}]})", refused("missing field `op`")},
            {R"({"rules":[{}]})", refused("missing field `column`")},
            {R"({"rules":[{"column":"a","op":"EQ"}]})", refused("unknown variant `EQ`, " + kAllOps)},
            {R"({"rules":[{"column":"a","op":0}]})",
             refused("invalid type: integer `0`, expected string or map")},
            {R"({"rules":[{"column":1,"op":"eq"}]})",
             refused("invalid type: integer `1`, expected a string")},
            {R"({"rules":[{"column":"a","op":"in","values":{"type":"Text","value":"x"}}]})",
             refused("invalid type: map, expected a sequence")},
            {R"({"rules":[{"column":"a","op":"eq","value":{"type":0}}]})",
             refused("invalid type: integer `0`, expected variant identifier")},
            {R"({"rules":[{"column":"a","op":"eq","value":"x"}]})",
             refused(R"(invalid type: string "x", expected internally tagged enum CellValue)")},
        },
        [](const boost::json::value& v) { return de_filter_spec(v); });
}

TEST(FilterSpecJson, IndexFormsOnlyWhenAsked) {
    // By index, combinator 1 is `or`, op 8 is `in` and cell type 2 is a number, which gives the
    // spec expected below.
    const std::string json =
        R"({"combinator":1,"rules":[{"column":"a","op":8,"values":[{"type":2,"value":"1"}]}]})";
    const auto v = boost::json::parse(json);
    const auto indexed = de_filter_spec(v, true);
    ASSERT_TRUE(indexed.has_value()) << indexed.error().message;
    EXPECT_EQ(*indexed, spec(kOr, {rule("a", FilterOp::in, {}, std::vector{CellValue::number("1")})}));
    // The same JSON is refused when indexes are not asked for.
    EXPECT_FALSE(de_filter_spec(v).has_value());

    // Each index must lie below the number of variants: 2 combinators, 13 operators and 7 cell
    // types. In the third row op 12 is still valid, so the refusal falls on type 7. A negative
    // index gets the same range message.
    check_reads<MaybeSpec>(
        {
            {R"({"combinator":2})", refused("invalid value: integer `2`, expected variant index 0 <= i < 2")},
            {R"({"rules":[{"column":"a","op":13}]})",
             refused("invalid value: integer `13`, expected variant index 0 <= i < 13")},
            {R"({"rules":[{"column":"a","op":12,"value":{"type":7,"value":"1"}}]})",
             refused("invalid value: integer `7`, expected variant index 0 <= i < 7")},
            {R"({"rules":[{"column":"a","op":-1}]})",
             refused("invalid value: integer `-1`, expected variant index 0 <= i < 13")},
        },
        [](const boost::json::value& v) { return de_filter_spec(v, true); });
}

TEST(TableRefJson, ReadsTableLists) {
    using Refs = std::vector<TableRef>;
    // An object may leave out database and schema, but an array must hold exactly three elements,
    // with null in the places that are absent. So [null,null,"t"] reads the same as {"table":"t"},
    // while ["d","s"] is refused rather than padded.
    check_reads<Refs>(
        {
            {"[]", Refs{}},
            {R"([{"table":"t"}])", Refs{{{}, {}, "t"}}},
            {R"([{"database":null,"schema":"s","table":"t","x":1}])", Refs{{{}, "s", "t"}}},
            {R"([[null,null,"t"],["d","s","u"]])", Refs{{{}, {}, "t"}, {"d", "s", "u"}}},
            {R"([{"schema":"s"}])", refused("missing field `table`")},
            {R"([{"table":null}])", refused("invalid type: null, expected a string")},
            {R"([["d","s"]])", refused("invalid length 2, expected struct TableRef with 3 elements")},
            {R"([["d","s","t","x"]])", refused("invalid length 4, expected fewer elements in array")},
            {R"(["t"])", refused(R"(invalid type: string "t", expected struct TableRef)")},
            {R"({"table":"t"})", refused("invalid type: map, expected a sequence")},
        },
        de_table_refs);
}

}  // namespace
}  // namespace vennart
