#include "platform/secret_store.hpp"

#include <libsecret/secret.h>
#include <string.h>

#include <expected>
#include <memory>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "core/model/json_write.hpp"

namespace vennart {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Wipes libsecret's copy of a secret before releasing it. Only used on values nothing else will read: one
// whose store call has returned, or one whose item is released right after.
struct ValueWipeUnref {
    void operator()(SecretValue* v) const {
        gsize length = 0;
        const gchar* data = secret_value_get(v, &length);
        if (data != nullptr) explicit_bzero(const_cast<gchar*>(data), length);
        secret_value_unref(v);
    }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueWipeUnref>;

const SecretSchema* schema() {
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = "com.vennart.desktop";
        // Match on the two attributes alone, so that items written by other tools are found too.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

// An account that cannot name an item: D-Bus carries only UTF-8 text, and a NUL would cut the name
// short so that it named another account.
std::optional<std::string> entry_refusal(std::string_view account) {
    if (account.empty()) return "the account name is empty";
    if (account.find('\0') != std::string_view::npos) return "the account name contains a NUL character";
    if (!is_valid_utf8(account)) return "the account name is not UTF-8 text";
    return std::nullopt;
}

// Either name reaches D-Bus as an attribute value, so the same rules hold for the service.
std::optional<std::string> service_refusal(std::string_view service) {
    if (service.empty()) return "the service name is empty";
    if (service.find('\0') != std::string_view::npos) return "the service name contains a NUL character";
    if (!is_valid_utf8(service)) return "the service name is not UTF-8 text";
    return std::nullopt;
}

std::optional<std::string> item_refusal(std::string_view service, std::string_view account) {
    if (auto refusal = service_refusal(service)) return refusal;
    return entry_refusal(account);
}

// The attribute table points into `service` and `account`, which outlive it.
HashTablePtr attributes_for(const std::string& service, const std::string& account) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

std::string describe(const GError* error) {
    return error != nullptr && error->message != nullptr ? std::string(error->message) : "unknown failure";
}

// A failure whose service has gone away: the connection names the keyring daemon it first reached, and
// once that daemon has restarted (or the bus itself), every call through it fails while the new one
// answers.
bool service_gone(const GError* error) {
    return error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
                                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED));
}

// A failure as the keyring described it.
struct KeyringFailure {
    std::string text;
    bool service_gone = false;
};

template <class T>
using KeyringResult = std::expected<T, KeyringFailure>;

std::unexpected<KeyringFailure> failure_of(const GError* error) {
    return std::unexpected(KeyringFailure{describe(error), service_gone(error)});
}

std::unexpected<KeyringFailure> failure_of(std::string text) {
    return std::unexpected(KeyringFailure{std::move(text)});
}

KeyringResult<ServicePtr> open_service() {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) return failure_of(error.get());
    return service;
}

// Runs `attempt` on the Secret Service. libsecret keeps one connection for the whole process; when the
// service it reached has gone away, that connection is dropped and `attempt` runs once more on a new one.
template <class Attempt>
std::invoke_result_t<Attempt&, SecretService*> with_service(Attempt attempt) {
    for (int round = 0;; ++round) {
        auto service = open_service();
        if (!service) return std::unexpected(std::move(service.error()));
        auto done = attempt(service->get());
        if (done || !done.error().service_gone || round > 0) return done;
        service->reset();
        secret_service_disconnect();
    }
}

// Items made in the same second are told apart by their object paths, which the keyring numbers in
// the order it creates them.
bool created_before(SecretItem* a, SecretItem* b) {
    const guint64 ca = secret_item_get_created(a);
    const guint64 cb = secret_item_get_created(b);
    if (ca != cb) return ca < cb;
    const std::string_view pa = g_dbus_proxy_get_object_path(G_DBUS_PROXY(a));
    const std::string_view pb = g_dbus_proxy_get_object_path(G_DBUS_PROXY(b));
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    return pa < pb;
}

