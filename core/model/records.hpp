// The records that cross every layer: columns, result pages, query metadata and the execute answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/cell_value.hpp"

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
    std::vector<Row> rows;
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

}  // namespace vennart
