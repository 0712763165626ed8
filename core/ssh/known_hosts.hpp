// Host keys: their fingerprints and one-line forms, the two known_hosts files, and the keys waiting for
// the user's explicit trust.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/app_error.hpp"

namespace vennart {

// A server's public key as the SSH wire encodes it; the algorithm is the encoding's leading name.
struct HostKey {
    std::string algorithm;
    std::vector<unsigned char> blob;

    // Reads a wire encoding; none when it holds no algorithm name or the key does not decode.
    static std::optional<HostKey> from_blob(std::vector<unsigned char> blob);
    // Reads the one-line form "algorithm base64"; the failure text says what is wrong.
    static std::expected<HostKey, std::string> from_line(std::string_view line);

    bool operator==(const HostKey&) const = default;
};

// "SHA256:" and the unpadded base64 of the SHA-256 of the wire encoding, as OpenSSH prints it.
std::string fingerprint_sha256(const HostKey& key);
// "algorithm base64".
std::string key_line(const HostKey& key);
// The known_hosts name of a host: the host itself on port 22, else "[host]:port".
std::string host_field(std::string_view host, std::uint16_t port);

enum class KnownHost : std::uint8_t { found, not_found };

// Looks the key up in one known_hosts file (a missing or unreadable file finds nothing). A line for the
// host with the key's algorithm and another key refuses the key (HOST KEY MISMATCH, with that line's
// number), even when another line lists it; so does a `@revoked` line holding the key, whatever its host
// names. Entries match exactly or in OpenSSH's hashed form; patterns and other marker lines match nothing.
// Lines are read as OpenSSH reads them: fields apart by any run of blanks and tabs, and a line whose key
// does not decode skipped. Only a file that cannot be read fails.
Result<KnownHost> check_known_hosts(std::string_view host, std::uint16_t port, const HostKey& key,
                                    const std::filesystem::path& file);

// Appends "host_field key_line\n" to the file (its folder and the file made when missing), starting a new
// line first when the file is empty or does not end with one. The failure text is the system's.
std::expected<void, std::string> append_known_host(std::string_view host, std::uint16_t port,
                                                   const HostKey& key, const std::filesystem::path& file);

// A key offered by a server that neither known_hosts file lists.
struct PendingHostKey {
    std::string fingerprint;
    std::string key_line;
    std::chrono::steady_clock::time_point seen_at;
};

// The process's keys waiting for trust, keyed by "host:port:fingerprint". Safe from any thread.
class PendingHostKeys {
  public:
    static std::string key(std::string_view host, std::uint16_t port, std::string_view fingerprint);
    // Adds or replaces the entry.
    void put(std::string key, PendingHostKey value);
    // Removes the entry in one step and gives it, or none.
    std::optional<PendingHostKey> take(std::string_view key);
};

PendingHostKeys& pending_host_keys();

// The host-key check of a connecting session, before any login is sent: accepts a key that the user's
// own known_hosts (`home`/.ssh/known_hosts, skipped without a home folder) or the data folder's
// ssh/known_hosts lists; a revocation in either file refuses it. An unknown key is parked in
// `pending_host_keys()` and refused with engine code `ssh_host_key_unknown` and its fingerprint as hint.
Status verify_host_key(std::string_view host, std::uint16_t port, const HostKey& key,
                       const std::filesystem::path& data_dir,
                       const std::optional<std::filesystem::path>& home);

// The data folder's own known_hosts file.
std::filesystem::path trusted_hosts_file(const std::filesystem::path& data_dir);

// Trusts the pending key that a refused hop reported: takes it from the map, checks its age (600 s at
// most, measured at `now`) and fingerprint, and appends it to the data folder's known_hosts (mode 0600).
Status trust_pending_host_key(const std::filesystem::path& data_dir, std::string_view host,
                              std::optional<std::uint16_t> port, std::string_view fingerprint,
                              std::chrono::steady_clock::time_point now);

}  // namespace vennart
