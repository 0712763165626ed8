// Row editing: update preview and apply, insert and delete.
#include "app/ipc/command_table.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> edit_commands() {
    constexpr auto task = RunsOn::task_pool;
    return {
        command("preview_update", task, not_built, request_outline("PreviewUpdateRequest")),
        command("apply_update", task, not_built, request_outline("ApplyUpdateRequest")),
        command("insert_row", task, not_built, request_outline("InsertRowRequest")),
        command("delete_rows", task, not_built, request_outline("DeleteRowsRequest")),
    };
}

}  // namespace vennart::ipc
