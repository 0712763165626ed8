/*
 * Stores, reads back and clears one password through libsecret's synchronous calls on the session
 * bus. The steps of the single test build on each other: every call finds the item by the same
 * schema and the same service and account values, so these must stay equal throughout. Small
 * deleters hand each owned object to the free function its library asks for.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/services/service_env.hpp"

namespace vennart {
namespace {

struct SchemaUnref {
    void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// A lookup that matches nothing returns null without setting an error, so a null error needs a
// text of its own.
std::string message(const Error& error) {
    return error ? error->message : "no error reported";
}

TEST(SecretService, StoreLookUpAndClearInDefaultCollection) {
    auto env = load_service_env({"VENNART_TEST_DBUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"});
    ASSERT_TRUE(env) << env.error();
    // Anything else would be the desktop's own keyring.
    ASSERT_EQ(env->at("DBUS_SESSION_BUS_ADDRESS"), env->at("VENNART_TEST_DBUS_ADDRESS"))
        << "DBUS_SESSION_BUS_ADDRESS is not the test bus: source the test services' env file";

    std::unique_ptr<SecretSchema, SchemaUnref> schema(
        secret_schema_new("com.vennart.test", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "account", SECRET_SCHEMA_ATTRIBUTE_STRING, static_cast<const char*>(nullptr)));
    // The process id keeps test processes that run at once from touching each other's item.
    const std::string account = "smoke-" + std::to_string(getpid());
    const char* service = "com.vennart.test";

    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema.get(), SECRET_COLLECTION_DEFAULT, "Vennart test item", "s3cret", nullptr, &raw, "service",
        service, "account", account.c_str(), static_cast<const char*>(nullptr));
    Error error(raw);
    ASSERT_TRUE(stored) << message(error);

    // GLib wants the error location to hold null before each call.
    raw = nullptr;
    std::unique_ptr<gchar, PasswordFree> found(
        secret_password_lookup_sync(schema.get(), nullptr, &raw, "service", service, "account",
                                    account.c_str(), static_cast<const char*>(nullptr)));
    error.reset(raw);
    ASSERT_NE(found, nullptr) << message(error);
    // EXPECT rather than ASSERT, so that a wrong value still lets the clear below run.
    EXPECT_STREQ(found.get(), "s3cret");

    raw = nullptr;
    const gboolean cleared =
        secret_password_clear_sync(schema.get(), nullptr, &raw, "service", service, "account",
                                   account.c_str(), static_cast<const char*>(nullptr));
    error.reset(raw);
    ASSERT_TRUE(cleared) << message(error);

    raw = nullptr;
    found.reset(secret_password_lookup_sync(schema.get(), nullptr, &raw, "service", service, "account",
                                            account.c_str(), static_cast<const char*>(nullptr)));
    error.reset(raw);
    EXPECT_EQ(found, nullptr);
    // A failed lookup returns null too, so only a null error as well shows that the item is gone.
    EXPECT_EQ(error, nullptr) << message(error);
}

}  // namespace
}  // namespace vennart
