// Checking for and installing signed updates.
#include "app/build_info.hpp"
#include "app/ipc/commands.hpp"

namespace vennart::ipc {

namespace {

UpdaterConfig updater_config(const AppConfig& config) {
    UpdaterConfig out;
    if (!config.update_endpoints.empty()) out.endpoint = config.update_endpoints.front();
    out.pubkey = config.update_pubkey;
    out.current_version = build::version;
    return out;
}

Reply update_check(const CommandContext& ctx, const Args&) {
    auto result = app_update_check(*ctx.pending, updater_config(*ctx.config));
    if (!result) return reject_error(result.error());
    return resolve_json(to_json(*result));
}

Reply update_install(const CommandContext& ctx, const Args&) {
    auto result = app_update_install(*ctx.pending);
    if (!result) return reject_error(result.error());
    return resolve_null();
}

}  // namespace

std::vector<CommandEntry> update_commands() {
    return {
        {"app_update_check", Road::task, update_check},
        {"app_update_install", Road::task, update_install},
    };
}

}  // namespace vennart::ipc
