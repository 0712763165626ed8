/*
 * Carries out the loading, saving and clearing of persisted query data on top of the store's file
 * functions. Saves that depend on the switches go through one helper, which loads the settings
 * anew and passes them to a lambda that decides whether to write. History and saved queries are
 * cut to their limits both on saving and on loading, while tabs pass through uncut. Clearing takes
 * a whole kind at a time rather than one scope.
 */
#include "core/query_persist/persist_commands.hpp"

namespace vennart {

namespace {

// A save's switches are read when it runs: a save racing a settings change sees the old or the new ones.
template <class F>
Status with_settings(const QueryPersistStore& store, F save) {
    // If the settings cannot be loaded, the save fails before `save` is called, so nothing is
    // written on a guess about the switches.
    auto settings = load_persist_settings(store.query_dir);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto saved = save(*settings);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

}  // namespace

Result<QueryPersistSettings> query_persist_get_settings(const std::filesystem::path& query_dir) {
    return load_persist_settings(query_dir);
}

Status query_persist_set_settings(const std::filesystem::path& query_dir, const QueryPersistSettings& settings) {
    return save_persist_settings(query_dir, settings);
}

Result<PersistedQueryTabsState> query_persist_load_tabs(const QueryPersistStore& store, std::string_view scope) {
    return read_tabs_file(store, scope);
}

Result<std::vector<QueryHistoryEntry>> query_persist_load_history(const QueryPersistStore& store,
                                                                  std::string_view scope) {
    auto entries = read_history_file(store, scope);
    // Shortens the answer only: a file with 90 entries yields the first 80 and is not rewritten. A
    // read error passes through unchanged.
    if (entries) keep_first(*entries, kHistoryLimit);
    return entries;
}

Result<std::vector<SavedQuery>> query_persist_load_saved(const QueryPersistStore& store, std::string_view scope) {
    auto entries = read_saved_file(store, scope);
    if (entries) keep_first(*entries, kSavedLimit);
    return entries;
}

Status query_persist_save_tabs(const QueryPersistStore& store, std::string_view scope,
                               const PersistedQueryTabsState& state) {
    return with_settings(store, [&](const QueryPersistSettings& s) -> Status {
        // A save that is switched off answers success, so the caller cannot tell it from one that
        // was written.
        if (!s.persistence_enabled) return {};
        return write_tabs_state(store, scope, state);
    });
}

Status query_persist_save_history(const QueryPersistStore& store, std::string_view scope,
                                  std::vector<QueryHistoryEntry> entries) {
    // An empty history is always forgotten, without reading the switches; a failed removal is no failure.
    if (entries.empty()) {
        (void)remove_scope_file(store, PersistKind::history, scope);
        return {};
    }
    return with_settings(store, [&](const QueryPersistSettings& s) -> Status {
        // History needs both switches on; tabs and saved queries need only `persistence_enabled`.
        if (!s.persistence_enabled || !s.remember_history) return {};
        // `entries` is this function's own copy, so cutting it leaves the caller's list alone.
        // Capturing it by reference works because the lambda runs before the function returns.
        keep_first(entries, kHistoryLimit);
        return write_history(store, scope, entries);
    });
}

Status query_persist_save_saved(const QueryPersistStore& store, std::string_view scope,
                                std::vector<SavedQuery> entries) {
    // Unlike an empty history, an empty list gets no special path here: it obeys the switch and
    // goes to the writer like any other.
    return with_settings(store, [&](const QueryPersistSettings& s) -> Status {
        if (!s.persistence_enabled) return {};
        keep_first(entries, kSavedLimit);
        return write_saved_queries(store, scope, entries);
    });
}

std::uint32_t query_persist_clear_history(const std::filesystem::path& query_dir) {
    return clear_persist_kind(query_dir, PersistKind::history);
}

std::uint32_t query_persist_clear_all(const std::filesystem::path& query_dir) {
    std::uint32_t count = 0;
    for (auto kind : {PersistKind::tabs, PersistKind::history, PersistKind::saved}) {
        // Adds up the counts of the three kinds: 2, 1 and 3 files answer 6.
        count += clear_persist_kind(query_dir, kind);
    }
    return count;
}

}  // namespace vennart
