/*
 * Encrypts and decrypts persisted query text with AES-256-GCM through OpenSSL. The two keyring
 * functions obtain the key, and a nonce when sealing, then hand over to the two functions that
 * take them as arguments. Sealing fills one buffer of the final size with version, nonce,
 * ciphertext and tag; opening cuts the same parts out by offset. A failing OpenSSL step is
 * reported with one general message per direction, whichever step it was.
 */
#include "core/query_persist/blob.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

namespace vennart {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// GCM's limit on one message: 2^32 - 2 blocks of 16 bytes, rounded down to the Part's 2^36.
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;

// Lets every early return below release the context without its own cleanup code.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

AppError encrypt_failed() {
    return make_error(ErrorCode::Internal, "query persist encrypt failed");
}
AppError decrypt_failed() {
    return make_error(ErrorCode::Internal, "query persist decrypt failed");
}

// OpenSSL takes lengths as int: feed long texts in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// Succeeds only if OpenSSL writes as many bytes as it takes, which GCM does as a stream mode, so
// `out` needs room for in.size() bytes. Empty input makes no call and succeeds. A text of 2^30 + 5
// bytes goes through in two calls, of 2^30 and 5 bytes.
bool update(EVP_CIPHER_CTX* ctx, bool encrypt, std::string_view in, unsigned char* out) {
    while (!in.empty()) {
        const std::size_t n = std::min(in.size(), kChunk);
        int written = 0;
        const int rc = encrypt ? EVP_EncryptUpdate(ctx, out, &written, bytes_of(in), static_cast<int>(n))
                               : EVP_DecryptUpdate(ctx, out, &written, bytes_of(in), static_cast<int>(n));
        if (rc != 1 || static_cast<std::size_t>(written) != n) return false;
        in.remove_prefix(n);
        out += n;
    }
    return true;
}

}  // namespace

// The caller must never pass the same key and nonce for two different plaintexts: GCM then loses
// both its secrecy and its protection against forgery.
Result<std::string> seal_persist_blob(const PersistKey& key, const PersistNonce& nonce,
                                      std::string_view plaintext) {
    if (plaintext.size() > kMaxPlaintext) return std::unexpected(encrypt_failed());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        return std::unexpected(encrypt_failed());
    }
    // For 100 bytes of plaintext this is 1 + 12 + 100 + 16 = 129 bytes, with the ciphertext at
    // offset 13 and the tag at 113.
    std::string blob(1 + kNonceSize + plaintext.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = kVersion;
    std::copy(nonce.begin(), nonce.end(), out + 1);
    // GCM holds no bytes back, so the final step must add none. The tag exists only after that
    // step, which fixes the order of the calls.
    int tail = 0;
    if (!update(ctx.get(), true, plaintext, out + 1 + kNonceSize) ||
        EVP_EncryptFinal_ex(ctx.get(), out + 1 + kNonceSize + plaintext.size(), &tail) != 1 || tail != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out + 1 + kNonceSize + plaintext.size()) != 1) {
        return std::unexpected(encrypt_failed());
    }
    return blob;
}

Result<std::string> open_persist_blob(const PersistKey& key, std::string_view blob) {
    // The size test must come first: it guards the read of blob[0] and keeps the length
    // subtraction below from wrapping. A blob of exactly 29 bytes passes and has an empty
    // ciphertext.
    if (blob.size() < kPersistBlobOverhead || static_cast<std::uint8_t>(blob[0]) != kVersion) {
        return fail(ErrorCode::Internal, "query persist blob invalid");
    }
    const std::string_view nonce = blob.substr(1, kNonceSize);
    const std::string_view ciphertext = blob.substr(1 + kNonceSize, blob.size() - kPersistBlobOverhead);
    std::string_view tag = blob.substr(blob.size() - kTagSize);
    if (ciphertext.size() > kMaxPlaintext + kTagSize) return std::unexpected(decrypt_failed());

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes_of(nonce)) != 1) {
        return std::unexpected(decrypt_failed());
    }
    std::string plaintext(ciphertext.size(), '\0');
    // OpenSSL compares the tag in constant time in the final step; nothing is answered before it agrees.
    std::array<unsigned char, kTagSize> expected_tag{};
    // The control call takes a non-const pointer, so the tag is copied out of the read-only view.
    std::copy(tag.begin(), tag.end(), expected_tag.begin());
    int tail = 0;
    // The blob's tag must be set before the final step, which checks it. On a mismatch the bytes
    // already decrypted are dropped with `plaintext`.
    if (!update(ctx.get(), false, ciphertext, reinterpret_cast<unsigned char*>(plaintext.data())) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected_tag.data()) !=
            1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + plaintext.size(),
                            &tail) != 1) {
        return std::unexpected(decrypt_failed());
    }
    return plaintext;
}

Result<std::string> encrypt_persist_blob(SecretStore& keyring, std::string_view plaintext) {
    auto key = load_or_create_persist_key(keyring);
    if (!key) return std::unexpected(std::move(key.error()));
    PersistNonce nonce{};
    // A new draw for each call makes two seals of the same text differ. A failed draw ends the
    // call, since going on with a fixed nonce would repeat it under the same key.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::unexpected(encrypt_failed());
    return seal_persist_blob(*key, nonce, plaintext);
}

Result<std::string> decrypt_persist_blob(SecretStore& keyring, std::string_view blob) {
    // This may create a key as well; a blob sealed under another key then fails at the tag check.
    auto key = load_or_create_persist_key(keyring);
    if (!key) return std::unexpected(std::move(key.error()));
    return open_persist_blob(*key, blob);
}

}  // namespace vennart
