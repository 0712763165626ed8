#include "core/ssh/ppk_key.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/model/cell_value.hpp"

namespace vennart {

namespace {

// Key bytes that are overwritten with zeros when released.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(SecretBytes&&) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        wipe();
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    ~SecretBytes() { wipe(); }
    std::vector<unsigned char>& get() { return bytes_; }
    const std::vector<unsigned char>& get() const { return bytes_; }

  private:
    void wipe() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
    }
    std::vector<unsigned char> bytes_;
};

using Fail = std::unexpected<std::string>;

struct PpkFile {
    int version = 0;
    std::string algorithm;
    std::string encryption;
    std::string comment;
    std::vector<unsigned char> public_blob;
    std::vector<unsigned char> private_blob;  // as stored: encrypted or not
    std::map<std::string, std::string, std::less<>> headers;
    std::string mac_hex;
};

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::optional<unsigned> to_unsigned(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
        if (ec != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
        out[i] = static_cast<unsigned char>(v);
    }
    return out;
}

std::expected<PpkFile, std::string> parse(std::string_view text) {
    PpkFile f;
    const auto lines = lines_of(text);
    std::size_t i = 0;
    auto header = [&](std::string_view line) -> std::optional<std::pair<std::string_view, std::string_view>> {
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) return std::nullopt;
        return std::pair{line.substr(0, colon), line.substr(colon + 2)};
    };
    auto read_block = [&](std::string_view count_text, std::vector<unsigned char>& out) -> bool {
        auto count = to_unsigned(count_text);
        if (!count || i + *count > lines.size()) return false;
        std::string joined;
        for (unsigned n = 0; n < *count; ++n) joined += lines[i++];
        return base64_decode(joined, out);
    };
    while (i < lines.size()) {
        auto h = header(lines[i++]);
        if (!h) return Fail("PuTTY key file: malformed header line");
        auto [name, value] = *h;
        if (name.starts_with("PuTTY-User-Key-File-")) {
            auto version = to_unsigned(name.substr(20));
            if (!version || (*version != 2 && *version != 3)) {
                return Fail(fmt::format("PuTTY key file: unsupported format version {}", name.substr(20)));
            }
            f.version = static_cast<int>(*version);
            f.algorithm = value;
        } else if (name == "Encryption") {
            f.encryption = value;
        } else if (name == "Comment") {
            f.comment = value;
        } else if (name == "Public-Lines") {
            if (!read_block(value, f.public_blob)) return Fail("PuTTY key file: malformed public key lines");
        } else if (name == "Private-Lines") {
            if (!read_block(value, f.private_blob))
                return Fail("PuTTY key file: malformed private key lines");
        } else if (name == "Private-MAC") {
            f.mac_hex = value;
        } else {
            f.headers.emplace(std::string(name), std::string(value));
        }
    }
    if (f.version == 0) return Fail("PuTTY key file: missing its first line");
    if (f.public_blob.empty() || f.private_blob.empty() || f.mac_hex.empty()) {
        return Fail("PuTTY key file: missing key data or MAC");
    }
    if (f.encryption != "none" && f.encryption != "aes256-cbc") {
        return Fail(fmt::format("PuTTY key file: unsupported encryption {}", f.encryption));
    }
    return f;
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void put_string(std::vector<unsigned char>& out, std::span<const unsigned char> bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_string(std::vector<unsigned char>& out, std::string_view text) {
    put_string(out, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Reads SSH wire strings from a blob.
class WireReader {
  public:
    explicit WireReader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    std::optional<std::span<const unsigned char>> string() {
        if (bytes_.size() - pos_ < 4) return std::nullopt;
        const std::uint32_t len = (std::uint32_t{bytes_[pos_]} << 24) |
                                  (std::uint32_t{bytes_[pos_ + 1]} << 16) |
                                  (std::uint32_t{bytes_[pos_ + 2]} << 8) | std::uint32_t{bytes_[pos_ + 3]};
        pos_ += 4;
        if (bytes_.size() - pos_ < len) return std::nullopt;
        std::span<const unsigned char> out(bytes_.data() + pos_, len);
        pos_ += len;
        return out;
    }

  private:
    const std::vector<unsigned char>& bytes_;
    std::size_t pos_ = 0;
};

struct DerivedKeys {
    SecretBytes cipher_key;  // 32 bytes
    SecretBytes iv;          // 16 bytes
    SecretBytes mac_key;
};

// SHA-1 of the parts joined, written to `out` (20 bytes).
void sha1_of(std::initializer_list<std::string_view> parts, unsigned char* out) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    for (std::string_view part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    EVP_DigestFinal_ex(ctx.get(), out, nullptr);
}

std::expected<DerivedKeys, std::string> derive_v2(std::string_view passphrase, bool encrypted) {
    DerivedKeys keys;
    if (encrypted) {
        keys.cipher_key = SecretBytes(40);
        for (char n = 0; n < 2; ++n) {
            const char counter[4] = {0, 0, 0, n};
            sha1_of({std::string_view(counter, 4), passphrase}, keys.cipher_key.get().data() + 20 * n);
        }
        keys.cipher_key.get().resize(32);
        keys.iv = SecretBytes(16);
    }
    keys.mac_key = SecretBytes(SHA_DIGEST_LENGTH);
    sha1_of({"putty-private-key-file-mac-key", encrypted ? passphrase : std::string_view()},
            keys.mac_key.get().data());
    return keys;
}

std::expected<DerivedKeys, std::string> derive_v3(const PpkFile& f, std::string_view passphrase,
                                                  bool encrypted) {
    DerivedKeys keys;
    if (!encrypted) return keys;  // an empty MAC key
    const auto header = [&](std::string_view name) -> std::optional<std::string_view> {
        auto it = f.headers.find(name);
        if (it == f.headers.end()) return std::nullopt;
        return std::string_view(it->second);
    };
    const auto kdf = header("Key-Derivation");
    const auto memory = header("Argon2-Memory").and_then(to_unsigned);
    const auto passes = header("Argon2-Passes").and_then(to_unsigned);
    const auto parallelism = header("Argon2-Parallelism").and_then(to_unsigned);
    const auto salt = header("Argon2-Salt").and_then(from_hex);
    if (!kdf || !memory || !passes || !parallelism || !salt) {
        return Fail("PuTTY key file: incomplete Argon2 key derivation settings");
    }
    argon2_type type = Argon2_id;
    if (*kdf == "Argon2d") {
        type = Argon2_d;
    } else if (*kdf == "Argon2i") {
        type = Argon2_i;
    } else if (*kdf != "Argon2id") {
        return Fail(fmt::format("PuTTY key file: unsupported key derivation {}", *kdf));
    }
    // Bounds a hostile file's demand on memory and time; puttygen's defaults are far below them.
    if (*memory > (1u << 21) || *passes > 1000 || *parallelism == 0 || *parallelism > 64) {
        return Fail("PuTTY key file: Argon2 settings out of range");
    }
    SecretBytes out(80);
    const int rc =
        argon2_hash(*passes, *memory, *parallelism, passphrase.data(), passphrase.size(), salt->data(),
                    salt->size(), out.get().data(), out.get().size(), nullptr, 0, type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) return Fail(fmt::format("PuTTY key file: Argon2: {}", argon2_error_message(rc)));
    const auto& all = out.get();
    keys.cipher_key = SecretBytes(32);
    std::memcpy(keys.cipher_key.get().data(), all.data(), 32);
    keys.iv = SecretBytes(16);
    std::memcpy(keys.iv.get().data(), all.data() + 32, 16);
    keys.mac_key = SecretBytes(32);
    std::memcpy(keys.mac_key.get().data(), all.data() + 48, 32);
    return keys;
}

std::expected<SecretBytes, std::string> decrypt(const PpkFile& f, const DerivedKeys& keys) {
    if (f.private_blob.size() % 16 != 0)
        return Fail("PuTTY key file: private key length is not whole blocks");
    SecretBytes plain(f.private_blob.size());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keys.cipher_key.get().data(),
                           keys.iv.get().data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.get().data(), &len, f.private_blob.data(),
                          static_cast<int>(f.private_blob.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.get().data() + len, &tail) != 1) {
        return Fail("PuTTY key file: decryption failed");
    }
    return plain;
}

bool mac_matches(const PpkFile& f, const DerivedKeys& keys, const SecretBytes& private_plain) {
    SecretBytes data;
    auto& d = data.get();
    put_string(d, f.algorithm);
    put_string(d, f.encryption);
    put_string(d, f.comment);
    put_string(d, f.public_blob);
    put_string(d, private_plain.get());
    auto expected = from_hex(f.mac_hex);
    if (!expected) return false;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    const EVP_MD* md = f.version == 2 ? EVP_sha1() : EVP_sha256();
    static const unsigned char no_key = 0;
    const auto& key = keys.mac_key.get();
    if (HMAC(md, key.empty() ? &no_key : key.data(), static_cast<int>(key.size()), d.data(), d.size(), mac,
             &mac_len) == nullptr) {
        return false;
    }
    return mac_len == expected->size() && CRYPTO_memcmp(mac, expected->data(), mac_len) == 0;
}

// The type-specific private part of OpenSSH's key form, from PuTTY's public and private blobs.
std::expected<SecretBytes, std::string> openssh_private_fields(const PpkFile& f, const SecretBytes& plain) {
    WireReader pub(f.public_blob);
    WireReader priv(plain.get());
    const auto name = pub.string();
    if (!name || std::string_view(reinterpret_cast<const char*>(name->data()), name->size()) != f.algorithm) {
        return Fail("PuTTY key file: public key does not match its key type");
    }
    SecretBytes out;
    auto& o = out.get();
    const auto broken = [] { return Fail("PuTTY key file: damaged key data"); };
    if (f.algorithm == "ssh-ed25519") {
        const auto pk = pub.string();
        const auto seed = priv.string();
        if (!pk || !seed || pk->size() != 32 || seed->size() != 32) return broken();
        put_string(o, *pk);
        put_u32(o, 64);
        o.insert(o.end(), seed->begin(), seed->end());
        o.insert(o.end(), pk->begin(), pk->end());
    } else if (f.algorithm == "ssh-rsa") {
        const auto e = pub.string();
        const auto n = pub.string();
        const auto d = priv.string();
        const auto p = priv.string();
        const auto q = priv.string();
        const auto iqmp = priv.string();
        if (!e || !n || !d || !p || !q || !iqmp) return broken();
        for (const auto& part : {*n, *e, *d, *iqmp, *p, *q}) put_string(o, part);
    } else if (f.algorithm.starts_with("ecdsa-sha2-")) {
        const auto curve = pub.string();
        const auto point = pub.string();
        const auto scalar = priv.string();
        if (!curve || !point || !scalar) return broken();
        for (const auto& part : {*curve, *point, *scalar}) put_string(o, part);
    } else {
        return Fail(fmt::format("PuTTY key file: unsupported key type {}", f.algorithm));
    }
    return out;
}

SecretText armour(const SecretBytes& body) {
    std::string b64 = base64_encode(body.get());
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t at = 0; at < b64.size(); at += 70) text += b64.substr(at, 70) + "\n";
    text += "-----END OPENSSH PRIVATE KEY-----\n";
    wipe_string(b64);
    return SecretText::adopt(text);
}

}  // namespace

