// The checks an SSH hop passes before any traffic, and the secrets it reads.
#include "core/ssh/hop.hpp"

#include <gtest/gtest.h>

#include "core/profile/ids.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/conn/conn_test_support.hpp"
#include "tests/platform/keyring_test_support.hpp"

namespace vennart {
namespace {

using test::TempDir;

// Turns a check's result into one string: empty for acceptance, the exact message for a refusal,
// so a table can hold both outcomes in one column. The tests go from single fields, through a
// whole hop of host, username, port and key file, to the secrets read from the keyring and the
// removal of a helper script. The secrets test leads one SshConfig through password, key and agent
// auth in turn, so each of its steps builds on the fields and the keyring entry left by the steps
// before; the other tests make their own input.
std::string message_of(const Status& status) {
    return status ? "" : status.error().message;
}

TEST(SshHop, FieldChecksRefuseWhatCouldBecomeAnOptionOrAPattern) {
    struct Case {
        std::string label;
        std::string value;
        std::string refusal;  // empty: accepted
    };
    // Two of the blanks are multi-byte UTF-8: C2 A0 is U+00A0, the no-break space, and E3 80 80 is
    // U+3000, the ideographic space, so a check for ASCII blanks alone would let them through. 7F
    // is the DEL control character. "::1" passes while "[::1]" does not, because brackets have a
    // meaning of their own in known_hosts, and "|1|x" has the shape of a hashed entry there. The
    // trailing blank in "deploy " is refused, not trimmed.
    const std::vector<Case> cases = {
        {"ssh host", "db.example.org", ""},
        {"ssh host", "::1", ""},
        {"ssh host", "", "SSH hop failed: ssh host required"},
        {"ssh host", "-oProxyCommand=x", "SSH hop failed: ssh host must not start with '-'"},
        {"ssh host", "db\xC2\xA0host", "SSH hop failed: ssh host contains whitespace or control characters"},
        {"ssh host", "db\xE3\x80\x80host",
         "SSH hop failed: ssh host contains whitespace or control characters"},
        {"ssh host", "db\thost", "SSH hop failed: ssh host contains whitespace or control characters"},
        {"ssh host", "db\x7f", "SSH hop failed: ssh host contains whitespace or control characters"},
        {"ssh host", "*", "SSH hop failed: ssh host must not contain any of * ? ! , | [ ]"},
        {"ssh host", "db?.example", "SSH hop failed: ssh host must not contain any of * ? ! , | [ ]"},
        {"ssh host", "!db", "SSH hop failed: ssh host must not contain any of * ? ! , | [ ]"},
        {"ssh host", "a,b", "SSH hop failed: ssh host must not contain any of * ? ! , | [ ]"},
        {"ssh host", "|1|x", "SSH hop failed: ssh host must not contain any of * ? ! , | [ ]"},
        {"ssh host", "[::1]", "SSH hop failed: ssh host must not contain any of * ? ! , | [ ]"},
        {"ssh username", "deploy ", "SSH hop failed: ssh username contains whitespace or control characters"},
        {"ssh username", "-l", "SSH hop failed: ssh username must not start with '-'"},
        {"ssh username", "", "SSH hop failed: ssh username required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + ": " + c.value);
        // The label is more than a trace aid: check_hop_field puts it into the message, so the
        // same rule names the host in one row and the username in another.
        const Status checked = check_hop_field(c.label, c.value);
        EXPECT_EQ(message_of(checked), c.refusal);
        // Every refusal has the same code and hint and carries no engine_code, unlike a host key
        // refusal, which sets one.
        if (!checked) {
            EXPECT_EQ(checked.error().code, ErrorCode::Connect);
            EXPECT_EQ(checked.error().hint, "ssh handshake");
            EXPECT_FALSE(checked.error().engine_code);
        }
    }
}

TEST(SshHop, ValidateChecksPortAndKeyFileOnlyForKeyFiles) {
    TempDir tmp;
    test::write_file(tmp / "id", "key");
    // The link leads to a regular file and is accepted below, so the check must follow links
    // rather than look at the link itself.
    std::filesystem::create_symlink(tmp / "id", tmp / "link");
    std::filesystem::create_directory(tmp / "folder");
    struct Case {
        std::uint16_t port;
        std::optional<std::string> key_path;
        bool key_file;
        std::string refusal;
    };
    // With key_file false the path is not looked at: the relative "id_ed25519" passes in row three
    // and is refused as not absolute in row six. An unset path and an empty one give the same
    // message, as do a folder and a missing file. Port 0 is the one value of the 16-bit type that
    // is refused here; 65535 passes.
    const std::vector<Case> cases = {
        {22, std::nullopt, false, ""},
        {0, std::nullopt, false, "SSH hop failed: ssh port out of range"},
        {65535, "id_ed25519", false, ""},
        {22, std::nullopt, true, "SSH hop failed: key auth requires private_key_path"},
        {22, "", true, "SSH hop failed: key auth requires private_key_path"},
        {22, "id_ed25519", true, "SSH hop failed: private_key_path must be absolute"},
        {22, (tmp / "folder").string(), true, "SSH hop failed: private_key_path is not a readable file"},
        {22, (tmp / "missing").string(), true, "SSH hop failed: private_key_path is not a readable file"},
        {22, (tmp / "link").string(), true, ""},
        {22, (tmp / "id").string(), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_path.value_or("(none)") + " port " + std::to_string(c.port));
        EXPECT_EQ(message_of(validate_hop("bastion", "deploy", c.port, c.key_path, c.key_file)), c.refusal);
    }
    // Host, username and port are all bad here, and the host's message comes back: the host is
    // checked before the others and the first refusal ends the check.
    EXPECT_EQ(message_of(validate_hop("-x", "deploy ", 0, std::nullopt, false)),
              "SSH hop failed: ssh host must not start with '-'");
}

// This rule is looser than the one for the SSH host: "-db" passes here, although check_hop_field
// would refuse it for its leading '-'. Empty names and blanks are still refused.
TEST(SshHop, DatabaseHostMayBeAnyNameWithoutBlanks) {
    EXPECT_EQ(message_of(check_database_host("db host")),
              "SSH hop failed: database host contains whitespace or control characters");
    EXPECT_EQ(message_of(check_database_host("")), "SSH hop failed: database host required");
    EXPECT_EQ(message_of(check_database_host("::1")), "");
    EXPECT_EQ(message_of(check_database_host("-db")), "");
}

TEST(SshHop, SecretsComeFromTheProfilesSshAccounts) {
    test::require_keyring();
    auto keyring = keyring_secret_store();
    // A fresh random id gives this run an account name of its own, so the entry stored below does
    // not meet one that is already in the keyring.
    const std::string profile = new_uuid_v4();
    const std::string ref = ssh_password_account(profile);

    // No auth method is set, so this first part relies on the default of SshConfig, which has to
    // be password.
    SshConfig ssh{.enabled = true, .host = "bastion", .username = "deploy"};
    auto missing = load_hop_secrets(*keyring, ssh, profile);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "SSH hop failed: password auth requires password_secret_ref");

    ssh.password_secret_ref = ref;
    // The reference is now set but nothing is stored under it. That is a different refusal from
    // having no reference, and it quotes the reference.
    missing = load_hop_secrets(*keyring, ssh, profile);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "SSH hop failed: password missing for secret_ref '" + ref + "'");

