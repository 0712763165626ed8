// The SSH test of a hop on its own, without a database: a login when the settings allow one, else a TCP
// reachability check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/model/app_error.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"

namespace vennart {

struct SshTestResult {
    std::uint64_t latency_ms = 0;
    std::string banner;
    // "auth" or "reachability".
    std::string verified;
};

// `{"ok":true,"latency_ms":…,"banner":…,"verified":…}`.
std::string ssh_test_result_json(const SshTestResult& result);

// The secrets a test may use: the request's own, else the keyring items named by the accounts (an
// account is given only when the settings name a stored secret).
struct HopTestSecrets {
    std::optional<SecretText> password;
    std::optional<SecretText> passphrase;
    std::optional<std::string> password_account;
    std::optional<std::string> passphrase_account;
};

// Tests the hop: the login when a user name and what the method needs are there, else whether a TCP
// connection can be made (8 s). With the mock switch on nothing is contacted. Nothing is kept.
Result<SshTestResult> test_ssh_hop(const SshConfig& ssh, HopTestSecrets secrets, SecretStore& keyring,
                                   const std::filesystem::path& data_dir);

}  // namespace vennart
