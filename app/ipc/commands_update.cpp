// Checking for and installing signed updates.
#include "app/build_info.hpp"
#include "app/ipc/command_table.hpp"

namespace vennart::ipc {

namespace {

UpdaterConfig updater_config(const AppConfig& config) {
    UpdaterConfig out;
    if (!config.update_endpoints.empty()) out.endpoint = config.update_endpoints.front();
    out.pubkey = config.update_pubkey;
    out.current_version = build::version;
    return out;
}

Result<UpdateCheckResult> update_check(const CommandContext& ctx) {
    return app_update_check(*ctx.pending, updater_config(*ctx.config));
}

Status update_install(const CommandContext& ctx) {
    return app_update_install(*ctx.pending);
}

}  // namespace

std::vector<CommandEntry> update_commands() {
    return {
        command("app_update_check", RunsOn::task_pool, update_check),
        command("app_update_install", RunsOn::task_pool, update_install),
    };
}

}  // namespace vennart::ipc
