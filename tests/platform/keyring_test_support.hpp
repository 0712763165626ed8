// The keyring the tests use: the private Secret Service that scripts/test-services starts. Tests that
// need it fail (never skip) when it is missing.
#pragma once

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace vennart::test {

// FAIL returns from this function alone and needs it to return void. Called from a fixture's
// SetUp, it also makes GoogleTest skip the test body.
inline void require_keyring() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as missing. Only the variable is looked at; no
    // connection is tried here.
    if (bus == nullptr || *bus == '\0') {
        FAIL() << "DBUS_SESSION_BUS_ADDRESS is not set: these tests need a Secret Service. Start one with "
                  "scripts/test-services start DIR and source DIR/env.";
    }
}

struct CommandOutput {
    // Stays -1 when the command could not be started or did not exit normally, so it cannot be
    // mistaken for an exit code, which is 0 or more.
    int status = -1;
    std::string out;
};

// Runs a shell command line built only from constant text and UUIDs.
inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    // The redirection is added at the end of the text, so in a pipeline it silences the last
    // command only. The output then holds nothing but standard output, which the tests compare
    // exactly.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    // pclose gives a wait status, not an exit code. An exit with 1 becomes 1 here, and an end by
    // signal becomes -1.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

// How many items `secret-tool search` finds for the service and account, locked ones included.
inline int secret_tool_count(const std::string& service, const std::string& account) {
    auto found = run_command("secret-tool search --all service '" + service + "' account '" + account + "'");
    int items = 0;
    // Each item's block opens with a bracketed line, so a bracket right after a line break marks
    // one more item. For "[/a]\nx\n[/b]\n" this loop counts 1 and the check for a bracket at the
    // very start adds the other, giving 2.
    for (std::size_t at = found.out.find("\n["); at != std::string::npos; at = found.out.find("\n[", at + 1)) {
        ++items;
    }
    if (found.out.starts_with("[")) ++items;
    return items;
}

// What `secret-tool lookup` finds for the account: the tool a user would reach for.
inline CommandOutput secret_tool_lookup(const std::string& account) {
    return run_command("secret-tool lookup service com.vennart.desktop account '" + account + "'");
}

// A collection of its own, made and unlocked with a password through GNOME Keyring's interface for
// that, so that locking it disturbs no other test using the default collection at the same time.
class PrivateCollection {
  public:
    // Connects, opens a session and creates the collection, each step needing the one before.
    // Nothing is thrown: on failure the path stays empty and the reason is kept, so a test has to
    // check path() before using the object.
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
        // The "&o" form lends a pointer into the reply, so the session path is copied before the
        // reply is released. The "v" value is a reference of its own and is released separately.
        g_variant_get(opened, "(v&o)", &output, &session);
        session_ = session;
        g_variant_unref(output);
        g_variant_unref(opened);

        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("vennart locked test"));
        // g_variant_new consumes both the builder and the floating password value, so neither is
        // freed here. The password value names the session, which is why the session is opened
        // first.
        GVariant* created =
            call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &props, master_password()), "(o)");
        if (created == nullptr) return;
        const char* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        // A path that is not empty records that the collection exists, and the destructor deletes
        // it on that condition.
        path_ = path;
        g_variant_unref(created);
    }

    // The collection is deleted while the bus connection is still held, since the deletion is
    // itself a call over that bus. An object whose set-up failed has no path and only releases
    // what it got.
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

    // True means that the service answered with a reply of the expected type. The list of locked
    // objects in that reply is not examined.
    bool lock() {
        // The "^ao" format reads a null-terminated array of paths, hence the closing nullptr.
        const char* paths[] = {path_.c_str(), nullptr};
        GVariant* r = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                           g_variant_new("(^ao)", paths), "(aoo)");
        if (r == nullptr) return false;
        g_variant_unref(r);
        return true;
    }

    // Stores an item with the application's two attributes in this collection.
    bool store(const std::string& service, const std::string& account, const std::string& secret) {
        GError* error = nullptr;
        SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (connection == nullptr) {
            fail(error);
            return false;
        }
        // The table has no free functions and only borrows the strings. That holds because the
        // store call is synchronous and the table is released before the arguments go away.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        // A length of -1 means the text is measured up to its first NUL, so a secret with a NUL
        // inside would be stored cut short.
        SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
        // Naming this collection's path keeps the item out of the default collection. No schema is
        // given, so the two attributes alone describe the item.
        const gboolean stored = secret_service_store_sync(connection, nullptr, attributes, path_.c_str(), "x",
                                                          value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        g_object_unref(connection);
        if (!stored) fail(error);
        return stored;
    }

    // Uses the same password value as the constructor, built again over the same session, so it
    // works only after the constructor has succeeded.
    bool unlock() {
        GVariant* r =
            call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path_.c_str(), master_password()), "()");
        if (r == nullptr) return false;
        g_variant_unref(r);
        return true;
    }

  private:
    // Returns a new floating value each time, which the enclosing g_variant_new takes over through
    // its "@" format. One value must therefore not be kept and used for two calls.
    GVariant* master_password() const {
        GVariant* no_params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
        // The count is the length of the text without its terminating NUL, so changing the text
        // means changing the count too.
        GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "collection-pw", 13, 1);
        return g_variant_new("(o@ay@ays)", session_.c_str(), no_params, password, "text/plain");
    }

    // Needs a connected bus. Floating parameters are consumed by the call, and null stands for no
    // arguments. A reply of another type than the one named counts as an error, like a timeout
    // after ten seconds. A non-null result belongs to the caller; null means the reason is in
    // failure_.
    GVariant* call(const char* object, const char* iface, const char* method, GVariant* params,
                   const char* reply) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", object, iface, method,
                                                  params, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &error);
        if (r == nullptr) fail(error);
        return r;
    }
    // Takes ownership of the error and frees it after copying its text. Only the latest failure is
    // kept, and a later success does not clear it.
    void fail(GError* error) {
        failure_ = error != nullptr ? error->message : "unknown";
        if (error != nullptr) g_error_free(error);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string path_;
    std::string failure_;
};


}  // namespace vennart::test
