// The requests that reach an engine operation: a statement to run, a cell edit, a structure change, a
// row insert or delete. Callers fill them from IPC arguments; statement builders and engines read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/cell_value.hpp"
#include "core/model/json_read.hpp"

namespace vennart {

struct ExecuteRequest {
    std::string connection_id;
    std::string sql;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::vector<CellValue> binds;
    std::optional<std::uint32_t> max_rows_page;
    std::optional<std::uint64_t> max_rows_total;
    std::optional<std::uint64_t> statement_timeout_ms;
};

// Also the form of a preview request: the same ten fields.
struct ApplyUpdateRequest {
    std::string connection_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::vector<std::string> pk_columns;
    std::vector<CellValue> pk_values;
    std::string column;
    CellValue value;
    std::optional<std::string> query_id;
    std::optional<std::uint64_t> row_offset;
    bool operator==(const ApplyUpdateRequest&) const = default;
};

struct CreateTableColumn {
    std::string name;
    std::string type_name;
    bool primary_key = false;
    bool not_null = false;
    bool operator==(const CreateTableColumn&) const = default;
};

struct CreateTableRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::vector<CreateTableColumn> columns;
    bool operator==(const CreateTableRequest&) const = default;
};

struct AddColumnRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::string name;
    std::string type_name;
    bool not_null = false;
    std::optional<std::string> default_value;
    bool operator==(const AddColumnRequest&) const = default;
};

// The shape shared by the drop-column, drop-index and drop-constraint requests.
struct DropNamedRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::string name;
    bool operator==(const DropNamedRequest&) const = default;
};
using DropColumnRequest = DropNamedRequest;
using DropIndexRequest = DropNamedRequest;
using DropConstraintRequest = DropNamedRequest;

struct AlterColumnRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::string name;
    std::optional<std::string> type_name;
    std::optional<bool> nullable;
    std::optional<std::string> default_value;
    std::optional<bool> primary_key;
    bool operator==(const AlterColumnRequest&) const = default;
};

struct CreateIndexRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::optional<std::string> name;
    std::vector<std::string> columns;
    bool unique = false;
    bool operator==(const CreateIndexRequest&) const = default;
};

// `on_delete` comes first in declaration order (it matters for the array form).
struct AddForeignKeyRequest {
    std::optional<std::string> on_delete;
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::optional<std::string> name;
    std::vector<std::string> columns;
    std::optional<std::string> ref_schema;
    std::string ref_table;
    std::vector<std::string> ref_columns;
    bool operator==(const AddForeignKeyRequest&) const = default;
};

struct InsertRowRequest {
    std::string connection_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::vector<std::string> columns;
    std::vector<CellValue> values;
    bool operator==(const InsertRowRequest&) const = default;
};

struct DeleteRowsRequest {
    std::string connection_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::vector<std::string> pk_columns;
    std::vector<Row> pk_rows;
    bool operator==(const DeleteRowsRequest&) const = default;
};

// Readers of the requests that arrive under an IPC call's `request` key: an object keyed by field name, or
// an array of the values in declaration order (requests_json.cpp). The update reader names the record it
// reads in its refusals ("struct PreviewUpdateRequest" or "struct ApplyUpdateRequest"); its array form
// starts with `database` and `connection_id`, and the foreign-key request's with `on_delete`.
json_read::Decoded<ApplyUpdateRequest> de_update_request(const boost::json::value& v,
                                                         std::string_view record);
json_read::Decoded<InsertRowRequest> de_insert_row_request(const boost::json::value& v);
json_read::Decoded<DeleteRowsRequest> de_delete_rows_request(const boost::json::value& v);
json_read::Decoded<CreateTableRequest> de_create_table_request(const boost::json::value& v);
json_read::Decoded<AddColumnRequest> de_add_column_request(const boost::json::value& v);
// The drop-column, drop-index and drop-constraint requests, named by `record` in refusals.
json_read::Decoded<DropNamedRequest> de_drop_named_request(const boost::json::value& v,
                                                           std::string_view record);
json_read::Decoded<AlterColumnRequest> de_alter_column_request(const boost::json::value& v);
json_read::Decoded<CreateIndexRequest> de_create_index_request(const boost::json::value& v);
json_read::Decoded<AddForeignKeyRequest> de_add_foreign_key_request(const boost::json::value& v);

}  // namespace vennart
