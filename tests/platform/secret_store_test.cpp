#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/conn/ids.hpp"
#include "platform/secret_store.hpp"
#include "tests/platform/keyring_test_support.hpp"

namespace vennart {
namespace {

using test::run_command;
using test::secret_tool_lookup;

std::string unique_account(std::string_view what) {
    return fmt::format("test-{}:{}", what, new_uuid_v4());
}

class SecretStore : public ::testing::Test {
  protected:
    void SetUp() override { test::require_keyring(); }
};

TEST_F(SecretStore, MissingItemReadsAsNoneAndDeletesSilently) {
    const auto account = unique_account("missing");
    auto got = secret_get(account);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(*got);
    EXPECT_TRUE(secret_delete(account));
}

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
    for (std::string line; std::getline(lines, line);) count += line.starts_with("[/") ? 1 : 0;
    EXPECT_EQ(count, 1u) << items.out;

    ASSERT_TRUE(secret_delete(account));
    auto after = secret_get(account);
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
    EXPECT_NE(secret_tool_lookup(account).status, 0);
}

TEST_F(SecretStore, ValuesComeBackExactly) {
    const std::vector<std::string> values = {"", " spaced ", "p\u00e4ss w\u00f6rd \u2713", "line\nbreak",
                                             std::string(20000, 'x')};
    for (const auto& value : values) {
        const auto account = unique_account("value");
        ASSERT_TRUE(secret_put(account, value));
        auto got = secret_get(account);
        ASSERT_TRUE(got && *got) << value.substr(0, 20);
        EXPECT_EQ((*got)->view(), value);
        (void)secret_delete(account);
    }
}

TEST_F(SecretStore, AnItemStoredByAnotherToolIsFound) {
    const auto account = unique_account("tool");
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
    const std::string cut = victim + std::string("\0:password", 10);
    auto put_cut = secret_put(cut, "overwritten");
    ASSERT_FALSE(put_cut);
    EXPECT_EQ(put_cut.error().message,
              "Keychain entry create failed: the account name contains a NUL character");
    auto read_cut = secret_get(cut);
    ASSERT_TRUE(read_cut);
    EXPECT_FALSE(*read_cut);
    EXPECT_TRUE(secret_delete(cut));
    auto still = secret_get(victim);
    ASSERT_TRUE(still && *still);
    EXPECT_EQ((*still)->view(), "kept");
    (void)secret_delete(victim);

    auto not_utf8 = secret_put("bad\xff", "x");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "Keychain entry create failed: the account name is not UTF-8 text");
}

TEST_F(SecretStore, ProbeReadsWithoutWriting) {
    EXPECT_TRUE(secret_store_probe());
    EXPECT_NE(secret_tool_lookup(std::string(kProbeAccount)).status, 0);
}

TEST_F(SecretStore, CallsFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 5; ++i) {
                const auto account = unique_account("thread");
                const auto value = fmt::format("value {} {}", t, i);
                if (!secret_put(account, value)) ++wrong;
                auto got = secret_get(account);
                if (!got || !*got || (*got)->view() != value) ++wrong;
                if (!secret_delete(account)) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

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

// A collection of its own, made and unlocked with a password through GNOME Keyring's interface for
// that, so that locking it disturbs no other test using the default collection at the same time.
class PrivateCollection {
  public:
    PrivateCollection() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus_ == nullptr) {
            fail(error);
            return;
        }

        GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        if (opened == nullptr) return;
        GVariant* output = nullptr;
        const char* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        session_ = session;
        g_variant_unref(output);
        g_variant_unref(opened);

        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("vennart locked test"));
        GVariant* no_params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
        GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "collection-pw", 13, 1);
        GVariant* master = g_variant_new("(o@ay@ays)", session_.c_str(), no_params, password, "text/plain");
        GVariant* created =
            call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &props, master), "(o)");
        if (created == nullptr) return;
        const char* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        path_ = path;
        g_variant_unref(created);
    }

    ~PrivateCollection() {
        if (!path_.empty()) {
            if (GVariant* r =
                    call(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)")) {
                g_variant_unref(r);
            }
        }
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    const std::string& path() const { return path_; }
    const std::string& failure() const { return failure_; }

    bool lock() {
        const char* paths[] = {path_.c_str(), nullptr};
        GVariant* r = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(^ao)", paths), "(aoo)");
        if (r == nullptr) return false;
        g_variant_unref(r);
        return true;
    }

  private:
    GVariant* call(const char* object, const char* iface, const char* method, GVariant* params,
                   const char* reply) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", object, iface, method,
                                                  params, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &error);
        if (r == nullptr) fail(error);
        return r;
    }
    void fail(GError* error) {
        failure_ = error != nullptr ? error->message : "unknown";
        if (error != nullptr) g_error_free(error);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string path_;
    std::string failure_;
};

TEST_F(SecretStore, LockedKeyringIsAReadFailureNotAMissingSecret) {
    PrivateCollection collection;
    ASSERT_FALSE(collection.path().empty()) << collection.failure();

    const auto account = unique_account("locked");
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.vennart.desktop"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    SecretValue* value = secret_value_new("in a locked collection", -1, "text/plain");
    const gboolean stored = secret_service_store_sync(service, nullptr, attributes, collection.path().c_str(),
                                                      "x", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    ASSERT_TRUE(stored) << (error != nullptr ? error->message : "");

    auto before = secret_get(account);
    ASSERT_TRUE(before && *before);
    EXPECT_EQ((*before)->view(), "in a locked collection");

    ASSERT_TRUE(collection.lock()) << collection.failure();
    auto locked = secret_get(account);
    ASSERT_FALSE(locked) << "a locked item read as " << (*locked ? "a value" : "no secret");
    EXPECT_EQ(locked.error().code, ErrorCode::Internal);
    EXPECT_TRUE(locked.error().message.starts_with("Keychain read failed: ")) << locked.error().message;
    // Accounts with no item anywhere still read as none.
    auto other = secret_get(unique_account("absent"));
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_FALSE(*other);
    EXPECT_TRUE(secret_store_probe());
}

TEST(SecretStoreUnreachable, MissingServiceIsAReadFailure) {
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