// The read behind every other; a failure is the keyring's description alone. The caller has refused the
// names that cannot name an item.
std::expected<std::optional<SecretText>, std::string> read_item(std::string_view service_view,
                                                                std::string_view account_view) {
    const std::string service_name(service_view);
    const std::string account(account_view);
    auto attributes = attributes_for(service_name, account);
    auto read = with_service([&](SecretService* service) -> KeyringResult<std::optional<SecretText>> {
        GError* raw = nullptr;
        // With UNLOCK the keyring asks the user to unlock a locked collection, as a desktop expects; an
        // item that stays locked is reported below rather than taken for a missing one.
        ItemListPtr items(secret_service_search_sync(
            service, schema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                           SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return failure_of(error.get());
        if (!items) return std::optional<SecretText>{};

        // An account normally has one item. Two processes creating a value at once may leave two (see
        // `secret_create`); answering the oldest makes both settle on the same one.
        bool saw_locked = false;
        SecretItem* oldest = nullptr;
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                saw_locked = true;
                continue;
            }
            if (oldest == nullptr || created_before(item, oldest)) oldest = item;
        }
        if (oldest != nullptr) {
            SecretItem* item = oldest;
            ValuePtr value(secret_item_get_secret(item));
            if (!value) return failure_of("the keyring did not hand out the secret");
            gsize length = 0;
            const gchar* data = secret_value_get(value.get(), &length);
            const std::string_view text(data == nullptr ? "" : data, data == nullptr ? 0 : length);
            if (!is_valid_utf8(text)) return failure_of("the stored secret is not UTF-8 text");
            return std::optional<SecretText>(SecretText(text));
        }
        if (saw_locked) return failure_of("the keyring holding the secret is locked");
        return failure_of("the keyring did not hand out the secret");
    });
    if (!read) return std::unexpected(std::move(read.error().text));
    return std::move(*read);
}

// `secret_get`'s read: an account that cannot name an item holds no secret.
std::expected<std::optional<SecretText>, std::string> read_secret(std::string_view service,
                                                                  std::string_view account) {
    if (item_refusal(service, account)) return std::optional<SecretText>{};
    return read_item(service, account);
}

// The write behind `secret_put` and `keychain_write_service`: the failure is the keyring's description
// alone, and `refused` tells a name that cannot name an item from a failed store.
struct WriteFailure {
    std::string text;
    bool refused = false;
};

std::expected<void, WriteFailure> write_failure(KeyringResult<void> written) {
    if (written) return {};
    return std::unexpected(WriteFailure{std::move(written.error().text)});
}

// Stores the value under the account in the default collection, replacing the account's item.
KeyringResult<void> store_item(SecretService* service, const std::string& service_name,
                               const std::string& account, std::string_view secret) {
    auto attributes = attributes_for(service_name, account);
    ValuePtr value(secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()),
                                    "text/plain"));
    const std::string label = fmt::format("{} ({})", account, service_name);
    GError* raw = nullptr;
    const gboolean stored =
        secret_service_store_sync(service, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!stored) return failure_of(error.get());
    return {};
}

std::expected<void, WriteFailure> write_item(std::string_view service_view, std::string_view account_view,
                                             std::string_view secret) {
    if (auto refusal = item_refusal(service_view, account_view)) {
        return std::unexpected(WriteFailure{std::move(*refusal), true});
    }
    const std::string service_name(service_view);
    const std::string account(account_view);
    return write_failure(with_service(
        [&](SecretService* service) { return store_item(service, service_name, account, secret); }));
}

