/*
 * Decodes the JSON of IPC requests into the request structs, one reader per struct shape. Each
 * reader pairs a static field table with read_record, and the table decides which fields must be
 * present, which may be absent and which fall back to a default. Table order is part of the
 * format, because a request may also come as an array of values matched by position. Cells and
 * rows are handed to the readers in records.hpp. The readers check shape and type only: whether a
 * table exists or two lists have equal length is not examined here.
 */
#include <tuple>

#include "core/model/records.hpp"
#include "core/model/requests.hpp"

namespace vennart {

namespace {

using json_read::Decoded;
using json_read::defaulted;
using json_read::field;
using json_read::optional;
using json_read::read_bool;
using json_read::read_record;
using json_read::read_string;
using json_read::required;

Decoded<std::vector<std::string>> read_texts(const boost::json::value& v) {
    return json_read::read_list(v, read_string);
}

// Gives de_cell_value a one-argument form that a field table can use; its `allow_index` stays
// false, so cells in requests must name their `type`. read_cells does the same for a list of
// cells.
Decoded<CellValue> read_cell(const boost::json::value& v) {
    return de_cell_value(v);
}

Decoded<Row> read_cells(const boost::json::value& v) {
    return de_cell_values(v);
}

Decoded<std::vector<Row>> read_cell_rows(const boost::json::value& v) {
    return de_rows(v);
}

Decoded<CreateTableColumn> de_create_table_column(const boost::json::value& v) {
    using R = CreateTableColumn;
    // Both flags may be left out, so a column given as just a name and a type is a nullable column
    // outside the primary key.
    static const auto fields = std::tuple{
        field("name", &R::name, required(read_string)),
        field("type_name", &R::type_name, required(read_string)),
        field("primary_key", &R::primary_key, defaulted(read_bool, false)),
        field("not_null", &R::not_null, defaulted(read_bool, false)),
    };
    return read_record<R>(v, "struct CreateTableColumn", fields);
}

}  // namespace

// One table serves both the preview and the apply request; `record` changes only the wording of a
// refusal.
Decoded<ApplyUpdateRequest> de_update_request(const boost::json::value& v, std::string_view record) {
    using R = ApplyUpdateRequest;
    // This order differs from the struct's declaration, so do not sort it to match: in the array
    // form element 0 is the database and element 1 the connection. Only `connection_id`, `column`
    // and `value` are required. A request can therefore pass with an empty table name and empty
    // key lists, and code using the result has to be ready for that.
    static const auto fields = std::tuple{
        field("database", &R::database, optional(read_string)),
        field("connection_id", &R::connection_id, required(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, defaulted(read_string, std::string())),
        field("pk_columns", &R::pk_columns, defaulted(read_texts, std::vector<std::string>{})),
        field("pk_values", &R::pk_values, defaulted(read_cells, Row{})),
        field("query_id", &R::query_id, optional(read_string)),
        field("row_offset", &R::row_offset, optional(json_read::read_u64)),
        field("column", &R::column, required(read_string)),
        field("value", &R::value, required(read_cell)),
    };
    return read_record<R>(v, record, fields);
}

Decoded<InsertRowRequest> de_insert_row_request(const boost::json::value& v) {
    using R = InsertRowRequest;
    // `columns` and `values` are parallel lists, the first value belonging to the first column.
    // Both must be present, but their lengths are not compared here.
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("database", &R::database, optional(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("columns", &R::columns, required(read_texts)),
        field("values", &R::values, required(read_cells)),
    };
    return read_record<R>(v, "struct InsertRowRequest", fields);
}

Decoded<DeleteRowsRequest> de_delete_rows_request(const boost::json::value& v) {
    using R = DeleteRowsRequest;
    // Each entry of `pk_rows` is the key of one row, with its cells in the order of `pk_columns`.
    // For the key columns a and b, deleting two rows takes two entries of two cells each.
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("database", &R::database, optional(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("pk_columns", &R::pk_columns, required(read_texts)),
        field("pk_rows", &R::pk_rows, required(read_cell_rows)),
    };
    return read_record<R>(v, "struct DeleteRowsRequest", fields);
}

Decoded<CreateTableRequest> de_create_table_request(const boost::json::value& v) {
    using R = CreateTableRequest;
    // Turns the reader of one column into a reader of the list. Keep it free of captures: the
    // table below is built once, so a captured value would stay that of the first call.
    const auto read_columns = [](const boost::json::value& c) {
        return json_read::read_list(c, de_create_table_column);
    };
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("columns", &R::columns, required(read_columns)),
    };
    return read_record<R>(v, "struct CreateTableRequest", fields);
}

Decoded<AddColumnRequest> de_add_column_request(const boost::json::value& v) {
    using R = AddColumnRequest;
    // `default_value` is optional rather than defaulted, which keeps "no default given" apart from
    // an empty string.
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("name", &R::name, required(read_string)),
        field("type_name", &R::type_name, required(read_string)),
        field("not_null", &R::not_null, defaulted(read_bool, false)),
        field("default_value", &R::default_value, optional(read_string)),
    };
    return read_record<R>(v, "struct AddColumnRequest", fields);
}

// The three drop requests have the same fields, so a single table does for all of them and the
// caller passes the name to show in refusals.
Decoded<DropNamedRequest> de_drop_named_request(const boost::json::value& v, std::string_view record) {
    using R = DropNamedRequest;
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("name", &R::name, required(read_string)),
    };
    return read_record<R>(v, record, fields);
}

Decoded<AlterColumnRequest> de_alter_column_request(const boost::json::value& v) {
    using R = AlterColumnRequest;
    // The four possible changes are optional without a fallback, so an explicit false for
    // `nullable` or `primary_key` stays distinct from a property that was not mentioned. Using a
    // default of false here would turn each omission into a change. A request that mentions none
    // of the four is still accepted.
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("name", &R::name, required(read_string)),
        field("type_name", &R::type_name, optional(read_string)),
        field("nullable", &R::nullable, optional(read_bool)),
        field("default_value", &R::default_value, optional(read_string)),
        field("primary_key", &R::primary_key, optional(read_bool)),
    };
    return read_record<R>(v, "struct AlterColumnRequest", fields);
}

