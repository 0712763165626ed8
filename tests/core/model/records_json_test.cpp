/*
 * Checks how result records travel as JSON in both directions: cells, rows, column descriptions,
 * pages, execute responses and key values. Writing goes through wire::Type or wire::json_of and is
 * compared with exact text, so key order and the choice between null and an absent key are fixed
 * here. Reading goes through the de_ functions and check_reads, which compare either the record or
 * the failure message. The sample builders supply the records, and their JSON constants have to
 * change along with them.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "core/model/records.hpp"
#include "tests/core/model/read_cases.hpp"

namespace vennart {
namespace {

using testing::check_reads;
using testing::ReadCase;
using testing::refused;

// Runs the callback on a writer over a fresh string and returns what it wrote. The text need not
// be a complete JSON document, which lets a test write a lone key with its value.
template <class F>
std::string written(F write) {
    std::string out;
    JsonWriter w(out);
    write(w);
    return out;
}

std::string cell_json(const CellValue& cell) {
    return written([&](JsonWriter& w) { wire::Type<CellValue>::write(w, cell); });
}

// Fills n bytes counting up from 0 and wrapping after 255, so a shorter blob is a prefix of a
// longer one. For n = 2 the bytes are 00 01, which is "AAE=" in base64.
CellValue bytes_of(std::size_t n) {
    std::vector<unsigned char> data(n);
    std::iota(data.begin(), data.end(), 0);
    return CellValue::bytes(data);
}

// Numbers are written as strings, so "12.50" keeps its trailing zero and no precision is lost to a
// double. A Json cell is an escaped string too, not nested JSON. Bytes carry "base64" and "len" in
// place of "value", and Null has neither.
TEST(CellJson, WritesEachKindWithItsTypeFirst) {
    const std::vector<std::pair<CellValue, std::string>> cases = {
        {CellValue::null(), R"({"type":"Null"})"},
        {CellValue::boolean(true), R"({"type":"Bool","value":true})"},
        {CellValue::boolean(false), R"({"type":"Bool","value":false})"},
        {CellValue::number("12.50"), R"({"type":"Number","value":"12.50"})"},
        {CellValue::number("-1e300"), R"({"type":"Number","value":"-1e300"})"},
        {CellValue::make_text("say \"hi\"\n"), R"({"type":"Text","value":"say \"hi\"\n"})"},
        {CellValue::time("2024-01-02 03:04:05"), R"({"type":"Time","value":"2024-01-02 03:04:05"})"},
        {CellValue::json(R"({"a":[1]})"), R"({"type":"Json","value":"{\"a\":[1]}"})"},
        {bytes_of(2), R"({"type":"Bytes","base64":"AAE=","len":2})"},
        {bytes_of(0), R"({"type":"Bytes","base64":"","len":0})"},
    };
    for (const auto& [cell, want] : cases) EXPECT_EQ(cell_json(cell), want);
}

// Puts the kinds next to one another because a comma missing or doubled would show only between
// neighbours. The row is written twice to check the comma between rows, and the "after" key checks
// that the writer still separates correctly once the rows are done.
TEST(CellJson, SeparatesCellsOfEveryKindInRows) {
    const Row row = {CellValue::null(),      CellValue::boolean(false), bytes_of(1),
                     CellValue::number("1"), CellValue::make_text("t"), CellValue::time("x"),
                     CellValue::json("[]"),  CellValue::null()};
    const std::string one_row =
        R"([{"type":"Null"},{"type":"Bool","value":false},{"type":"Bytes","base64":"AA==","len":1},)"
        R"({"type":"Number","value":"1"},{"type":"Text","value":"t"},{"type":"Time","value":"x"},)"
        R"({"type":"Json","value":"[]"},{"type":"Null"}])";
    const std::string json = written([&](JsonWriter& w) {
        w.begin_object();
        w.key("rows");
        wire::Type<std::vector<Row>>::write(w, std::vector<Row>{row, row});
        w.key("after").null().end_object();
    });
    EXPECT_EQ(json, R"({"rows":[)" + one_row + "," + one_row + R"(],"after":null})");
}

// A blob of 1000 bytes is written as its first 256 bytes, while "len" still gives 1000. 256 bytes
// are 85 groups of three and one byte over, so base64 needs 86 * 4 = 344 characters and ends in
// "==".
TEST(CellJson, LargeBlobKeepsAPrefixAndTheFullLength) {
    const std::string json = cell_json(bytes_of(1000));
    const std::string head = R"({"type":"Bytes","base64":")";
    const std::string tail = R"(","len":1000})";
    // Has to be an assertion that stops the test: the substr below subtracts both lengths from the
    // size, which would wrap around if the text were too short.
    ASSERT_TRUE(json.starts_with(head) && json.ends_with(tail)) << json;
    const std::string base64 = json.substr(head.size(), json.size() - head.size() - tail.size());
    EXPECT_EQ(base64.size(), 344u);
    EXPECT_TRUE(base64.ends_with("=="));
    // Both blobs count up from 0, so the kept prefix must equal the encoding of a 256-byte blob.
    EXPECT_EQ(base64, bytes_of(256).text);
}

// The tag may stand anywhere in an object, unknown keys are ignored, and so is a "value" beside
// Null. In the array form the tag comes first and the fields follow by position. The tag has to be
// a name, since an index such as 2 is refused.
TEST(CellJson, ReadsCellsByTheReadingRules) {
    // The two length failures count differently. Too few elements are counted without the tag, so
    // ["Bytes","AAE="] has length 1; too many are counted with it, so ["Text","a","b"] has length
    // 3.
    check_reads<CellValue>(
        {
            {R"({"type":"Number","value":"12"})", CellValue::number("12")},
            {R"({"type":"Number","value":12})", refused("invalid type: integer `12`, expected a string")},
            {R"({"type":"number","value":"12"})",
             refused("unknown variant `number`, expected one of `Null`, `Bool`, `Number`, `Text`, `Bytes`, "
                     "`Time`, `Json`")},
            {R"({"value":"12"})", refused("missing field `type`")},
            {R"({"type":"Null","value":5})", CellValue::null()},
            {R"({"value":"x","type":"Text","extra":[1]})", CellValue::make_text("x")},
            {R"({"type":"Bool","value":true})", CellValue::boolean(true)},
            {R"({"type":"Bool","value":null})", refused("invalid type: null, expected a boolean")},
            {R"({"type":"Bool"})", refused("missing field `value`")},
            {R"({"type":"Json","value":{"a":1}})", refused("invalid type: map, expected a string")},
            {R"({"type":"Bytes","base64":"AAE=","len":2})", CellValue::bytes_encoded("AAE=", 2)},
            // The text and the length are taken as they come; their users check them.
            {R"({"type":"Bytes","base64":"not base64!","len":99})",
             CellValue::bytes_encoded("not base64!", 99)},
            {R"({"type":"Bytes","base64":"AAE="})", refused("missing field `len`")},
            {R"({"type":"Bytes","base64":"AAE=","len":-1})",
             refused("invalid value: integer `-1`, expected u64")},
            {R"({"type":"Bytes","base64":"AAE=","len":2.0})",
             refused("invalid type: floating point `2.0`, expected u64")},
            {R"({"type":2,"value":"1"})", refused("invalid type: integer `2`, expected variant identifier")},
            {R"({"type":null})", refused("invalid type: null, expected variant identifier")},
            {R"(["Bool",true])", CellValue::boolean(true)},
            {R"(["Null"])", CellValue::null()},
            {R"(["Bytes","AAE=",2])", CellValue::bytes_encoded("AAE=", 2)},
            {R"(["Bytes","AAE="])",
             refused("invalid length 1, expected struct variant CellValue::Bytes with 2 elements")},
            {R"(["Text"])",
             refused("invalid length 0, expected struct variant CellValue::Text with 1 element")},
            {R"(["Text","a","b"])", refused("invalid length 3, expected fewer elements in array")},
            {R"(["Null",1])", refused("invalid length 2, expected fewer elements in array")},
            {"[]", refused("missing field `type`")},
            {"null", refused("invalid type: null, expected internally tagged enum CellValue")},
            {"12", refused("invalid type: integer `12`, expected internally tagged enum CellValue")},
            {R"("Text")",
             refused(R"(invalid type: string "Text", expected internally tagged enum CellValue)")},
        },
        [](const boost::json::value& v) { return de_cell_value(v); });
}

// Object and array forms of a cell may be mixed within one row. A bad cell fails the whole row,
// with the same message the cell reader gives on its own.
TEST(CellJson, ReadsRowsAndListsOfRows) {
    check_reads<Row>(
        {
            {"[]", Row{}},
            {R"([{"type":"Null"},["Text","a"]])", Row{CellValue::null(), CellValue::make_text("a")}},
            {R"({"type":"Null"})", refused("invalid type: map, expected a sequence")},
            {R"([{"type":"Null"},null])",
             refused("invalid type: null, expected internally tagged enum CellValue")},
        },
        [](const boost::json::value& v) { return de_cell_values(v); });
    // One level up, each element has to be a row. A cell placed directly in the outer list is
    // therefore refused as a map where a sequence was expected.
    check_reads<std::vector<Row>>(
        {
            {"[[],[]]", std::vector<Row>{{}, {}}},
            {R"([[{"type":"Bool","value":false}]])", std::vector<Row>{{CellValue::boolean(false)}}},
            {R"([{"type":"Null"}])", refused("invalid type: map, expected a sequence")},
        },
        de_rows);
}

// Leaving out nullable means that nullability is unknown, which differs from false and is written
// differently.
ColumnMeta column(std::string name, std::string type_name, TypeKind kind, std::optional<bool> nullable = {}) {
    return ColumnMeta{std::move(name), std::move(type_name), kind, nullable};
}

// One column has a known nullability and the other does not, and one cell is null. The affected
// count, notices and truncations stay unset, so that tests can show how the empty state is written
// or fill it in themselves.
ResultPage sample_page() {
    ResultPage page;
    page.query_id = "0b9f3c1e-5d7a-4c2b-9e8f-1a2b3c4d5e6f";
    page.page_index = 2;
    page.columns = {column("id", "INTEGER", TypeKind::Number, false), column("note", "text", TypeKind::Text)};
    page.rows = {{CellValue::number("1"), CellValue::make_text("x")},
                 {CellValue::number("2"), CellValue::null()}};
    page.row_offset = 2000;
    page.truncated = false;
    page.exhausted = true;
    page.duration_ms = 15;
    return page;
}

// The JSON of the columns in sample_page: "nullable" appears for the first and is absent for the
// second.
constexpr std::string_view kSamplePageColumns =
    R"("columns":[{"name":"id","type_name":"INTEGER","type_kind":"Number","nullable":false},)"
    R"({"name":"note","type_name":"text","type_kind":"Text"}])";

// Three kinds of emptiness are written in three ways: an unset "rows_affected" becomes null, empty
// "notices" becomes [], and empty "cell_truncations" drops its key.
TEST(ResultPageJson, WritesKeysInOrderWithNullCountAndNoEmptyTruncations) {
    const std::string json = written([](JsonWriter& w) { wire::Type<ResultPage>::write(w, sample_page()); });
    EXPECT_EQ(json, std::string(R"({"query_id":"0b9f3c1e-5d7a-4c2b-9e8f-1a2b3c4d5e6f","page_index":2,)") +
                        std::string(kSamplePageColumns) +
                        R"(,"rows":[[{"type":"Number","value":"1"},{"type":"Text","value":"x"}],)"
                        R"([{"type":"Number","value":"2"},{"type":"Null"}]],)"
                        R"("row_offset":2000,"truncated":false,"exhausted":true,"duration_ms":15,)"
                        R"("rows_affected":null,"notices":[]})");
}

TEST(ResultPageJson, WritesCountNoticesAndTruncationsWithUnknownLengthAsNull) {
    ResultPage page;
    page.query_id = "q";
    page.rows_affected = 3;
    page.notices = {"table created", "1 row"};
    // An unknown length is written as null, not left out. 65535 is the largest column index that
    // the 16-bit reader accepts back.
    page.cell_truncations = {{.row = 0, .col = 1, .len = 5000},
                             {.row = 4, .col = 65535, .len = std::nullopt}};
    EXPECT_EQ(written([&](JsonWriter& w) { wire::Type<ResultPage>::write(w, page); }),
              R"({"query_id":"q","page_index":0,"columns":[],"rows":[],"row_offset":0,"truncated":false,)"
              R"("exhausted":false,"duration_ms":0,"rows_affected":3,"notices":["table created","1 row"],)"
              R"("cell_truncations":[{"row":0,"col":1,"len":5000},{"row":4,"col":65535,"len":null}]})");
}

// The values are picked for what a round trip could lose: a count of 0 must not come back as
// unset, a null length must come back as unknown, and the column written without "nullable" must
// still have none.
TEST(ResultPageJson, ReadsBackWhatItWrites) {
    ResultPage page = sample_page();
    page.rows_affected = 0;
    page.notices = {"n"};
    page.cell_truncations = {{.row = 1, .col = 0, .len = std::nullopt}};
    const std::string json = written([&](JsonWriter& w) { wire::Type<ResultPage>::write(w, page); });
    const auto back = de_result_page(boost::json::parse(json));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, page);
}

TEST(ResultPageJson, ReadsPagesByTheReadingRules) {
    // Left without its closing brace so that each case can append its own fields. Adding just "}"
    // gives an object that lacks "notices".
    const std::string head = R"({"query_id":"q","page_index":0,"columns":[],"rows":[],"row_offset":0,)"
                             R"("truncated":false,"exhausted":true,"duration_ms":1)";
    // Fields not set here keep their defaults, which agree with the empty lists, zeros and false
    // in head.
    ResultPage base;
    base.query_id = "q";
    base.exhausted = true;
    base.duration_ms = 1;
    ResultPage with_count = base;
    with_count.notices = {"x"};
    with_count.rows_affected = 4;
    // "rows_affected" may be absent or null, "cell_truncations" may be absent but not null, and
    // "notices" is required. The case with page_index 4294967296 also lacks later fields, yet the
    // bad value is what gets reported. The array form has ten elements here: the eleventh, the
    // truncations, may be left off the end.
    check_reads<ResultPage>(
        {
            {head + R"(,"notices":[]})", base},
            {head + R"(,"notices":[],"rows_affected":null,"cell_truncations":[]})", base},
            {head + R"(,"notices":["x"],"rows_affected":4})", with_count},
            {head + "}", refused("missing field `notices`")},
            {head + R"(,"notices":[],"cell_truncations":null})",
             refused("invalid type: null, expected a sequence")},
            {head + R"(,"notices":[],"cell_truncations":[{"row":0}]})", refused("missing field `col`")},
            {head + R"(,"notices":[],"cell_truncations":[[0,70000]]})",
             refused("invalid value: integer `70000`, expected u16")},
            {head + R"(,"notices":[],"rows_affected":-1})",
             refused("invalid value: integer `-1`, expected u64")},
            {R"({"query_id":"q","page_index":4294967296})",
             refused("invalid value: integer `4294967296`, expected u32")},
            {R"(["q",0,[],[],0,false,true,1,null,[]])", base},
            {"null", refused("invalid type: null, expected struct ResultPage")},
        },
        de_result_page);
    // An empty list of pages is valid and gives an empty vector.
    check_reads<std::vector<ResultPage>>({{"[]", std::vector<ResultPage>{}}}, de_result_pages);
}

// Null and an absent "nullable" both read as unknown. "type_kind" accepts a name or a single-key
// object such as {"Other":null}, but no index, and its names are case-sensitive. A fifth array
// element is refused, as a column has four fields.
TEST(ColumnMetaJson, ReadsColumnsWithOptionalNullability) {
    check_reads<std::vector<ColumnMeta>>(
        {
            {R"([{"name":"a","type_name":"int4","type_kind":"Number"}])",
             std::vector{column("a", "int4", TypeKind::Number)}},
            {R"([{"name":"a","type_name":"x","type_kind":{"Other":null},"nullable":null}])",
             std::vector{column("a", "x", TypeKind::Other)}},
            {R"([["a","bytea","Bytes",true]])", std::vector{column("a", "bytea", TypeKind::Bytes, true)}},
            {R"([["a","bytea","Bytes",true,1]])",
             refused("invalid length 5, expected fewer elements in array")},
            {R"([{"name":"a","type_name":"x","type_kind":"number"}])",
             refused("unknown variant `number`, expected one of `Bool`, `Number`, `Text`, `Bytes`, `Time`, "
                     "`Json`, "
                     "`Null`, `Other`")},
            {R"([{"name":"a","type_name":"x","type_kind":1}])",
             refused("invalid type: integer `1`, expected string or map")},
            {R"([{"name":"a","type_name":"x"}])", refused("missing field `type_kind`")},
            {R"([{"name":"a","type_name":"x","type_kind":"Text","nullable":"yes"}])",
             refused(R"(invalid type: string "yes", expected a boolean)")},
        },
        de_columns);
}

// The key is written without an enclosing object, so the expected text is a fragment and not a
// document.
TEST(ColumnMetaJson, LeavesOutUnknownNullability) {
    EXPECT_EQ(written([](JsonWriter& w) {
                  w.key("columns");
                  wire::Type<std::vector<ColumnMeta>>::write(w, {column("a", "blob", TypeKind::Bytes)});
              }),
              R"("columns":[{"name":"a","type_name":"blob","type_kind":"Bytes"}])");
}

// Leaves total_rows, has_more and next_after unset, which is the shape of a plain query answer.
// Tests for browsing set them on a copy.
ExecuteResponse sample_response() {
    ExecuteResponse r;
    r.query_id = "q1";
    // The start time in milliseconds is larger than 32 bits can hold, so a narrower field would
    // show up in the written text.
    r.meta = QueryMeta{"q1", "c1", {column("id", "INTEGER", TypeKind::Number, false)}, 1700000000123};
    r.first_page.query_id = "q1";
    return r;
}

// Has no opening brace, so a test can put "{" or the browse fields in front. The two braces at the
// end close first_page and the response itself.
constexpr std::string_view kSampleResponseTail =
    R"("query_id":"q1","meta":{"query_id":"q1","connection_id":"c1",)"
    R"("columns":[{"name":"id","type_name":"INTEGER","type_kind":"Number","nullable":false}],)"
    R"("started_at_ms":1700000000123},"first_page":{"query_id":"q1","page_index":0,"columns":[],"rows":[],)"
    R"("row_offset":0,"truncated":false,"exhausted":false,"duration_ms":0,"rows_affected":null,"notices":[]}})";

// Unset browse fields leave no trace, not even a null, so "query_id" is the first key.
TEST(ExecuteResponseJson, QueryAnswerStartsWithTheQueryId) {
    EXPECT_EQ(wire::json_of(sample_response()), "{" + std::string(kSampleResponseTail));
}

// What counts is whether a field is set, not its value: total_rows is 0 here and is still written.
TEST(ExecuteResponseJson, BrowseAnswerPutsItsFieldsFirst) {
    ExecuteResponse r = sample_response();
    r.total_rows = 0;
    r.has_more = true;
    r.next_after =
        std::vector<PkValue>{{"id", CellValue::number("42")}, {"k", CellValue::bytes_encoded("AA==", 1)}};
    EXPECT_EQ(
        wire::json_of(r),
        R"({"total_rows":0,"has_more":true,"next_after":[{"column":"id","value":{"type":"Number","value":"42"}},)"
        R"({"column":"k","value":{"type":"Bytes","base64":"AA==","len":1}}],)" +
            std::string(kSampleResponseTail));

    // An empty next_after that is set is written as [], and has_more as false, while the unset
    // total_rows is left out altogether.
    ExecuteResponse last = sample_response();
    last.has_more = false;
    last.next_after = std::vector<PkValue>{};
    EXPECT_EQ(wire::json_of(last),
              R"({"has_more":false,"next_after":[],)" + std::string(kSampleResponseTail));
}

// A key value follows the record rules: unknown keys are ignored, and the array form needs exactly
// two elements. Failures inside the nested cell come through with the cell reader's own message,
// without naming the key column they belong to.
TEST(PkValueJson, ReadsKeyValueLists) {
    const PkValue id{"id", CellValue::number("1")};
    check_reads<std::vector<PkValue>>(
        {
            {"[]", std::vector<PkValue>{}},
            {R"([{"column":"id","value":{"type":"Number","value":"1"},"extra":true}])", std::vector{id}},
            {R"([["id",{"type":"Number","value":"1"}]])", std::vector{id}},
            {R"([{"column":"id"}])", refused("missing field `value`")},
            {R"([{"value":{"type":"Null"}}])", refused("missing field `column`")},
            {R"([{"column":"id","value":null}])",
             refused("invalid type: null, expected internally tagged enum CellValue")},
            {R"([["id",{"type":"Null"},1]])", refused("invalid length 3, expected fewer elements in array")},
            {R"([["id"]])", refused("invalid length 1, expected struct PkValue with 2 elements")},
            {R"([{"column":"id","value":{"type":1,"value":"1"}}])",
             refused("invalid type: integer `1`, expected variant identifier")},
            {"null", refused("invalid type: null, expected a sequence")},
        },
        de_pk_values);
}

}  // namespace
}  // namespace vennart
