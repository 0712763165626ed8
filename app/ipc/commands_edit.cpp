// Row editing: update preview and apply, insert and delete.
#include "app/ipc/command_table.hpp"
#include "core/conn/open_connections.hpp"
#include "core/engines/schema_json.hpp"
#include "core/query/edit_target.hpp"
#include "core/sql/sql_checks.hpp"

namespace vennart::ipc {

namespace {

// The table's place and the edited column, refused when one holds a NUL.
Status plain_names(const std::optional<std::string>& database, const std::optional<std::string>& schema,
                   std::string_view table, std::string_view column = {}) {
    return refuse_nul_in_names({database.value_or(""), schema.value_or(""), table, column});
}

// The request's target, named in full.
Result<ApplyUpdateRequest> edit_target(AppState& state, ApplyUpdateRequest request) {
    auto target = resolve_edit_target(state.queries, std::move(request));
    if (!target) return target;
    if (auto named = plain_names(target->database, target->schema, target->table, target->column); !named)
        return std::unexpected(std::move(named.error()));
    return target;
}

Result<UpdatePreview> preview_update(AppState& state, ApplyUpdateRequest request) {
    auto target = edit_target(state, std::move(request));
    if (!target) return std::unexpected(std::move(target.error()));
    // A preview writes nothing, so the connection's queries go on.
    auto engine = get_open_connection(state, target->connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    return (*engine)->preview_update(*target);
}

Result<UpdateApplied> apply_update(AppState& state, ApplyUpdateRequest request) {
    auto target = edit_target(state, std::move(request));
    if (!target) return std::unexpected(std::move(target.error()));
    auto engine = checkout_for_statement(state, target->connection_id, target->query_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto changed = (*engine)->apply_update(*target);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return UpdateApplied{.rows_affected = *changed};
}

Result<std::uint64_t> insert_row(AppState& state, InsertRowRequest request) {
    if (auto named = plain_names(request.database, request.schema, request.table); !named)
        return std::unexpected(std::move(named.error()));
    auto engine = checkout_for_statement(state, request.connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    return (*engine)->insert_row(request);
}

Result<std::uint64_t> delete_rows(AppState& state, DeleteRowsRequest request) {
    if (auto named = plain_names(request.database, request.schema, request.table); !named)
        return std::unexpected(std::move(named.error()));
    auto engine = checkout_for_statement(state, request.connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    return (*engine)->delete_rows(request);
}

// The reader of an update request, naming its record in refusals.
auto update_request(std::string_view record) {
    return [record](const boost::json::value& v) { return de_update_request(v, record); };
}

}  // namespace

std::vector<CommandEntry> edit_commands() {
    constexpr auto task = RunsOn::task_pool;
    return {
        command("preview_update", task, preview_update,
                required("request", update_request("struct PreviewUpdateRequest"))),
        command("apply_update", task, apply_update,
                required("request", update_request("struct ApplyUpdateRequest"))),
        command("insert_row", task, insert_row, required("request", de_insert_row_request)),
        command("delete_rows", task, delete_rows, required("request", de_delete_rows_request)),
    };
}

}  // namespace vennart::ipc
