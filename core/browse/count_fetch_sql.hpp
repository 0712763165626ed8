// The capped row count with its catalogue estimate, and the full-value fetch of one cell by primary key,
// as pure steps around the queries the caller runs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/browse/browse_sql.hpp"
#include "core/engines/contract.hpp"
#include "core/model/app_error.hpp"
#include "core/model/filter.hpp"
#include "core/model/records.hpp"
#include "core/sql/statement_builders.hpp"

namespace vennart {

// LIMIT of the inner SELECT of the capped count.
inline constexpr std::uint64_t kCountCap = 100001;
// A count above it is reported as at least this, or replaced by an estimate above it.
inline constexpr std::uint64_t kCountAtLeast = 100000;
// Shared by the capped count and the estimate; starts once the table is described.
inline constexpr std::chrono::milliseconds kCountBudget{3000};
inline constexpr std::uint64_t kCellFetchTimeoutMs = 60000;

struct TableCountRequest {
    std::string connection_id;
    std::optional<std::string> client_query_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::optional<FilterSpec> filter;
};

// The kind's number is its position here.
enum class TableCountKind : std::uint8_t { exact, at_least, estimate };

std::string_view table_count_kind_name(TableCountKind kind);

namespace wire {
template <class E>
struct Enum;
template <>
struct Enum<TableCountKind> {
    static constexpr std::string_view name = "TableCountKind";
    static constexpr std::array<std::string_view, 3> names = {"exact", "at_least", "estimate"};
};
}  // namespace wire

struct TableCount {
    std::uint64_t n = 0;
    TableCountKind kind = TableCountKind::exact;
    bool operator==(const TableCount&) const = default;
};

// "SELECT COUNT(*) FROM (SELECT 1 FROM … LIMIT 100001) AS c" with the filter's binds.
BoundStatement capped_count_sql(const PreparedTable& prepared);

// PostgreSQL binds the qualified name for to_regclass; MySQL the schema or database (Null: the current
// database) and the table; SQLite reads the largest rowid.
BoundStatement estimate_count_sql(EngineKind kind, std::string_view qualified_table,
                                  const std::optional<std::string>& schema_or_database,
                                  std::string_view table);

// The estimate statement for a prepared table; MySQL looks in the database, else in the request's schema.
BoundStatement estimate_count_sql(const PreparedTable& prepared, const TableCountRequest& request);

// Milliseconds left until the deadline, rounded down, at least 1.
std::uint64_t count_time_left_ms(std::chrono::steady_clock::time_point deadline,
                                 std::chrono::steady_clock::time_point now);

// The count or estimate as a one-row query under the remaining budget.
PlannedQuery count_query(const PreparedTable& prepared, const TableCountRequest& request,
                         BoundStatement statement, std::uint64_t time_left_ms);

// The first cell of a count query's answer: a signed decimal, else a float truncated toward zero; none
// when there is no cell, it is neither Number nor Text, or its text is no number.
std::optional<std::int64_t> count_from_response(const ExecuteResponse& response);

// The answer right after the capped count, or none when the estimate is to be tried (an unfiltered table,
// not a view, that reached the cap).
std::optional<TableCount> count_without_estimate(const PreparedTable& prepared,
                                                 std::optional<std::int64_t> counted);

// The answer once the estimate was tried; an estimate that failed (with anything but Cancelled) is none.
TableCount count_with_estimate(std::optional<std::int64_t> estimate);

struct CellFetchRequest {
    std::string connection_id;
    std::optional<std::string> client_query_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::string column;
    std::vector<PkValue> pk;
};

struct CellFetchPlan {
    BoundStatement statement;
    // PostgreSQL reads JSON through a text cast; the answer turns it back into a Json cell.
    bool json_from_text = false;
    // A NULL key value compares with IS NULL, which matches every row whose key holds NULL; such a fetch
    // reads a second row to tell that the key does not single one out.
    std::uint32_t rows_to_read = 1;
};

// "SELECT … FROM … WHERE <key terms> LIMIT 1" (LIMIT 2 when a key value is NULL); `pairs` in primary-key
// order.
BoundStatement build_cell_fetch_sql(EngineKind kind, std::string_view qualified_table,
                                    const ColumnDetail& column, std::span<const PkValue> pairs);

// Checks the column and the key against the description (described for the trimmed database and the
// request's schema and table) and builds the fetch.
Result<CellFetchPlan> plan_cell_fetch(EngineKind kind, const TableDetails& description,
                                      const CellFetchRequest& request);

PlannedQuery cell_fetch_query(const CellFetchRequest& request, const CellFetchPlan& plan);

// The fetched cell, or "row not found" when the row is gone or the key matched more than one row.
Result<CellValue> cell_fetch_value(const CellFetchPlan& plan, const ExecuteResponse& response);

}  // namespace vennart
