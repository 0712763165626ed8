// The command table: every command's name, the road it runs on and its body, one list per command group.
// A command whose owning work is not built yet has a body that decodes its keys and then answers
// `Internal` "not implemented: NAME"; building the command means replacing that body in its group's file.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "app/ipc/args.hpp"
#include "app/ipc/context.hpp"
#include "app/ipc/reply.hpp"

namespace vennart::ipc {

// `main_road`: runs to completion on the thread that received the call, before the dispatcher returns.
// `task`: runs on the run time's blocking pool, detached, in no fixed order with other calls.
enum class Road { main_road, task };

using CommandBody = std::function<Reply(const CommandContext&, const Args&)>;

struct CommandEntry {
    std::string_view name;
    Road road;
    CommandBody body;
};

std::vector<CommandEntry> app_commands();            // commands_app.cpp
std::vector<CommandEntry> update_commands();         // commands_update.cpp
std::vector<CommandEntry> conn_commands();           // commands_conn.cpp
std::vector<CommandEntry> query_commands();          // commands_query.cpp
std::vector<CommandEntry> schema_commands();         // commands_schema.cpp
std::vector<CommandEntry> edit_commands();           // commands_edit.cpp
std::vector<CommandEntry> wave2_commands();          // commands_wave2.cpp
std::vector<CommandEntry> query_persist_commands();  // commands_query_persist.cpp

// A task command whose work is not built yet: decodes `keys` in order, then answers "not implemented".
CommandEntry not_built_command(std::string_view name, std::vector<ArgSpec> keys = {});

// All 74 commands.
std::vector<CommandEntry> standard_commands();

}  // namespace vennart::ipc
