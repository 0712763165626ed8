/*
 * Decides whether a server's host key is accepted and records the keys a user chooses to trust.
 * verify_host_key looks in the user's known_hosts and then in the application's own file; a key
 * neither lists is put in a process-wide pending map and refused with its fingerprint.
 * trust_pending_host_key takes that entry out by host, port and fingerprint and appends it to the
 * own file, where the next verification finds it. So a verification must come before a trust, in
 * the same process and within the pending lifetime.
 */
#include "core/ssh/known_hosts.hpp"

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "core/model/cell_value.hpp"
#include "core/profile/private_files.hpp"
#include "core/runtime/concurrent_map.hpp"
#include "core/ssh/hop.hpp"

namespace vennart {

namespace {

// The limit itself is still accepted: an entry 600 s old can be trusted, one 601 s old has
// expired.
constexpr auto kPendingLifetime = std::chrono::seconds(600);

// Lets a unique_ptr own libssh's key handle, so that it is freed on return from from_blob.
struct SshKeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};

// Fields as OpenSSH reads a known_hosts line: separated by any run of blanks and tabs, leading and
// trailing ones (and the carriage return of a CRLF file) ignored.
std::vector<std::string_view> split_fields(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r";
    std::vector<std::string_view> fields;
    std::size_t start = line.find_first_not_of(kBlanks);
    while (start != std::string_view::npos) {
        const std::size_t end = line.find_first_of(kBlanks, start);
        fields.push_back(
            line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // When no blank follows the last field, `end` is npos; passing it on to `start` ends the
        // loop.
        start = end == std::string_view::npos ? end : line.find_first_not_of(kBlanks, end);
    }
    return fields;
}

std::string base64_of(std::span<const unsigned char> bytes) {
    return base64_encode(bytes);
}

// An entry "|1|salt|hash": HMAC-SHA1 of the host field under the salt.
bool hashed_entry_matches(std::string_view entry, std::string_view field) {
    if (!entry.starts_with("|1|")) return false;
    // What remains is "salt|hash". Base64 has no '|', so the first one found is the separator.
    entry.remove_prefix(3);
    const std::size_t bar = entry.find('|');
    if (bar == std::string_view::npos) return false;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
    if (!base64_decode(entry.substr(0, bar), salt) || !base64_decode(entry.substr(bar + 1), hash))
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
             reinterpret_cast<const unsigned char*>(field.data()), field.size(), digest,
             &digest_len) == nullptr) {
        return false;
    }
    // The length is compared first so that memcmp never reads past a stored hash shorter than the
    // digest.
    return digest_len == hash.size() && std::memcmp(digest, hash.data(), digest_len) == 0;
}

// Goes through a comma-separated host list; an entry matches as exact text or as a hash of the
// whole field. With "a,b", `start` is 0 and then 2, and the missing second comma ends the loop.
bool hosts_match(std::string_view hosts, std::string_view field) {
    std::size_t start = 0;
    while (start <= hosts.size()) {
        const std::size_t comma = hosts.find(',', start);
        const std::string_view entry =
            hosts.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (entry == field || hashed_entry_matches(entry, field)) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

// What one file says of the key; line numbers count from 1, comments included.
struct Scan {
    // Both numbers keep the first line of their kind, for use in the error text. `mismatch` and
    // `listed` can be set together when a host has several keys of one type; the caller decides
    // which one wins.
    std::optional<std::size_t> revoked;
    std::optional<std::size_t> mismatch;
    bool listed = false;
};

// Goes through from_blob, so a key type libssh does not know fails here even when its base64 is
// well formed.
std::expected<HostKey, std::string> decode_field(std::string_view base64) {
    std::vector<unsigned char> blob;
    if (!base64_decode(base64, blob)) return std::unexpected(std::string("invalid base64 key data"));
    auto key = HostKey::from_blob(std::move(blob));
    if (!key) return std::unexpected(std::string("key data does not decode"));
    return std::move(*key);
}

// Reads to the end of the file even after a match, since a revocation or a different key may stand
// further down. A file that does not exist gives an empty Scan, the same as one without an entry
// for the host.
std::expected<Scan, std::string> scan_file(std::string_view host, std::uint16_t port, const HostKey& key,
                                           const std::filesystem::path& file) {
    Scan scan;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return scan;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return scan;
    const std::string field = host_field(host, port);
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto fields = split_fields(line);
        if (fields.empty() || fields[0].starts_with('#')) continue;
        // A line whose key does not decode is skipped, as OpenSSH skips it: it neither lists a key nor
        // stands in the way of the lines after it.
        if (fields[0].starts_with('@')) {
            // With a marker in front the fields shift by one: marker, hosts, algorithm, key. The
            // hosts are not compared, so a revoked key is refused whatever host presents it. Lines
            // with other markers are passed over.
            if (fields[0] != "@revoked" || fields.size() < 4) continue;
            auto listed = decode_field(fields[3]);
            if (listed && *listed == key && !scan.revoked) scan.revoked = number;
            continue;
        }
        if (fields.size() < 3 || !hosts_match(fields[0], field)) continue;
        auto listed = decode_field(fields[2]);
        // A key of another algorithm is no mismatch, because a host may have one key of each type.
        // If the file lists only an ssh-rsa key and the server presents ssh-ed25519, the result is
        // "not found" and not "mismatch".
        if (!listed || listed->algorithm != key.algorithm) continue;
        if (listed->blob == key.blob) {
            scan.listed = true;
        } else if (!scan.mismatch) {
            scan.mismatch = number;
        }
    }
    // getline stops at the end of the file and on a read error alike; bad() picks out the error,
    // so a partly read file is not taken for a complete one.
    if (in.bad()) return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(errno)));
    return scan;
}

