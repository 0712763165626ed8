// The encrypted store of query tabs, history and saved queries.
#include "app/ipc/command_table.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> query_persist_commands() {
    constexpr auto task = RunsOn::task_pool;
    const auto scope = required("scope", read_text);
    const auto entries = required("entries", read_list_outline);
    return {
        command("query_persist_get_settings", task, not_built),
        command("query_persist_set_settings", task, not_built,
                required("settings", RecordOutline{"QueryPersistSettings"})),
        command("query_persist_load_tabs", task, not_built, scope),
        command("query_persist_save_tabs", task, not_built, scope,
                required("tabsState", RecordOutline{"PersistedQueryTabsState"})),
        command("query_persist_load_history", task, not_built, scope),
        command("query_persist_save_history", task, not_built, scope, entries),
        command("query_persist_load_saved", task, not_built, scope),
        command("query_persist_save_saved", task, not_built, scope, entries),
        command("query_persist_clear_history", task, not_built),
        command("query_persist_clear_all", task, not_built),
        command("query_persist_migrate", task, not_built, request_outline("QueryPersistMigrateRequest")),
    };
}

}  // namespace vennart::ipc
