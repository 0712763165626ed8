// Secret texts and the keyring seen from the data layer.
//
// The data layer reaches the system keyring only through `SecretStore`; the platform layer provides the
// implementation on the Secret Service (platform/secret_store.hpp) and start-up hands it to `AppState`.
// The seam exists because the platform library is linked above the core library, not to offer another
// place for secrets: there is no store that writes secrets anywhere but the keyring.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"

namespace vennart {

// Overwrites the text's bytes with zeros, its length first and then its whole reserved buffer, and leaves
// it empty. For plain strings that held a secret on their way into a `SecretText` or out to an answer.
void wipe_string(std::string& text) noexcept;

// Owns a secret text; its bytes are overwritten with zeros (the length in use, then the whole buffer)
// before the memory is released. Move-only, so that no stray copy outlives the owner.
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    // Takes the text and wipes the string it came in.
    static SecretText adopt(std::string& text);

    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const { return {data_.get() == nullptr ? "" : data_.get(), size_}; }
    // NUL-terminated, for C client libraries.
    const char* c_str() const { return data_.get() == nullptr ? "" : data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Wipes and releases the text now.
    void clear() noexcept;

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The keyring: one item per account under the application's service name. Every call blocks until the
// keyring answers, so callers run them on the blocking pool.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // None when the keyring holds no item for the account; a keyring that cannot be read (locked,
    // unreachable) is an error, never none.
    virtual Result<std::optional<SecretText>> secret_get(std::string_view account) = 0;
    virtual Status secret_put(std::string_view account, std::string_view secret) = 0;
    // Stores a new item for the account beside any item already there, never replacing one, for a value
    // that must not be lost once something was encrypted with it. When two processes create at the same
    // moment, `secret_get` answers the oldest item in both, so they settle on one value. Fails like
    // `secret_put`.
    virtual Status secret_create(std::string_view account, std::string_view secret) = 0;
    // A missing item is no failure; an item the keyring keeps (locked, unreachable) is.
    virtual Status secret_delete(std::string_view account) = 0;

    // The same read and write, failing with the keyring's own description and no words of ours, for a
    // caller that reports that text as it is. Unlike `secret_get`, an account that cannot name an item
    // is a failure here, not none. The defaults pass on the calls above and their messages.
    virtual std::expected<std::optional<SecretText>, std::string> keychain_read(std::string_view account);
    virtual std::expected<void, std::string> keychain_write(std::string_view account,
                                                            std::string_view secret);
};

}  // namespace vennart
