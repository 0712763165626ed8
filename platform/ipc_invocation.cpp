/*
 * Carries one answer from the copies of a resolver to the sink they share; destroying the shared
 * state while it is unanswered sends a rejection instead.
 */
#include "platform/ipc_invocation.hpp"

#include <atomic>

#include "core/model/json_write.hpp"

namespace vennart {

struct IpcResolver::State {
    Sink sink;
    std::atomic<bool> answered{false};

    ~State() {
        if (!answered.exchange(true) && sink) {
            std::string json;
            append_json_string(json, "the command ended without an answer");
            sink(false, std::move(json));
        }
    }
};

IpcResolver::IpcResolver(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

bool IpcResolver::answered() const {
    return state_ == nullptr || state_->answered.load();
}

void IpcResolver::answer(bool resolved, std::string json) {
    // The exchange claims the call before the sink runs, so of two racing answers one gets
    // through.
    if (state_ == nullptr || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(resolved, std::move(json));
}

}  // namespace vennart
