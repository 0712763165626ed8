/*
 * Refuses unusable SSH hop settings before a connection is tried and fetches what a login needs
 * from the keyring. The checks stop at the first failure, and validate_hop runs check_hop_field on
 * the host and user name before it looks at the port and key file. Failures found here are built
 * by ssh_context_error, so they share one code and hint, while errors from the keyring itself pass
 * through unchanged. The functions share no state.
 */
#include "core/ssh/hop.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/os/env.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

bool is_whitespace_or_control(char32_t c) {
    return is_unicode_whitespace(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Steps by the decoded size, so a multi-byte character is judged as a whole and not byte by byte.
// A sequence that does not decode is stepped over and never counts as a match.
bool has_whitespace_or_control(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char ch = decode_utf8_at(text, pos);
        if (ch.valid && is_whitespace_or_control(ch.code)) return true;
        pos += ch.size;
    }
    return false;
}

constexpr std::string_view kPatternCharacters = "*?!,|[]";

}  // namespace

AppError ssh_context_error(std::string_view message) {
    return with_hint(make_error(ErrorCode::Connect, fmt::format("SSH hop failed: {}", message)),
                     "ssh handshake");
}

Status check_hop_field(std::string_view label, std::string_view value) {
    if (value.empty()) return std::unexpected(ssh_context_error(fmt::format("{} required", label)));
    if (value.front() == '-') {
        return std::unexpected(ssh_context_error(fmt::format("{} must not start with '-'", label)));
    }
    if (has_whitespace_or_control(value)) {
        return std::unexpected(
            ssh_context_error(fmt::format("{} contains whitespace or control characters", label)));
    }
    // The label selects this rule as well as the wording, so a caller must pass exactly "ssh host"
    // to get it. A user name such as "a|b" passes.
    if (label == "ssh host" && value.find_first_of(kPatternCharacters) != std::string_view::npos) {
        return std::unexpected(
            ssh_context_error(fmt::format("{} must not contain any of * ? ! , | [ ]", label)));
    }
    return {};
}

// An empty user name is refused, so a caller that allows a missing one must skip this call, as
// test_ssh_hop does.
Status validate_hop(std::string_view host, std::string_view username, std::uint16_t port,
                    const std::optional<std::string>& key_path, bool key_file) {
    if (auto ok = check_hop_field("ssh host", host); !ok) return ok;
    if (auto ok = check_hop_field("ssh username", username); !ok) return ok;
    if (port == 0) return std::unexpected(ssh_context_error("ssh port out of range"));
    // Without `key_file` the path is not looked at, so a leftover path in the settings does no
    // harm to a hop that will not read it.
    if (!key_file) return {};
    if (!key_path || key_path->empty()) {
        return std::unexpected(ssh_context_error("key auth requires private_key_path"));
    }
    if (key_path->front() != '/')
        return std::unexpected(ssh_context_error("private_key_path must be absolute"));
    struct stat st {};
    // stat follows symbolic links: a link to a regular file passes, a folder or a dangling link
    // fails.
    if (::stat(key_path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(ssh_context_error("private_key_path is not a readable file"));
    }
    return {};
}

Status check_database_host(std::string_view host) {
    if (host.empty()) return std::unexpected(ssh_context_error("database host required"));
    if (has_whitespace_or_control(host)) {
        return std::unexpected(ssh_context_error("database host contains whitespace or control characters"));
    }
    return {};
}

bool ssh_mock_enabled() {
    return env_flag("VENNART_SSH_MOCK", "QORVEX_SSH_MOCK");
}

Result<HopSecrets> load_hop_secrets(SecretStore& keyring, const SshConfig& ssh, std::string_view profile_id) {
    HopSecrets secrets;
    switch (ssh.auth) {
        case SshAuth::password: {
            if (!ssh.password_secret_ref) {
                return std::unexpected(ssh_context_error("password auth requires password_secret_ref"));
            }
            // Two results are told apart: an error is the keyring's own failure, an empty optional
            // means the keyring has no such item.
            auto read = keyring.secret_get(ssh_password_account(profile_id));
            if (!read) return std::unexpected(std::move(read.error()));
            if (!*read) {
                return std::unexpected(ssh_context_error(
                    fmt::format("password missing for secret_ref '{}'", *ssh.password_secret_ref)));
            }
            secrets.password = std::move(**read);
            return secrets;
        }
        case SshAuth::key: {
            if (!ssh.private_key_path || ssh.private_key_path->empty()) {
                return std::unexpected(ssh_context_error("key auth requires private_key_path"));
            }
            // A key without a passphrase reference is not an error; the passphrase stays empty.
            if (!ssh.passphrase_secret_ref) return secrets;
            auto read = keyring.secret_get(ssh_passphrase_account(profile_id));
            if (!read) return std::unexpected(std::move(read.error()));
            if (!*read) {
                return std::unexpected(ssh_context_error(
                    fmt::format("passphrase missing for secret_ref '{}'", *ssh.passphrase_secret_ref)));
            }
            secrets.passphrase = std::move(**read);
            return secrets;
        }
        case SshAuth::agent:
            return secrets;
    }
    return secrets;
}

void remove_askpass_helper(const std::filesystem::path& data_dir) {
    // The error_code overload reports a file system failure here instead of throwing, and a file
    // that does not exist is not a failure.
    std::error_code ignored;
    std::filesystem::remove(data_dir / "helpers" / "askpass.sh", ignored);
}

}  // namespace vennart
