// Saved connection profiles, their file `connections.json` and the store every command task shares.
//
// A profile never holds a secret. Its secret fields only mark that a secret was stored; the keyring
// account of each is made from the profile id alone (the `*_account` functions below), whatever text the
// field holds, so that no profile or request can point a command at another account.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/model/app_error.hpp"
#include "core/model/json_read.hpp"
#include "core/model/ssl_mode.hpp"

namespace vennart {

enum class SshAuth : std::uint8_t { password, key, agent };
enum class KnownHostsPolicy : std::uint8_t { strict, accept_new };

// Names as stored, in value order.
inline constexpr std::array<std::string_view, 3> kSshAuthNames = {"password", "key", "agent"};
inline constexpr std::array<std::string_view, 2> kKnownHostsPolicyNames = {"strict", "accept_new"};
// Names accepted for an engine when reading; `mariadb` is read as MySQL.
inline constexpr std::array<std::string_view, 4> kEngineReadNames = {"postgres", "mariadb", "mysql",
                                                                     "sqlite"};
inline constexpr EngineKind engine_for_read_name(std::size_t index) {
    constexpr std::array<EngineKind, 4> kinds = {EngineKind::postgres, EngineKind::mysql, EngineKind::mysql,
                                                 EngineKind::sqlite};
    return kinds[index];
}

std::string_view ssh_auth_name(SshAuth auth);
std::string_view known_hosts_policy_name(KnownHostsPolicy policy);

struct SshConfig {
    bool enabled = false;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    SshAuth auth = SshAuth::password;
    std::optional<std::string> password_secret_ref;
    std::optional<std::string> passphrase_secret_ref;
    std::optional<std::string> private_key_path;
    KnownHostsPolicy known_hosts_policy = KnownHostsPolicy::accept_new;

    bool operator==(const SshConfig&) const = default;
};

struct ConnectionProfile {
    std::string id;
    std::string name;
    EngineKind engine = EngineKind::sqlite;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> socket;
    std::optional<std::string> sqlite_path;
    std::optional<std::string> database;
    std::optional<std::string> username;
    std::optional<SslMode> ssl_mode;
    std::optional<std::string> ssl_root_cert_path;
    std::optional<std::string> ssl_client_identity_path;
    std::optional<std::string> ssl_client_identity_passphrase_secret_ref;
    std::optional<std::string> secret_ref;
    bool read_only_pref = false;
    bool pinned = false;
    std::optional<std::string> color_tag;
    std::optional<SshConfig> ssh;

    bool operator==(const ConnectionProfile&) const = default;
};

// The fields that say where and how to connect, which a stored profile and a saved request share, in
// their order; `read_ssl_mode` reads the TLS mode by its name.
template <class Record, class ReadSslMode>
auto connection_target_fields(ReadSslMode read_ssl_mode) {
    using json_read::field;
    using json_read::optional;
    using json_read::read_string;
    return std::tuple{
        field("host", &Record::host, optional(read_string)),
        field("port", &Record::port, optional(json_read::read_u16)),
        field("socket", &Record::socket, optional(read_string)),
        field("sqlite_path", &Record::sqlite_path, optional(read_string)),
        field("database", &Record::database, optional(read_string)),
        field("username", &Record::username, optional(read_string)),
        field("ssl_mode", &Record::ssl_mode, optional(read_ssl_mode)),
        field("ssl_root_cert_path", &Record::ssl_root_cert_path, optional(read_string)),
        field("ssl_client_identity_path", &Record::ssl_client_identity_path, optional(read_string)),
    };
}

// Keyring accounts of a profile's secrets.
std::string password_account(std::string_view profile_id);
std::string ssh_password_account(std::string_view profile_id);
std::string ssh_passphrase_account(std::string_view profile_id);
std::string ssl_client_identity_passphrase_account(std::string_view profile_id);

// The text of `connections.json`: a JSON array of profiles. A failure carries the reader's description
// and the position of the fault ("{} at line {} column {}").
Result<std::vector<ConnectionProfile>> load_profiles(std::string_view text);
// The pretty form of `connections.json` (two-space indent, no final line break).
std::string serialize_profiles(const std::vector<ConnectionProfile>& profiles);
Status save_profiles(const std::filesystem::path& connections_path,
                     const std::vector<ConnectionProfile>& profiles);

// Start-up's read: a file whose metadata cannot be looked up gives an empty list; one that cannot be read,
// is not UTF-8 or does not parse (an empty file included) is the failure whose text start-up reports.
Result<std::vector<ConnectionProfile>> load_profiles_at_startup(
    const std::filesystem::path& connections_path);

// A profile taken out of the list, and where it stood.
struct RemovedProfile {
    ConnectionProfile profile;
    std::size_t position = 0;
};

// The profile list and its file. Every change is saved before it is shown: a change whose save fails
// leaves the list and the file as they were.
class ProfileStore {
  public:
    // Held by a profile command from its first read of a profile to its last keyring or file step, so
    // that the commands on one profile id run one after another and each sees the whole outcome of the
    // one before. Commands on different ids do not wait for each other.
    class ProfileLock {
      public:
        ProfileLock(ProfileLock&& other) noexcept;
        ProfileLock& operator=(ProfileLock&&) = delete;
        ProfileLock(const ProfileLock&) = delete;
        ProfileLock& operator=(const ProfileLock&) = delete;
        ~ProfileLock();

