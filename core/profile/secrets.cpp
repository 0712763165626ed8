/*
 * Wipes secret text from memory and passes keyring errors on as plain strings. A secret arriving
 * in a string is copied into an owned buffer and the string zeroed; moves hand that buffer on, and
 * clearing, move assignment or destruction zeroes it before release.
 */
#include "core/profile/secrets.hpp"

#include <string.h>

#include <cstring>

namespace vennart {

void wipe_string(std::string& text) noexcept {
    // An ordinary memset on bytes about to be dropped could be optimised away; explicit_bzero is
    // not.
    explicit_bzero(text.data(), text.size());
    // Growing within the capacity never reallocates, and makes the spare bytes legal to overwrite.
    text.resize(text.capacity());
    // The size now equals the capacity, so this also reaches bytes left by an earlier, longer
    // text.
    explicit_bzero(text.data(), text.size());
    text.clear();
}

SecretText::SecretText(std::string_view text)
    : data_(std::make_unique<char[]>(text.size() + 1)), size_(text.size()), capacity_(text.size() + 1) {
    if (!text.empty()) std::memcpy(data_.get(), text.data(), text.size());
    data_[size_] = '\0';
}

SecretText SecretText::adopt(std::string& text) {
    SecretText out(text);
    wipe_string(text);
    return out;
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
    // The moved pointer is already null; a leftover size would make view() span bytes that do not
    // exist.
    other.size_ = 0;
    other.capacity_ = 0;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = std::move(other.data_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

SecretText::~SecretText() {
    clear();
}

void SecretText::clear() noexcept {
    if (data_ != nullptr) {
        explicit_bzero(data_.get(), size_);
        explicit_bzero(data_.get(), capacity_);
    }
    data_.reset();
    size_ = 0;
    capacity_ = 0;
}

std::expected<std::optional<SecretText>, std::string> SecretStore::keychain_read(std::string_view account) {
    auto got = secret_get(account);
    // Only the message goes on; the rest of the error is dropped.
    if (!got) return std::unexpected(std::move(got.error().message));
    return std::move(*got);
}

std::expected<void, std::string> SecretStore::keychain_write(std::string_view account,
                                                             std::string_view secret) {
    auto put = secret_put(account, secret);
    if (!put) return std::unexpected(std::move(put.error().message));
    return {};
}

}  // namespace vennart
