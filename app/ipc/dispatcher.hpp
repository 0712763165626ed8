// The IPC dispatcher: selects a command by its exact name and runs it on the thread its entry names.
//
// There is no GTK main loop: the "main thread" is the thread that received the call (a run-time worker of
// the HTTP host). `app_build_info`, `app_restart` and `app_open_changelog` run there to completion before
// `invoke` returns. Every other command is posted to the run time's blocking pool, because the engine,
// keyring and file calls it makes block; it answers from a pool thread, and several run at once in no fixed
// order. Ordering between commands comes only from the locks of the state they share.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "app/ipc/command_table.hpp"
#include "platform/ipc_invocation.hpp"

namespace vennart::ipc {

class Dispatcher {
  public:
    // `pool` must outlive every task posted to it; stop it before destroying the dispatcher.
    Dispatcher(CommandContext context, boost::asio::thread_pool& pool,
               std::vector<CommandEntry> commands = standard_commands());

    // Answers false, leaving the call untouched, for a name that is no command (the host then rejects it
    // with "Command NAME not found"); otherwise consumes the call and answers true.
    bool invoke(IpcInvocation& call);

    // The command of exactly this name, or nullptr. A name of a length no command has costs no comparison.
    const CommandEntry* find(std::string_view name) const;

  private:
    void run(const CommandEntry& entry, IpcInvocation& call) const;

    CommandContext context_;
    boost::asio::thread_pool& pool_;
    std::vector<CommandEntry> commands_;
    // Positions in `commands_` by name length.
    std::vector<std::vector<std::size_t>> by_length_;
};

}  // namespace vennart::ipc
