// The three commands that run at once on the receiving thread: build information, restart, changelog.
#include <fmt/format.h>

#include "app/build_info.hpp"
#include "app/ipc/command_table.hpp"
#include "core/model/json_write.hpp"
#include "platform/process.hpp"

namespace vennart::ipc {

namespace {

struct BuildInfo {
    std::string version;
    std::string git_commit;
    std::string build_date;
};

// One field table serves both the TypeScript declaration and the JSON writer below, so a field
// added here appears in both and the two cannot drift apart.
const auto build_info_fields = std::tuple{
    wire::out("version", &BuildInfo::version),
    wire::out("git_commit", &BuildInfo::git_commit),
    wire::out("build_date", &BuildInfo::build_date),
};

BuildInfo build_info() {
    return {build::version, build::git_commit, build::build_date};
}

}  // namespace

}  // namespace vennart::ipc

namespace vennart::wire {

// A specialisation has to stand in the template's own namespace and be declared before its first
// use, so `ipc` is closed here and opened again afterwards. Moving it below `app_commands` would
// break that order, since `command` needs the type there.
template <>
struct Type<ipc::BuildInfo> {
    static std::string ts(TypeScript& t) { return declare_record(t, "BuildInfo", ipc::build_info_fields); }
    static void write(JsonWriter& w, const ipc::BuildInfo& info) {
        write_record(w, info, ipc::build_info_fields);
    }
};

}  // namespace vennart::wire

namespace vennart::ipc {

namespace {

Status restart() {
    // Comes back only when the new run could not be started.
    return std::unexpected(restart_process());
}

// Gives both ways of failing the same opening words and engine code, so a caller can treat them
// alike.
AppError changelog_error(std::string_view failure) {
    AppError e = make_error(ErrorCode::Internal, fmt::format("Could not open the changelog: {}", failure));
    e.engine_code = "update";
    return e;
}

Status open_changelog() {
    const std::string url = build::changelog_url;
    // Checked first, so that the browser is not asked to open an empty address. The caller then
    // reads "Could not open the changelog: no changelog address is set in this build".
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
