// The checks an SSH hop passes before any traffic, the secrets it reads, and the shape of its failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"

namespace vennart {

// "SSH hop failed: {message}", code `Connect`, hint "ssh handshake".
AppError ssh_context_error(std::string_view message);

// The hop's text fields ("ssh host", "ssh username"): not empty, no leading '-', no white space or control
// character. A host may also hold none of the known_hosts pattern characters, so that a line written
// for it can never act as a wildcard.
Status check_hop_field(std::string_view label, std::string_view value);

// Host, user name, port (0 refused) and, with `key_file`, the key path: absolute and a regular file.
Status validate_hop(std::string_view host, std::string_view username, std::uint16_t port,
                    const std::optional<std::string>& key_path, bool key_file);

// The database host as the SSH server will be asked to reach it: not empty, no white space or control.
Status check_database_host(std::string_view host);

// Whether SSH hops are replaced by the local mock (VENNART_SSH_MOCK, else QORVEX_SSH_MOCK, exactly "1").
bool ssh_mock_enabled();

// The secrets one hop's login needs; wiped when released.
struct HopSecrets {
    std::optional<SecretText> password;
    std::optional<SecretText> passphrase;
};

// Reads what `ssh.auth` needs from the keyring: the password of a password login, the passphrase of a
// key login whose profile names one; nothing for the agent. The reference fields only say whether a
// secret was stored; the items read are the SSH accounts of the profile id.
Result<HopSecrets> load_hop_secrets(SecretStore& keyring, const SshConfig& ssh, std::string_view profile_id);

// Deletes the legacy askpass script (data folder/helpers/askpass.sh); never fails.
void remove_askpass_helper(const std::filesystem::path& data_dir);

}  // namespace vennart
