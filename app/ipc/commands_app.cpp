// The three commands that run at once on the receiving thread: build information, restart, changelog.
#include <fmt/format.h>

#include "app/build_info.hpp"
#include "app/ipc/command_table.hpp"
#include "core/model/json_write.hpp"
#include "platform/process.hpp"

namespace vennart::ipc {

namespace {

struct BuildInfo {};

std::string answer_json(const BuildInfo&) {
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
    return out;
}

BuildInfo build_info() {
    return {};
}

Status restart() {
    // Comes back only when the new run could not be started.
    return std::unexpected(restart_process());
}

AppError changelog_error(std::string_view failure) {
    AppError e = make_error(ErrorCode::Internal, fmt::format("Could not open the changelog: {}", failure));
    e.engine_code = "update";
    return e;
}

Status open_changelog() {
    const std::string url = build::changelog_url;
    if (url.empty()) return std::unexpected(changelog_error("no changelog address is set in this build"));
    auto opened = open_in_browser(url);
    if (!opened) return std::unexpected(changelog_error(opened.error().message));
    return {};
}

}  // namespace

std::vector<CommandEntry> app_commands() {
    return {
        command("app_build_info", RunsOn::main_thread, build_info),
        command("app_restart", RunsOn::main_thread, restart),
        command("app_open_changelog", RunsOn::main_thread, open_changelog),
    };
}

}  // namespace vennart::ipc