      private:
        friend class ProfileStore;
        struct Entry;
        ProfileLock(ProfileStore& store, std::string id, std::shared_ptr<Entry> entry);
        ProfileStore* store_;
        std::string id_;
        std::shared_ptr<Entry> entry_;
    };

    ProfileStore(std::filesystem::path connections_path, std::vector<ConnectionProfile> profiles);

    const std::filesystem::path& connections_path() const { return connections_path_; }

    // Copies of every profile, in stored order.
    std::vector<ConnectionProfile> list() const;
    // A copy of the first profile with exactly this id.
    std::optional<ConnectionProfile> get_profile(std::string_view id) const;
    // Replaces the first profile with the same id, or appends it; then saves.
    Result<ConnectionProfile> upsert_profile(const ConnectionProfile& profile);
    // Removes the first profile with this id and saves, also when none had it (the file is rewritten
    // unchanged). Answers the removed profile and its position, none when no profile had the id.
    Result<std::optional<RemovedProfile>> remove_profile(std::string_view id);
    // Puts a removed profile back at its position (the end when the list has become shorter) and saves.
    Status insert_profile(std::size_t position, const ConnectionProfile& profile);

    // Waits until no other command holds the lock of this profile id, then holds it.
    ProfileLock lock_profile(std::string_view id);

  private:
    const std::filesystem::path connections_path_;
    // Guards `profiles_`; held across a whole save, flush included, so saves never overlap and the file
    // always holds a list the store has had. No other lock is taken while it is held; a profile lock may
    // be held when it is taken, never the other way round.
    mutable std::mutex mutex_;
    std::vector<ConnectionProfile> profiles_;
    // Guards `profile_locks_`, whose entries live while a command holds or waits for them. Held only to
    // find or drop an entry, never while waiting for one.
    std::mutex profile_locks_mutex_;
    std::map<std::string, std::shared_ptr<ProfileLock::Entry>, std::less<>> profile_locks_;
};

// Absent stays absent; otherwise the text without Unicode white space at both ends, none when empty.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);
// The TLS mode of a server profile stored without one: `prefer` for a loopback host (no host counts as
// 127.0.0.1), `require` otherwise.
SslMode default_ssl_mode(const std::optional<std::string>& host);
// "localhost" in any ASCII case, an IPv4 address 127.x.x.x or the IPv6 address ::1 (brackets allowed).
// Names are never resolved.
bool is_loopback_host(std::string_view host);

// The six colour tags, and the order the refusal message lists them in.
inline constexpr std::array<std::string_view, 6> kColorTags = {"slate", "amber", "rose",
                                                               "sky",   "sage",  "clay"};
inline constexpr std::string_view kColorTagList = "slate, sage, clay, sky, rose, amber";
// The tag named by the text (trimmed, ASCII case ignored), or none.
std::optional<std::string> check_color_tag(std::string_view text);

// Connect-time checks of the two TLS file fields: the trimmed path of a regular file, none when the field
// is absent or blank. Neither opens the file.
Result<std::optional<std::string>> check_root_cert_file(const std::optional<std::string>& path);
Result<std::optional<std::string>> check_client_identity_file(const std::optional<std::string>& path);

}  // namespace vennart
