// The table browse as pure steps: the prepared table (description, filter, qualified name), the page
// SELECT with server-side cuts, ORDER BY and keyset paging, the optional total, and the shaping of the
// executor's answer. The caller describes the table, runs the planned queries and hands the answers back;
// nothing here touches a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/engines/dialect.hpp"
#include "core/filter/filter_sql.hpp"
#include "core/model/app_error.hpp"
#include "core/model/filter.hpp"
#include "core/model/records.hpp"
#include "core/sql/statement_builders.hpp"

namespace vennart {

inline constexpr std::uint32_t kBrowseDefaultPageRows = 1000;
inline constexpr std::uint32_t kBrowseMaxPageRows = 5000;

struct TableBrowseRequest {
    std::string connection_id;
    std::optional<std::string> client_query_id;
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::optional<FilterSpec> filter;
    std::optional<std::string> sort_column;
    std::optional<std::string> sort_dir;
    std::uint32_t offset = 0;
    std::optional<std::vector<PkValue>> after;
    std::uint32_t max_rows_page = kBrowseDefaultPageRows;
    // Read and not used by the browse.
    std::uint32_t max_rows_total = 100000;
    bool include_total = false;
};

// The shared first step of the browse and the capped count.
struct PreparedTable {
    TableDetails description;
    // Empty, or " WHERE " and the filter's condition.
    std::string where_sql;
    std::vector<CellValue> binds;
    std::string qualified_table;
    // The request's database trimmed; absent when absent or blank.
    std::optional<std::string> database;
    EngineKind kind = EngineKind::sqlite;
};

// A statement for the executor with the settings it runs under.
struct PlannedQuery {
    ExecuteRequest request;
    QueryOptions options;
};

// MySQL qualifies by the database when one is given with non-empty text, else by the schema; PostgreSQL
// and SQLite by the schema. The database is used as given.
std::string qualify_table_for_engine(EngineKind kind, const std::optional<std::string>& database,
                                     const std::optional<std::string>& schema, std::string_view table);

// Every described column's name and type kind, in description order.
std::vector<FilterColumn> filter_columns(const TableDetails& description);

// Everything of the prepare step after the description has been read (by the caller, for the trimmed
// database and the schema and table as given); fails only on the filter.
Result<PreparedTable> prepare_described_table(EngineKind kind, TableDetails description,
                                              const std::optional<std::string>& database,
                                              const std::optional<std::string>& schema,
                                              std::string_view table,
                                              const std::optional<FilterSpec>& filter);

struct BrowsePlan {
    std::uint32_t page_size = 0;
    // Positions of the primary-key columns in the description.
    std::vector<std::size_t> key_columns;
    std::string select_list;
    std::vector<std::size_t> server_cut_columns;
    // Empty, or " ORDER BY " and its items.
    std::string order_by;
    // The key columns when keyset paging is allowed.
    std::optional<std::vector<std::size_t>> keyset_keys;
    // The filter, and the keyset term when the request continues after a key.
    std::string where_sql;
    std::vector<CellValue> binds;
    // Asks for one row more than the page, so that a further page shows without a second query.
    std::string page_sql;
};

// Refusals are `Syntax` errors with no engine code and no hint.
Result<BrowsePlan> build_browse_plan(const PreparedTable& prepared, const TableBrowseRequest& request);

// The page query: page size + 1 rows, the preview on top of the server-side cut, key columns never cut.
PlannedQuery browse_page_query(const PreparedTable& prepared, const BrowsePlan& plan,
                               const TableBrowseRequest& request);

// "SELECT COUNT(*)" over the filter alone (never the keyset term), as a one-row query.
PlannedQuery browse_total_query(const PreparedTable& prepared, const TableBrowseRequest& request);

// The total from the count query's answer: an unsigned decimal in a Number or Text cell, else none.
std::optional<std::uint64_t> browse_total_from(const ExecuteResponse& count);

// The first cell of the first row of a one-row query's answer.
std::optional<CellView> first_cell(const ExecuteResponse& response);

// A short internal query: one row, no preview, no page budget, no kept full values.
PlannedQuery one_row_query(const std::string& connection_id, const std::optional<std::string>& database,
                           BoundStatement statement, std::optional<std::uint64_t> statement_timeout_ms);

// Gives server-cut columns the type the description states rather than the one the cut expression
// reports. Applied only to a column list as long as the description's.
void restore_cut_column_meta(EngineKind kind, const TableDetails& description,
                             std::span<const std::size_t> server_cut_columns,
                             std::vector<ColumnMeta>& columns);

// The last row's key as `after` for the next page; none when a key cell is missing, Null or Bytes.
std::optional<std::vector<PkValue>> build_next_after(const TableDetails& description,
                                                     std::span<const std::size_t> keys,
                                                     const PageCells& rows);

// The browse's answer from the page query's answer: cut metadata restored, JSON cells, the probe row
// dropped, `has_more`, `next_after` and the total set.
ExecuteResponse finish_browse_response(const PreparedTable& prepared, const BrowsePlan& plan,
                                       ExecuteResponse page, std::optional<std::uint64_t> total_rows);

}  // namespace vennart
