// The three commands that run at once on the receiving thread: build information, restart, changelog.
#include <fmt/format.h>

#include "app/build_info.hpp"
#include "app/ipc/commands.hpp"
#include "core/model/json_write.hpp"
#include "platform/process.hpp"

namespace vennart::ipc {

namespace {

Reply build_info(const CommandContext&, const Args&) {
    std::string out;
    JsonWriter w(out);
    w.begin_object()
        .key("version")
        .string(build::version)
        .key("git_commit")
        .string(build::git_commit)
        .key("build_date")
        .string(build::build_date)
        .end_object();
    return resolve_json(std::move(out));
}

Reply restart(const CommandContext&, const Args&) {
    // Comes back only when the new run could not be started.
    return reject_error(restart_process());
}

AppError changelog_error(std::string_view failure) {
    AppError e = make_error(ErrorCode::Internal, fmt::format("Could not open the changelog: {}", failure));
    e.engine_code = "update";
    return e;
}

Reply open_changelog(const CommandContext&, const Args&) {
    const std::string url = build::changelog_url;
    if (url.empty()) return reject_error(changelog_error("no changelog address is set in this build"));
    auto opened = open_in_browser(url);
    if (!opened) return reject_error(changelog_error(opened.error().message));
    return resolve_null();
}

}  // namespace

std::vector<CommandEntry> app_commands() {
    return {
        {"app_build_info", Road::main_road, build_info},
        {"app_restart", Road::main_road, restart},
        {"app_open_changelog", Road::main_road, open_changelog},
    };
}

}  // namespace vennart::ipc
