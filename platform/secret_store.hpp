// Secrets in the system keyring (the Secret Service over D-Bus: GNOME Keyring, KWallet).
//
// One item per account in the default collection, found by the two attributes `service` (`kSecretService`,
// or the former identity's service read by the identity migration) and `account`, so
// `secret-tool lookup service com.vennart.desktop account NAME` finds it. The value is the secret's UTF-8
// text.
//
// Every call is synchronous and blocks the calling thread until the keyring answers (an unlock prompt
// included): callers run them on the blocking pool, never on the run time's worker threads.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/profile/secrets.hpp"

namespace vennart {

inline constexpr std::string_view kSecretService = "com.vennart.desktop";
// The service of the product's former identity; only read, by the identity migration.
inline constexpr std::string_view kFormerSecretService = "dev.local.qorvex";
// Read by the start-up probe only; never written.
inline constexpr std::string_view kProbeAccount = "__vennart_probe__";

// None only when the keyring holds no item for the account (or the account name cannot name an item:
// empty, or holding a NUL or text that is not UTF-8). A locked keyring, a missing Secret Service or a
// D-Bus failure is the error "Keychain read failed: {}".
Result<std::optional<SecretText>> secret_get(std::string_view account);
// Creates the item or replaces its value.
Status secret_put(std::string_view account, std::string_view secret);
// A missing item is no failure; an item that stays stored (its keyring locked) is "Keychain delete
// failed: {}".
Status secret_delete(std::string_view account);
// Proves the keyring can be read by reading `kProbeAccount`; writes nothing. The failure's message is
// the keyring's own description of the fault.
Status secret_store_probe();

// A read and a write under any service, failing with the keyring's own description and no words of ours.
// A service or account that cannot name an item (empty, a NUL, not UTF-8) is a failure for both.
std::expected<std::optional<SecretText>, std::string> keychain_read_service(std::string_view service,
                                                                            std::string_view account);
std::expected<void, std::string> keychain_write_service(std::string_view service, std::string_view account,
                                                        std::string_view secret);

// The `SecretStore` of the data layer on the functions above, under `kSecretService`.
std::shared_ptr<SecretStore> keyring_secret_store();
// The same under another service, such as `kFormerSecretService`.
std::shared_ptr<SecretStore> keyring_secret_store(std::string_view service);

}  // namespace vennart
