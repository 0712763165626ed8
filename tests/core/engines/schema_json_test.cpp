// The JSON forms of the schema records: absent schema and database of a table entry are left out, while
// the other absent texts are written as null.
#include <gtest/gtest.h>

#include "core/engines/schema_json.hpp"

namespace vennart {
namespace {

// Compares complete JSON texts, so member names, their order, the lack of spaces and the treatment
// of absent values are all fixed by the expected strings. Adding or reordering a written member
// means changing them here too.
TEST(SchemaJson, LeavesOutAnEntrysAbsentPlaceAndWritesOtherAbsentTextsAsNull) {
    // The first entry leaves schema and database unset and the second fills both, so one snapshot
    // shows the two forms side by side.
    const TableEntry bare{.name = "t", .kind = "table"};
    const TableEntry placed{.name = "v", .schema = "s", .database = "d", .kind = "view"};
    EXPECT_EQ(wire::json_of(SchemaSnapshot{
                  .databases = {{.name = "d", .schemas = {{.name = "s", .tables = {bare, placed}}}}},
                  .fetched_at_ms = 1700000000123,
                  .incomplete = true,
                  .pending_databases = {"e"}}),
              R"({"databases":[{"name":"d","schemas":[{"name":"s","tables":[{"name":"t","kind":"table"},)"
              R"({"name":"v","schema":"s","database":"d","kind":"view"}]}]}],"fetched_at_ms":1700000000123,)"
              R"("incomplete":true,"pending_databases":["e"]})");
    // A default snapshot still writes all its members, with empty arrays, zero and false instead
    // of leaving them out.
    EXPECT_EQ(wire::json_of(SchemaSnapshot{}),
              R"({"databases":[],"fetched_at_ms":0,"incomplete":false,"pending_databases":[]})");

    // The second column sets neither nullable nor primary_key, so the expected text also fixes
    // their defaults, true and false. The foreign key's unset ref_schema is written as null.
    const TableDetails details{
        .table = bare,
        .columns = {{.name = "id",
                     .type_name = "int",
                     .type_kind = TypeKind::Number,
                     .nullable = false,
                     .primary_key = true},
                    {.name = "n", .type_name = "text", .type_kind = TypeKind::Text, .default_value = "'x'"}},
        .indexes = {{.name = "i", .unique = true, .columns = {"n"}}},
        .foreign_keys = {{.name = "fk", .columns = {"id"}, .ref_table = "p", .ref_columns = {"pid"}}}};
    EXPECT_EQ(
        wire::json_of(details),
        R"({"table":{"name":"t","kind":"table"},"columns":[{"name":"id","type_name":"int","type_kind":"Number",)"
        R"("nullable":false,"primary_key":true,"default_value":null},{"name":"n","type_name":"text",)"
        R"("type_kind":"Text","nullable":true,"primary_key":false,"default_value":"'x'"}],)"
        R"("indexes":[{"name":"i","unique":true,"columns":["n"]}],"foreign_keys":[{"name":"fk",)"
        R"("columns":["id"],"ref_schema":null,"ref_table":"p","ref_columns":["pid"]}]})");

    // A list of links is written as a bare array without an enclosing object. Only from_schema is
    // unset, so it alone becomes null.
    EXPECT_EQ(wire::json_of(std::vector<ForeignKeyLink>{{.name = "fk",
                                       .from_table = "c",
                                       .from_columns = {"a"},
                                       .to_schema = "s",
                                       .to_table = "p",
                                       .to_columns = {"b"}}}),
              R"([{"name":"fk","from_schema":null,"from_table":"c","from_columns":["a"],"to_schema":"s",)"
              R"("to_table":"p","to_columns":["b"]}])");
    EXPECT_EQ(wire::json_of(std::vector<ForeignKeyLink>{}), "[]");
    // Double quotes around SQL identifiers must be escaped inside the JSON string, while single
    // quotes stay as they are. The unset row hint is null; the next check sets it and expects a
    // number.
    EXPECT_EQ(wire::json_of(UpdatePreview{.sql = "UPDATE \"t\" SET \"v\" = 'x'"}),
              R"({"sql":"UPDATE \"t\" SET \"v\" = 'x'","preview_rows_affected_hint":null})");
    EXPECT_EQ(wire::json_of(UpdatePreview{.sql = "U", .preview_rows_affected_hint = 1}),
              R"({"sql":"U","preview_rows_affected_hint":1})");
    // The expected text contains a closing parenthesis followed by a quote, which would end a
    // plain raw string early, hence the delimiter.
    EXPECT_EQ(wire::json_of(TableDdl{.table = "t", .ddl = "CREATE TABLE t (id int)"}),
              R"json({"table":"t","ddl":"CREATE TABLE t (id int)"})json");
}

}  // namespace
}  // namespace vennart
