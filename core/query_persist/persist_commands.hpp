// The work of the query-persistence commands: loads answer what is stored whatever the switches say;
// saves follow the switches, and a save the switches keep from being written leaves every file as it
// is. Only an empty history is always forgotten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/query_persist/records.hpp"
#include "core/query_persist/store.hpp"

namespace vennart {

inline constexpr std::size_t kHistoryLimit = 80;
inline constexpr std::size_t kSavedLimit = 100;

template <class T>
void keep_first(std::vector<T>& entries, std::size_t limit) {
    if (entries.size() > limit) entries.resize(limit);
}

Result<QueryPersistSettings> query_persist_get_settings(const std::filesystem::path& query_dir);
Status query_persist_set_settings(const std::filesystem::path& query_dir, const QueryPersistSettings& settings);

Result<PersistedQueryTabsState> query_persist_load_tabs(const QueryPersistStore& store, std::string_view scope);
Result<std::vector<QueryHistoryEntry>> query_persist_load_history(const QueryPersistStore& store,
                                                                  std::string_view scope);
Result<std::vector<SavedQuery>> query_persist_load_saved(const QueryPersistStore& store, std::string_view scope);

Status query_persist_save_tabs(const QueryPersistStore& store, std::string_view scope,
                               const PersistedQueryTabsState& state);
Status query_persist_save_history(const QueryPersistStore& store, std::string_view scope,
                                  std::vector<QueryHistoryEntry> entries);
Status query_persist_save_saved(const QueryPersistStore& store, std::string_view scope,
                                std::vector<SavedQuery> entries);

// Both answer the number of scope files found (and removed).
std::uint32_t query_persist_clear_history(const std::filesystem::path& query_dir);
std::uint32_t query_persist_clear_all(const std::filesystem::path& query_dir);

}  // namespace vennart
