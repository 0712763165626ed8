// Private key files of every supported form, each with and without its passphrase.
#include <gtest/gtest.h>

#include "core/ssh/session.hpp"
#include "tests/core/ssh/ssh_test_support.hpp"

namespace vennart {
namespace {

using test::TempDir;

// The base64 of a loaded private key's public half.
std::string public_base64(ssh_key key) {
    // libssh allocates the text, so it is copied before ssh_string_free_char releases it. A failed
    // export gives an empty string, which cannot equal the field of a proper ".pub" file, so the
    // comparison in the test then fails.
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK) return {};
    std::string out(b64);
    ssh_string_free_char(b64);
    return out;
}

// The base64 field of a ".pub" file.
std::string pub_base64(const std::filesystem::path& pub) {
    // The line reads "type base64 comment". For "ssh-ed25519 AAAA t" first is 11 and second is 16,
    // so the cut starts at 12, is 16 - 11 - 1 = 4 long and gives "AAAA". Searching for a newline
    // as well ends the field when there is no comment.
    const std::string line = test::read_file(pub);
    const auto first = line.find(' ');
    const auto second = line.find_first_of(" \n", first + 1);
    return line.substr(first + 1, second - first - 1);
}

TEST(SshKeyFiles, EveryFormLoadsWithItsPassphraseOnly) {
    TempDir dir;
    const std::string pass = "correct horse";
    // puttygen reads a new passphrase from a file, not from its command line. The file has no
    // newline at its end, so it holds exactly the bytes given to ssh-keygen.
    test::write_file(dir / "pass", pass);
    // type and format go into the command unquoted because they may hold several arguments, such
    // as "rsa -b 2048" or "-m PEM". The passphrase contains a blank and needs its quotes; an empty
    // one makes a plain key. ssh-keygen also writes the ".pub" file that the loop compares with.
    const auto keygen = [&](const std::string& name, const std::string& type, const std::string& format,
                            bool encrypted) {
        const auto path = dir / name;
        test::run_ok("ssh-keygen -q -t " + type + " " + format + " -N '" + (encrypted ? pass : "") +
                     "' -C t -f '" + path.string() + "'");
        return path;
    };
    // PuTTY files are made from a plain OpenSSH key; the public half stays that key's.
    const auto putty = [&](const std::string& name, const std::filesystem::path& from, int version,
                           bool encrypted) {
        // PPK versions 2 and 3 differ in how they derive the key from the passphrase and in their
        // MAC, so one passing does not vouch for the other. /dev/null stands for an empty
        // passphrase and leaves the file unencrypted.
        const auto path = dir / name;
        test::run_ok("puttygen '" + from.string() + "' -O private -o '" + path.string() +
                     "' --ppk-param version=" + std::to_string(version) +
                     (encrypted ? " --new-passphrase '" + (dir / "pass").string() + "'"
                                : " --new-passphrase /dev/null"));
        // The loop expects a ".pub" file beside every key, so the source key's one is copied under
        // the new name.
        test::write_file(path.string() + ".pub", test::read_file(from.string() + ".pub"));
        return path;
    };
    struct Case {
        std::string name;
        std::filesystem::path path;
        bool encrypted;
    };
    // These must exist before the table is built, because its putty rows convert them while it is
    // being filled.
    const auto rsa_plain = keygen("rsa_plain", "rsa -b 2048", "", false);
    const auto ed_plain = keygen("ed_plain", "ed25519", "", false);
    const auto ec_plain = keygen("ec_plain", "ecdsa", "", false);
    // The keys are generated as the rows are evaluated. A new row needs a ".pub" file next to its
    // path, and its encrypted flag must agree with how the file was made, since it decides both
    // the passphrase passed and whether the refusals are tried.
    const std::vector<Case> cases = {
        {"OpenSSH ed25519", ed_plain, false},
        {"OpenSSH ed25519, passphrase", keygen("ed_enc", "ed25519", "", true), true},
        {"PEM RSA", keygen("rsa_pem", "rsa -b 2048", "-m PEM", false), false},
        {"PEM RSA, legacy encryption", keygen("rsa_pem_enc", "rsa -b 2048", "-m PEM", true), true},
        {"PKCS#8 RSA", keygen("rsa_p8", "rsa -b 2048", "-m PKCS8", false), false},
        {"PKCS#8 RSA, encrypted", keygen("rsa_p8_enc", "rsa -b 2048", "-m PKCS8", true), true},
        {"SEC1 ECDSA", keygen("ec_pem", "ecdsa", "-m PEM", false), false},
        {"SEC1 ECDSA, legacy encryption", keygen("ec_pem_enc", "ecdsa", "-m PEM", true), true},
        {"PuTTY v2 RSA", putty("rsa_v2.ppk", rsa_plain, 2, false), false},
        {"PuTTY v2 RSA, passphrase", putty("rsa_v2_enc.ppk", rsa_plain, 2, true), true},
        {"PuTTY v3 ed25519", putty("ed_v3.ppk", ed_plain, 3, false), false},
        {"PuTTY v3 ed25519, passphrase", putty("ed_v3_enc.ppk", ed_plain, 3, true), true},
        {"PuTTY v3 ECDSA, passphrase", putty("ec_v3_enc.ppk", ec_plain, 3, true), true},
        {"PuTTY v2 ed25519, passphrase", putty("ed_v2_enc.ppk", ed_plain, 2, true), true},
    };
    const SecretText right(pass);
    const SecretText wrong("wrong horse");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain key is loaded with a null pointer, not with an empty secret.
        auto loaded = load_private_key(c.path, c.encrypted ? &right : nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        // Loading without an error is not enough: the public half taken from the loaded key must
        // be the one the tool wrote, which shows that the right key was decoded.
        EXPECT_EQ(public_base64(loaded->get()), pub_base64(c.path.string() + ".pub"));
        if (!c.encrypted) continue;
        // A missing passphrase and a wrong one must give different texts, in every encrypted form.
        auto without = load_private_key(c.path, nullptr);
        ASSERT_FALSE(without);
        EXPECT_NE(without.error().find("no passphrase was given"), std::string::npos) << without.error();
        auto mistaken = load_private_key(c.path, &wrong);
        ASSERT_FALSE(mistaken);
        EXPECT_NE(mistaken.error().find("wrong passphrase"), std::string::npos) << mistaken.error();
        EXPECT_EQ(mistaken.error().find(pass), std::string::npos);
    }
}

TEST(SshKeyFiles, DamagedOrForeignFilesAreRefusedWithTheReadersText) {
    TempDir dir;
    const auto ed = test::make_key(dir.path(), "ed", "ed25519");
    // The file is left unencrypted, so no passphrase is involved and the MAC check alone decides.
    test::run_ok("puttygen '" + ed.string() + "' -O private -o '" + (dir / "ed.ppk").string() +
                 "' --new-passphrase /dev/null");
    std::string ppk = test::read_file(dir / "ed.ppk");
    const auto mac = ppk.find("Private-MAC: ");
    // "Private-MAC: " is 13 characters long, so mac + 14 is the second hex digit of the MAC.
    // Swapping it for '0' or '1' always changes it while keeping the length and valid hex, so the
    // file still parses and fails only when the MACs are compared.
    ppk[mac + 14] = ppk[mac + 14] == '0' ? '1' : '0';
    test::write_file(dir / "tampered.ppk", ppk);
    test::write_file(dir / "text", "hello\n");
    // The length is given because the text ends in a NUL byte; without it the string would stop
    // after two bytes. FF never occurs in valid UTF-8.
    test::write_file(dir / "binary", std::string("\xff\xfe\x00", 3));

    struct Case {
        std::filesystem::path path;
        std::string text;
    };
    // The texts are compared whole, so each kind of bad file must be told apart from the others.
    // The last one ends in the system's own error text.
    const std::vector<Case> cases = {
        {dir / "tampered.ppk", "PuTTY key file: damaged file (MAC check failed)"},
        {dir / "text", "not a private key in a supported format (OpenSSH, PKCS#8, PEM or PuTTY)"},
        {dir / "binary", "the key file is not UTF-8 text"},
        {dir / "missing", "cannot open " + (dir / "missing").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto loaded = load_private_key(c.path, nullptr);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.text);
    }
}

}  // namespace
}  // namespace vennart
