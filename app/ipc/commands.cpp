/*
 * Joins the command groups into one table and makes the entries of commands that are not built
 * yet.
 */
#include "app/ipc/commands.hpp"

namespace vennart::ipc {

CommandEntry not_built_command(std::string_view name, std::vector<ArgSpec> keys) {
    // The keys are moved into the body because it runs long after this call has returned, and may
    // run many times.
    return CommandEntry{name, Road::task, [keys = std::move(keys)](const CommandContext&, const Args& args) {
                            return not_built_yet(args, keys);
                        }};
}

std::vector<CommandEntry> standard_commands() {
    std::vector<CommandEntry> all;
    for (auto group : {app_commands, update_commands, conn_commands, query_commands, schema_commands,
                       edit_commands, wave2_commands, query_persist_commands}) {
        for (auto& entry : group()) all.push_back(std::move(entry));
    }
    return all;
}

}  // namespace vennart::ipc
