// Query execution, result paging and table browsing.
#include "app/ipc/command_table.hpp"
#include "core/browse/browse_commands.hpp"
#include "core/export/csv_writer.hpp"
#include "core/query/editability.hpp"
#include "core/query/executor.hpp"

namespace vennart::ipc {

namespace {

Result<ExecuteResponse> execute(const CommandContext& ctx, ExecuteRequest request,
                                std::optional<std::string> query_id) {
    AppState& state = *ctx.state;
    auto response =
        run_query(state, request, interactive_query_options(),
                  query_id.has_value() ? std::optional<std::string_view>(*query_id) : std::nullopt, true);
    if (!response) return response;
    // The grid learns which cells it may edit before the rows arrive.
    if (auto editability = state.queries.get_editability(response->query_id); editability && ctx.events)
        ctx.events->emit("query_editability", wire::json_of(*editability));
    return response;
}

Result<ResultPage> fetch_page(AppState& state, std::string query_id) {
    return fetch_next_page(state.queries, query_id);
}

void cancel(AppState& state, std::string query_id) {
    state.queries.cancel_query(query_id);
}

void dispose(AppState& state, std::string query_id) {
    state.queries.dispose_query(query_id);
}

std::optional<QueryEditability> get_editability(AppState& state, std::string query_id) {
    return state.queries.get_editability(query_id);
}

Result<std::string> export_csv(std::vector<ColumnMeta> columns, std::vector<ResultPage> pages) {
    return csv_from_result_pages(columns, pages, true);
}

}  // namespace

std::vector<CommandEntry> query_commands() {
    constexpr auto task = RunsOn::task_pool;
    constexpr auto quick = RunsOn::quick_pool;
    const auto query_id = required("queryId", read_text);
    return {
        command("query_execute", task, execute, required("request", de_execute_request),
                optional("queryId", read_text)),
        command("query_fetch_page", task, fetch_page, query_id),
        command("query_cancel", quick, cancel, query_id),
        command("query_dispose", quick, dispose, query_id),
        command("query_get_editability", quick, get_editability, query_id),
        command("export_result_csv", task, export_csv, required("columns", de_columns),
                required("pages", de_result_pages)),
        command("table_open", task, browse_table, required("request", de_table_browse_request)),
        command("table_browse", task, browse_table, required("request", de_table_browse_request)),
        command("table_count", task, table_count, required("request", de_table_count_request)),
        command("cell_fetch", task, cell_fetch, required("request", de_cell_fetch_request)),
        command("cell_fetch_by_query", task, cell_fetch_by_query,
                required("request", de_cell_fetch_by_query_request)),
    };
}

}  // namespace vennart::ipc
