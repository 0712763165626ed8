// The records that cross every layer: columns, result pages, query metadata and the execute answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/cell_value.hpp"
#include "core/model/json_read.hpp"
#include "core/model/json_write.hpp"
#include "core/model/page_cells.hpp"
#include "core/model/wire.hpp"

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

template <>
struct wire::Enum<TypeKind> {
    static constexpr std::string_view name = "TypeKind";
    static constexpr std::array<std::string_view, 8> names = {"Bool", "Number", "Text", "Bytes",
                                                              "Time", "Json",   "Null", "Other"};
};
// Tagged by `type`; a Bytes cell holds the Base64 of its first bytes and its full length.
VENNART_WIRE_TYPE(CellValue);
// The rows, each a list of cells; the buffer grown once for all of them.
VENNART_WIRE_TYPE(std::vector<Row>);
// A page's rows: the page's own JSON text when its producer wrote one, else from its cells.
VENNART_WIRE_TYPE(PageCells);
VENNART_WIRE_TYPE(ColumnMeta);
// An unknown full length is written as null.
VENNART_WIRE_TYPE(CellTruncation);
// `rows_affected` written as null when absent; `cell_truncations` left out when empty.
VENNART_WIRE_TYPE(ResultPage);
VENNART_WIRE_TYPE(QueryMeta);
VENNART_WIRE_TYPE(PkValue);
// The answer of `query_execute`, `table_open` and `table_browse`.
VENNART_WIRE_TYPE(ExecuteResponse);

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
