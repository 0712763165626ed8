/*
 * Turns a connection profile into one that reaches its database through an SSH hop.
 * start_ssh_tunnel checks the profile, reads the hop's secrets and starts either a real tunnel
 * (session, login, loopback listener, then a Forwarder that takes both over) or a mock one backed
 * by a child process. The caller gets a handle to it and a profile copy that leads to the tunnel's
 * local port. Dropping the last handle destroys the Forwarder or kills the child.
 */
#include "core/ssh/tunnel.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/profile/ids.hpp"
#include "core/ssh/forward.hpp"
#include "core/ssh/hop.hpp"
#include "core/ssh/session.hpp"

extern char** environ;

namespace vennart {

namespace {

class RealTunnel final : public TunnelHandle {
  public:
    RealTunnel(std::string id, std::uint16_t port, std::shared_ptr<std::atomic<bool>> running,
               std::unique_ptr<Forwarder> forwarder)
        : id_(std::move(id)), port_(port), running_(std::move(running)), forwarder_(std::move(forwarder)) {}
    ~RealTunnel() override {
        // Cleared before the forwarder is destroyed, so whoever reads the shared flag during the
        // teardown already sees false.
        running_->store(false, std::memory_order_seq_cst);
        forwarder_.reset();
    }
    const std::string& tunnel_id() const override { return id_; }
    std::uint16_t local_port() const override { return port_; }
    bool alive() override { return running_->load(std::memory_order_seq_cst); }

