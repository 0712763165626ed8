// The table commands' requests read from JSON and their answers written to it.
#include "core/browse/browse_json.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <boost/json/parse.hpp>

#include "tests/core/model/read_cases.hpp"

namespace vennart {
namespace {

using testing::check_reads;
using testing::refused;

// Ties the fields into a tuple of references, so two requests can be compared as a whole. The
// request must outlive the tuple, and a field left out of the list would go unchecked.
auto browse_fields(const TableBrowseRequest& r) {
    return std::tie(r.connection_id, r.client_query_id, r.database, r.schema, r.table, r.filter,
                    r.sort_column, r.sort_dir, r.offset, r.after, r.max_rows_page, r.max_rows_total,
                    r.include_total);
}

auto count_fields(const TableCountRequest& r) {
    return std::tie(r.connection_id, r.client_query_id, r.database, r.schema, r.table, r.filter);
}

auto fetch_fields(const CellFetchRequest& r) {
    return std::tie(r.connection_id, r.client_query_id, r.database, r.schema, r.table, r.column, r.pk);
}

// Fields in record order: the object and the array form must read the same.
const char* kFilter =
    R"({"combinator":"or","rules":[{"column":"a","op":"eq","value":{"type":"Number","value":"1"}}]})";
// The key value is typed like a cell: a number travels as text beside its type, so large keys keep
// their digits.
const char* kKey = R"([{"column":"id","value":{"type":"Number","value":"7"}}])";

TEST(BrowseJson, ReadsEveryFieldInItsPlaceAndInBothForms) {
    // Every field gets a value that differs from its default and from its neighbours, such as 10,
    // 20 and 30 for the three numbers. Two swapped positions or a field that isn't read then make
    // the comparison fail.
    TableBrowseRequest want;
    want.connection_id = "c";
    want.client_query_id = "q";
    want.database = "d";
    want.schema = "s";
    want.table = "t";
    want.filter = FilterSpec{.combinator = FilterCombinator::or_,
                             .rules = {{.column = "a", .op = FilterOp::eq, .value = CellValue::number("1")}}};
    want.sort_column = "col";
    want.sort_dir = "desc";
    want.offset = 10;
    want.after = std::vector<PkValue>{{"id", CellValue::number("7")}};
    want.max_rows_page = 20;
    want.max_rows_total = 30;
    want.include_total = true;

    // The object form carries one unknown member, "extra", which must be ignored. The array form
    // has no names, so there the position alone decides which field a value belongs to.
    const std::string object = std::string(R"({"connection_id":"c","client_query_id":"q","database":"d",)") +
                               R"("schema":"s","table":"t","filter":)" + kFilter +
                               R"(,"sort_column":"col","sort_dir":"desc","offset":10,"after":)" + kKey +
                               R"(,"max_rows_page":20,"max_rows_total":30,"include_total":true,"extra":1})";
    const std::string array =
        std::string(R"(["c","q","d","s","t",)") + kFilter + R"(,"col","desc",10,)" + kKey + R"(,20,30,true])";
    for (const std::string& text : {object, array}) {
        SCOPED_TRACE(text);
        auto got = de_table_browse_request(boost::json::parse(text));
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_TRUE(browse_fields(*got) == browse_fields(want));
    }

    // Built by position as well: the count request has the same first six fields as a browse
    // request, ending with the filter.
    TableCountRequest count{"c", "q", "d", "s", "t", want.filter};
    auto got_count =
        de_table_count_request(boost::json::parse(std::string(R"(["c","q","d","s","t",)") + kFilter + "]"));
    ASSERT_TRUE(got_count.has_value()) << got_count.error().message;
    EXPECT_TRUE(count_fields(*got_count) == count_fields(count));

    // Here the column name takes the place of the filter and the key follows as a list, so a
    // composite key would fit too.
    CellFetchRequest fetch{"c", "q", "d", "s", "t", "body", {{"id", CellValue::number("7")}}};
    auto got_fetch = de_cell_fetch_request(
        boost::json::parse(std::string(R"(["c","q","d","s","t","body",)") + kKey + "]"));
    ASSERT_TRUE(got_fetch.has_value()) << got_fetch.error().message;
    EXPECT_TRUE(fetch_fields(*got_fetch) == fetch_fields(fetch));
}

TEST(BrowseJson, FillsDefaultsAndRefusesBadFields) {
    // An optional field may be missing or null, and both read as unset. The second text spells the
    // nulls out; the expectations are the same for both.
    for (const char* text :
         {R"({"connection_id":"c","table":"t"})",
          R"({"connection_id":"c","table":"t","client_query_id":null,"filter":null,"after":null,)"
          R"("sort_column":null})"}) {
        SCOPED_TRACE(text);
        auto got = de_table_browse_request(boost::json::parse(text));
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_FALSE(got->client_query_id || got->filter || got->after || got->sort_column);
        // Fields left out altogether get these defaults: start at row 0, 1000 rows a page, 100000
        // in total, and no total count.
        EXPECT_EQ(got->offset, 0u);
        EXPECT_EQ(got->max_rows_page, 1000u);
        EXPECT_EQ(got->max_rows_total, 100000u);
        EXPECT_FALSE(got->include_total);
    }

    // Fields with a default may be left out but not set to null, unlike the optional ones. Values
    // aren't converted either: the string "true" is no boolean, and -1 is refused rather than
    // wrapped to a large unsigned number. The messages are compared word for word.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {R"({"connection_id":"c"})", "missing field `table`"},
        {R"({"connection_id":"c","table":"t","include_total":null})",
         "invalid type: null, expected a boolean"},
        {R"({"connection_id":"c","table":"t","include_total":"true"})",
         R"(invalid type: string "true", expected a boolean)"},
        {R"({"connection_id":"c","table":"t","offset":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"connection_id":"c","table":"t","max_rows_page":null})", "invalid type: null, expected u32"},
        {R"({"connection_id":"c","table":"t","after":[{"column":"id"}]})", "missing field `value`"},
        {R"("t")", R"(invalid type: string "t", expected struct TableBrowseRequest)"},
    };
    for (const auto& [text, message] : refusals) {
        SCOPED_TRACE(text);
        auto got = de_table_browse_request(boost::json::parse(text));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, message);
    }

