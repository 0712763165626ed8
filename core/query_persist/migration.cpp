/*
 * Decodes a migrate request from JSON and imports its tabs, histories and saved queries into the
 * store, one scope at a time. The readers turn each JSON object into a record and stop at the
 * first decoding error. The import runs only while the marker is absent and writes in a fixed
 * order: settings, tabs, history, saved queries, marker. Nothing is rolled back on failure, so
 * scopes already written stay and are written again by the next run.
 */
#include "core/query_persist/migration.hpp"

#include "core/model/json_write.hpp"
#include "core/query_persist/persist_commands.hpp"

namespace vennart {

namespace {

using json_read::Decoded;
using json_read::DecodeError;
using json_read::Fields;
using json_read::read_string;
using json_read::take;

// The readers address these names by position, so the order here must match the indexes they pass:
// 0 is `remember_history`, 3 is `saved`. Reordering a list without its reader would decode the
// wrong field.
constexpr std::string_view kRequestFields[] = {"remember_history", "tabs", "history", "saved"};
constexpr std::string_view kScopeTabsFields[] = {"scope", "state"};
constexpr std::string_view kScopeEntriesFields[] = {"scope", "entries"};

Decoded<QueryPersistMigrateScopeTabs> read_scope_tabs(const boost::json::value& v) {
    auto f = Fields::open(v, "struct QueryPersistMigrateScopeTabs", kScopeTabsFields);
    if (!f) return std::unexpected(f.error());
    QueryPersistMigrateScopeTabs out;
    DecodeError e;
    // The `||` stops at the first field that fails, so a bad `scope` is reported before a bad
    // `state`.
    if (!take(f->required(0, read_string), out.scope, e) || !take(f->required(1, read_tabs_state), out.state, e)) {
        return std::unexpected(e);
    }
    return out;
}

// Shared by the history and saved readers, whose records differ only in the type of their entries.
// `Out` needs a `scope` string and an `entries` member that `read_entries` can fill.
template <class Out, class F>
Decoded<Out> read_scope_entries(const boost::json::value& v, std::string_view expecting, F read_entries) {
    auto f = Fields::open(v, expecting, kScopeEntriesFields);
    if (!f) return std::unexpected(f.error());
    Out out;
    DecodeError e;
    if (!take(f->required(0, read_string), out.scope, e) || !take(f->required(1, read_entries), out.entries, e)) {
        return std::unexpected(e);
    }
    return out;
}

Decoded<QueryPersistMigrateScopeHistory> read_scope_history(const boost::json::value& v) {
    return read_scope_entries<QueryPersistMigrateScopeHistory>(v, "struct QueryPersistMigrateScopeHistory",
                                                               read_history);
}

Decoded<QueryPersistMigrateScopeSaved> read_scope_saved(const boost::json::value& v) {
    return read_scope_entries<QueryPersistMigrateScopeSaved>(v, "struct QueryPersistMigrateScopeSaved",
                                                             read_saved_queries);
}

// Turns a reader of one element into a reader of a whole list, the shape `defaulted` is given
// below. The element reader is captured by value, so the returned lambda does not depend on this
// call's parameter.
template <class F>
auto list_of(F read) {
    return [read](const boost::json::value& v) { return json_read::read_list(v, read); };
}

}  // namespace

Decoded<QueryPersistMigrateRequest> read_migrate_request(const boost::json::value& v) {
    auto f = Fields::open(v, "struct QueryPersistMigrateRequest", kRequestFields);
    if (!f) return std::unexpected(f.error());
    QueryPersistMigrateRequest r;
    DecodeError e;
    // An absent `remember_history` stays empty, which the import takes as leaving the stored
    // setting alone. Absent lists become empty ones, so a request may carry just the kinds it has.
    if (!take(f->optional(0, json_read::read_bool), r.remember_history, e) ||
        !take(f->defaulted(1, list_of(read_scope_tabs), std::vector<QueryPersistMigrateScopeTabs>{}), r.tabs, e) ||
        !take(f->defaulted(2, list_of(read_scope_history), std::vector<QueryPersistMigrateScopeHistory>{}),
              r.history, e) ||
        !take(f->defaulted(3, list_of(read_scope_saved), std::vector<QueryPersistMigrateScopeSaved>{}), r.saved,
              e)) {
        return std::unexpected(e);
    }
    return r;
}

const auto migrate_result_fields = std::tuple{
    wire::out("migrated", &QueryPersistMigrateResult::migrated),
    wire::out("already_done", &QueryPersistMigrateResult::already_done),
    wire::out("scopes", &QueryPersistMigrateResult::scopes),
};

VENNART_WIRE_RECORD(QueryPersistMigrateResult, "QueryPersistMigrateResult", migrate_result_fields)

Result<QueryPersistMigrateResult> query_persist_migrate(const QueryPersistStore& store,
                                                        const QueryPersistMigrateRequest& request) {
    if (migration_marker_exists(store.query_dir)) return QueryPersistMigrateResult{false, true, 0};

    auto settings = load_persist_settings(store.query_dir);
    if (!settings) return std::unexpected(std::move(settings.error()));
    // Only this one switch is changed; the other settings are saved back as loaded. Without a
    // value in the request the settings are not written at all.
    if (request.remember_history) {
        settings->remember_history = *request.remember_history;
        if (auto saved = save_persist_settings(store.query_dir, *settings); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
    }

    // The import writes whatever the switches say: the front end drops its own copies once it answers.
    std::uint32_t written = 0;
    // Counts successful writes, not distinct scopes: one scope with tabs, history and saved
    // queries adds 3 to `scopes` in the answer.
    const auto count = [&written](Status done) -> Status {
        if (done) ++written;
        return done;
    };
    for (const auto& element : request.tabs) {
        // An element without a scope name is passed over without an error and is not counted.
        if (element.scope.empty()) continue;
        if (auto done = count(write_tabs_state(store, element.scope, element.state)); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    // Each element is copied because the request is const and `keep_first` shortens the list. Of
    // 95 entries the first 80 are written.
    for (auto element : request.history) {
        if (element.scope.empty()) continue;
        keep_first(element.entries, kHistoryLimit);
        if (auto done = count(write_history(store, element.scope, element.entries)); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    // Copied for the same reason, with the limit of 100 here: 130 entries become 100.
    for (auto element : request.saved) {
        if (element.scope.empty()) continue;
        keep_first(element.entries, kSavedLimit);
        if (auto done = count(write_saved_queries(store, element.scope, element.entries)); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }

    // This must stay the last write. Set earlier, the marker would make the next call answer
    // `already_done` after a partial import, and the remaining scopes would not be imported. If
    // the marker itself cannot be written, the call fails although the data is stored.
    if (auto marked = write_migration_marker(store.query_dir); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    return QueryPersistMigrateResult{true, false, written};
}

}  // namespace vennart
