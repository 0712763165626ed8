// minisign signatures, verified with OpenSSL's Ed25519.
//
// Public-key file: a line "untrusted comment: ..." and a line of Base64 holding "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. The build setting carries that whole file as one Base64 text.
//
// Signature file (.minisig):
//   untrusted comment: <free text>
//   Base64 of: algorithm ("Ed": Ed25519 over the file, "ED": Ed25519 over the file's BLAKE2b-512
//              digest), 8-byte key id, 64-byte signature
//   trusted comment: <text>
//   Base64 of: 64-byte Ed25519 signature over the signature bytes followed by the trusted comment text
// A file verifies only when the key ids match and both signatures hold.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"

namespace vennart::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// The two-line public-key file.
Result<PublicKey> parse_public_key_file(std::string_view text);
// The public-key file given as one Base64 text (the form of the build setting).
Result<PublicKey> decode_public_key(std::string_view base64_file);

Result<Signature> parse_signature(std::string_view minisig_text);

// The key id as minisign prints it: the little-endian number in upper-case hexadecimal.
std::string key_id_hex(const KeyId& id);

// Fails with a text saying which check did not hold.
Status verify(const PublicKey& key, const Signature& sig, std::span<const unsigned char> message);
// Reads the open file from its start, in chunks for a prehashed signature; a legacy signature needs the
// whole file in memory.
Status verify_fd(const PublicKey& key, const Signature& sig, int fd);
Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

}  // namespace vennart::minisign
