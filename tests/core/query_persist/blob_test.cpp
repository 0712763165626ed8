// The scope-file cipher under a fixed key, and the reading of the stored key text.
#include <gtest/gtest.h>

#include <string>

#include "core/query_persist/blob.hpp"
#include "core/query_persist/persist_key.hpp"

namespace vennart {
namespace {

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

PersistKey key_of(std::string_view hex) {
    auto key = parse_persist_key(hex);
    EXPECT_TRUE(key) << key.error().message;
    return key ? *key : PersistKey{};
}

PersistNonce nonce_of(std::string_view hex) {
    const std::string bytes = from_hex(hex);
    PersistNonce nonce{};
    std::copy(bytes.begin(), bytes.end(), nonce.begin());
    return nonce;
}

// The AES-256 GCM test vector with a 96-bit IV and no associated data (McGrew and Viega, case 15).
constexpr std::string_view kKey = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr std::string_view kNonce = "cafebabefacedbaddecaf888";
constexpr std::string_view kPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5a"
    "a0de657ba637b391aafd255";
constexpr std::string_view kCipher =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e639"
    "3ba7a0abcc9f662898015ad";
constexpr std::string_view kTag = "b094dac5d93471bdec1a502270e3cc6c";

TEST(PersistBlob, KnownAnswerVectorAndLayout) {
    auto blob = seal_persist_blob(key_of(kKey), nonce_of(kNonce), from_hex(kPlain));
    ASSERT_TRUE(blob) << blob.error().message;
    EXPECT_EQ(*blob, std::string("\x01", 1) + from_hex(kNonce) + from_hex(kCipher) + from_hex(kTag));
    auto opened = open_persist_blob(key_of(kKey), *blob);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, from_hex(kPlain));
}

TEST(PersistBlob, EmptyPlaintextIs29Bytes) {
    auto blob = seal_persist_blob(key_of(kKey), nonce_of(kNonce), "");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), 29u);
    auto opened = open_persist_blob(key_of(kKey), *blob);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, "");
}

TEST(PersistBlob, AnyFlippedBitOrForeignKeyFailsDecryption) {
    const std::string plaintext = R"([{"id":"a","sql":"select 1","ran_at":1}])";
    auto blob = seal_persist_blob(key_of(kKey), nonce_of(kNonce), plaintext);
    ASSERT_TRUE(blob);
    // Every bit after the version byte: nonce, ciphertext and tag.
    for (std::size_t byte = 1; byte < blob->size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = *blob;
            damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
            auto opened = open_persist_blob(key_of(kKey), damaged);
            ASSERT_FALSE(opened) << "byte " << byte << " bit " << bit;
            ASSERT_EQ(opened.error().message, "query persist decrypt failed");
            ASSERT_EQ(opened.error().code, ErrorCode::Internal);
        }
    }
    auto other_key = open_persist_blob(key_of(std::string(64, '1')), *blob);
    ASSERT_FALSE(other_key);
    EXPECT_EQ(other_key.error().message, "query persist decrypt failed");
}

TEST(PersistBlob, MalformedBlobsAreInvalid) {
    auto blob = seal_persist_blob(key_of(kKey), nonce_of(kNonce), "[]");
    ASSERT_TRUE(blob);
    std::string other_version = *blob;
    other_version[0] = 2;
    const struct {
        std::string blob;
        std::string_view message;
    } cases[] = {
        {"", "query persist blob invalid"},
        {blob->substr(0, 28), "query persist blob invalid"},
        {other_version, "query persist blob invalid"},
        // The 29 bytes of an empty plaintext are well-formed: only the tag can refuse them.
        {blob->substr(0, 29), "query persist decrypt failed"},
    };
    for (const auto& c : cases) {
        auto opened = open_persist_blob(key_of(kKey), c.blob);
        ASSERT_FALSE(opened) << c.blob.size();
        EXPECT_EQ(opened.error().message, c.message) << c.blob.size();
    }
}

// 64 digits with one character replaced.
std::string with_char_at(std::size_t pos, char c) {
    std::string text(64, 'a');
    text[pos] = c;
    return text;
}

TEST(PersistKeyText, StoredTextsAsTheyReadBack) {
    const std::string upper = "FEFFE9928665731C6D6A8F9467308308FEFFE9928665731C6D6A8F9467308308";
    const struct {
        std::string text;
        std::string_view error;  // empty: accepted
    } cases[] = {
        {std::string(kKey), ""},
        {upper, ""},
        {std::string(62, 'a'), "query persist key has wrong length"},
        {std::string(66, 'a'), "query persist key has wrong length"},
        {"", "query persist key has wrong length"},
        {std::string(63, 'a'), "query persist key corrupt: odd number of digits"},
        {with_char_at(31, 'g'), "query persist key corrupt: invalid character 'g' at position 31"},
        {with_char_at(63, ' '), "query persist key corrupt: invalid character ' ' at position 63"},
    };
    for (const auto& c : cases) {
        auto key = parse_persist_key(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(key) << c.text << ": " << key.error().message;
        } else {
            ASSERT_FALSE(key) << c.text;
            EXPECT_EQ(key.error().message, c.error) << c.text;
            EXPECT_EQ(key.error().code, ErrorCode::Internal);
        }
    }
    // Upper-case digits name the same key as lower-case ones.
    auto sealed = seal_persist_blob(key_of(upper), nonce_of(kNonce), from_hex(kPlain));
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(open_persist_blob(key_of(kKey), *sealed));
}

}  // namespace
}  // namespace vennart
