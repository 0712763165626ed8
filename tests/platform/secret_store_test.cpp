/*
 * Exercises storing, reading, creating, deleting and probing secrets against a running keyring,
 * and checks the results from outside with secret-tool. Most tests make an account name of their
 * own, write through one route and read through another, then delete the item so that nothing
 * stays behind. Reads have two layers, a failure or a success that may hold no item, and the tests
 * keep these apart. The last test needs no keyring: it runs in a child process whose bus address
 * leads nowhere.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/profile/ids.hpp"
#include "platform/secret_store.hpp"
#include "tests/platform/keyring_test_support.hpp"

namespace vennart {
namespace {

using test::run_command;
using test::secret_tool_lookup;

// Gives names such as "test-twice:" followed by a UUID, so that tests, threads and repeated runs
// never meet on one item. The names also go between single quotes in shell commands, so the given
// word must not contain one.
std::string unique_account(std::string_view what) {
    return fmt::format("test-{}:{}", what, new_uuid_v4());
}

class SecretStore : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no keyring call is tried
    // without a bus address.
    void SetUp() override { test::require_keyring(); }
};

TEST_F(SecretStore, MissingItemReadsAsNoneAndDeletesSilently) {
    const auto account = unique_account("missing");
    auto got = secret_get(account);
    ASSERT_TRUE(got) << got.error().message;
    // The outer result is a success with nothing inside, which is how a missing item differs from
    // a keyring that could not be read.
    EXPECT_FALSE(*got);
    EXPECT_TRUE(secret_delete(account));
}

// A put replaces what the account held. Reading the value alone would not prove it, since an older
// duplicate could remain, so the items are counted as well.
TEST_F(SecretStore, PutTwiceKeepsOneItemHoldingTheSecondValue) {
    const auto account = unique_account("twice");
    ASSERT_TRUE(secret_put(account, "first"));
    ASSERT_TRUE(secret_put(account, "second"));
    auto got = secret_get(account);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->view(), "second");

    auto found = secret_tool_lookup(account);
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "second");
    auto items =
        run_command("secret-tool search --all service com.vennart.desktop account '" + account + "'");
    std::size_t count = 0;
    std::istringstream lines(items.out);
    // secret-tool opens each item with its object path in brackets, so a line starting with "[/"
    // stands for one item.
    for (std::string line; std::getline(lines, line);) count += line.starts_with("[/") ? 1 : 0;
    EXPECT_EQ(count, 1u) << items.out;

    ASSERT_TRUE(secret_delete(account));
    auto after = secret_get(account);
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
    // The tool exits with a code other than 0 when it finds nothing, so the item is gone for other
    // programs too.
    EXPECT_NE(secret_tool_lookup(account).status, 0);
}

TEST_F(SecretStore, ValuesComeBackExactly) {
    // Values that trimming, a change of encoding, reading by lines or a small fixed buffer would
    // damage.
    const std::vector<std::string> values = {"", " spaced ", "p\u00e4ss w\u00f6rd \u2713", "line\nbreak",
                                             std::string(20000, 'x')};
    for (const auto& value : values) {
        const auto account = unique_account("value");
        ASSERT_TRUE(secret_put(account, value));
        auto got = secret_get(account);
        // Prints at most 20 bytes, so a failure on the 20000-byte value stays readable.
        ASSERT_TRUE(got && *got) << value.substr(0, 20);
        EXPECT_EQ((*got)->view(), value);
        (void)secret_delete(account);
    }
}

TEST_F(SecretStore, AnItemStoredByAnotherToolIsFound) {
    const auto account = unique_account("tool");
    // printf %s writes no line break, so the stored secret is exactly the nine characters compared
    // below.
    ASSERT_EQ(run_command(
                  "printf %s from-tool | secret-tool store --label=x service com.vennart.desktop account '" +
                  account + "'")
                  .status,
              0);
    auto got = secret_get(account);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->view(), "from-tool");
    (void)secret_delete(account);
}

// Reading or deleting under a name that no item can have succeeds, since there is nothing to find.
// Storing has to fail, because the caller would otherwise believe the secret was kept.
TEST_F(SecretStore, AccountsThatCannotNameAnItem) {
    auto empty = secret_get("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    auto put_empty = secret_put("", "x");
    ASSERT_FALSE(put_empty);
    EXPECT_EQ(put_empty.error().code, ErrorCode::Internal);
    EXPECT_EQ(put_empty.error().message, "Keychain entry create failed: the account name is empty");
    EXPECT_TRUE(secret_delete(""));

    // A NUL must not cut the name short onto another account.
    const auto victim = unique_account("victim");
    ASSERT_TRUE(secret_put(victim, "kept"));
    // The length 10 counts the NUL and the nine characters after it. Without it the literal would
    // add nothing and the name would equal the victim's.
    const std::string cut = victim + std::string("\0:password", 10);
    auto put_cut = secret_put(cut, "overwritten");
    ASSERT_FALSE(put_cut);
    EXPECT_EQ(put_cut.error().message,
              "Keychain entry create failed: the account name contains a NUL character");
    auto read_cut = secret_get(cut);
    ASSERT_TRUE(read_cut);
    EXPECT_FALSE(*read_cut);
    EXPECT_TRUE(secret_delete(cut));
    // Had the NUL ended the name in any of the calls above, the put would have changed this item
    // or the delete removed it.
    auto still = secret_get(victim);
    ASSERT_TRUE(still && *still);
    EXPECT_EQ((*still)->view(), "kept");
    (void)secret_delete(victim);

    // The byte 0xff never occurs in UTF-8.
    auto not_utf8 = secret_put("bad\xff", "x");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "Keychain entry create failed: the account name is not UTF-8 text");
}

TEST_F(SecretStore, ProbeReadsWithoutWriting) {
    EXPECT_TRUE(secret_store_probe());
    // No item exists under the probe's account afterwards, so the probe succeeds without finding
    // one and leaves none behind.
    EXPECT_NE(secret_tool_lookup(std::string(kProbeAccount)).status, 0);
}

TEST_F(SecretStore, CallsFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // The threads only count failures, and the single assertion runs after they have all been
    // joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop changes it while the threads run; the
        // counter is shared by reference and outlives them.
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 5; ++i) {
                const auto account = unique_account("thread");
                const auto value = fmt::format("value {} {}", t, i);
                if (!secret_put(account, value)) ++wrong;
                auto got = secret_get(account);
                // The order matters: the value may be looked at only after both the read and the
                // item inside it are known to be there.
                if (!got || !*got || (*got)->view() != value) ++wrong;
                if (!secret_delete(account)) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Writes through the store object and reads through the free function, then deletes and reads
// through the object, so both have to use the same service and attributes.
TEST_F(SecretStore, TheDataLayerSeamReachesTheSameItems) {
    auto store = keyring_secret_store();
    const auto account = unique_account("seam");
    ASSERT_TRUE(store->secret_put(account, "via seam"));
    auto got = secret_get(account);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->view(), "via seam");
    EXPECT_TRUE(store->secret_delete(account));
    auto gone = store->secret_get(account);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

// Unlike a put, a create adds an item even when the account already has one. Two processes
// creating at once then both succeed, and both read the older value afterwards.
TEST_F(SecretStore, CreateNeverReplacesAndReadsAnswerTheOldest) {
    const auto account = unique_account("create");
    auto store = keyring_secret_store();
    ASSERT_TRUE(store->secret_create(account, "first"));
    // A second creation, as from another process that found no item a moment earlier.
    ASSERT_TRUE(store->secret_create(account, "second"));
    EXPECT_EQ(test::secret_tool_count("com.vennart.desktop", account), 2);
    auto got = secret_get(account);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->view(), "first");
    (void)secret_delete(account);
    // One delete removed both items, not just the one that reads return.
    EXPECT_EQ(test::secret_tool_count("com.vennart.desktop", account), 0);
}

// Uses a collection of its own, locks it, and expects reading and deleting to fail while it is
// locked. Reporting no secret instead could lead a caller to create a new one over a secret that
// still exists.
TEST_F(SecretStore, LockedKeyringIsAReadFailureNotAMissingSecret) {
    test::PrivateCollection collection;
    // The constructor reports failure only through an empty path, so this has to come before any
    // other use.
    ASSERT_FALSE(collection.path().empty()) << collection.failure();

    const auto account = unique_account("locked");
    ASSERT_TRUE(collection.store("com.vennart.desktop", account, "in a locked collection"))
        << collection.failure();

    // Shows that the item is found outside the default collection while unlocked, so the failure
    // below comes from the lock alone.
    auto before = secret_get(account);
    ASSERT_TRUE(before && *before);
    EXPECT_EQ((*before)->view(), "in a locked collection");

    ASSERT_TRUE(collection.lock()) << collection.failure();
    auto locked = secret_get(account);
    // The message is built only if the read wrongly succeeded, so looking inside the result is
    // valid there.
    ASSERT_FALSE(locked) << "a locked item read as " << (*locked ? "a value" : "no secret");
    EXPECT_EQ(locked.error().code, ErrorCode::Internal);
    EXPECT_TRUE(locked.error().message.starts_with("Keychain read failed: ")) << locked.error().message;
    // A locked item cannot be deleted, and saying otherwise would hide a secret left behind.
    auto deleted = secret_delete(account);
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().message.starts_with("Keychain delete failed: ")) << deleted.error().message;
    ASSERT_TRUE(collection.unlock()) << collection.failure();
    // The item is still there with its value, so the refused delete removed nothing.
    auto kept = secret_get(account);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->view(), "in a locked collection");
    // Accounts with no item anywhere still read as none.
    auto other = secret_get(unique_account("absent"));
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_FALSE(*other);
    EXPECT_TRUE(secret_store_probe());
}

// The child process changes the bus address for itself only, prints both errors and exits with 0
// only if the read's text is the probe's text behind "Keychain read failed: ". The parent checks
// that exit code and the printed text.
TEST(SecretStoreUnreachable, MissingServiceIsAReadFailure) {
    // This style starts the test program anew for the child instead of only forking, so a
    // connection opened by an earlier test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, since the first connection to a bus is kept for the life of the process.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vennart-test-bus", 1);
            auto got = secret_get("some-account");
            auto probe = secret_store_probe();
            const bool ok = !got && got.error().message.starts_with("Keychain read failed: ") && !probe &&
                            !probe.error().message.empty() &&
                            got.error().message == "Keychain read failed: " + probe.error().message;
            std::fprintf(stderr, "%s | %s\n", got ? "value" : got.error().message.c_str(),
                         probe ? "ok" : probe.error().message.c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Keychain read failed: ");
}

}  // namespace
}  // namespace vennart
