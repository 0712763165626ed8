// The SSH test and host-key trust commands against the test services' sshd.
#include "core/conn/ssh_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/profile/ids.hpp"
#include "core/ssh/known_hosts.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/conn/conn_test_support.hpp"
#include "tests/platform/keyring_test_support.hpp"
#include "tests/services/service_env.hpp"

namespace vennart {
namespace {

using test::TempDir;

// Each test gets a fresh application state over temporary directories, the real keyring and the
// test services' sshd. A test usually shapes a hop with password_hop, wraps it with with() and
// compares the single string that outcome() returns, so a whole table of settings can be checked
// one line at a time. Tests that need an error's code, hint or engine_code call ssh_test directly.
class SshCommands : public ::testing::Test {
  protected:
    // A failed assertion here skips the test body, but TearDown still runs. HOME moves to an empty
    // directory and both mock switches are cleared, so neither the user's own SSH files nor an
    // inherited variable can change the results.
    void SetUp() override {
        test::require_keyring();
        auto loaded =
            load_service_env({"VENNART_TEST_SSH_HOST", "VENNART_TEST_SSH_PORT", "VENNART_TEST_SSH_USER",
                              "VENNART_TEST_SSH_KNOWN_HOSTS", "VENNART_TEST_SSH_PASSWORD_USER",
                              "VENNART_TEST_SSH_PASSWORD", "VENNART_TEST_PG_SILENT_PORT"});
        ASSERT_TRUE(loaded) << loaded.error();
        env_ = std::move(*loaded);
        ::setenv("HOME", home_.path().c_str(), 1);
        ::unsetenv("VENNART_SSH_MOCK");
        ::unsetenv("QORVEX_SSH_MOCK");
        // The profile list starts empty, so profiles a test looks up by id are the ones it stored
        // itself.
        state_ = std::make_unique<AppState>(data_.path(), data_ / "connections.json",
                                            std::vector<ConnectionProfile>{}, data_ / "query",
                                            keyring_secret_store());
        std::filesystem::create_directories(data_ / "ssh");
        // Trusting the sshd's keys up front lets the tests get past the host-key check to
        // authentication. The test for unknown keys deletes this file again.
        test::write_file(trusted_hosts_file(data_.path()),
                         test::read_file(env_.at("VENNART_TEST_SSH_KNOWN_HOSTS")));
    }
    void TearDown() override {
        // Keyring entries live outside the temporary directories and would outlast the test. With
        // no accounts recorded the loop never touches state_, which matters when SetUp stopped
        // before creating it.
        for (const auto& account : accounts_) (void)state_->keyring().secret_delete(account);
    }

    std::uint16_t port() const {
        return static_cast<std::uint16_t>(std::stoi(env_.at("VENNART_TEST_SSH_PORT")));
    }
    std::string host_port() const {
        return env_.at("VENNART_TEST_SSH_HOST") + ":" + env_.at("VENNART_TEST_SSH_PORT");
    }

    // The hop asks for password authentication but holds neither a password nor a reference to
    // one. Used as it is, it gets only as far as the reachability check.
    SshConfig password_hop() const {
        return SshConfig{.enabled = true,
                         .host = env_.at("VENNART_TEST_SSH_HOST"),
                         .port = port(),
                         .username = env_.at("VENNART_TEST_SSH_PASSWORD_USER"),
                         .auth = SshAuth::password};
    }

    // "verified banner", or the failure's message.
    std::string outcome(SshTestRequest request) {
        // Success and failure share one string, for example "auth auth-ok:" plus host and port,
        // against "SSH hop failed: ...", so an unexpected failure shows its message in the
        // comparison.
        auto result = ssh_test(*state_, std::move(request));
        if (!result) return result.error().message;
        return result->verified + " " + result->banner;
    }

    SshTestRequest with(SshConfig ssh, std::optional<std::string> password = std::nullopt) {
        SshTestRequest r;
        r.ssh = std::move(ssh);
        // Without an argument the request's password stays unset, which is not the same as an
        // empty password.
        if (password) r.password = SecretText(*password);
        return r;
    }

