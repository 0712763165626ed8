// The keyring under a service other than the application's, with the keyring's own failure texts.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "core/profile/ids.hpp"
#include "platform/secret_store.hpp"
#include "tests/platform/keyring_test_support.hpp"

namespace vennart {
namespace {

using test::run_command;

// Puts one account name under two services and reads each back by several routes, so a call that
// ignored its service would return the other's value.
TEST(SecretStoreService, ServicesKeepTheirOwnItems) {
    test::require_keyring();
    // Random names keep this run apart from other runs and from items they may have left in the
    // same keyring.
    const std::string account = fmt::format("test-service:{}", new_uuid_v4());
    const std::string other_service = fmt::format("test.vennart.{}", new_uuid_v4());
    auto other = keyring_secret_store(other_service);

    ASSERT_TRUE(other->secret_put(account, "elsewhere"));
    ASSERT_TRUE(keychain_write_service(kSecretService, account, "here"));

    auto there = keychain_read_service(other_service, account);
    // A read has two layers: the outer result says whether it worked, the inner one whether an
    // item was there. Both are checked before the value is touched.
    ASSERT_TRUE(there && *there) << (there ? "none" : there.error());
    EXPECT_EQ((*there)->view(), "elsewhere");
    auto here = secret_get(account);
    ASSERT_TRUE(here && *here);
    EXPECT_EQ((*here)->view(), "here");
    auto via_store = other->keychain_read(account);
    ASSERT_TRUE(via_store && *via_store);
    EXPECT_EQ((*via_store)->view(), "elsewhere");
    // An outside tool confirms that the item is stored under the service's plain name.
    auto found = run_command("secret-tool lookup service '" + other_service + "' account '" + account + "'");
    EXPECT_EQ(found.out, "elsewhere");

    // Deleting under one service leaves the other's item.
    EXPECT_TRUE(other->secret_delete(account));
    auto gone = keychain_read_service(other_service, account);
    ASSERT_TRUE(gone);
    // The read succeeds and holds nothing: a missing item is no error.
    EXPECT_FALSE(*gone);
    auto kept = secret_get(account);
    ASSERT_TRUE(kept && *kept);
    (void)secret_delete(account);
}

// The keychain calls return the bare text as their error, while the store's put returns an error
// object whose message adds "Keychain entry create failed: " in front of the same text.
TEST(SecretStoreService, FailuresCarryTheKeyringTextAlone) {
    test::require_keyring();
    // `secret_get` takes an unnameable account for no secret; the plain read calls it a failure.
    auto read_empty = keychain_read_service(kFormerSecretService, "");
    ASSERT_FALSE(read_empty);
    EXPECT_EQ(read_empty.error(), "the account name is empty");
    auto store_read = keyring_secret_store(kFormerSecretService)->keychain_read("");
    ASSERT_FALSE(store_read);
    EXPECT_EQ(store_read.error(), "the account name is empty");

    // The explicit length of 3 keeps the bytes after the NUL. Built from the literal alone, the
    // string would stop at "a" and be a valid name.
    auto write_nul = keychain_write_service(kSecretService, std::string("a\0b", 3), "x");
    ASSERT_FALSE(write_nul);
    EXPECT_EQ(write_nul.error(), "the account name contains a NUL character");
    auto write_no_service = keychain_write_service("", "account", "x");
    ASSERT_FALSE(write_no_service);
    EXPECT_EQ(write_no_service.error(), "the service name is empty");

    // The prefixed calls keep their words on any service.
    auto put = keyring_secret_store("test.vennart.other")->secret_put("", "x");
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().message, "Keychain entry create failed: the account name is empty");
}

}  // namespace
}  // namespace vennart
