// Keys and files for the SSH tests, made with OpenSSH's and PuTTY's own tools.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/ssh/known_hosts.hpp"
#include "tests/core/conn/conn_test_support.hpp"
#include "tests/platform/keyring_test_support.hpp"

namespace vennart::test {

// Runs a command line made of constant text and paths of our temporary folders; its output, or a
// failure of the test.
inline std::string run_ok(const std::string& command) {
    const CommandOutput out = run_command(command);
    EXPECT_EQ(out.status, 0) << command;
    return out.out;
}

// ssh-keygen's key of the given type (ed25519, ecdsa, rsa) at dir/name, no passphrase.
inline std::filesystem::path make_key(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& type, const std::string& extra = "") {
    const auto path = dir / name;
    run_ok("ssh-keygen -q -t " + type + " -N '' -C test " + extra + " -f '" + path.string() + "'");
    return path;
}

// The public key of a ".pub" file as a host key.
inline HostKey host_key_of(const std::filesystem::path& pub) {
    std::string line = read_file(pub);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    auto key = HostKey::from_line(line);
    EXPECT_TRUE(key) << key.error();
    return key.value_or(HostKey{});
}

}  // namespace vennart::test