  private:
    std::string id_;
    std::uint16_t port_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::unique_ptr<Forwarder> forwarder_;
};

class MockTunnel final : public TunnelHandle {
  public:
    MockTunnel(std::string id, std::uint16_t port, pid_t child)
        : id_(std::move(id)), port_(port), child_(child) {}
    ~MockTunnel() override {
        std::lock_guard lock(mutex_);
        // alive() has already reaped the child, so its pid may belong to another process by now
        // and must not be signalled or waited for.
        if (exited_) return;
        (void)::kill(child_, SIGKILL);
        int status = 0;
        // Reaping the killed child leaves no zombie. Only an interrupted wait is repeated; any
        // other error ends the loop.
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    const std::string& tunnel_id() const override { return id_; }
    std::uint16_t local_port() const override { return port_; }
    bool alive() override {
        std::lock_guard lock(mutex_);
        if (exited_) return false;
        int status = 0;
        // WNOHANG gives 0 while the child still runs. The child's pid means this call has just
        // reaped it, and -1 that it cannot be waited for; both are remembered in exited_, so the
        // pid is not used again.
        const pid_t rc = ::waitpid(child_, &status, WNOHANG);
        if (rc == 0) return true;
        exited_ = true;
        return false;
    }

  private:
    std::string id_;
    std::uint16_t port_;
    // Guards the child: a liveness check and the release never race on it.
    std::mutex mutex_;
    pid_t child_;
    bool exited_ = false;
};

AppError internal(std::string message) {
    return make_error(ErrorCode::Internal, std::move(message));
}

// The database host and port the SSH server is asked to reach.
ForwardTarget forward_target(const ConnectionProfile& profile) {
    ForwardTarget target;
    // A missing host means the SSH server's own loopback, since the address is resolved from there
    // and not from this machine. A missing port becomes 5432 for postgres and 3306 for the other
    // engines.
    target.host = profile.host.value_or("127.0.0.1");
    target.port = profile.port.value_or(profile.engine == EngineKind::postgres ? 5432 : 3306);
    return target;
}

ConnectionProfile redirected(const ConnectionProfile& profile, std::uint16_t local_port) {
    ConnectionProfile copy = profile;
    copy.host = "127.0.0.1";
    copy.port = local_port;
    copy.socket.reset();
    return copy;
}

// Each failing step returns at once, and the handles held by then release the session and the
// listener. The secrets come by value, so that this function can empty its own copy.
Result<TunnelRef> start_real_tunnel(const SshConfig& ssh, std::string_view host, std::uint16_t port,
                                    std::string_view username, HopSecrets secrets,
                                    const std::filesystem::path& data_dir, ForwardTarget target) {
    auto session = open_ssh_session(host, port, data_dir);
    if (!session) return std::unexpected(std::move(session.error()));
    // Null stands for a secret that is not there. Both pointers reach into `secrets`, so they are
    // good only until it is emptied after the login.
    const SecretText* password = secrets.password ? &*secrets.password : nullptr;
    const SecretText* passphrase = secrets.passphrase ? &*secrets.passphrase : nullptr;
    if (auto login =
            authenticate_ssh(session->get(), username, ssh.auth, ssh.private_key_path, password, passphrase);
        !login) {
        return std::unexpected(std::move(login.error()));
    }
    secrets = HopSecrets{};

    // Listening starts only after the login, so a refused user never leaves a local port open.
    auto listener = listen_loopback_ephemeral();
    if (!listener)
        return std::unexpected(ssh_context_error(fmt::format("bind local forward: {}", listener.error())));
    // The system chose the port, so it is read back while the listener is still held here; below,
    // the listener moves into the Forwarder.
    auto local_port = local_port_of(listener->get());
    if (!local_port)
        return std::unexpected(ssh_context_error(fmt::format("local addr: {}", local_port.error())));

    auto running = std::make_shared<std::atomic<bool>>(true);
    std::string id = new_uuid_v4();
    auto forwarder =
        std::make_unique<Forwarder>(std::move(*session), std::move(*listener), std::move(target), running);
    // The flag was true when the Forwarder received it, so false here means the forwarding has
    // already ended. Returning then destroys the Forwarder.
    if (!running->load(std::memory_order_seq_cst)) {
        return std::unexpected(ssh_context_error("tunnel exited before becoming ready"));
    }
    return std::make_shared<RealTunnel>(std::move(id), *local_port, std::move(running), std::move(forwarder));
}

}  // namespace

Result<TunnelRef> start_mock_tunnel() {
    auto listener = listen_loopback_ephemeral();
    if (!listener) return std::unexpected(internal(fmt::format("bind ephemeral: {}", listener.error())));
    // Read before the listener is closed, as a closed socket can no longer tell its port.
    auto port = local_port_of(listener->get());
    if (!port) return std::unexpected(internal(port.error()));
    listener->reset();
    std::string id = new_uuid_v4();

    posix_spawn_file_actions_t actions;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
        return std::unexpected(ssh_context_error(fmt::format("mock tunnel process: {}", std::strerror(rc))));
    }
    // Standard input, output and error go to /dev/null, so the child does not hold the
    // application's own streams open while it sleeps.
    for (int fd = 0; fd <= 2; ++fd) {
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // argv takes pointers to non-const char, hence writable arrays instead of string literals.
    char sleep_name[] = "sleep";
    char duration[] = "3600";
    char* argv[] = {sleep_name, duration, nullptr};
    pid_t child = 0;
    // The error number is the return value, not errno, and `child` holds a usable pid only when it
    // is 0.
    const int rc = ::posix_spawnp(&child, "sleep", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::unexpected(ssh_context_error(fmt::format("mock tunnel process: {}", std::strerror(rc))));
    return std::make_shared<MockTunnel>(std::move(id), *port, child);
}

Result<TunnelStart> start_ssh_tunnel(SecretStore& keyring, const std::filesystem::path& data_dir,
                                     const ConnectionProfile& profile) {
    if (!profile.ssh || !profile.ssh->enabled) return TunnelStart{.profile = profile, .tunnel = nullptr};
    if (profile.engine == EngineKind::sqlite) {
        return std::unexpected(
            with_hint(make_error(ErrorCode::Syntax, "ssh tunnel is not used for sqlite file connections"),
                      "ssh handshake"));
    }
    const SshConfig& ssh = *profile.ssh;
    ForwardTarget target = forward_target(profile);
    // The profile is checked before the keyring is read and the hop contacted, so an incomplete
    // one fails without either.
    if (!ssh.host || ssh.host->empty()) return std::unexpected(ssh_context_error("ssh host required"));
    if (!ssh.username || ssh.username->empty())
        return std::unexpected(ssh_context_error("ssh username required"));
    const std::uint16_t port = ssh.port.value_or(22);
    const bool key_file = ssh.auth == SshAuth::key && !ssh_mock_enabled();
    if (auto ok = validate_hop(*ssh.host, *ssh.username, port, ssh.private_key_path, key_file); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = check_database_host(target.host); !ok) return std::unexpected(std::move(ok.error()));
    // Loaded in mock mode too, so a keyring failure stops both kinds of start; the mock then drops
    // the secrets unused.
    auto secrets = load_hop_secrets(keyring, ssh, profile.id);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    remove_askpass_helper(data_dir);

    Result<TunnelRef> tunnel;
    if (ssh_mock_enabled()) {
        *secrets = HopSecrets{};
        spdlog::warn("SSH mock switch is on: the hop to {}:{} was not contacted", *ssh.host, port);
        tunnel = start_mock_tunnel();
    } else {
        tunnel = start_real_tunnel(ssh, *ssh.host, port, *ssh.username, std::move(*secrets), data_dir,
                                   std::move(target));
    }
    if (!tunnel) return std::unexpected(std::move(tunnel.error()));
    const std::uint16_t local_port = (*tunnel)->local_port();
    return TunnelStart{.profile = redirected(profile, local_port), .tunnel = std::move(*tunnel)};
}

}  // namespace vennart
