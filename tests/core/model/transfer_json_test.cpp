/*
 * Pins the JSON of the import and export messages: the preview is only written here, while column
 * maps, format and source are only read. Written JSON is compared as a whole string, so key order
 * and left-out keys count. The read cases pair a JSON text with the expected value or the exact
 * refusal. Named choices need care, since a choice nested in an export source may also be given by
 * its index, while the format, the source's own kind and a bundle read by itself must be names.
 */
#include <gtest/gtest.h>

#include "core/model/transfer.hpp"
#include "tests/core/model/read_cases.hpp"

namespace vennart {
namespace {

using testing::check_reads;
using testing::ReadCase;
using testing::refused;

TEST(ImportPreviewJson, WritesKeysInOrderAndLeavesOutAMissingEstimate) {
    ImportPreview preview;
    preview.columns = {{"Name", "name", TypeKind::Text, "TEXT"},
                       {"column_2", "age", TypeKind::Number, "INTEGER"}};
    preview.sample = {{CellValue::make_text("Ann"), CellValue::number("41")}};
    preview.warnings = {"column `x` matches no column of the table"};
    // The expected text is cut in two just where `row_estimate` belongs, between `sample` and
    // `warnings`, so both halves serve for the output with and without it.
    const std::string columns =
        R"({"columns":[{"source":"Name","target":"name","type_kind":"Text","type_name":"TEXT"},)"
        R"({"source":"column_2","target":"age","type_kind":"Number","type_name":"INTEGER"}],)"
        R"("sample":[[{"type":"Text","value":"Ann"},{"type":"Number","value":"41"}]],)";
    const std::string warnings = R"("warnings":["column `x` matches no column of the table"]})";
    EXPECT_EQ(wire::json_of(preview), columns + warnings);

    // An unset estimate leaves the key out altogether rather than writing null. Once set, it
    // appears as a bare number before the warnings.
    preview.row_estimate = 120000;
    EXPECT_EQ(wire::json_of(preview), columns + R"("row_estimate":120000,)" + warnings);
}

TEST(ImportPreviewJson, WritesEmptyListsAndAZeroEstimate) {
    ImportPreview preview;
    // Zero is a known estimate and must be written. A check of the number's truth instead of its
    // presence would drop the key here. Empty lists are likewise written as `[]`, not left out.
    preview.row_estimate = 0;
    EXPECT_EQ(wire::json_of(preview), R"({"columns":[],"sample":[],"row_estimate":0,"warnings":[]})");
}

TEST(ImportColumnMapJson, ReadsColumnMaps) {
    using Maps = std::vector<ImportColumnMap>;
    // The array form gives source, target, kind and type name in that order. Kind names are
    // case-sensitive, so `text` is refused where `Text` is read, and the type name has no default.
    check_reads<Maps>(
        {
            {R"([{"source":"a","target":"b","type_kind":"Text","type_name":"TEXT"}])",
             Maps{{"a", "b", TypeKind::Text, "TEXT"}}},
            {R"([["a","b","Json","jsonb"]])", Maps{{"a", "b", TypeKind::Json, "jsonb"}}},
            {R"([{"source":"a","target":"b","type_kind":"Text"}])", refused("missing field `type_name`")},
            {R"([{"source":"a","target":"b","type_kind":"text","type_name":"TEXT"}])",
             refused(
                 "unknown variant `text`, expected one of `Bool`, `Number`, `Text`, `Bytes`, `Time`, `Json`, "
                 "`Null`, `Other`")},
        },
        de_import_column_maps);
}

TEST(ExportFormatJson, ReadsNamesOnly) {
    // A choice can be a plain string or a map with the name as its key and null as its value, so
    // `"csv"` and `{"csv":null}` read the same. Case counts, and an index such as `0` is refused
    // at this level.
    check_reads<ExportFormat>(
        {
            {R"("csv")", ExportFormat::csv},
            {R"({"csv":null})", ExportFormat::csv},
            {R"("sql")", ExportFormat::sql},
            {R"("CSV")", refused("unknown variant `CSV`, expected one of `csv`, `json`, `sql`")},
            {"0", refused("invalid type: integer `0`, expected string or map")},
            {"null", refused("invalid type: null, expected string or map")},
        },
        de_export_format);
}

TEST(ExportSourceJson, ReadsTheThreeKinds) {
    // The first member is left empty to match a table entry that gives only its schema and table.
    const TableRef users{{}, "public", "users"};
    // The `type` key picks the struct, and in the array form the kind is the first element. Keys
    // that belong to another kind are skipped, as `table` is in a query source. A null filter
    // means no filter, while `{}` gives a filter with default content, so the two results differ.
    // An empty table list is accepted, but `bundle` must be given.
    check_reads<ExportSource>(
        {
            {R"({"type":"query","query_id":"q1","table":"ignored"})", ExportQuerySource{"q1"}},
            {R"(["query","q1"])", ExportQuerySource{"q1"}},
            {R"({"type":"query"})", refused("missing field `query_id`")},
            {R"({"type":"table","table":"t","filter":null,"database":null})",
             ExportTableSource{{}, {}, "t", {}}},
            {R"({"type":"table","schema":"s","table":"t","filter":{}})",
             ExportTableSource{{}, "s", "t", FilterSpec{}}},
            {R"({"type":"table","schema":"s"})", refused("missing field `table`")},
            {R"({"type":"tables","tables":[],"bundle":"zip"})", ExportTablesSource{{}, ExportBundle::zip}},
            {R"({"type":"tables","tables":[{"schema":"public","table":"users"}],"bundle":{"sql_combined":null}})",
             ExportTablesSource{{users}, ExportBundle::sql_combined}},
            {R"({"type":"tables","tables":[]})", refused("missing field `bundle`")},
            {R"({"type":"tables","tables":{},"bundle":"zip"})",
             refused("invalid type: map, expected a sequence")},
            {R"({"type":"tables","tables":[],"bundle":"ZIP"})",
             refused("unknown variant `ZIP`, expected one of `zip`, `folder`, `sql_combined`")},
            {R"({"type":"Query","query_id":"q1"})",
             refused("unknown variant `Query`, expected one of `query`, `table`, `tables`")},
            {R"({"query_id":"q1"})", refused("missing field `type`")},
            {"null", refused("invalid type: null, expected internally tagged enum ExportSource")},
        },
        de_export_source);
}

TEST(ExportSourceJson, NamedChoicesInsideMayBeIndexes) {
    // This is the filter that the indexed case below must produce: combinator 1 stands for `or_`,
    // operator 5 for `gte` and cell kind 2 for a number. The rule's fourth member stays empty
    // because the JSON rule stops after three elements.
    FilterSpec filter;
    filter.combinator = FilterCombinator::or_;
    filter.rules = {FilterRule{"id", FilterOp::gte, CellValue::number("10"), {}}};
    // Indexes count from zero in the order the names are declared, so 1 is `folder` and 3 is the
    // first value past the three bundles. The same edge is tested for the operators with 13 and
    // for the cell kinds with 7. Reordering one of these lists would change what a stored index
    // means.
    check_reads<ExportSource>(
        {
            {R"({"type":"tables","tables":[],"bundle":1})", ExportTablesSource{{}, ExportBundle::folder}},
            {R"({"type":"tables","tables":[],"bundle":3})",
             refused("invalid value: integer `3`, expected variant index 0 <= i < 3")},
            {R"({"type":"table","table":"t","filter":{"combinator":1,"rules":[["id",5,{"type":2,"value":"10"}]]}})",
             ExportTableSource{{}, {}, "t", filter}},
            {R"({"type":"table","table":"t","filter":{"rules":[["id",13]]}})",
             refused("invalid value: integer `13`, expected variant index 0 <= i < 13")},
            {R"({"type":"table","table":"t","filter":{"rules":[["id",0,{"type":7,"value":"1"}]]}})",
             refused("invalid value: integer `7`, expected variant index 0 <= i < 7")},
            // The source's own kind is always given by name.
            {R"({"type":0,"query_id":"q1"})",
             refused("invalid type: integer `0`, expected variant identifier")},
        },
        de_export_source);
    // Outside a source the bundle is a name.
    EXPECT_FALSE(de_export_bundle(boost::json::parse("1")).has_value());
}

}  // namespace
}  // namespace vennart
