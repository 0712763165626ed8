/*
 * Turns minisign key and signature texts into fixed-size structs and checks a message, an open
 * descriptor or a file against them. Parsing comes first and settles lengths and algorithm, so the
 * checks work on complete fields. Both verify and verify_fd compare key ids before they touch the
 * content, then pass either the raw content or its BLAKE2b-512 digest to check_signatures. That
 * step checks the main signature first and the trusted comment's second. A failure at any stage
 * returns at once with its own text.
 */
#include "platform/minisign.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/model/cell_value.hpp"
#include "core/os/handles.hpp"

namespace vennart::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::unexpected<AppError> refuse(std::string text) {
    return fail(ErrorCode::Internal, std::move(text));
}

// Lines without their "\n" or "\r\n" ends; a final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Stops at a last line that has no line end: npos + 1 wraps to 0, so remove_prefix would
        // take nothing away and the loop would not end.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Trims spaces and tabs at the end of the text but not line ends; for single lines split_lines has
// already removed those.
bool decode(std::string_view text, std::vector<unsigned char>& out) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return base64_decode(text, out);
}

// 1 when the signature holds, 0 when it does not, -1 when OpenSSL could not run the check.
int ed25519_verify(const std::array<unsigned char, 32>& key, std::span<const unsigned char> sig,
                   std::span<const unsigned char> message) {
    // An empty span may hold a null pointer, so an empty message is passed as a valid address with
    // length 0.
    static const unsigned char empty = 0;
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    int rc = -1;
    // The digest argument is null because Ed25519 does its own hashing and takes the message in a
    // single call, which is why no chunked form exists here.
    if (pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1) {
        rc = EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.empty() ? &empty : message.data(),
                              message.size());
        if (rc < 0) rc = -1;
    }
    // The error queue belongs to the thread and outlives this call; left filled, it would make a
    // later openssl_failure report an error from this check.
    ERR_clear_error();
    return rc;
}

// Reports the oldest queued OpenSSL error and drops the others; a code of 0 means the queue was
// empty, so just the failed step is named.
std::string openssl_failure(std::string_view what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fmt::format("{} failed", what);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return fmt::format("{} failed: {}", what, buf);
}

// Runs before the signature check so that a wrong key is reported with both ids instead of as a
// plain mismatch, and before verify_fd reads the file.
Status check_key_id(const PublicKey& key, const Signature& sig) {
    if (key.key_id != sig.key_id) {
        return refuse(fmt::format("the signature was made with another key (key id {}, expected {})",
                                  key_id_hex(sig.key_id), key_id_hex(key.key_id)));
    }
    return {};
}

// The caller chooses signed_data by sig.prehashed: the content itself, or its 64-byte digest.
// Passing the wrong one shows up as a mismatch with the file.
Status check_signatures(const PublicKey& key, const Signature& sig,
                        std::span<const unsigned char> signed_data) {
    const int main_rc = ed25519_verify(key.key, sig.signature, signed_data);
    if (main_rc < 0) return refuse("the signature could not be checked");
    if (main_rc == 0) return refuse("the signature does not match the file");
    // The comment enters without its line prefix, as parse_signature stored it: a 10-byte comment
    // gives 64 + 10 = 74 signed bytes.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    const int global_rc = ed25519_verify(key.key, sig.global_signature, global);
    if (global_rc < 0) return refuse("the signature could not be checked");
    if (global_rc == 0) return refuse("the trusted comment does not match its signature");
    return {};
}

