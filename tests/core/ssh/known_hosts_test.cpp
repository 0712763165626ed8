// Host keys against the two known_hosts files, and the explicit trust of a key no file lists.
#include "core/ssh/known_hosts.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "tests/core/ssh/ssh_test_support.hpp"

namespace vennart {
namespace {

using test::TempDir;

// Checks a presented host key against known_hosts files that the tests write themselves. The
// fixture makes three keys once and shares them; each test then builds its files from marks that
// stand for those keys, and compares results as text. Lookup and append are tested on single files
// first. The later tests join them: a refused verification leaves a pending key, an explicit trust
// call turns it into a line in the program's own file, and the next verification reads that line.
class KnownHosts : public ::testing::Test {
  protected:
    // The keys come from ssh-keygen runs, so they are made once for the suite. Tests share them
    // and must leave them unchanged.
    static void SetUpTestSuite() {
        keys_ = new TempDir();
        ed_ = test::host_key_of(test::make_key(keys_->path(), "ed", "ed25519").string() + ".pub");
        other_ed_ = test::host_key_of(test::make_key(keys_->path(), "ed2", "ed25519").string() + ".pub");
        ec_ = test::host_key_of(test::make_key(keys_->path(), "ec", "ecdsa").string() + ".pub");
    }
    // The folder has to last until the suite ends, because the fingerprint test reads "ed.pub"
    // from it again.
    static void TearDownTestSuite() { delete keys_; }

    // A file with the given lines; "{ED}", "{ED2}" and "{EC}" stand for the three keys' lines.
    std::filesystem::path file_with(const std::string& text) {
        std::string out = text;
        // The closing brace keeps "{ED}" from matching inside "{ED2}", so the order of the marks
        // does not matter. Only the first element spells out std::pair; it settles the type for
        // the other two.
        for (const auto& [mark, key] : {std::pair{"{ED2}", &other_ed_}, {"{ED}", &ed_}, {"{EC}", &ec_}}) {
            // Repeats until the mark is gone, so a mark may occur several times in one text. It
            // ends because a key line contains no braces.
            for (std::size_t at; (at = out.find(mark)) != std::string::npos;)
                out.replace(at, std::strlen(mark), key_line(*key));
        }
        // The counter gives each call its own file, so a test can hold several at once.
        const auto path = tmp_ / ("known_hosts" + std::to_string(++files_));
        test::write_file(path, out);
        return path;
    }

    // An unlisted key is an ordinary value, not an error; only a refusal is an error, and it shows
    // up here as its full message.
    static std::string lookup(const Result<KnownHost>& r) {
        if (!r) return r.error().message;
        return *r == KnownHost::found ? "found" : "not found";
    }

