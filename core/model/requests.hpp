// The requests that reach an engine operation: a statement to run, a cell edit, a structure change, a
// row insert or delete. Callers fill them from IPC arguments; statement builders and engines read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/cell_value.hpp"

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
};

struct CreateTableColumn {
    std::string name;
    std::string type_name;
    bool primary_key = false;
    bool not_null = false;
};

struct CreateTableRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::vector<CreateTableColumn> columns;
};

struct AddColumnRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::string name;
    std::string type_name;
    bool not_null = false;
    std::optional<std::string> default_value;
};

// The shape shared by the drop-column, drop-index and drop-constraint requests.
struct DropNamedRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::string name;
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
};

struct CreateIndexRequest {
    std::string connection_id;
    std::optional<std::string> schema;
    std::string table;
    std::optional<std::string> name;
    std::vector<std::string> columns;
    bool unique = false;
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
};

struct InsertRowRequest {
    std::string connection_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::vector<std::string> columns;
    std::vector<CellValue> values;
};

struct DeleteRowsRequest {
    std::string connection_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::vector<std::string> pk_columns;
    std::vector<Row> pk_rows;
};

}  // namespace vennart
