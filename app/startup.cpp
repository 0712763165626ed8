#include "app/startup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/fatal.hpp"
#include "app/ipc/dispatcher.hpp"
#include "app/logging.hpp"
#include "app/options.hpp"
#include "core/conn/app_state.hpp"
#include "core/migrate/identity_migration.hpp"
#include "core/os/env.hpp"
#include "core/os/handles.hpp"
#include "core/os/staged_file.hpp"
#include "core/profile/private_files.hpp"
#include "core/profile/profiles.hpp"
#include "core/query_persist/dirs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/hop.hpp"
#include "platform/events.hpp"
#include "platform/frontend_files.hpp"
#include "platform/http_host.hpp"
#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "platform/update_commands.hpp"
#include "platform/window.hpp"

namespace vennart {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kConfigThreadStack = 8388608;

// The folder that holds the data folder and, beside it, the former product's.
fs::path data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
    if (auto home = home_dir()) return *home / ".local" / "share";
    return fs::path(".");
}

// Runs generate_context on a thread with an 8 MiB stack and waits for it. Any failure ends the process
// with exit code 101 and one line on standard error, without the alert.
std::shared_ptr<const AppConfig> build_config_on_thread() {
    struct Job {
        std::shared_ptr<const AppConfig> config;
        std::string failure;
    } job;
    const auto die = [](const std::string& why) {
        std::fprintf(stderr, "Vennart: could not build the application configuration: %s\n", why.c_str());
        std::fflush(stderr);
        std::fflush(stdout);
        ::_exit(101);
    };
    ThreadAttributes attr;
    if (int err = attr.init_error(); err != 0) die(std::strerror(err));
    if (int err = ::pthread_attr_setstacksize(attr.get(), kConfigThreadStack); err != 0)
        die(std::strerror(err));
    pthread_t thread;
    const int started = ::pthread_create(
        &thread, attr.get(),
        [](void* arg) -> void* {
            auto* job = static_cast<Job*>(arg);
            try {
                job->config = std::make_shared<const AppConfig>(generate_context());
            } catch (const std::exception& e) {
                job->failure = e.what();
            } catch (...) {
                job->failure = "unknown failure";
            }
            return nullptr;
        },
        &job);
    if (started != 0) die(std::strerror(started));
    if (int err = ::pthread_join(thread, nullptr); err != 0) die(std::strerror(err));
    if (!job.config) die(job.failure);
    return job.config;
}

// Every connection of the IPC host holds a descriptor: take all the process may have, so that the host's
// own connection cap, not the soft limit, decides when to turn callers away.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        app_log()->warn("could not raise the open-file limit: {}", std::strerror(errno));
    }
}

void wait_for_stop_signal(const sigset_t& signals) {
    int received = 0;
    while (::sigwait(&signals, &received) != 0) {
    }
    app_log()->info("stopping on signal {}", received);
}

// How long a stopping program waits for the work still running.
constexpr unsigned kStopGraceSeconds = 3;

void end_after_grace(int) {
    static constexpr char kMessage[] = "vennart: work still running after the stop was abandoned\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(0);
}

// Gives whatever runs a few seconds, then ends the process whatever it is still doing: a read that waits
// on a device or a server that never answers must not keep a stopped program alive. Files of stored state
// are written atomically, so ending part-way leaves none half-written.
void stop_within_grace() {
    struct sigaction action {};
    action.sa_handler = end_after_grace;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(kStopGraceSeconds);
}

}  // namespace

DataDirChoice choose_data_dir() {
    DataDirChoice choice;
    const fs::path base = data_home();
    choice.former_dir = base / "qorvex";
    for (const char* name : {"VENNART_DATA_DIR", "QORVEX_DATA_DIR"}) {
        // An empty value counts as unset: it would put the data files in whatever the working folder is.
        if (auto value = env_text(name); value && !value->empty()) {
            choice.data_dir = fs::path(*value);
            choice.from_variable = true;
            return choice;
        }
    }
    choice.data_dir = base / "Vennart";
    return choice;
}

fs::path system_temp_dir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return fs::path(tmp);
    return fs::path("/tmp");
}

fs::path askpass_base_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return fs::path(runtime);
    return system_temp_dir();
}

void remove_stale_askpass_scripts(const fs::path& base_dir) {
    for (const char* name : {"vennart-ssh", "qorvex-ssh"}) {
        const fs::path folder = base_dir / name;
        // Another user may have put a link or a folder of their own under this name in a shared temporary
        // folder: only a real folder of ours that nobody else may enter is cleaned.
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 07777) != 0700) {
            continue;
        }
        const UniqueDir dir(::fdopendir(fd.get()));
        if (!dir) continue;
        (void)fd.release();
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            // The end of the listing and a listing error both stop it.
            if (entry == nullptr) break;
            const std::string_view entry_name = entry->d_name;
            if (entry_name == "." || entry_name == "..") continue;
            // The rule looks at ASCII bytes only, so a name that is not UTF-8 is judged by it all the same.
            if (entry_name.starts_with("askpass-") && entry_name.ends_with(".sh")) {
                // Removed as a file: a folder of that name stays, its failure ignored.
                ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
            }
        }
    }
}

