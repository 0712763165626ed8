// The one-time move of the query data the front end formerly kept in the webview's local storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/model/app_error.hpp"
#include "core/model/json_read.hpp"
#include "core/model/wire.hpp"
#include "core/query_persist/records.hpp"
#include "core/query_persist/store.hpp"

namespace vennart {

struct QueryPersistMigrateScopeTabs {
    std::string scope;
    PersistedQueryTabsState state;
};
struct QueryPersistMigrateScopeHistory {
    std::string scope;
    std::vector<QueryHistoryEntry> entries;
};
struct QueryPersistMigrateScopeSaved {
    std::string scope;
    std::vector<SavedQuery> entries;
};

struct QueryPersistMigrateRequest {
    std::optional<bool> remember_history;
    std::vector<QueryPersistMigrateScopeTabs> tabs;
    std::vector<QueryPersistMigrateScopeHistory> history;
    std::vector<QueryPersistMigrateScopeSaved> saved;
};

struct QueryPersistMigrateResult {
    bool migrated = false;
    bool already_done = false;
    std::uint32_t scopes = 0;
    bool operator==(const QueryPersistMigrateResult&) const = default;
};

json_read::Decoded<QueryPersistMigrateRequest> read_migrate_request(const boost::json::value& v);
VENNART_WIRE_TYPE(QueryPersistMigrateResult);

// Imports the front end's former local data once: with the marker present it answers `already_done`
// and changes nothing; otherwise it stores the request's `remember_history`, writes every scope with a
// non-empty name under the same switches as the saves, and writes the marker only when all of that
// succeeded, so a failed run is repeated whole by the next call.
Result<QueryPersistMigrateResult> query_persist_migrate(const QueryPersistStore& store,
                                                        const QueryPersistMigrateRequest& request);

}  // namespace vennart
