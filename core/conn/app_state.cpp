/*
 * Builds the state shared by the back end and answers the query layer's questions about a
 * connection by passing them, with itself as the state argument, to the open-connection and
 * metadata-cache functions.
 */
#include "core/conn/app_state.hpp"

#include "core/conn/meta_cache.hpp"
#include "core/conn/open_connections.hpp"

namespace vennart {

AppState::AppState(std::filesystem::path data_dir, std::filesystem::path connections_path,
                   std::vector<ConnectionProfile> profiles, std::filesystem::path query_dir,
                   std::shared_ptr<SecretStore> secrets)
    : data_dir(std::move(data_dir)),
      profile_store(std::move(connections_path), std::move(profiles)),
      query_dir(std::move(query_dir)),
      clock_ms(now_epoch_ms),
      secrets_(std::move(secrets)) {}

// Callers that open the same profile get the same mutex, which is what makes them wait for each
// other. The shared pointer lets a caller hold the mutex without holding on to the map entry.
std::shared_ptr<std::mutex> AppState::open_lock(std::string_view profile_id) {
    return open_locks.get_or_insert_with(profile_id, [] { return std::make_shared<std::mutex>(); });
}

Result<EngineHandle> AppState::engine(std::string_view connection_id) {
    return get_open_connection(*this, connection_id);
}

// Goes from connection id to profile id to the stored profile on each call, so the answer follows
// the profile store rather than a value kept from the time of opening. An id that is not open, or
// a profile the store does not return, answers false, the same as a profile without the
// preference.
bool AppState::read_only(std::string_view connection_id) {
    auto profile_id = open_connection_profile(*this, connection_id);
    if (!profile_id) return false;
    auto profile = profile_store.get_profile(*profile_id);
    return profile && profile->read_only_pref;
}

std::optional<TableDetails> AppState::cached_table(std::string_view connection_id,
                                                   const std::optional<std::string>& database,
                                                   const std::optional<std::string>& schema,
                                                   std::string_view table) {
    return table_cache_get(*this, connection_id, database, schema, table);
}

void AppState::cache_table(std::string_view connection_id, const std::optional<std::string>& database,
                           const std::optional<std::string>& schema, std::string_view table,
                           TableDetails details) {
    table_cache_put(*this, connection_id, database, schema, table, std::move(details));
}

}  // namespace vennart
