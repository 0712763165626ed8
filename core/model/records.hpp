// The records that cross every layer: columns, result pages, query metadata and the execute answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/cell_value.hpp"
#include "core/model/json_read.hpp"
#include "core/model/json_write.hpp"
#include "core/model/page_cells.hpp"

namespace vennart {

// The kind's number is its position here.
enum class TypeKind : std::uint8_t { Bool, Number, Text, Bytes, Time, Json, Null, Other };

struct ColumnMeta {
    std::string name;
    std::string type_name;
    TypeKind type_kind = TypeKind::Other;
    std::optional<bool> nullable;
    bool operator==(const ColumnMeta&) const = default;
};

struct CellTruncation {
    std::uint32_t row = 0;
    std::uint16_t col = 0;
    // Absent when the server already cut the value and the full length is unknown.
    std::optional<std::uint64_t> len;
    bool operator==(const CellTruncation&) const = default;
};

struct ResultPage {
    std::string query_id;
    std::uint32_t page_index = 0;
    std::vector<ColumnMeta> columns;
    PageCells rows;
    std::uint64_t row_offset = 0;
    bool truncated = false;
    bool exhausted = false;
    std::uint64_t duration_ms = 0;
    std::optional<std::uint64_t> rows_affected;
    std::vector<std::string> notices;
    std::vector<CellTruncation> cell_truncations;
    bool operator==(const ResultPage&) const = default;
};

struct QueryMeta {
    std::string query_id;
    std::string connection_id;
    std::vector<ColumnMeta> columns;
    std::uint64_t started_at_ms = 0;
    bool operator==(const QueryMeta&) const = default;
};

// One primary-key column of a row and its value.
struct PkValue {
    std::string column;
    CellValue value;
    bool operator==(const PkValue&) const = default;
};

struct ExecuteResponse {
    std::optional<std::uint64_t> total_rows;
    std::optional<bool> has_more;
    std::optional<std::vector<PkValue>> next_after;
    std::string query_id;
    QueryMeta meta;
    ResultPage first_page;
};

// JSON forms. Writers append compact JSON with the keys in field order; readers follow the rules of
// json_read.hpp. `allow_index` also accepts a cell's `type` given as the kind's number, which only the
// sources of export requests do.

std::string_view type_kind_name(TypeKind kind);

void ser_cell_value(JsonWriter& w, const CellValue& cell);
// The key `type_kind` and the kind's name.
void ser_type_kind(JsonWriter& w, TypeKind kind);
void ser_column_meta(JsonWriter& w, const ColumnMeta& column);
// The key `columns` and the list.
void ser_columns(JsonWriter& w, const std::vector<ColumnMeta>& columns);
// The key and the rows, each a list of cells.
void ser_rows(JsonWriter& w, std::string_view key, const std::vector<Row>& rows);
// The key and a page's rows: the page's own JSON text when its producer wrote one, else from its cells.
void ser_rows(JsonWriter& w, std::string_view key, const PageCells& rows);
void ser_result_page(JsonWriter& w, const ResultPage& page);
void ser_query_meta(JsonWriter& w, const QueryMeta& meta);
void ser_pk_value(JsonWriter& w, const PkValue& pk);
// The whole answer text of `query_execute`, `table_open` and `table_browse`.
std::string ser_execute_response(const ExecuteResponse& response);

json_read::Decoded<CellValue> de_cell_value(const boost::json::value& v, bool allow_index = false);
json_read::Decoded<Row> de_cell_values(const boost::json::value& v, bool allow_index = false);
json_read::Decoded<std::vector<Row>> de_rows(const boost::json::value& v);
json_read::Decoded<TypeKind> de_type_kind(const boost::json::value& v);
json_read::Decoded<ColumnMeta> de_column_meta(const boost::json::value& v);
json_read::Decoded<std::vector<ColumnMeta>> de_columns(const boost::json::value& v);
json_read::Decoded<std::vector<CellTruncation>> de_cell_truncations(const boost::json::value& v);
json_read::Decoded<ResultPage> de_result_page(const boost::json::value& v);
json_read::Decoded<std::vector<ResultPage>> de_result_pages(const boost::json::value& v);
// A list of key values; where the list is optional, null means absent (read it as an optional field).
json_read::Decoded<std::vector<PkValue>> de_pk_values(const boost::json::value& v);

}  // namespace vennart
