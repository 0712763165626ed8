// The readers of the editing and structure requests: object and array forms, defaults and the null rules.
#include "core/model/requests.hpp"
#include "tests/core/model/read_cases.hpp"

namespace vennart {
namespace {

using testing::check_reads;
using testing::ReadCase;
using testing::refused;

// The reader takes the object form by key and the array form by place, and both must lead to the
// same struct. What a row's expected struct does not name stays at its member default, so a row
// that leaves out `schema` or `row_offset` also checks the default of that field.
TEST(UpdateRequestJson, ReadsTheTenFieldsWithTheirDefaults) {
    // The name in the second argument ends up in the error texts, so it is bound here and
    // check_reads gets a reader of the JSON value alone.
    const auto read = [](const boost::json::value& v) {
        return de_update_request(v, "struct ApplyUpdateRequest");
    };
    const CellValue one = CellValue::number("1");
    const CellValue x = CellValue::make_text("x");
    // In the array row the query id comes seventh, the row offset eighth, the column ninth and the
    // value last. Null is taken as unset for `database` and `query_id` but refused for `table`,
    // which may only be left out. The unknown key `x` is skipped. The value has no default: a null
    // cell must be written as `{"type":"Null"}`, and leaving the key out is an error.
    check_reads<ApplyUpdateRequest>(
        {
            {R"({"connection_id":"c","column":"v","value":{"type":"Text","value":"x"}})",
             ApplyUpdateRequest{.connection_id = "c", .column = "v", .value = x}},
            // The array form starts with the database, then the connection.
            {R"(["d","c","s","t",["id"],[{"type":"Number","value":"1"}],"q",7,"v",{"type":"Null"}])",
             ApplyUpdateRequest{.connection_id = "c",
                                .database = "d",
                                .schema = "s",
                                .table = "t",
                                .pk_columns = {"id"},
                                .pk_values = {one},
                                .column = "v",
                                .value = CellValue::null(),
                                .query_id = "q",
                                .row_offset = 7}},
            {R"({"connection_id":"c","database":null,"query_id":null,"column":"v","value":{"type":"Null"},"x":1})",
             ApplyUpdateRequest{.connection_id = "c", .column = "v"}},
            {"[]", refused("invalid length 0, expected struct ApplyUpdateRequest with 10 elements")},
            {R"({"connection_id":"c","table":null,"column":"v","value":{"type":"Null"}})",
             refused("invalid type: null, expected a string")},
            {R"({"connection_id":"c","row_offset":-1,"column":"v","value":{"type":"Null"}})",
             refused("invalid value: integer `-1`, expected u64")},
            {R"({"connection_id":"c","column":"v"})", refused("missing field `value`")},
            {"7", refused("invalid type: integer `7`, expected struct ApplyUpdateRequest")},
        },
        read);
    // One reader serves both requests, and only the name handed in changes the message. The
    // expected text would be wrong if the reader had the apply name built in.
    EXPECT_EQ(de_update_request(boost::json::parse("1"), "struct PreviewUpdateRequest").error().message,
              "invalid type: integer `1`, expected struct PreviewUpdateRequest");
}

// Insert and delete arrays or objects are checked for shape only. Whether the lists in them fit
// together is not decided by these readers.
TEST(RowRequestJson, ReadsInsertsAndDeletes) {
    const CellValue one = CellValue::number("1");
    // The array starts with the connection here, unlike the update request. A short array is
    // refused with the length it has and the length needed, 2 against 6, while a seventh element
    // gives a different text that asks for fewer elements. In that last row the null in third
    // place is accepted, so the extra element is the only fault.
    check_reads<InsertRowRequest>(
        {
            {R"(["c",null,"s","t",["a"],[{"type":"Number","value":"1"}]])",
             InsertRowRequest{
                 .connection_id = "c", .schema = "s", .table = "t", .columns = {"a"}, .values = {one}}},
            {R"(["c","d"])", refused("invalid length 2, expected struct InsertRowRequest with 6 elements")},
            {R"({"connection_id":"c","table":"t","columns":["a"]})", refused("missing field `values`")},
            {R"(["c",null,null,"t",[],[],0])", refused("invalid length 7, expected fewer elements in array")},
        },
        de_insert_row_request);
    // `pk_rows` is a list of rows, each a list of cells. The first case gives two rows, one with a
    // single cell and one with none, and the empty row is kept although `pk_columns` names one
    // column: the reader does not compare the widths. A bare `1` in place of a row is refused.
    check_reads<DeleteRowsRequest>(
        {
            {R"({"connection_id":"c","table":"t","pk_columns":["id"],"pk_rows":[[{"type":"Number","value":"1"}],[]]})",
             DeleteRowsRequest{
                 .connection_id = "c", .table = "t", .pk_columns = {"id"}, .pk_rows = {{one}, {}}}},
            {R"({"connection_id":"c","table":"t","pk_columns":["id"],"pk_rows":[1]})",
             refused("invalid type: integer `1`, expected a sequence")},
        },
        de_delete_rows_request);
}

// A flag that is a plain boolean has two states, so leaving it out means false and null is an
// error. The optional flags of the alter request have a third state, and there null means unset.
TEST(StructureRequestJson, FlagsDefaultToFalseAndRefuseNull) {
    // A column may be an array or an object within the same list. `["id","int",true]` stops after
    // the primary key flag and `not_null` takes its default, so these arrays may leave out
    // trailing flags, while the insert array above must be complete. An empty column list is
    // accepted by the reader.
    check_reads<CreateTableRequest>(
        {
            {R"({"connection_id":"c","table":"t","columns":[["id","int",true],{"name":"n","type_name":"text","not_null":true}]})",
             CreateTableRequest{.connection_id = "c",
                                .table = "t",
                                .columns = {{.name = "id", .type_name = "int", .primary_key = true},
                                            {.name = "n", .type_name = "text", .not_null = true}}}},
            {R"({"connection_id":"c","table":"t","columns":[]})",
             CreateTableRequest{.connection_id = "c", .table = "t"}},
            {R"({"connection_id":"c","table":"t","columns":[{"name":"n","type_name":"text","primary_key":null}]})",
             refused("invalid type: null, expected a boolean")},
            {R"({"connection_id":"c","table":"t","columns":[7]})",
             refused("invalid type: integer `7`, expected struct CreateTableColumn")},
        },
        de_create_table_request);
    // The array ends after the column list, so `unique` is left to its default. The nulls in
    // second and fourth place leave their fields unset, whereas null for `unique` is refused.
    check_reads<CreateIndexRequest>(
        {
            {R"(["c",null,"t",null,["a","b"]])",
             CreateIndexRequest{.connection_id = "c", .table = "t", .columns = {"a", "b"}}},
            {R"({"connection_id":"c","table":"t","columns":["a"],"unique":null})",
             refused("invalid type: null, expected a boolean")},
        },
        de_create_index_request);
    // `nullable` given as null stays unset, while `primary_key` given as false is kept as a set
    // value. Mixing the two up would turn "leave as it is" into a change. The `database` key
    // leaves no trace in the result.
    check_reads<AlterColumnRequest>(
        {
            {R"({"connection_id":"c","table":"t","name":"a","nullable":null,"primary_key":false,"database":"x"})",
             AlterColumnRequest{.connection_id = "c", .table = "t", .name = "a", .primary_key = false}},
        },
        de_alter_column_request);
    // With nine places the order matters: after the action come connection, schema and table, then
    // a null, the columns, another null, the referenced table and its columns. Both nulls leave
    // their fields at the default.
    check_reads<AddForeignKeyRequest>(
        {
            // The array form starts with the action on delete.
            {R"(["cascade","c","s","t",null,["p"],null,"r",["id"]])",
             AddForeignKeyRequest{.on_delete = "cascade",
                                  .connection_id = "c",
                                  .schema = "s",
                                  .table = "t",
                                  .columns = {"p"},
                                  .ref_table = "r",
                                  .ref_columns = {"id"}}},
            {"[]", refused("invalid length 0, expected struct AddForeignKeyRequest with 9 elements")},
        },
        de_add_foreign_key_request);
    // The reader for dropping by name is shared too, so the struct name for the messages is bound
    // here.
    const auto drop_index = [](const boost::json::value& v) {
        return de_drop_named_request(v, "struct DropIndexRequest");
    };
    // The empty schema text is read as given. In the second case null is accepted in the same
    // place, and the array fails only because the fourth element, the name, is absent.
    check_reads<DropNamedRequest>(
        {
            {R"(["c","","t","i"])",
             DropNamedRequest{.connection_id = "c", .schema = "", .table = "t", .name = "i"}},
            {R"(["c",null,"t"])",
             refused("invalid length 3, expected struct DropIndexRequest with 4 elements")},
        },
        drop_index);
    // The default value travels as text: the JSON string `"0"` is expected back as the string, not
    // as a number.
    check_reads<AddColumnRequest>(
        {
            {R"({"connection_id":"c","table":"t","name":"n","type_name":"int","default_value":"0"})",
             AddColumnRequest{
                 .connection_id = "c", .table = "t", .name = "n", .type_name = "int", .default_value = "0"}},
        },
        de_add_column_request);
}

}  // namespace
}  // namespace vennart