// Calls `take` with successive chunks of the open file, from its start.
template <class F>
Status read_chunks(int fd, F take) {
    std::vector<unsigned char> buf(1 << 16);
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so the descriptor's position neither matters nor moves. The
        // descriptor must be seekable; a pipe fails here.
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                io_failure(fmt::format("cannot read the signed file: {}", std::strerror(errno))));
        }
        if (n == 0) return {};
        if (auto ok = take(std::span<const unsigned char>(buf.data(), static_cast<std::size_t>(n))); !ok) {
            return ok;
        }
        // A short read is normal and just advances by what arrived; a read of 0 bytes is what ends
        // the loop.
        offset += n;
    }
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
    std::uint64_t n = 0;
    // Goes from the last byte to the first, so byte 0 ends up lowest: an id of 01 02 followed by
    // zeros gives 0x201 and prints as "201", without leading zeros.
    for (std::size_t i = id.size(); i-- > 0;) n = (n << 8) | id[i];
    return fmt::format("{:X}", n);
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return refuse("the public key is not a minisign public-key file");
    }
    std::vector<unsigned char> raw;
    // 42 is 2 algorithm bytes + 8 key id bytes + 32 key bytes. The size test has to precede the
    // indexing and the copies from offsets 2 and 10 below.
    if (!decode(lines[1], raw) || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') {
        return refuse("the public key is not a minisign Ed25519 key");
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return key;
}

// Removes the outer Base64 layer; the second line of the decoded text is Base64 again and is
// decoded by parse_public_key_file.
Result<PublicKey> decode_public_key(std::string_view base64_file) {
    std::vector<unsigned char> file;
    if (!decode(base64_file, file)) return refuse("the public key is not Base64 text");
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

Result<Signature> parse_signature(std::string_view minisig_text) {
    const auto lines = split_lines(minisig_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return refuse("the signature is not a minisign signature file");
    }
    std::vector<unsigned char> raw;
    // 74 is 2 algorithm bytes + 8 key id bytes + 64 signature bytes, so the copies below stay
    // within raw.
    if (!decode(lines[1], raw) || raw.size() != 74) return refuse("the signature line is malformed");
    Signature sig;
    if (raw[0] == 'E' && raw[1] == 'd') {
        sig.prehashed = false;
    } else if (raw[0] == 'E' && raw[1] == 'D') {
        sig.prehashed = true;
    } else {
        return refuse("the signature uses an unknown algorithm");
    }
    std::memcpy(sig.key_id.data(), raw.data() + 2, sig.key_id.size());
    std::memcpy(sig.signature.data(), raw.data() + 10, sig.signature.size());
    // Copied into a string because the line views point into the caller's text, which the
    // signature may outlive.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    if (!decode(lines[3], raw) || raw.size() != 64) {
        return refuse("the trusted comment signature is malformed");
    }
    std::memcpy(sig.global_signature.data(), raw.data(), sig.global_signature.size());
    return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const unsigned char> message) {
    if (auto ok = check_key_id(key, sig); !ok) return ok;
    if (!sig.prehashed) return check_signatures(key, sig, message);
    std::array<unsigned char, 64> digest{};
    unsigned int len = 0;
    if (EVP_Digest(message.data(), message.size(), digest.data(), &len, EVP_blake2b512(), nullptr) != 1) {
        return refuse(openssl_failure("BLAKE2b-512"));
    }
    return check_signatures(key, sig, digest);
}

Status verify_fd(const PublicKey& key, const Signature& sig, int fd) {
    if (auto ok = check_key_id(key, sig); !ok) return ok;
    if (!sig.prehashed) {
        // Ed25519 needs the message in one piece, so the chunks are gathered before the check and
        // memory use grows with the file.
        std::vector<unsigned char> content;
        auto read = read_chunks(fd, [&](std::span<const unsigned char> chunk) -> Status {
            content.insert(content.end(), chunk.begin(), chunk.end());
            return {};
        });
        if (!read) return read;
        return check_signatures(key, sig, content);
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
        return refuse(openssl_failure("BLAKE2b-512"));
    }
    // Feeds the digest chunk by chunk, so memory use stays the same for any file size; an error
    // returned here stops the reading.
    auto read = read_chunks(fd, [&](std::span<const unsigned char> chunk) -> Status {
        if (EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size()) != 1) {
            return refuse(openssl_failure("BLAKE2b-512"));
        }
        return {};
    });
    if (!read) return read;
    std::array<unsigned char, 64> digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) {
        return refuse(openssl_failure("BLAKE2b-512"));
    }
    return check_signatures(key, sig, digest);
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(
            io_failure(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno))));
    }
    return verify_fd(key, sig, fd.get());
}

}  // namespace vennart::minisign
