// The IPC dispatcher: selects a command by its exact name and runs it on the thread its entry names.
//
// There is no GTK main loop: the "main thread" is the thread that received the call (a run-time worker of
// the HTTP host). `app_build_info`, `app_restart` and `app_open_changelog` run there to completion before
// `invoke` returns. A command that may wait (on a database, the network, the keyring or a file) goes to
// the run time's blocking pool, which starts a thread for it when none is free, so that a hundred slow
// queries hold a hundred threads and no command queues behind them; the few commands that only look at
// state in memory (cancel, dispose, the profile list, job polls) go to a small pool of their own and
// answer at once whatever else runs. Every task answers from its pool thread, several at once in no fixed
// order; ordering between commands comes only from the locks of the state they share.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/ipc/command_table.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/ipc_invocation.hpp"

namespace vennart::ipc {

class Dispatcher {
  public:
    // `runtime` must outlive every task posted to it; shut it down before destroying the dispatcher.
    Dispatcher(CommandContext context, Runtime& runtime,
               std::vector<CommandEntry> commands = standard_commands());

    // Answers false, leaving the call untouched, for a name that is no command (the host then rejects it
    // with "Command NAME not found"); otherwise consumes the call and answers true.
    bool invoke(IpcInvocation& call);

    // The command of exactly this name, or nullptr. A name of a length no command has costs no comparison.
    const CommandEntry* find(std::string_view name) const;

  private:
    void run(const CommandEntry& entry, IpcInvocation& call) const;

    CommandContext context_;
    Runtime& runtime_;
    std::vector<CommandEntry> commands_;
    // Positions in `commands_` by name length.
    std::vector<std::vector<std::size_t>> by_length_;
};

}  // namespace vennart::ipc
