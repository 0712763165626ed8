#include "app/ipc/dispatcher.hpp"

#include <exception>

#include <boost/asio/post.hpp>

#include "core/model/json_duplicates.hpp"

namespace vennart::ipc {

Dispatcher::Dispatcher(CommandContext context, Runtime& runtime, std::vector<CommandEntry> commands)
    : context_(std::move(context)), runtime_(runtime), commands_(std::move(commands)) {
    context_.runtime = &runtime_;
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        const std::size_t length = commands_[i].name.size();
        if (by_length_.size() <= length) by_length_.resize(length + 1);
        by_length_[length].push_back(i);
    }
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
    if (name.size() >= by_length_.size()) return nullptr;
    for (std::size_t i : by_length_[name.size()]) {
        if (commands_[i].name == name) return &commands_[i];
    }
    return nullptr;
}

bool Dispatcher::invoke(IpcInvocation& call) {
    const CommandEntry* entry = find(call.command);
    if (entry == nullptr) return false;
    switch (entry->runs_on) {
        case RunsOn::main_thread:
            run(*entry, call);
            break;
        case RunsOn::task_pool:
            runtime_.blocking().post([this, entry, call = std::move(call)]() mutable { run(*entry, call); });
            break;
        case RunsOn::quick_pool:
            boost::asio::post(runtime_.quick(),
                              [this, entry, call = std::move(call)]() mutable { run(*entry, call); });
            break;
    }
    return true;
}

void Dispatcher::run(const CommandEntry& entry, IpcInvocation& call) const {
    const Args args(call.command, call.args, call.bytes_payload);
    Reply reply;
    // Library exceptions end here, at the edge of the command, as `Internal` with their text.
    try {
        if (call.duplicate_key) {
            reply = args.invalid(call.duplicate_key->front(),
                                 json_read::duplicate_field(call.duplicate_key->back()).message);
        } else {
            reply = entry.body(context_, args);
        }
    } catch (const std::exception& e) {
        reply = reject_error(make_error(ErrorCode::Internal, e.what()));
    } catch (...) {
        reply = reject_error(make_error(ErrorCode::Internal, "unknown failure"));
    }
    if (reply.resolved) {
        call.resolver.resolve(std::move(reply.json));
    } else {
        call.resolver.reject(std::move(reply.json));
    }
}

}  // namespace vennart::ipc
