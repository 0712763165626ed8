// Query execution, result paging and table browsing.
#include "app/ipc/commands.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> query_commands() {
    constexpr auto text = ArgKind::text;
    constexpr auto optional_text = ArgKind::optional_text;
    constexpr auto record = ArgKind::record;
    constexpr auto list = ArgKind::list;
    return {
        not_built_command("query_execute",
                          {{"request", record, "ExecuteRequest"}, {"queryId", optional_text}}),
        not_built_command("query_fetch_page", {{"queryId", text}}),
        not_built_command("query_cancel", {{"queryId", text}}),
        not_built_command("query_dispose", {{"queryId", text}}),
        not_built_command("query_get_editability", {{"queryId", text}}),
        not_built_command("export_result_csv", {{"columns", list}, {"pages", list}}),
        not_built_command("table_open", {{"request", record, "TableBrowseRequest"}}),
        not_built_command("table_browse", {{"request", record, "TableBrowseRequest"}}),
        not_built_command("table_count", {{"request", record, "TableCountRequest"}}),
        not_built_command("cell_fetch", {{"request", record, "CellFetchRequest"}}),
        not_built_command("cell_fetch_by_query", {{"request", record, "CellFetchByQueryRequest"}}),
    };
}

}  // namespace vennart::ipc