    static inline TempDir* keys_ = nullptr;
    static inline HostKey ed_, other_ed_, ec_;
    // GoogleTest builds a new fixture object for each test, so this folder and the counter start
    // afresh, unlike the static keys.
    TempDir tmp_;
    int files_ = 0;
};

// key is the one the server presented, not the one in the file. Lines count from 1, and the port
// is printed even when it is 22.
std::string mismatch(std::string_view host, int port, int line, const HostKey& key) {
    return fmt::format(
        "SSH hop failed: HOST KEY MISMATCH for {}:{} (known_hosts line {}). Refusing to connect — the "
        "remote host key changed or a MITM is possible. Fingerprint presented: {}",
        host, port, line, fingerprint_sha256(key));
}

TEST_F(KnownHosts, FingerprintIsTheOneOpenSshPrints) {
    const std::string printed = test::run_ok("ssh-keygen -lf '" + (keys_->path() / "ed.pub").string() + "'");
    std::smatch m;
    // A SHA-256 digest has 256 bits; at 6 bits per base64 character that takes 43 characters,
    // printed without the '=' padding.
    ASSERT_TRUE(std::regex_search(printed, m, std::regex("SHA256:[A-Za-z0-9+/]{43}")));
    EXPECT_EQ(fingerprint_sha256(ed_), m.str());
    // A key written by key_line and read back by from_line must equal the original.
    EXPECT_EQ(HostKey::from_line(key_line(ec_)).value(), ec_);
}

TEST_F(KnownHosts, HostFieldBracketsEveryPortButTwentyTwo) {
    EXPECT_EQ(host_field("db.example.org", 22), "db.example.org");
    EXPECT_EQ(host_field("db.example.org", 2222), "[db.example.org]:2222");
    // Colons in an IPv6 address bring no brackets; only a port other than 22 does.
    EXPECT_EQ(host_field("::1", 22), "::1");
    EXPECT_EQ(host_field("::1", 2222), "[::1]:2222");
}

TEST_F(KnownHosts, LookupTable) {
    // Host "bastion" and the key ed_ stay the same in every row; only the file and the port
    // change. expected is in the form lookup gives, so a refusal row holds the whole message with
    // its line number.
    struct Case {
        std::string name;
        std::string file;
        std::uint16_t port;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"listed", "bastion {ED}\n", 22, "found"},
        {"listed among other hosts", "a,bastion,b {ED}\n", 22, "found"},
        {"another algorithm only", "bastion {EC}\n", 22, "not found"},
        {"another host's key", "db {ED2}\n", 22, "not found"},
        {"bare name does not cover another port", "bastion {ED}\n", 2222, "not found"},
        {"bracketed port", "[bastion]:2222 {ED}\n", 2222, "found"},
        {"mismatch after the listing line", "bastion {ED}\nbastion {ED2}\n", 22,
         mismatch("bastion", 22, 2, ed_)},
        {"comments count as lines", "# note\ndb {ED2}\nbastion {ED2}\n", 22, mismatch("bastion", 22, 3, ed_)},
        {"wildcard never matches", "* {ED2}\nbast* {ED2}\n", 22, "not found"},
        {"negation never matches", "!bastion {ED2}\n", 22, "not found"},
        {"cert-authority line never matches", "@cert-authority bastion {ED2}\n", 22, "not found"},
        {"revoked key refused although listed", "bastion {ED}\n@revoked * {ED}\n", 22,
         mismatch("bastion", 22, 2, ed_)},
        {"revoked other key is no refusal", "@revoked * {ED2}\nbastion {ED}\n", 22, "found"},
        // Fields are split as OpenSSH splits them: any run of blanks and tabs.
        {"tab-separated listing", "bastion\t{ED}\n", 22, "found"},
        {"changed key on a tab-separated line",
         "bastion\tssh-ed25519\t" + key_line(other_ed_).substr(12) + "\n", 22,
         mismatch("bastion", 22, 1, ed_)},
        {"runs of blanks, leading blanks and a trailing comment", "  bastion  \t {ED}   a note\r\n", 22,
         "found"},
        {"indented comment", "  # bastion {ED2}\nbastion {ED}\n", 22, "found"},
        {"revoked on a tab-separated line", "bastion {ED}\n@revoked\t*\t{ED}\n", 22,
         mismatch("bastion", 22, 2, ed_)},
        // A line OpenSSH cannot read is skipped: it neither lists nor blocks.
        {"damaged key on a matching line", "bastion ssh-ed25519 AAAA!!!!\nbastion {ED}\n", 22, "found"},
        {"damaged key alone", "bastion ssh-ed25519 AAAA!!!!\n", 22, "not found"},
        {"damaged revoked line", "@revoked * ssh-ed25519 AAAA!!!!\nbastion {ED}\n", 22, "found"},
        {"damaged key of another host", "db ssh-ed25519 AAAA!!!!\nbastion {ED}\n", 22, "found"},
        {"host alone", "bastion\nbastion {ED}\n", 22, "found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check_known_hosts("bastion", c.port, ed_, file_with(c.file));
        EXPECT_EQ(lookup(result), c.expected);
        // Only refusals carry an error, so the code and hint are read just for the rows that
        // expect a mismatch.
        if (!result && c.expected.find("MISMATCH") != std::string::npos) {
            EXPECT_EQ(result.error().engine_code, "ssh_host_key_mismatch");
            EXPECT_EQ(result.error().hint, "ssh handshake");
        }
    }
    // A file that does not exist counts as one that lists nothing, not as a failure.
    EXPECT_EQ(lookup(check_known_hosts("bastion", 22, ed_, tmp_ / "missing")), "not found");
}

TEST_F(KnownHosts, HashedEntriesMadeByOpenSshMatch) {
    const auto file = file_with("[127.0.0.1]:2222 {ED}\nbastion {EC}\n");
    test::run_ok("ssh-keygen -q -H -f '" + file.string() + "'");
    const std::string hashed = test::read_file(file);
    // Without this guard the lookups below could pass on a file that was never hashed.
    ASSERT_EQ(hashed.find("127.0.0.1"), std::string::npos) << hashed;
    EXPECT_EQ(lookup(check_known_hosts("127.0.0.1", 2222, ed_, file)), "found");
    EXPECT_EQ(lookup(check_known_hosts("127.0.0.1", 22, ed_, file)), "not found");
    // A hashed entry refuses a changed key just as a plain one does, with its line number.
    EXPECT_EQ(lookup(check_known_hosts("127.0.0.1", 2222, other_ed_, file)),
              mismatch("127.0.0.1", 2222, 1, other_ed_));
}

TEST_F(KnownHosts, AppendStartsANewLineOnlyWhenNeeded) {
    const std::string line = "[bastion]:2222 " + key_line(ed_) + "\n";
    // The folder "new" does not exist either, so append has to create it.
    const auto missing = tmp_ / "new" / "known_hosts";
    ASSERT_TRUE(append_known_host("bastion", 2222, ed_, missing));
    EXPECT_EQ(test::read_file(missing), "\n" + line);

    // The last line has no newline here. Without one added first, the new entry would run into the
    // old one and spoil both.
    const auto unterminated = file_with("db {EC}");
    ASSERT_TRUE(append_known_host("bastion", 2222, ed_, unterminated));
    EXPECT_EQ(test::read_file(unterminated), "db " + key_line(ec_) + "\n" + line);

    const auto terminated = file_with("db {EC}\n");
    ASSERT_TRUE(append_known_host("bastion", 2222, ed_, terminated));
    EXPECT_EQ(test::read_file(terminated), "db " + key_line(ec_) + "\n" + line);
    EXPECT_EQ(lookup(check_known_hosts("bastion", 2222, ed_, terminated)), "found");
}

TEST_F(KnownHosts, UnknownKeyWaitsForExplicitTrustThenPasses) {
    const TempDir data;
    const TempDir home;
    // This is the clock function itself, not a reading, so every now() below takes the time anew.
    const auto now = std::chrono::steady_clock::now;
    // Neither folder holds a file yet. This refusal also records the pending key that the trust
    // call further down depends on.
    auto unknown = verify_host_key("trust.example", 22, ed_, data.path(), home.path());
    ASSERT_FALSE(unknown);
    const std::string fingerprint = fingerprint_sha256(ed_);
    EXPECT_EQ(unknown.error().message,
              "SSH hop failed: unknown host key for trust.example:22. Fingerprint (SHA256): " + fingerprint +
                  ". Trust this host explicitly to continue (never auto-accepted).");
    EXPECT_EQ(unknown.error().engine_code, "ssh_host_key_unknown");
    // The hint is the bare fingerprint, exactly what trust_pending_host_key takes, so nobody has
    // to cut it out of the message.
    EXPECT_EQ(unknown.error().hint, fingerprint);

    // Refusals before the map is touched leave the entry for the real trust.
    auto bad_port = trust_pending_host_key(data.path(), "trust.example", 0, fingerprint, now());
    EXPECT_EQ(bad_port.error().message, "SSH hop failed: ssh port out of range");
    auto bad_host = trust_pending_host_key(data.path(), "-trust.example", std::nullopt, fingerprint, now());
    EXPECT_EQ(bad_host.error().message, "SSH hop failed: ssh host must not start with '-'");

    // No port means 22 here: the pending entry was recorded for port 22 and is found without
    // naming it.
    ASSERT_TRUE(trust_pending_host_key(data.path(), "trust.example", std::nullopt, fingerprint, now()));
    const auto file = trusted_hosts_file(data.path());
    EXPECT_EQ(test::read_file(file), "\ntrust.example " + key_line(ed_) + "\n");
    // Both modes give access to the owner alone: read and write for the file, full use for its
    // folder.
    EXPECT_EQ(test::mode_of(file), 0600u);
    EXPECT_EQ(test::mode_of(file.parent_path()), 0700u);
    EXPECT_TRUE(verify_host_key("trust.example", 22, ed_, data.path(), home.path()));

    // Trust uses up the pending entry, so a second call fails even though the key is now listed.
    auto again = trust_pending_host_key(data.path(), "trust.example", 22, fingerprint, now());
    EXPECT_EQ(again.error().message,
              "SSH hop failed: no pending host key to trust — reconnect first to see the fingerprint");

    // A changed key is refused with the line that holds the old one.
    auto changed = verify_host_key("trust.example", 22, other_ed_, data.path(), home.path());
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, mismatch("trust.example", 22, 2, other_ed_));
}

TEST_F(KnownHosts, PendingKeyOlderThanTenMinutesIsRefusedAndGone) {
    const TempDir data;
    // With no home folder given, only the program's own file can be consulted.
    ASSERT_FALSE(verify_host_key("old.example", 2222, ed_, data.path(), std::nullopt));
    const std::string fingerprint = fingerprint_sha256(ed_);
    // The limit is 10 * 60 = 600 seconds, so 601 is just past it. The time is a parameter, which
    // spares the test the wait.
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(601);
    auto expired = trust_pending_host_key(data.path(), "old.example", 2222, fingerprint, later);
    EXPECT_EQ(expired.error().message,
              "SSH hop failed: pending host key expired — reconnect to refresh the fingerprint");
    // This time would still be within the limit, so the answer shows that the expired entry was
    // dropped, not merely refused.
    auto gone = trust_pending_host_key(data.path(), "old.example", 2222, fingerprint,
                                       std::chrono::steady_clock::now());
    EXPECT_EQ(gone.error().message,
              "SSH hop failed: no pending host key to trust — reconnect first to see the fingerprint");
    // Neither refused call may leave a trusted hosts file behind.
    EXPECT_FALSE(std::filesystem::exists(trusted_hosts_file(data.path())));
}

TEST_F(KnownHosts, UserFileIsReadFirstAndOurRevocationStillStands) {
    const TempDir data;
    const TempDir home;
    std::filesystem::create_directories(home / ".ssh");
    test::write_file(home / ".ssh" / "known_hosts",
                     "bastion " + key_line(ec_) + "\n[bastion]:2200 " + key_line(ed_) + "\n");
    // The user's file lists only an ECDSA key for port 22: our own file decides.
    std::filesystem::create_directories(data / "ssh");
    test::write_file(trusted_hosts_file(data.path()), "bastion " + key_line(ed_) + "\n");
    EXPECT_TRUE(verify_host_key("bastion", 22, ed_, data.path(), home.path()));
    // Here the user's file decides: it lists the key under "[bastion]:2200", while the bare
    // "bastion" in our own file does not cover that port.
    EXPECT_TRUE(verify_host_key("bastion", 2200, ed_, data.path(), home.path()));

    test::write_file(trusted_hosts_file(data.path()), "# revoked\n@revoked * " + key_line(ed_) + "\n");
    auto revoked = verify_host_key("bastion", 2200, ed_, data.path(), home.path());
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().message, mismatch("bastion", 2200, 2, ed_));
}

}  // namespace
}  // namespace vennart