    ServiceEnv env_;
    TempDir data_;
    TempDir home_;
    // Declared after the directories, so the state is destroyed before they are.
    std::unique_ptr<AppState> state_;
    std::vector<std::string> accounts_;
};

TEST_F(SshCommands, TestGoesAsFarAsTheSettingsAllow) {
    // Without a user name there is nobody to log in as, so the test settles for a TCP connection
    // even though the agent is chosen.
    auto no_user = password_hop();
    no_user.username.reset();
    no_user.auth = SshAuth::agent;
    auto no_password = password_hop();
    auto relative_key = password_hop();
    relative_key.auth = SshAuth::key;
    relative_key.private_key_path = "id_ed25519";
    auto disabled = password_hop();
    disabled.enabled = false;
    auto closed = password_hop();
    closed.username.reset();
    // The test counts on nothing listening seven ports above the sshd, so the connection is
    // refused at once rather than timing out.
    closed.port = static_cast<std::uint16_t>(port() + 7);
    auto missing_passphrase = password_hop();
    // This hop has no password either, which alone would end as a reachability result. The
    // dangling passphrase reference turns it into an error, although the hop does not log in with
    // a key.
    missing_passphrase.passphrase_secret_ref = "ssh-passphrase:nobody";

    EXPECT_EQ(outcome(with(password_hop(), env_.at("VENNART_TEST_SSH_PASSWORD"))),
              "auth auth-ok:" + host_port());
    EXPECT_EQ(outcome(with(password_hop(), "wrong")), "SSH hop failed: authentication failed");
    EXPECT_EQ(outcome(with(no_user)), "reachability tcp:" + host_port());
    EXPECT_EQ(outcome(with(no_password)), "reachability tcp:" + host_port());
    EXPECT_EQ(outcome(with(relative_key)), "SSH hop failed: private_key_path must be absolute");
    EXPECT_EQ(outcome(with(disabled)), "SSH hop failed: ssh.enabled is false");
    EXPECT_EQ(outcome(with(closed)), "SSH hop failed: host unreachable: Connection refused");
    EXPECT_EQ(outcome(with(missing_passphrase)),
              "SSH hop failed: passphrase missing for secret_ref 'ssh-passphrase:nobody'");
    // These two requests fail before there is a hop to try, so their messages lack the "SSH hop
    // failed" prefix.
    EXPECT_EQ(outcome(SshTestRequest{}), "profile_id or ssh required");
    EXPECT_EQ(outcome(SshTestRequest{.profile_id = "no-such-profile"}), "profile not found");

    auto refused = ssh_test(*state_, SshTestRequest{});
    EXPECT_EQ(refused.error().code, ErrorCode::Syntax);
    EXPECT_EQ(refused.error().hint, "ssh handshake");
}

TEST_F(SshCommands, StoredSecretsReachOnlyTheirOwnProfilesHop) {
    ConnectionProfile p{.id = new_uuid_v4(), .name = "pg", .engine = EngineKind::postgres};
    p.ssh = password_hop();
    p.ssh->password_secret_ref = ssh_password_account(p.id);
    ASSERT_TRUE(
        state_->keyring().secret_put(ssh_password_account(p.id), env_.at("VENNART_TEST_SSH_PASSWORD")));
    // Recorded as soon as the secret is stored, so TearDown removes it even if a later assertion
    // ends the test.
    accounts_.push_back(ssh_password_account(p.id));
    ASSERT_TRUE(state_->profile_store.upsert_profile(p));

    EXPECT_EQ(outcome(SshTestRequest{.profile_id = p.id}), "auth auth-ok:" + host_port());
    // The editor's unsaved form names the stored secret by its reference.
    EXPECT_EQ(outcome(with(*p.ssh)), "auth auth-ok:" + host_port());
    // The reference still names the stored password, but the user differs from the saved hop's.
    // The password is not used, and the result drops to reachability instead of a failed login.
    auto elsewhere = *p.ssh;
    elsewhere.username = env_.at("VENNART_TEST_SSH_USER");
    EXPECT_EQ(outcome(with(elsewhere)), "reachability tcp:" + host_port());

    ConnectionProfile bare{.id = new_uuid_v4(), .name = "no hop", .engine = EngineKind::postgres};
    ASSERT_TRUE(state_->profile_store.upsert_profile(bare));
    // The request names a profile and also brings a hop that could be tried. The profile decides:
    // having no hop of its own, it is refused.
    auto no_hop = ssh_test(*state_, SshTestRequest{.profile_id = bare.id, .ssh = password_hop()});
    ASSERT_FALSE(no_hop);
    EXPECT_EQ(no_hop.error().message, "profile has no ssh config");
    EXPECT_EQ(no_hop.error().hint, "ssh handshake");
}

// The steps depend on each other: the failed login leaves a pending host key, the trust command
// accepts it by its fingerprint, and only then does the same login pass.
TEST_F(SshCommands, UnknownHostKeyIsTrustedThroughTheCommand) {
    std::filesystem::remove(trusted_hosts_file(data_.path()));
    auto unknown = ssh_test(*state_, with(password_hop(), env_.at("VENNART_TEST_SSH_PASSWORD")));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().engine_code, "ssh_host_key_unknown");
    auto no_user = password_hop();
    no_user.username.reset();
    // A TCP check involves no host key, so it succeeds while the key is still unknown.
    EXPECT_EQ(outcome(with(no_user)), "reachability tcp:" + host_port());