// Used for revoked keys as well as changed ones. The engine code lets a caller tell this refusal
// from an unknown key without parsing the text.
AppError mismatch_error(std::string_view host, std::uint16_t port, std::size_t line, const HostKey& key) {
    AppError error = ssh_context_error(fmt::format(
        "HOST KEY MISMATCH for {}:{} (known_hosts line {}). Refusing to connect — the remote host "
        "key changed or a MITM is possible. Fingerprint presented: {}",
        host, port, line, fingerprint_sha256(key)));
    error.engine_code = "ssh_host_key_mismatch";
    return error;
}

// Big-endian, as SSH writes its lengths. The caller must make sure that four bytes exist from
// `at`.
std::uint32_t read_u32(const std::vector<unsigned char>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

}  // namespace

// A key blob starts with a four-byte length and the algorithm name. For "ssh-ed25519" the length
// is 11 and the name fills bytes 4 to 14.
std::optional<HostKey> HostKey::from_blob(std::vector<unsigned char> blob) {
    if (blob.size() < 4) return std::nullopt;
    const std::uint32_t name_len = read_u32(blob, 0);
    // Compared with size - 4, which cannot go below zero after the check above; adding 4 to a huge
    // `name_len` could wrap around in 32 bits.
    if (name_len == 0 || name_len > blob.size() - 4) return std::nullopt;
    const std::string algorithm(reinterpret_cast<const char*>(blob.data()) + 4, name_len);
    const ssh_keytypes_e type = ssh_key_type_from_name(algorithm.c_str());
    if (type == SSH_KEYTYPE_UNKNOWN) return std::nullopt;
    const std::string base64 = base64_of(blob);
    ssh_key raw = nullptr;
    // The import only proves that libssh can decode the blob. The decoded key is dropped and the
    // original bytes are kept, so later comparisons are byte for byte.
    if (ssh_pki_import_pubkey_base64(base64.c_str(), type, &raw) != SSH_OK) return std::nullopt;
    std::unique_ptr<ssh_key_struct, SshKeyFree> decoded(raw);
    HostKey key;
    key.algorithm = algorithm;
    key.blob = std::move(blob);
    return key;
}

// Reads back what key_line writes. The separator must be a space, and text after a second space,
// such as a comment, is ignored.
std::expected<HostKey, std::string> HostKey::from_line(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::unexpected(std::string("expected \"algorithm base64\""));
    const std::string_view algorithm = line.substr(0, space);
    std::string_view data = line.substr(space + 1);
    if (const std::size_t end = data.find(' '); end != std::string_view::npos) data = data.substr(0, end);
    auto key = decode_field(data);
    if (!key) return std::unexpected(std::move(key.error()));
    // The algorithm is named twice, in the text and inside the blob, and the two must agree.
    if (key->algorithm != algorithm) {
        return std::unexpected(
            fmt::format("key type {} does not match the key data ({})", algorithm, key->algorithm));
    }
    return key;
}

