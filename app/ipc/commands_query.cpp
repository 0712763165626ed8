// Query execution, result paging and table browsing.
#include "app/ipc/commands.hpp"
#include "core/browse/browse_commands.hpp"
#include "core/export/csv_writer.hpp"
#include "core/query/editability.hpp"
#include "core/query/executor.hpp"

namespace vennart::ipc {

namespace {

json_read::Decoded<std::string> read_text(const boost::json::value& v) {
    return json_read::read_string(v);
}

Reply execute(const CommandContext& ctx, const Args& args) {
    auto request = args.required("request", de_execute_request);
    if (!request) return request.error();
    auto query_id = args.optional("queryId", read_text);
    if (!query_id) return query_id.error();
    AppState& state = *ctx.state;
    auto response =
        run_query(state.queries, state, *request, interactive_query_options(),
                  query_id->has_value() ? std::optional<std::string_view>(**query_id) : std::nullopt, true);
    if (!response) return reject_error(response.error());
    // The grid learns which cells it may edit before the rows arrive.
    if (auto editability = state.queries.get_editability(response->query_id); editability && ctx.events)
        ctx.events->emit("query_editability", query_editability_json(*editability));
    return resolve_json(ser_execute_response(*response));
}

Reply fetch_page(const CommandContext& ctx, const Args& args) {
    auto query_id = args.required("queryId", read_text);
    if (!query_id) return query_id.error();
    auto page = fetch_next_page(ctx.state->queries, *query_id);
    if (!page) return reject_error(page.error());
    std::string out;
    JsonWriter w(out);
    ser_result_page(w, *page);
    return resolve_json(std::move(out));
}

CommandBody on_registry(void (QueryRegistry::*operation)(std::string_view)) {
    return [operation](const CommandContext& ctx, const Args& args) {
        auto query_id = args.required("queryId", read_text);
        if (!query_id) return query_id.error();
        (ctx.state->queries.*operation)(*query_id);
        return resolve_null();
    };
}

Reply get_editability(const CommandContext& ctx, const Args& args) {
    auto query_id = args.required("queryId", read_text);
    if (!query_id) return query_id.error();
    auto editability = ctx.state->queries.get_editability(*query_id);
    if (!editability) return resolve_null();
    return resolve_json(query_editability_json(*editability));
}

}  // namespace

// ---- Table browsing, counts, full-value fetches and CSV of fetched pages ----

namespace {

Reply browse(const CommandContext& ctx, const Args& args) {
    auto request = args.required("request", de_table_browse_request);
    if (!request) return request.error();
    auto response = browse_table(*ctx.state, *request);
    if (!response) return reject_error(response.error());
    return resolve_json(ser_execute_response(*response));
}

Reply count(const CommandContext& ctx, const Args& args) {
    auto request = args.required("request", de_table_count_request);
    if (!request) return request.error();
    auto counted = table_count(*ctx.state, *request);
    if (!counted) return reject_error(counted.error());
    return resolve_json(ser_table_count(*counted));
}

Reply fetch_cell(const CommandContext& ctx, const Args& args) {
    auto request = args.required("request", de_cell_fetch_request);
    if (!request) return request.error();
    auto fetched = cell_fetch(*ctx.state, *request);
    if (!fetched) return reject_error(fetched.error());
    return resolve_json(ser_cell_fetch_response(*fetched));
}

Reply fetch_cell_by_query(const CommandContext& ctx, const Args& args) {
    auto request = args.required("request", de_cell_fetch_by_query_request);
    if (!request) return request.error();
    auto fetched = cell_fetch_by_query(*ctx.state, *request);
    if (!fetched) return reject_error(fetched.error());
    return resolve_json(ser_cell_fetch_response(*fetched));
}

Reply export_csv(const CommandContext&, const Args& args) {
    auto columns = args.required("columns", de_columns);
    if (!columns) return columns.error();
    auto pages = args.required("pages", de_result_pages);
    if (!pages) return pages.error();
    auto text = csv_from_result_pages(*columns, *pages, true);
    if (!text) return reject_error(text.error());
    std::string out;
    JsonWriter(out).string(*text);
    return resolve_json(std::move(out));
}

}  // namespace

std::vector<CommandEntry> query_commands() {
    return {
        {"query_execute", Road::task, execute},
        {"query_fetch_page", Road::task, fetch_page},
        {"query_cancel", Road::task, on_registry(&QueryRegistry::cancel_query)},
        {"query_dispose", Road::task, on_registry(&QueryRegistry::dispose_query)},
        {"query_get_editability", Road::task, get_editability},
        {"export_result_csv", Road::task, export_csv},
        {"table_open", Road::task, browse},
        {"table_browse", Road::task, browse},
        {"table_count", Road::task, count},
        {"cell_fetch", Road::task, fetch_cell},
        {"cell_fetch_by_query", Road::task, fetch_cell_by_query},
    };
}

}  // namespace vennart::ipc
