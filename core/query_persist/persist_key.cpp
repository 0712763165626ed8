#include "core/query_persist/persist_key.hpp"

#include <openssl/rand.h>
#include <string.h>

#include <mutex>

#include <fmt/format.h>

#include "core/text/hex.hpp"

namespace vennart {

namespace {

std::string describe_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", byte);
}

// Every key creation in the process goes through here, so two first calls cannot each store a key.
std::mutex& creation_lock() {
    static std::mutex lock;
    return lock;
}

Result<std::optional<PersistKey>> read_stored_key(SecretStore& keyring) {
    auto stored = keyring.secret_get(kPersistKeyAccount);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::optional<PersistKey>{};
    // The secret text wipes itself when `stored` goes out of scope, whatever the outcome.
    auto key = parse_persist_key((*stored)->view());
    if (!key) return std::unexpected(std::move(key.error()));
    return std::optional<PersistKey>(*key);
}

}  // namespace

PersistKey::~PersistKey() {
    explicit_bzero(bytes_.data(), bytes_.size());
}

Result<PersistKey> parse_persist_key(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hex_digit_value(text[i]) < 0) {
            return fail(ErrorCode::Internal, fmt::format("query persist key corrupt: invalid character {} at "
                                                         "position {}",
                                                         describe_char(text[i]), i));
        }
    }
    if (text.size() % 2 != 0) {
        return fail(ErrorCode::Internal, "query persist key corrupt: odd number of digits");
    }
    if (text.size() != 2 * PersistKey::size()) return fail(ErrorCode::Internal, "query persist key has wrong length");
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(hex_digit_value(text[2 * i]) << 4 | hex_digit_value(text[2 * i + 1]));
    }
    PersistKey key(bytes);
    explicit_bzero(bytes.data(), bytes.size());
    return key;
}

Result<PersistKey> load_or_create_persist_key(SecretStore& keyring) {
    auto found = read_stored_key(keyring);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return **found;

    std::lock_guard guard(creation_lock());
    // Another call may have stored the key while this one waited.
    found = read_stored_key(keyring);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return **found;

    std::array<std::uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return fail(ErrorCode::Internal, "query persist key could not be drawn from the random source");
    }
    std::string text = hex_lower(bytes);
    explicit_bzero(bytes.data(), bytes.size());
    SecretText secret = SecretText::adopt(text);
    if (auto stored = keyring.secret_create(kPersistKeyAccount, secret.view()); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    // Answer what the keyring now holds: when another process stored a key at the same moment, every
    // process settles on the one the keyring hands out.
    found = read_stored_key(keyring);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return fail(ErrorCode::Internal, "Keychain read failed: the stored key was not found again");
    return **found;
}

}  // namespace vennart