std::string fingerprint_sha256(const HostKey& key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(key.blob.data(), key.blob.size(), digest);
    // A 32-byte digest gives 44 base64 characters, the last one '='. Without it 43 remain, the
    // form OpenSSH shows.
    std::string text = base64_of(digest);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

std::string key_line(const HostKey& key) {
    return key.algorithm + " " + base64_of(key.blob);
}

// "db" stays "db" on port 22 and becomes "[db]:2222" on port 2222. Lookup and writing both use
// this form, and hashed entries are hashes of it, so a change here would leave existing entries
// unmatched.
std::string host_field(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return fmt::format("[{}]:{}", host, port);
}

Result<KnownHost> check_known_hosts(std::string_view host, std::uint16_t port, const HostKey& key,
                                    const std::filesystem::path& file) {
    auto scan = scan_file(host, port, key, file);
    if (!scan)
        return std::unexpected(ssh_context_error(fmt::format("known_hosts read error: {}", scan.error())));
    // The order matters: a revocation wins over everything, and a different key of the same type
    // refuses the host even if another line lists the right one.
    if (scan->revoked) return std::unexpected(mismatch_error(host, port, *scan->revoked, key));
    if (scan->mismatch) return std::unexpected(mismatch_error(host, port, *scan->mismatch, key));
    return scan->listed ? KnownHost::found : KnownHost::not_found;
}

// The host goes into the line as given, so it must already be free of blanks and line breaks;
// trust_pending_host_key checks it first.
std::expected<void, std::string> append_known_host(std::string_view host, std::uint16_t port,
                                                   const HostKey& key, const std::filesystem::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
    }
    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // "a+" creates a missing file and also allows reading, which the look at the last byte needs.
    std::unique_ptr<std::FILE, FileClose> out(std::fopen(file.c_str(), "a+b"));
    if (!out) return std::unexpected(std::string(std::strerror(errno)));
    // Stays true for an empty file, whose first line is then blank; scan_file skips that line but
    // counts it.
    bool newline_first = true;
    if (std::fseek(out.get(), 0, SEEK_END) != 0) return std::unexpected(std::string(std::strerror(errno)));
    const long size = std::ftell(out.get());
    if (size < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (size > 0) {
        // Only the last byte is needed. If the file does not end in a newline, the new entry would
        // otherwise run on from the last line and spoil both.
        if (std::fseek(out.get(), -1, SEEK_END) != 0)
            return std::unexpected(std::string(std::strerror(errno)));
        const int last = std::fgetc(out.get());
        if (last == EOF) return std::unexpected(std::string(std::strerror(errno)));
        newline_first = last != '\n';
    }
    const std::string text =
        fmt::format("{}{} {}\n", newline_first ? "\n" : "", host_field(host, port), key_line(key));
    // Append mode writes at the end whatever the position.
    if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fflush(out.get()) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    // Closed by hand because the deleter would drop the result, and a write error may show only
    // now. release() comes first so that the file is not closed twice.
    if (std::fclose(out.release()) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

// The fingerprint is part of the key, so different keys seen for one host can be pending side by
// side and the user's choice names exactly one.
std::string PendingHostKeys::key(std::string_view host, std::uint16_t port, std::string_view fingerprint) {
    return fmt::format("{}:{}:{}", host, port, fingerprint);
}

namespace {
ConcurrentMap<PendingHostKey>& pending_map() {
    // Built on first use and shared by the whole process; nothing is written to disk, so pending
    // keys are lost when it ends.
    static ConcurrentMap<PendingHostKey> map;
    return map;
}
}  // namespace

void PendingHostKeys::put(std::string key, PendingHostKey value) {
    pending_map().insert(std::move(key), std::move(value));
}

std::optional<PendingHostKey> PendingHostKeys::take(std::string_view key) {
    return pending_map().remove(key);
}

PendingHostKeys& pending_host_keys() {
    static PendingHostKeys keys;
    return keys;
}

std::filesystem::path trusted_hosts_file(const std::filesystem::path& data_dir) {
    return data_dir / "ssh" / "known_hosts";
}

Status verify_host_key(std::string_view host, std::uint16_t port, const HostKey& key,
                       const std::filesystem::path& data_dir,
                       const std::optional<std::filesystem::path>& home) {
    const std::filesystem::path own = trusted_hosts_file(data_dir);
    // A mismatch or revocation in the user's file refuses the key at once, without asking our own
    // file. With no home folder only our own file counts.
    if (home) {
        auto user = check_known_hosts(host, port, key, *home / ".ssh" / "known_hosts");
        if (!user) return std::unexpected(std::move(user.error()));
        if (*user == KnownHost::found) {
            // A revocation in our own file still stands against a key the user's file lists.
            auto scan = scan_file(host, port, key, own);
            // Only the revocation is used: a different key for this host in our own file does not
            // overrule the user's.
            if (scan && scan->revoked)
                return std::unexpected(mismatch_error(host, port, *scan->revoked, key));
            return {};
        }
    }
    auto trusted = check_known_hosts(host, port, key, own);
    if (!trusted) return std::unexpected(std::move(trusted.error()));
    if (*trusted == KnownHost::found) return {};

    const std::string fingerprint = fingerprint_sha256(key);
    // Stored before the error is returned, so that the entry is there when the user answers with
    // the fingerprint.
    pending_host_keys().put(PendingHostKeys::key(host, port, fingerprint),
                            PendingHostKey{.fingerprint = fingerprint,
                                           .key_line = key_line(key),
                                           .seen_at = std::chrono::steady_clock::now()});
    AppError error = ssh_context_error(
        fmt::format("unknown host key for {}:{}. Fingerprint (SHA256): {}. Trust this host explicitly to "
                    "continue (never auto-accepted).",
                    host, port, fingerprint));
    error.engine_code = "ssh_host_key_unknown";
    // The bare fingerprint goes in the hint, so a caller can pass it to trust_pending_host_key
    // without cutting it out of the message.
    error.hint = fingerprint;
    return std::unexpected(std::move(error));
}

Status trust_pending_host_key(const std::filesystem::path& data_dir, std::string_view host,
                              std::optional<std::uint16_t> port, std::string_view fingerprint,
                              std::chrono::steady_clock::time_point now) {
    if (auto ok = check_hop_field("ssh host", host); !ok) return ok;
    // Must come to the port used when the key was seen, since the port is part of the pending key.
    const std::uint16_t ssh_port = port.value_or(22);
    if (ssh_port == 0) return std::unexpected(ssh_context_error("ssh port out of range"));
    // Taking removes the entry, so a failure further down, even one in writing the file, needs a
    // new connection before trust can be tried again.
    auto pending = pending_host_keys().take(PendingHostKeys::key(host, ssh_port, fingerprint));
    if (!pending) {
        return std::unexpected(
            ssh_context_error("no pending host key to trust — reconnect first to see the fingerprint"));
    }
    // The first comparison keeps a `now` earlier than `seen_at` from giving a negative age; such
    // an entry counts as fresh.
    if (now > pending->seen_at && now - pending->seen_at > kPendingLifetime) {
        return std::unexpected(
            ssh_context_error("pending host key expired — reconnect to refresh the fingerprint"));
    }
    if (pending->fingerprint != fingerprint)
        return std::unexpected(ssh_context_error("fingerprint mismatch on trust"));
    auto key = HostKey::from_line(pending->key_line);
    if (!key)
        return std::unexpected(ssh_context_error(fmt::format("parse pending host key: {}", key.error())));
    const std::filesystem::path file = trusted_hosts_file(data_dir);
    // Runs before the append, which would otherwise create the folder itself with default
    // permissions.
    if (auto dir = ensure_private_dir(file.parent_path()); !dir) {
        return std::unexpected(
            ssh_context_error(fmt::format("create ssh data dir: {}", dir.error().message)));
    }
    if (auto written = append_known_host(host, ssh_port, *key, file); !written) {
        return std::unexpected(ssh_context_error(fmt::format("write trusted host key: {}", written.error())));
    }
    ::chmod(file.c_str(), 0600);
    return {};
}

}  // namespace vennart
