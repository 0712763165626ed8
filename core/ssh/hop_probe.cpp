/*
 * Tests one SSH hop and reports how far it got and how long it took. test_ssh_hop checks the
 * settings, fills in secrets the request lacks from the keyring, and then decides whether a login
 * is possible. From there it takes one of three ways: a made-up answer under the mock switch, a
 * plain TCP connect, or a full login through probe_ssh_login.
 */
#include "core/ssh/hop_probe.hpp"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/model/json_write.hpp"
#include "core/runtime/clock.hpp"
#include "core/ssh/hop.hpp"
#include "core/ssh/session.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

// Counted from the start of the test, so time spent on checks and keyring reads comes out of these
// 8 seconds.
constexpr auto kReachabilityLimit = std::chrono::seconds(8);

// The returned text is built here and is not the server's own banner: host "db" on port 22 gives
// "auth-ok:db:22".
Result<std::string> probe_ssh_login(std::string_view host, std::uint16_t port, std::string_view username,
                                    const SshConfig& ssh, const SecretText* password,
                                    const SecretText* passphrase, const std::filesystem::path& data_dir) {
    auto session = open_ssh_session(host, port, data_dir);
    if (!session) return std::unexpected(std::move(session.error()));
    if (auto login =
            authenticate_ssh(session->get(), username, ssh.auth, ssh.private_key_path, password, passphrase);
        !login) {
        return std::unexpected(std::move(login.error()));
    }
    // Disconnecting needs the live session, so it comes before the handle is released.
    disconnect_ssh(session->get());
    session->reset();
    return fmt::format("auth-ok:{}:{}", host, port);
}

}  // namespace

// "ok" is fixed because a failed test travels as an AppError and never as this record.
const auto ssh_test_fields = std::tuple{
    wire::fixed("ok", true),
    wire::out("latency_ms", &SshTestResult::latency_ms),
    wire::out("banner", &SshTestResult::banner),
    wire::out("verified", &SshTestResult::verified),
};

VENNART_WIRE_RECORD(SshTestResult, "SshTestResult", ssh_test_fields)

Result<SshTestResult> test_ssh_hop(const SshConfig& ssh, HopTestSecrets secrets, SecretStore& keyring,
                                   const std::filesystem::path& data_dir) {
    // Taken before the checks, so the reported latency covers them and the keyring reads too.
    const auto start = Clock::now();
    if (!ssh.enabled) return std::unexpected(ssh_context_error("ssh.enabled is false"));
    const std::string host = ssh.host.value_or("");
    const std::uint16_t port = ssh.port.value_or(22);
    if (host.empty()) return std::unexpected(ssh_context_error("ssh host required"));
    const std::string username = ssh.username.value_or("");
    if (!username.empty()) {
        // Under the mock no key is read, so the key file need not exist.
        const bool key_file = ssh.auth == SshAuth::key && !ssh_mock_enabled();
        if (auto ok = validate_hop(host, username, port, ssh.private_key_path, key_file); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    }
    // A passphrase in the request wins over the stored one. If the settings name one and neither
    // source has it, the test fails here.
    if (!secrets.passphrase && ssh.passphrase_secret_ref) {
        std::optional<SecretText> stored;
        if (secrets.passphrase_account) {
            auto read = keyring.secret_get(*secrets.passphrase_account);
            if (!read) return std::unexpected(std::move(read.error()));
            stored = std::move(*read);
        }
        if (!stored) {
            return std::unexpected(ssh_context_error(
                fmt::format("passphrase missing for secret_ref '{}'", *ssh.passphrase_secret_ref)));
        }
        secrets.passphrase = std::move(stored);
    }
    // Unlike the passphrase, a password the keyring lacks is not an error: it stays empty, and a
    // password login then falls back to the reachability check.
    if (!secrets.password && ssh.password_secret_ref && secrets.password_account) {
        auto read = keyring.secret_get(*secrets.password_account);
        if (!read) return std::unexpected(std::move(read.error()));
        secrets.password = std::move(*read);
    }

    bool login = false;
    if (!username.empty()) {
        switch (ssh.auth) {
            case SshAuth::password:
                login = secrets.password.has_value();
                break;
            case SshAuth::key:
                login = ssh.private_key_path && !ssh.private_key_path->empty();
                break;
            case SshAuth::agent:
                login = true;
                break;
        }
    }

    // Placed after validation and the keyring reads, so their errors also show with the mock on.
    if (ssh_mock_enabled()) {
        spdlog::warn("SSH mock switch is on: the SSH test of {}:{} contacted nothing", host, port);
        return SshTestResult{
            .latency_ms = elapsed_ms(start),
            .banner = fmt::format("{}:{}:{}", login ? "mock-ssh auth" : "mock-ssh tcp", host, port),
            .verified = login ? "auth" : "reachability"};
    }
    if (!login) {
        // Three outcomes: an error is a failed connect, an empty value means the deadline passed,
        // and a value is the open connection.
        auto connected = tcp_connect_within(host, port, start + kReachabilityLimit);
        if (!connected) {
            return std::unexpected(
                ssh_context_error(fmt::format("host unreachable: {}", connected.error().text)));
        }
        if (!*connected) return std::unexpected(ssh_context_error("host connect timeout"));
        // Read before the socket is closed, so closing is not counted.
        const std::uint64_t latency = elapsed_ms(start);
        (*connected)->reset();
        return SshTestResult{.latency_ms = latency,
                             .banner = fmt::format("tcp:{}:{}", host, port),
                             .verified = "reachability"};
    }
    remove_askpass_helper(data_dir);
    // The pointers refer into `secrets`, which outlives the call; null stands for a secret that
    // was not given.
    auto banner = probe_ssh_login(host, port, username, ssh, secrets.password ? &*secrets.password : nullptr,
                                  secrets.passphrase ? &*secrets.passphrase : nullptr, data_dir);
    if (!banner) return std::unexpected(std::move(banner.error()));
    return SshTestResult{.latency_ms = elapsed_ms(start), .banner = std::move(*banner), .verified = "auth"};
}

}  // namespace vennart