Decoded<CreateIndexRequest> de_create_index_request(const boost::json::value& v) {
    using R = CreateIndexRequest;
    // `name` may be absent, and it is passed on that way; no index name is made up here. Leaving
    // out `unique` means an ordinary index.
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("name", &R::name, optional(read_string)),
        field("columns", &R::columns, required(read_texts)),
        field("unique", &R::unique, defaulted(read_bool, false)),
    };
    return read_record<R>(v, "struct CreateIndexRequest", fields);
}

Decoded<AddForeignKeyRequest> de_add_foreign_key_request(const boost::json::value& v) {
    using R = AddForeignKeyRequest;
    // Here the table and the struct agree in order, with `on_delete` first. An array form would be
    // ["CASCADE", "c1", null, "orders", null, ["customer_id"], null, "customers", ["id"]]: the
    // nulls leave the schema, the constraint name and the referenced schema absent. An absent
    // `ref_schema` is not filled in from `schema`. The two column lists pair up by position, and
    // their lengths are not compared.
    static const auto fields = std::tuple{
        field("on_delete", &R::on_delete, optional(read_string)),
        field("connection_id", &R::connection_id, required(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("name", &R::name, optional(read_string)),
        field("columns", &R::columns, required(read_texts)),
        field("ref_schema", &R::ref_schema, optional(read_string)),
        field("ref_table", &R::ref_table, required(read_string)),
        field("ref_columns", &R::ref_columns, required(read_texts)),
    };
    return read_record<R>(v, "struct AddForeignKeyRequest", fields);
}

}  // namespace vennart
