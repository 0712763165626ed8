// The one key that encrypts every scope file, kept in the system keyring.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/profile/secrets.hpp"

namespace vennart {

inline constexpr std::string_view kPersistKeyAccount = "dvbxs-wqyaojv:oxw-ouf";

// Wiped when it goes out of scope, like every other secret the back end holds.
class PersistKey {
  public:
    PersistKey() = default;
    explicit PersistKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
    PersistKey(const PersistKey& other) = default;
    PersistKey& operator=(const PersistKey& other) = default;
    ~PersistKey();

    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return 32; }

  private:
    std::array<std::uint8_t, 32> bytes_{};
};

// Decodes the stored key text: hexadecimal of either case, 32 bytes. "query persist key corrupt: {}"
// for text that is not hexadecimal, "query persist key has wrong length" for another length.
Result<PersistKey> parse_persist_key(std::string_view text);

// Reads the key from the keyring, creating it when (and only when) the keyring answers that no item
// exists. A keyring that cannot be read is an error and creates nothing: a fresh key would make every
// stored file unreadable for good. Creation runs under one process-wide lock and answers what the
// keyring holds after the store, so concurrent first calls end with one key; an existing item is never
// replaced. Blocks on the keyring: run it on the blocking pool.
Result<PersistKey> load_or_create_persist_key(SecretStore& keyring);

}  // namespace vennart
