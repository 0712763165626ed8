#include "core/query_persist/persist_commands.hpp"

namespace vennart {

namespace {

template <class T>
void keep_first(std::vector<T>& entries, std::size_t limit) {
    if (entries.size() > limit) entries.resize(limit);
}

Result<SaveOutcome> outcome_of(Status done, SaveOutcome outcome) {
    if (!done) return std::unexpected(std::move(done.error()));
    return outcome;
}

// A save's switches are read when it runs: a save racing a settings change sees the old or the new ones.
template <class F>
Status with_settings(const QueryPersistStore& store, F save) {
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
    if (entries) keep_first(*entries, kHistoryLimit);
    return entries;
}

Result<std::vector<SavedQuery>> query_persist_load_saved(const QueryPersistStore& store, std::string_view scope) {
    auto entries = read_saved_file(store, scope);
    if (entries) keep_first(*entries, kSavedLimit);
    return entries;
}

Result<SaveOutcome> save_tabs_under(const QueryPersistStore& store, const QueryPersistSettings& settings,
                                    std::string_view scope, const PersistedQueryTabsState& state) {
    if (settings.persistence_enabled) {
        return outcome_of(write_tabs_state(store, scope, state), SaveOutcome::written);
    }
    if (state.tabs.empty()) {
        return outcome_of(remove_scope_file(store, PersistKind::tabs, scope), SaveOutcome::removed);
    }
    return SaveOutcome::kept;
}

Result<SaveOutcome> save_history_under(const QueryPersistStore& store, const QueryPersistSettings& settings,
                                       std::string_view scope, std::vector<QueryHistoryEntry> entries) {
    if (settings.persistence_enabled && settings.remember_history) {
        keep_first(entries, kHistoryLimit);
        return outcome_of(write_history(store, scope, entries), SaveOutcome::written);
    }
    if (entries.empty()) {
        return outcome_of(remove_scope_file(store, PersistKind::history, scope), SaveOutcome::removed);
    }
    return SaveOutcome::kept;
}

Result<SaveOutcome> save_saved_under(const QueryPersistStore& store, const QueryPersistSettings& settings,
                                     std::string_view scope, std::vector<SavedQuery> entries) {
    if (settings.persistence_enabled) {
        keep_first(entries, kSavedLimit);
        return outcome_of(write_saved_queries(store, scope, entries), SaveOutcome::written);
    }
    if (entries.empty()) {
        return outcome_of(remove_scope_file(store, PersistKind::saved, scope), SaveOutcome::removed);
    }
    return SaveOutcome::kept;
}

Status query_persist_save_tabs(const QueryPersistStore& store, std::string_view scope,
                               const PersistedQueryTabsState& state) {
    return with_settings(store, [&](const QueryPersistSettings& s) { return save_tabs_under(store, s, scope, state); });
}

Status query_persist_save_history(const QueryPersistStore& store, std::string_view scope,
                                  std::vector<QueryHistoryEntry> entries) {
    // An empty history is always forgotten, without reading the switches; a failed removal is no failure.
    if (entries.empty()) {
        (void)remove_scope_file(store, PersistKind::history, scope);
        return {};
    }
    return with_settings(store, [&](const QueryPersistSettings& s) {
        return save_history_under(store, s, scope, std::move(entries));
    });
}

Status query_persist_save_saved(const QueryPersistStore& store, std::string_view scope,
                                std::vector<SavedQuery> entries) {
    return with_settings(store, [&](const QueryPersistSettings& s) {
        return save_saved_under(store, s, scope, std::move(entries));
    });
}

std::uint32_t query_persist_clear_history(const std::filesystem::path& query_dir) {
    return clear_persist_kind(query_dir, PersistKind::history);
}

std::uint32_t query_persist_clear_all(const std::filesystem::path& query_dir) {
    std::uint32_t count = 0;
    for (auto kind : {PersistKind::tabs, PersistKind::history, PersistKind::saved}) {
        count += clear_persist_kind(query_dir, kind);
    }
    return count;
}

}  // namespace vennart