    // The key has no default: without it a fetch couldn't tell which row is meant, so leaving it
    // out is an error and not an empty list.
    auto no_pk =
        de_cell_fetch_request(boost::json::parse(R"({"connection_id":"c","table":"t","column":"x"})"));
    ASSERT_FALSE(no_pk.has_value());
    EXPECT_EQ(no_pk.error().message, "missing field `pk`");
}

TEST(BrowseJson, ReadsTheKeptCellAddress) {
    // The good values sit at the edges of their types. Row 4294967296 is 2^32, one more than 32
    // bits can hold, so it proves a 64-bit row; column 65535 is the largest 16-bit value, and
    // 65536 is the first one refused. A fraction such as 2.5 is refused instead of being rounded.
    check_reads<CellFetchByQueryRequest>(
        {
            {R"({"query_id":"q","row":4294967296,"col":65535})",
             CellFetchByQueryRequest{"q", {}, 4294967296, 65535}},
            {R"(["q","c",1,2])", CellFetchByQueryRequest{"q", "c", 1, 2}},
            {R"({"query_id":"q","row":1,"col":65536})",
             refused("invalid value: integer `65536`, expected u16")},
            {R"({"query_id":"q","row":-1,"col":0})", refused("invalid value: integer `-1`, expected u64")},
            {R"({"query_id":"q","row":2.5,"col":0})",
             refused("invalid type: floating point `2.5`, expected u64")},
            {R"({"query_id":"q","row":1})", refused("missing field `col`")},
        },
        de_cell_fetch_by_query_request);
}

TEST(BrowseJson, WritesCountsAndFetchedValues) {
    // The kind travels beside the number because the same n can mean different things: 42 counted
    // exactly, 100000 as a lower bound, 2000000 as an estimate.
    EXPECT_EQ(wire::json_of(TableCount{42, TableCountKind::exact}), R"({"n":42,"kind":"exact"})");
    EXPECT_EQ(wire::json_of(TableCount{100000, TableCountKind::at_least}),
              R"({"n":100000,"kind":"at_least"})");
    EXPECT_EQ(wire::json_of(TableCount{2000000, TableCountKind::estimate}),
              R"({"n":2000000,"kind":"estimate"})");
    // A JSON cell is written as a string holding the document's text, with its quotes escaped, not
    // as a nested object. The null cell has a type and no value member at all.
    EXPECT_EQ(wire::json_of(CellFetchResponse{CellValue::json(R"({"a":1})")}),
              R"({"value":{"type":"Json","value":"{\"a\":1}"}})");
    EXPECT_EQ(wire::json_of(CellFetchResponse{CellValue::null()}), R"({"value":{"type":"Null"}})");
}

}  // namespace
}  // namespace vennart