    // The failure's hint is the fingerprint that has to be sent back. The port goes in without
    // quotes, so it is read as a JSON number.
    auto request = read_ssh_trust_host_key_request(boost::json::parse(
        R"({"host":")" + env_.at("VENNART_TEST_SSH_HOST") + R"(","port":)" +
        env_.at("VENNART_TEST_SSH_PORT") + R"(,"fingerprint_sha256":")" + *unknown.error().hint + R"("})"));
    ASSERT_TRUE(request);
    ASSERT_TRUE(ssh_trust_host_key(*state_, *request));
    EXPECT_EQ(outcome(with(password_hop(), env_.at("VENNART_TEST_SSH_PASSWORD"))),
              "auth auth-ok:" + host_port());
    // The first call used up the pending key, so repeating the same request finds nothing to
    // trust.
    auto again = ssh_trust_host_key(*state_, *request);
    EXPECT_EQ(again.error().message,
              "SSH hop failed: no pending host key to trust — reconnect first to see the fingerprint");
}

TEST_F(SshCommands, MockSwitchContactsNothingAndSaysSo) {
    ::setenv("VENNART_SSH_MOCK", "1", 1);
    auto login = password_hop();
    // Names under .invalid never resolve, so a success here can only come from the mock. The unset
    // port shows up as 22 in the banner.
    login.host = "bastion.invalid";
    login.port.reset();
    EXPECT_EQ(outcome(with(login, "pw")), "auth mock-ssh auth:bastion.invalid:22");
    login.username.reset();
    EXPECT_EQ(outcome(with(login)), "reachability mock-ssh tcp:bastion.invalid:22");
    ::setenv("VENNART_SSH_MOCK", "true", 1);
    ::setenv("QORVEX_SSH_MOCK", "1 ", 1);
    // Neither "true" nor "1 " with a trailing space turns the mock on, so a real lookup is made
    // and fails. Only the start is compared because the resolver's wording differs between
    // systems.
    EXPECT_TRUE(outcome(with(login)).starts_with("SSH hop failed: host unreachable:"));
    ::unsetenv("VENNART_SSH_MOCK");
    ::unsetenv("QORVEX_SSH_MOCK");
}

TEST_F(SshCommands, RequestsReadObjectsArraysAndTaggedChoices) {
    // The hop comes as an array, its fields told apart by position: the fifth is the
    // authentication choice, written as an object with one key, the seventh the passphrase
    // reference and the last the policy. The unknown "extra" member is ignored.
    auto read = read_ssh_test_request(boost::json::parse(
        R"({"ssh":[true,"bastion",2222,"deploy",{"key":null},null,"ssh-passphrase:x","/k","strict"],"passphrase":"p","extra":1})"));
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->ssh);
    EXPECT_EQ(read->ssh->auth, SshAuth::key);
    EXPECT_EQ(read->ssh->port, 2222);
    EXPECT_EQ(read->ssh->known_hosts_policy, KnownHostsPolicy::strict);
    EXPECT_EQ(read->ssh->passphrase_secret_ref, "ssh-passphrase:x");
    EXPECT_EQ(read->passphrase->view(), "p");
    // The array form works here too, and a null port is read as no port. The object below lacks a
    // fingerprint and is refused.
    auto trust = read_ssh_trust_host_key_request(boost::json::parse(R"(["bastion",null,"SHA256:x"])"));
    ASSERT_TRUE(trust);
    EXPECT_FALSE(trust->port);
    EXPECT_FALSE(read_ssh_trust_host_key_request(boost::json::parse(R"({"host":"bastion"})")));
}

}  // namespace
}  // namespace vennart
