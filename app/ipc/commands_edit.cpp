// Row editing: update preview and apply, insert and delete.
#include "app/ipc/commands.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> edit_commands() {
    constexpr auto record = ArgKind::record;
    return {
        not_built_command("preview_update", {{"request", record, "PreviewUpdateRequest"}}),
        not_built_command("apply_update", {{"request", record, "ApplyUpdateRequest"}}),
        not_built_command("insert_row", {{"request", record, "InsertRowRequest"}}),
        not_built_command("delete_rows", {{"request", record, "DeleteRowsRequest"}}),
    };
}

}  // namespace vennart::ipc
