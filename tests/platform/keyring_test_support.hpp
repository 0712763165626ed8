// The keyring the tests use: the private Secret Service that scripts/test-services starts. Tests that
// need it fail (never skip) when it is missing.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace vennart::test {

inline void require_keyring() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        FAIL() << "DBUS_SESSION_BUS_ADDRESS is not set: these tests need a Secret Service. Start one with "
                  "scripts/test-services start DIR and source DIR/env.";
    }
}

struct CommandOutput {
    int status = -1;
    std::string out;
};

// Runs a shell command line built only from constant text and UUIDs.
inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// What `secret-tool lookup` finds for the account: the tool a user would reach for.
inline CommandOutput secret_tool_lookup(const std::string& account) {
    return run_command("secret-tool lookup service com.vennart.desktop account '" + account + "'");
}

}  // namespace vennart::test
