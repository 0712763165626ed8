// The encrypted store of query tabs, history and saved queries.
#include "app/ipc/command_table.hpp"
#include "core/query_persist/migration.hpp"
#include "core/query_persist/persist_commands.hpp"

namespace vennart::ipc {

namespace {

QueryPersistStore store_of(AppState& state) {
    return {state.query_dir, state.keyring()};
}

}  // namespace

std::vector<CommandEntry> query_persist_commands() {
    constexpr auto task = RunsOn::task_pool;
    const auto scope = required("scope", read_text);
    return {
        command("query_persist_get_settings", task,
                [](AppState& s) { return query_persist_get_settings(s.query_dir); }),
        command("query_persist_set_settings", task,
                [](AppState& s, QueryPersistSettings settings) {
                    return query_persist_set_settings(s.query_dir, settings);
                },
                required("settings", read_settings)),
        command("query_persist_load_tabs", task,
                [](AppState& s, std::string name) { return query_persist_load_tabs(store_of(s), name); }, scope),
        command("query_persist_save_tabs", task,
                [](AppState& s, std::string name, PersistedQueryTabsState state) {
                    return query_persist_save_tabs(store_of(s), name, state);
                },
                scope, required("tabsState", read_tabs_state)),
        command("query_persist_load_history", task,
                [](AppState& s, std::string name) { return query_persist_load_history(store_of(s), name); },
                scope),
        command("query_persist_save_history", task,
                [](AppState& s, std::string name, std::vector<QueryHistoryEntry> entries) {
                    return query_persist_save_history(store_of(s), name, std::move(entries));
                },
                scope, required("entries", read_history)),
        command("query_persist_load_saved", task,
                [](AppState& s, std::string name) { return query_persist_load_saved(store_of(s), name); }, scope),
        command("query_persist_save_saved", task,
                [](AppState& s, std::string name, std::vector<SavedQuery> entries) {
                    return query_persist_save_saved(store_of(s), name, std::move(entries));
                },
                scope, required("entries", read_saved_queries)),
        command("query_persist_clear_history", task,
                [](AppState& s) { return query_persist_clear_history(s.query_dir); }),
        command("query_persist_clear_all", task, [](AppState& s) { return query_persist_clear_all(s.query_dir); }),
        command("query_persist_migrate", task,
                [](AppState& s, QueryPersistMigrateRequest request) {
                    return query_persist_migrate(store_of(s), request);
                },
                required("request", read_migrate_request)),
    };
}

}  // namespace vennart::ipc
