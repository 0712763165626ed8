// The table view's commands: browsing a table page by page, counting its rows under a cap, fetching the
// full value of one cell by primary key or from a query's kept values.
// Every call blocks on engine work; callers run it on the blocking pool.
#pragma once

#include <optional>
#include <string>

#include "core/browse/browse_json.hpp"
#include "core/browse/browse_sql.hpp"
#include "core/browse/count_fetch_sql.hpp"
#include "core/conn/app_state.hpp"
#include "core/model/app_error.hpp"
#include "core/model/filter.hpp"
#include "core/model/records.hpp"

namespace vennart {

// The engine kind and the cached description of the table, with the filter turned into SQL.
Result<PreparedTable> prepare_table_query(AppState& state, const std::string& connection_id,
                                          const std::optional<std::string>& database,
                                          const std::optional<std::string>& schema, const std::string& table,
                                          const std::optional<FilterSpec>& filter);

// One page of the table as a registered query, with `has_more`, `next_after` and the optional total.
Result<ExecuteResponse> browse_table(AppState& state, const TableBrowseRequest& request);

// The exact count up to 100000 rows; above it the catalogue estimate or "at least 100000".
Result<TableCount> table_count(AppState& state, const TableCountRequest& request);

Result<CellFetchResponse> cell_fetch(AppState& state, const CellFetchRequest& request);

// A value the registry kept when a query result showed it cut.
Result<CellFetchResponse> cell_fetch_by_query(AppState& state, const CellFetchByQueryRequest& request);

}  // namespace vennart
