/*
 * Runs a helper program to its end, and replaces this process with a new run of its own
 * executable. open_in_browser goes through run_launcher, which spawns the program, waits for it
 * and turns its wait status into a Status. remember_launch_arguments has to run before
 * restart_process if the new run is to get the same arguments; a mutex guards the stored copy.
 * restart_process returns only when the restart failed.
 */
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/os/handles.hpp"

extern char** environ;

namespace vennart {

namespace {

std::string system_error_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Quotes and escapes each part for error messages, so an argument with spaces still reads as one:
// "prog" "a b".
std::string command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string out = fmt::format("{:?}", program);
    for (const auto& a : args) out += fmt::format(" {:?}", a);
    return out;
}

std::string exit_status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
    return fmt::format("wait status: {}", status);
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() { posix_spawnattr_init(&attr); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

// Guarded by launch_mutex.
std::mutex launch_mutex;
std::vector<std::string> launch_arguments;

// Marks every descriptor above standard error close-on-exec.
void close_descriptors_on_exec() {
    // With this flag close_range marks descriptors instead of closing them, so they keep working
    // if the exec fails. The walk over /proc/self/fd covers a kernel that refuses the call.
    if (::close_range(3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const UniqueDir dir(::opendir("/proc/self/fd"));
    if (!dir) return;
    const int own = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, the standard streams, and the descriptor this
        // walk reads from.
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

Status run_launcher(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    SpawnActions actions;
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // The launcher gets a clean signal state: this process blocks and ignores signals it handles itself.
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so it has to be reset to its default
    // explicitly.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes.attr, &none);
    posix_spawnattr_setsigdefault(&attributes.attr, &defaults);
    // The mask and the default set take effect only when these flags name them.
    posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, not through errno, and uses the path as given
    // without searching PATH.
    const int err =
        ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attr, argv.data(), environ);
    if (err != 0) return std::unexpected(io_failure(system_error_text(err)));

    int status = 0;
    // Blocks the calling thread until the launcher exits and reaps it; a wait interrupted by a
    // signal is started again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(io_failure(system_error_text(errno)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return fail(ErrorCode::Internal, fmt::format("Launcher {} failed with {}", command_line(program, args),
                                                 exit_status_text(status)));
}

Status open_in_browser(const std::string& url) {
    return run_launcher("/usr/bin/xdg-open", {url});
}

void remember_launch_arguments(int argc, char** argv) {
    std::lock_guard lock(launch_mutex);
    launch_arguments.assign(argv, argv + argc);
}

AppError restart_process() {
    std::vector<std::string> arguments;
    {
        std::lock_guard lock(launch_mutex);
        arguments = launch_arguments;
    }
    // Fills argv[0] when nothing was remembered; the program to run comes from /proc/self/exe, not
    // from this name.
    if (arguments.empty()) arguments.push_back("vennart");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A successful exec discards buffered output still in memory, so it is written out first.
    spdlog::default_logger()->flush();
    std::fflush(stdout);
    std::fflush(stderr);
    close_descriptors_on_exec();

    // The new run starts with the signal state a fresh launch has; on failure this thread keeps its own.
    sigset_t none;
    sigset_t previous;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, &previous);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    struct sigaction previous_pipe {};
    ::sigaction(SIGPIPE, &default_action, &previous_pipe);

    ::execv("/proc/self/exe", argv.data());

    // Reached only when execv failed; errno is saved before the restoring calls can overwrite it.
    const int err = errno;
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return make_error(ErrorCode::Internal, fmt::format("Could not restart: {}", system_error_text(err)));
}

}  // namespace vennart
