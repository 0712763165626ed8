// The encrypted form of a scope file: version byte 1, a 12-byte nonce, the AES-256-GCM ciphertext and
// its 16-byte tag, with no associated data. A blob is 29 bytes longer than its plaintext.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/profile/secrets.hpp"
#include "core/query_persist/persist_key.hpp"

namespace vennart {

inline constexpr std::size_t kPersistBlobOverhead = 29;

using PersistNonce = std::array<std::uint8_t, 12>;

// The cipher alone, under a given key and nonce ("query persist encrypt failed" past the mode's limit).
Result<std::string> seal_persist_blob(const PersistKey& key, const PersistNonce& nonce,
                                      std::string_view plaintext);
// "query persist blob invalid" for a blob of 28 bytes or fewer or another version; "query persist
// decrypt failed" when the tag does not match (wrong key, damaged or cut file).
Result<std::string> open_persist_blob(const PersistKey& key, std::string_view blob);

// The same with the keyring's key (load_or_create_persist_key) and, for sealing, a fresh random nonce.
// The key is obtained first, so its failure is the answer even for a malformed blob.
Result<std::string> encrypt_persist_blob(SecretStore& keyring, std::string_view plaintext);
Result<std::string> decrypt_persist_blob(SecretStore& keyring, std::string_view blob);

}  // namespace vennart
