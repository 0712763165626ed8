// The encrypted store of query tabs, history and saved queries.
#include "app/ipc/commands.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> query_persist_commands() {
    constexpr auto text = ArgKind::text;
    constexpr auto record = ArgKind::record;
    constexpr auto list = ArgKind::list;
    return {
        not_built_command("query_persist_get_settings"),
        not_built_command("query_persist_set_settings", {{"settings", record, "QueryPersistSettings"}}),
        not_built_command("query_persist_load_tabs", {{"scope", text}}),
        not_built_command("query_persist_save_tabs",
                          {{"scope", text}, {"tabsState", record, "PersistedQueryTabsState"}}),
        not_built_command("query_persist_load_history", {{"scope", text}}),
        not_built_command("query_persist_save_history", {{"scope", text}, {"entries", list}}),
        not_built_command("query_persist_load_saved", {{"scope", text}}),
        not_built_command("query_persist_save_saved", {{"scope", text}, {"entries", list}}),
        not_built_command("query_persist_clear_history"),
        not_built_command("query_persist_clear_all"),
        not_built_command("query_persist_migrate", {{"request", record, "QueryPersistMigrateRequest"}}),
    };
}

}  // namespace vennart::ipc
