// The shared state objects a command receives; none of them comes from the call's JSON.
#pragma once

#include <memory>

#include "app/config.hpp"
#include "core/conn/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/events.hpp"
#include "platform/update_commands.hpp"

namespace vennart::ipc {

struct CommandContext {
    // The application state every connection, query, job and persistence command works on.
    std::shared_ptr<AppState> state;
    // The slot of the update found by the last check.
    std::shared_ptr<PendingUpdate> pending;
    // Where `job_progress`, `job_finished` and `query_editability` go.
    std::shared_ptr<EventHub> events;
    // The application configuration (update endpoint and key among it).
    std::shared_ptr<const AppConfig> config;
    // Where job tasks and event forwarders run; the dispatcher fills it in.
    Runtime* runtime = nullptr;
};

}  // namespace vennart::ipc
