// The query-persistence store: one encrypted file per kind and scope in the query folder, the plain
// settings file, and the clearing of a kind.
//
// Writes of one scope file never run at once: each takes that file's gate, and a write that started
// before one already landed is dropped, so an older state never replaces a newer one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/profile/secrets.hpp"
#include "core/query_persist/records.hpp"

namespace vennart {

enum class PersistKind : std::uint8_t { tabs, history, saved };

std::string_view persist_kind_name(PersistKind kind);

// The query folder and the keyring holding the key; everything the store needs of the application state.
struct QueryPersistStore {
    std::filesystem::path query_dir;
    SecretStore& keyring;
};

// `{query_dir}/{kind}/{sha256 of the scope's UTF-8 bytes, lower-case hex}.bin`.
std::filesystem::path persist_file_path(const std::filesystem::path& query_dir, PersistKind kind,
                                        std::string_view scope);

// Encrypt and replace the scope file whole. The callers apply the limits of 80 and 100 entries.
Status write_saved_queries(const QueryPersistStore& store, std::string_view scope,
                           const std::vector<SavedQuery>& entries);
Status write_history(const QueryPersistStore& store, std::string_view scope,
                     const std::vector<QueryHistoryEntry>& entries);
Status write_tabs_state(const QueryPersistStore& store, std::string_view scope,
                        const PersistedQueryTabsState& state);
// Removes the scope file through the same gate as the writes; a missing file is no failure.
Status remove_scope_file(const QueryPersistStore& store, PersistKind kind, std::string_view scope);

// A missing file reads as the kind's empty default; a file that decrypts but does not parse as the kind's
// record is moved aside to "{name}.bad" (so a later save cannot destroy it) and reads as the default.
Result<std::vector<SavedQuery>> read_saved_file(const QueryPersistStore& store, std::string_view scope);
Result<std::vector<QueryHistoryEntry>> read_history_file(const QueryPersistStore& store,
                                                         std::string_view scope);
Result<PersistedQueryTabsState> read_tabs_file(const QueryPersistStore& store, std::string_view scope);

// Both switches true when `settings.json` is missing or does not parse; a file that cannot be read fails.
Result<QueryPersistSettings> load_persist_settings(const std::filesystem::path& query_dir);
Status save_persist_settings(const std::filesystem::path& query_dir, const QueryPersistSettings& settings);

// The marker of the one-time migration from the front end's former storage: `migration.json` in the
// query folder. Only its existence matters.
bool migration_marker_exists(const std::filesystem::path& query_dir);
Status write_migration_marker(const std::filesystem::path& query_dir);

// Removes every entry named "*.bin" in the kind's folder (sub-folders are counted, not entered) and
// answers how many it found; never fails.
std::uint32_t clear_persist_kind(const std::filesystem::path& query_dir, PersistKind kind);

}  // namespace vennart
