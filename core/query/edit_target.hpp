// Naming the row and table behind a cell edit. A grid names an edited cell by its query and the row's
// offset in the result; the query's kept result tells the connection, table, key columns and the row's
// key values. A request without a query names its table and key itself.
#pragma once

#include "core/model/app_error.hpp"
#include "core/model/requests.hpp"
#include "core/query/query_registry.hpp"

namespace vennart {

// The request with its target filled in from the kept result of its `query_id` (connection, database,
// schema, table, key columns and key values), or unchanged when it has no `query_id` and names a table
// and key columns. Reads the registry only: touches no connection and changes nothing.
Result<ApplyUpdateRequest> resolve_edit_target(const QueryRegistry& registry, ApplyUpdateRequest request);

}  // namespace vennart