bool is_ppk_text(std::string_view text) {
    return text.starts_with("PuTTY-User-Key-File-");
}

std::expected<SecretText, std::string> ppk_to_openssh(std::string_view text, const SecretText* passphrase) {
    auto file = parse(text);
    if (!file) return Fail(std::move(file.error()));
    const bool encrypted = file->encryption == "aes256-cbc";
    if (encrypted && (passphrase == nullptr || passphrase->empty())) {
        return Fail("PuTTY key file is encrypted and no passphrase was given");
    }
    const std::string_view secret = encrypted ? passphrase->view() : std::string_view();
    auto keys = file->version == 2 ? derive_v2(secret, encrypted) : derive_v3(*file, secret, encrypted);
    if (!keys) return Fail(std::move(keys.error()));
    SecretBytes plain;
    if (encrypted) {
        auto decrypted = decrypt(*file, *keys);
        if (!decrypted) return Fail(std::move(decrypted.error()));
        plain = std::move(*decrypted);
    } else {
        plain.get() = file->private_blob;
    }
    if (!mac_matches(*file, *keys, plain)) {
        return Fail(encrypted ? "PuTTY key file: wrong passphrase or damaged file (MAC check failed)"
                              : "PuTTY key file: damaged file (MAC check failed)");
    }
    auto fields = openssh_private_fields(*file, plain);
    if (!fields) return Fail(std::move(fields.error()));

    // openssh-key-v1, unencrypted: one key, its private section padded to whole 8-byte blocks.
    SecretBytes section;
    auto& s = section.get();
    std::uint32_t check = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
    put_u32(s, check);
    put_u32(s, check);
    put_string(s, file->algorithm);
    s.insert(s.end(), fields->get().begin(), fields->get().end());
    put_string(s, file->comment);
    for (unsigned char pad = 1; s.size() % 8 != 0; ++pad) s.push_back(pad);

    SecretBytes body;
    auto& b = body.get();
    constexpr std::string_view magic("openssh-key-v1\0", 15);
    b.insert(b.end(), magic.begin(), magic.end());
    put_string(b, "none");
    put_string(b, "none");
    put_string(b, "");
    put_u32(b, 1);
    put_string(b, file->public_blob);
    put_string(b, s);
    return armour(body);
}

}  // namespace vennart