int run(int argc, char** argv) {
    remember_launch_arguments(argc, argv);
    // SIGINT and SIGTERM are taken by the main thread's sigwait: block them before any thread exists, so
    // that every thread started later inherits the block.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A peer that goes away mid-answer is a write error, not the end of the process.
    ::signal(SIGPIPE, SIG_IGN);

    // 1. Logging.
    install_logging();
    raise_descriptor_limit();

    const char* const* arguments = argv;
    auto options = parse_launch_options(std::span<const char* const>(
        arguments + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0));
    if (!options) {
        std::fprintf(stderr, "vennart: %s\n%.*s", options.error().c_str(),
                     static_cast<int>(launch_usage().size()), launch_usage().data());
        return 2;
    }
    if (options->help) {
        std::fwrite(launch_usage().data(), 1, launch_usage().size(), stdout);
        return 0;
    }

    // 2. The data folder, and 3. made private.
    const DataDirChoice choice = choose_data_dir();
    const fs::path& data_dir = choice.data_dir;
    if (auto made = ensure_private_dir(data_dir); !made) show_fatal_startup_error(made.error().message);

    // 4. Identity migration, only for the default folder.
    if (!choice.from_variable) {
        log_migration_outcome(migrate_identity(choice.former_dir, data_dir,
                                               *keyring_secret_store(kFormerSecretService),
                                               *keyring_secret_store()));
    }

    // 5. Stale askpass scripts.
    remove_stale_askpass_scripts(askpass_base_dir());
    remove_askpass_helper(data_dir);

    // 6. The keyring must answer before anything could need a secret; secrets are never kept elsewhere.
    if (auto probe = secret_store_probe(); !probe) {
        show_fatal_startup_error(fmt::format(
            "system keyring unavailable; refusing plaintext secret fallback in release build ({})",
            probe.error().message));
    }

    // 7. Profiles.
    if (auto made = ensure_private_dir(data_dir); !made) show_fatal_startup_error(made.error().message);
    const fs::path connections_path = data_dir / "connections.json";
    auto profiles = load_profiles_at_startup(connections_path);
    if (!profiles) show_fatal_startup_error(profiles.error().message);

    // Staged files that a killed run left behind; from here on every staged file is noted.
    if (auto made = ensure_private_dir(data_dir / "staging"); made) {
        set_staging_notes_folder(data_dir / "staging");
        if (const auto removed = remove_staging_leftovers(); removed > 0)
            spdlog::info("removed {} staged files left by an earlier run", removed);
    }

    // 8. Query-persistence folders.
    auto query_dir = create_query_persist_dirs(data_dir);
    if (!query_dir) show_fatal_startup_error(query_dir.error().message);

    // 9. The application state.
    auto state = std::make_shared<AppState>(data_dir, connections_path, std::move(*profiles),
                                            std::move(*query_dir), keyring_secret_store());

    // 10. The shell's shared objects.
    auto pending = std::make_shared<PendingUpdate>();
    auto events = std::make_shared<EventHub>();

    // 11. The application configuration.
    const std::shared_ptr<const AppConfig> config = build_config_on_thread();

    // 12. The shell: the run time, the dispatcher and the IPC host.
    Runtime runtime;
    ipc::Dispatcher dispatcher(ipc::CommandContext{state, pending, events, config}, runtime);
    HttpHostOptions host_options;
    host_options.port = options->port;
    host_options.content_security_policy = config->content_security_policy;
    host_options.pages = frontend_page;
    auto host = HttpHost::start(
        runtime.io(), std::move(host_options),
        [&dispatcher](IpcInvocation& call) { return dispatcher.invoke(call); }, *events);
    if (!host) show_fatal_startup_error(fmt::format("error while running Vennart: {}", host.error().message));
    const std::string url = (*host)->url();
    std::printf("Vennart is listening on %s\n", url.c_str());
    std::fflush(stdout);
    if (options->ready_file) {
        if (auto written = write_ready_file(*options->ready_file, url, (*host)->port(), (*host)->token());
            !written) {
            show_fatal_startup_error(fmt::format("error while running Vennart: {}", written.error()));
        }
    }

    // 13. With a display the window's main loop runs on the main thread until the window closes; without
    // one the main thread waits for the signal to stop.
    if (!options->headless && window_display_available()) {
        const fs::path webview_dir = data_dir / "webview";
        if (auto made = ensure_private_dir(webview_dir); !made)
            show_fatal_startup_error(made.error().message);
        const WindowOptions window{
            .title = config->product_name,
            .content_security_policy = config->content_security_policy,
            .storage_dir = webview_dir,
            .automation = options->automation,
        };
        // Returns when the window is closed or a stop signal closes it.
        run_window(
            window, [&dispatcher](IpcInvocation& call) { return dispatcher.invoke(call); }, *events);
    } else {
        wait_for_stop_signal(stop_signals);
    }
    stop_within_grace();
    (*host)->stop();
    runtime.shutdown();
    return 0;
}

}  // namespace vennart