// A new item in the default collection, beside any item of the same account. Without a default
// collection there is no item to keep, and the ordinary store makes the collection.
std::expected<void, WriteFailure> create_item(std::string_view service_view, std::string_view account_view,
                                              std::string_view secret) {
    if (auto refusal = item_refusal(service_view, account_view)) {
        return std::unexpected(WriteFailure{std::move(*refusal), true});
    }
    const std::string service_name(service_view);
    const std::string account(account_view);
    return write_failure(with_service([&](SecretService* service) -> KeyringResult<void> {
        GError* raw = nullptr;
        std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr lookup_error(raw);
        if (lookup_error) return failure_of(lookup_error.get());
        if (!collection) return store_item(service, service_name, account, secret);

        auto attributes = attributes_for(service_name, account);
        ValuePtr value(secret_value_new(secret.empty() ? "" : secret.data(),
                                        static_cast<gssize>(secret.size()), "text/plain"));
        const std::string label = fmt::format("{} ({})", account, service_name);
        raw = nullptr;
        std::unique_ptr<SecretItem, ObjectUnref> item(
            secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(), value.get(),
                                    SECRET_ITEM_CREATE_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        if (!item) return failure_of(error.get());
        return {};
    }));
}

Status write_status(const std::expected<void, WriteFailure>& written) {
    if (written) return {};
    const auto& failure = written.error();
    if (failure.refused) {
        return fail(ErrorCode::Internal, fmt::format("Keychain entry create failed: {}", failure.text));
    }
    return fail(ErrorCode::Internal, fmt::format("Keychain write failed: {}", failure.text));
}

Result<std::optional<SecretText>> get_in(std::string_view service, std::string_view account) {
    auto read = read_secret(service, account);
    if (!read) return fail(ErrorCode::Internal, fmt::format("Keychain read failed: {}", read.error()));
    return std::move(*read);
}

Status put_in(std::string_view service, std::string_view account, std::string_view secret) {
    return write_status(write_item(service, account, secret));
}

Status delete_in(std::string_view service_view, std::string_view account_view) {
    if (item_refusal(service_view, account_view)) return {};
    const std::string service_name(service_view);
    const std::string account(account_view);
    auto attributes = attributes_for(service_name, account);
    auto deleted = with_service([&](SecretService* service) -> KeyringResult<void> {
        GError* raw = nullptr;
        // Not the service's clear call: it passes over locked items in silence, and a secret that stays
        // stored must not be reported as deleted.
        ItemListPtr items(secret_service_search_sync(
            service, schema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return failure_of(error.get());
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) return failure_of("the keyring holding the secret is locked");
            GError* raw_delete = nullptr;
            const gboolean removed = secret_item_delete_sync(item, nullptr, &raw_delete);
            ErrorPtr delete_error(raw_delete);
            if (!removed) return failure_of(delete_error.get());
        }
        return {};
    });
    if (!deleted)
        return fail(ErrorCode::Internal, fmt::format("Keychain delete failed: {}", deleted.error().text));
    return {};
}

class KeyringSecretStore final : public SecretStore {
  public:
    explicit KeyringSecretStore(std::string service) : service_(std::move(service)) {}

    Result<std::optional<SecretText>> secret_get(std::string_view account) override {
        return get_in(service_, account);
    }
    Status secret_put(std::string_view account, std::string_view secret) override {
        return put_in(service_, account, secret);
    }
    Status secret_create(std::string_view account, std::string_view secret) override {
        return write_status(create_item(service_, account, secret));
    }
    Status secret_delete(std::string_view account) override { return delete_in(service_, account); }
    std::expected<std::optional<SecretText>, std::string> keychain_read(std::string_view account) override {
        return keychain_read_service(service_, account);
    }
    std::expected<void, std::string> keychain_write(std::string_view account,
                                                    std::string_view secret) override {
        return keychain_write_service(service_, account, secret);
    }

  private:
    const std::string service_;
};

}  // namespace

Result<std::optional<SecretText>> secret_get(std::string_view account) {
    return get_in(kSecretService, account);
}

Status secret_put(std::string_view account, std::string_view secret) {
    return put_in(kSecretService, account, secret);
}

Status secret_delete(std::string_view account) {
    return delete_in(kSecretService, account);
}

Status secret_store_probe() {
    auto read = read_secret(kSecretService, kProbeAccount);
    if (!read) return fail(ErrorCode::Internal, read.error());
    return {};
}

std::expected<std::optional<SecretText>, std::string> keychain_read_service(std::string_view service,
                                                                            std::string_view account) {
    if (auto refusal = item_refusal(service, account)) return std::unexpected(std::move(*refusal));
    return read_item(service, account);
}

std::expected<void, std::string> keychain_write_service(std::string_view service, std::string_view account,
                                                        std::string_view secret) {
    auto written = write_item(service, account, secret);
    if (!written) return std::unexpected(std::move(written.error().text));
    return {};
}

std::shared_ptr<SecretStore> keyring_secret_store() {
    static const auto instance = std::make_shared<KeyringSecretStore>(std::string(kSecretService));
    return instance;
}

std::shared_ptr<SecretStore> keyring_secret_store(std::string_view service) {
    return std::make_shared<KeyringSecretStore>(std::string(service));
}

}  // namespace vennart
