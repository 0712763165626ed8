/*
 * Logs in to an SSH server through libssh in three ways: with a private key file, through an agent
 * and with a password. connect_verified sets the options, connects and checks the host key, and
 * the test then authenticates on the session it returns, so no credentials go out before the
 * server is verified. Each way gets a session of its own, because one that has already logged in
 * could not prove another way. The key login also opens a forwarded channel and reads from it.
 */
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tests/services/service_env.hpp"

namespace vennart {
namespace {

struct SshSessionFree {
    void operator()(ssh_session session) const {
        if (ssh_is_connected(session)) ssh_disconnect(session);
        ssh_free(session);
    }
};
struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct SshChannelFree {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
using SshSession = std::unique_ptr<ssh_session_struct, SshSessionFree>;
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;
using SshChannel = std::unique_ptr<ssh_channel_struct, SshChannelFree>;

// A session whose server proved itself against the known_hosts file the script wrote, and nothing else:
// neither ~/.ssh/config nor the system's known hosts take part.
std::expected<SshSession, std::string> connect_verified(const ServiceEnv& env, const std::string& user) {
    SshSession session(ssh_new());
    if (!session) return std::unexpected("ssh_new failed");
    // libssh takes option values through an untyped pointer, so each variable must have the type
    // its option reads: int for the port, long for the timeout, bool for the config switch.
    const int port = std::stoi(env.at("VENNART_TEST_SSH_PORT"));
    const long timeout_s = 10;
    const bool process_config = false;
    ssh_session s = session.get();
    // All options must be in place before ssh_connect. The chain stops at the first failure, so
    // ssh_get_error below tells of that one.
    if (ssh_options_set(s, SSH_OPTIONS_HOST, env.at("VENNART_TEST_SSH_HOST").c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_USER, user.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_s) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, env.at("VENNART_TEST_SSH_KNOWN_HOSTS").c_str()) !=
            SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, env.at("VENNART_TEST_SSH_AGENT_SOCK").c_str()) !=
            SSH_OK) {
        return std::unexpected(std::string("setting options: ") + ssh_get_error(s));
    }
    if (ssh_connect(s) != SSH_OK) return std::unexpected(std::string("connect: ") + ssh_get_error(s));
    const ssh_known_hosts_e known = ssh_session_is_known_server(s);
    // Every other state is refused, an unknown host or a missing file as much as a changed key.
    if (known != SSH_KNOWN_HOSTS_OK) {
        return std::unexpected("the host key does not match the known_hosts file (state " +
                               std::to_string(static_cast<int>(known)) + ")");
    }
    return session;
}

TEST(SshService, KnownHostKeyAndEachLoginWay) {
    auto env = load_service_env({"VENNART_TEST_SSH_HOST", "VENNART_TEST_SSH_PORT", "VENNART_TEST_SSH_USER",
                                 "VENNART_TEST_SSH_KEY", "VENNART_TEST_SSH_KNOWN_HOSTS",
                                 "VENNART_TEST_SSH_PASSWORD_USER", "VENNART_TEST_SSH_PASSWORD",
                                 "VENNART_TEST_SSH_AGENT_SOCK"});
    ASSERT_TRUE(env) << env.error();
    const std::string& key_user = env->at("VENNART_TEST_SSH_USER");

    {
        SCOPED_TRACE("private key file, then a forwarded connection");
        auto session = connect_verified(*env, key_user);
        ASSERT_TRUE(session) << session.error();
        ssh_key raw_key = nullptr;
        ASSERT_EQ(ssh_pki_import_privkey_file(env->at("VENNART_TEST_SSH_KEY").c_str(), nullptr, nullptr,
                                              nullptr, &raw_key),
                  SSH_OK);
        // Owned from here on, so a failed assertion below still frees the key.
        SshKey key(raw_key);
        // The null user name means the one set with SSH_OPTIONS_USER.
        ASSERT_EQ(ssh_userauth_publickey(session->get(), nullptr, key.get()), SSH_AUTH_SUCCESS)
            << ssh_get_error(session->get());

        // The forwarded connection goes to sshd's own port, whose greeting proves the data flows.
        SshChannel channel(ssh_channel_new(session->get()));
        // Declared after the session, the channel is freed before the session it belongs to.
        ASSERT_NE(channel, nullptr);
        const int port = std::stoi(env->at("VENNART_TEST_SSH_PORT"));
        ASSERT_EQ(ssh_channel_open_forward(channel.get(), "127.0.0.1", port, "127.0.0.1", 0), SSH_OK)
            << ssh_get_error(session->get());
        char greeting[64];
        const int got = ssh_channel_read_timeout(channel.get(), greeting, sizeof greeting, 0, 10000);
        // A negative count means an error and would turn into a huge length in the string_view
        // below, so the test must stop here.
        ASSERT_GT(got, 0) << ssh_get_error(session->get());
        EXPECT_TRUE(std::string_view(greeting, got).starts_with("SSH-2.0-"));
    }
    {
        SCOPED_TRACE("ssh-agent");
        auto session = connect_verified(*env, key_user);
        ASSERT_TRUE(session) << session.error();
        // EXPECT lets the password block run even when the agent login fails.
        EXPECT_EQ(ssh_userauth_agent(session->get(), nullptr), SSH_AUTH_SUCCESS)
            << ssh_get_error(session->get());
    }
    {
        SCOPED_TRACE("password");
        auto session = connect_verified(*env, env->at("VENNART_TEST_SSH_PASSWORD_USER"));
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ(
            ssh_userauth_password(session->get(), nullptr, env->at("VENNART_TEST_SSH_PASSWORD").c_str()),
            SSH_AUTH_SUCCESS)
            << ssh_get_error(session->get());
    }
}

}  // namespace
}  // namespace vennart