    ASSERT_TRUE(keyring->secret_put(ref, "s3cret"));
    auto loaded = load_hop_secrets(*keyring, ssh, profile);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_TRUE(loaded->password);
    EXPECT_EQ(loaded->password->view(), "s3cret");
    EXPECT_FALSE(loaded->passphrase);

    // The password reference stays set, and its entry is still stored. Key auth must ignore both,
    // which the check on plain_key shows.
    ssh.auth = SshAuth::key;
    auto no_path = load_hop_secrets(*keyring, ssh, profile);
    ASSERT_FALSE(no_path);
    EXPECT_EQ(no_path.error().message, "SSH hop failed: key auth requires private_key_path");
    // The test makes no file at this path, so loading the secrets must not depend on the key file
    // being there.
    ssh.private_key_path = "/keys/id";
    auto plain_key = load_hop_secrets(*keyring, ssh, profile);
    ASSERT_TRUE(plain_key);
    EXPECT_FALSE(plain_key->password || plain_key->passphrase);
    // Without a reference, a key counts as having no passphrase and loads with both secrets empty.
    // Once a reference is set, a missing entry is a failure.
    ssh.passphrase_secret_ref = "ssh-passphrase:elsewhere";
    auto no_passphrase = load_hop_secrets(*keyring, ssh, profile);
    ASSERT_FALSE(no_passphrase);
    EXPECT_EQ(no_passphrase.error().message,
              "SSH hop failed: passphrase missing for secret_ref 'ssh-passphrase:elsewhere'");

    // The passphrase reference still names an entry that is not there, yet agent auth succeeds: it
    // needs neither secret and must not report one as missing.
    ssh.auth = SshAuth::agent;
    auto agent = load_hop_secrets(*keyring, ssh, profile);
    ASSERT_TRUE(agent);
    EXPECT_FALSE(agent->password || agent->passphrase);
    EXPECT_TRUE(keyring->secret_delete(ref));
}

TEST(SshHop, AskpassHelperIsRemovedAndItsAbsenceIsNoFailure) {
    TempDir tmp;
    // Neither the file nor its folder exists yet. The call must return quietly, since an exception
    // here would fail the test.
    remove_askpass_helper(tmp.path());
    std::filesystem::create_directories(tmp / "helpers");
    test::write_file(tmp / "helpers" / "askpass.sh", "#!/bin/sh\n");
    remove_askpass_helper(tmp.path());
    EXPECT_FALSE(std::filesystem::exists(tmp / "helpers" / "askpass.sh"));
    // Only the script goes; the folder that held it stays.
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "helpers"));
}

}  // namespace
}  // namespace vennart
