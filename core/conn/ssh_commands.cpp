/*
 * Decodes two SSH requests from JSON and carries them out: one tests a hop, the other accepts a
 * host key. Each request has one table of fields that serves both its JSON reader and its
 * TypeScript declaration, so a change to the table reaches both. A test takes its SSH config and
 * secrets either from a saved profile or from the request, and both ways end in the same call to
 * test_ssh_hop.
 */
#include "core/conn/ssh_commands.hpp"

#include <chrono>
#include <tuple>

#include "core/conn/profile_commands.hpp"
#include "core/ssh/hop.hpp"
#include "core/ssh/known_hosts.hpp"

namespace vennart {

namespace {

using json_read::Decoded;

// The account a request's reference may name: the SSH account of a saved profile whose hop the
// request repeats.
std::optional<std::string> account_for_request(AppState& state, const SshConfig& ssh,
                                               const std::optional<std::string>& ref, std::string_view prefix,
                                               std::optional<std::string> SshConfig::*field) {
    // The text after the prefix is the profile id: "ssh-password:p1" looks up profile p1. A failed
    // check gives nullopt and not an error, so the test goes on without a stored account.
    if (!ref || !ref->starts_with(prefix)) return std::nullopt;
    auto profile = state.profile_store.get_profile(std::string_view(*ref).substr(prefix.size()));
    if (!profile || !profile->ssh) return std::nullopt;
    const SshConfig& saved = *profile->ssh;
    // The saved profile must itself hold this same reference. A port left out counts as 22, so a
    // saved hop without a port matches a request for 22 but not one for 2222.
    if (saved.*field != ref || saved.host != ssh.host || saved.port.value_or(22) != ssh.port.value_or(22) ||
        saved.username != ssh.username) {
        return std::nullopt;
    }
    return *ref;
}

}  // namespace

const auto& read_ssh_test_request_fields() {
    using R = SshTestRequest;
    using json_read::field;
    using json_read::optional;
    // Static because a reference to it is returned. The function's return type is deduced, so its
    // definition has to stay above the functions that use it.
    static const auto fields = std::tuple{
        field("profile_id", &R::profile_id, optional(json_read::read_string)),
        field("ssh", &R::ssh, optional(read_ssh_config_with_refs)),
        field("password", &R::password, optional(read_secret_text)),
        field("passphrase", &R::passphrase, optional(read_secret_text)),
    };
    return fields;
}

Decoded<SshTestRequest> read_ssh_test_request(const boost::json::value& v) {
    return json_read::read_record<SshTestRequest>(v, "struct SshTestRequest", read_ssh_test_request_fields());
}

const auto& read_ssh_trust_host_key_request_fields() {
    using R = SshTrustHostKeyRequest;
    using json_read::field;
    static const auto fields = std::tuple{
        field("host", &R::host, json_read::required(json_read::read_string)),
        field("port", &R::port, json_read::optional(json_read::read_u16)),
        field("fingerprint_sha256", &R::fingerprint_sha256, json_read::required(json_read::read_string)),
    };
    return fields;
}

Decoded<SshTrustHostKeyRequest> read_ssh_trust_host_key_request(const boost::json::value& v) {
    return json_read::read_record<SshTrustHostKeyRequest>(v, "struct SshTrustHostKeyRequest",
                                                          read_ssh_trust_host_key_request_fields());
}

Result<SshTestResult> ssh_test(AppState& state, SshTestRequest request) {
    HopTestSecrets secrets;
    SshConfig ssh;
    // A profile id takes precedence: an ssh config, password or passphrase sent along with it is
    // ignored. Only account names are set in this branch, and only for secrets the saved config
    // refers to.
    if (request.profile_id) {
        auto profile = state.profile_store.get_profile(*request.profile_id);
        if (!profile) return fail(ErrorCode::Connect, "profile not found");
        if (!profile->ssh) {
            return std::unexpected(
                with_hint(make_error(ErrorCode::Connect, "profile has no ssh config"), "ssh handshake"));
        }
        ssh = std::move(*profile->ssh);
        if (ssh.password_secret_ref) secrets.password_account = ssh_password_account(profile->id);
        if (ssh.passphrase_secret_ref) secrets.passphrase_account = ssh_passphrase_account(profile->id);
    } else {
        if (!request.ssh) {
            return std::unexpected(
                with_hint(make_error(ErrorCode::Syntax, "profile_id or ssh required"), "ssh handshake"));
        }
        ssh = std::move(*request.ssh);
        secrets.password = std::move(request.password);
        secrets.passphrase = std::move(request.passphrase);
        // Checks the config that will be tested, so it runs after the move into ssh. A secret from
        // the request and a stored account can both be set.
        secrets.password_account = account_for_request(state, ssh, ssh.password_secret_ref,
                                                       "ssh-password:", &SshConfig::password_secret_ref);
        secrets.passphrase_account = account_for_request(
            state, ssh, ssh.passphrase_secret_ref, "ssh-passphrase:", &SshConfig::passphrase_secret_ref);
    }
    return test_ssh_hop(ssh, std::move(secrets), state.keyring(), state.data_dir);
}

Status ssh_trust_host_key(AppState& state, SshTrustHostKeyRequest request) {
    // The port is passed on still optional; no default is filled in here.
    return trust_pending_host_key(state.data_dir, request.host, request.port, request.fingerprint_sha256,
                                  std::chrono::steady_clock::now());
}

std::string wire::Type<SshTestRequest>::ts(TypeScript& t) {
    return declare_record(t, "SshTestRequest", read_ssh_test_request_fields());
}

std::string wire::Type<SshTrustHostKeyRequest>::ts(TypeScript& t) {
    return declare_record(t, "SshTrustHostKeyRequest", read_ssh_trust_host_key_request_fields());
}

}  // namespace vennart
