// The records of a live connection, and a saved profile as the front end sees it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"

namespace vennart {

struct TunnelInfo {
    std::string tunnel_id;
    std::uint16_t local_port = 0;
    bool operator==(const TunnelInfo&) const = default;
};

enum class TlsState : std::uint8_t { none, encrypted_unverified, encrypted_verified };
std::string_view tls_state_name(TlsState state);

struct TlsInfo {
    TlsState state = TlsState::none;
    bool operator==(const TlsInfo&) const = default;
};

struct ConnectionInfo {
    std::string connection_id;
    std::string profile_id;
    EngineKind engine = EngineKind::sqlite;
    std::optional<std::string> flavor;
    std::string server_version;
    std::optional<std::string> database;
    bool in_transaction = false;
    std::optional<std::uint64_t> latency_ms;
    std::optional<TunnelInfo> tunnel;
    std::optional<TlsInfo> tls;
    bool operator==(const ConnectionInfo&) const = default;
};

// Compact JSON, absent fields left out.
std::string connection_info_json(const ConnectionInfo& info);

// The secrets handed to the connect step, which takes them over; never stored.
struct ConnectSecrets {
    std::optional<SecretText> password;
    std::optional<SecretText> ssl_client_identity_passphrase;
};

// Metadata cached for one open connection; each part behind its own lock.
struct ConnMetaCache {
    mutable std::mutex snapshot_mutex;  // guards `snapshot`
    std::optional<SchemaSnapshot> snapshot;
    mutable std::mutex tables_mutex;                                       // guards `tables`
    std::map<std::string, std::pair<std::uint64_t, TableDetails>> tables;  // key: table_cache_key
    mutable std::mutex foreign_keys_mutex;                                 // guards `foreign_keys`
    std::map<std::string, std::pair<std::uint64_t, std::vector<ForeignKeyLink>>>
        foreign_keys;  // foreign_key_cache_key
};

// Parts joined by NUL; an absent part counts as the empty text.
std::string table_cache_key(const std::optional<std::string>& database,
                            const std::optional<std::string>& schema, std::string_view table);
std::string foreign_key_cache_key(const std::optional<std::string>& database,
                                  const std::optional<std::string>& schema);

// One entry of the open-connection registry. A tunnelled connection is recognised by `info.tunnel`.
struct OpenConnection {
    ConnectionInfo info;
    EngineHandle engine;
    ConnMetaCache meta;
};

// A saved profile as the front end sees it: every field but `secret_ref`, plus `has_secret`.
struct ConnectionSummary {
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
    bool read_only_pref = false;
    bool has_secret = false;
    bool pinned = false;
    std::optional<std::string> color_tag;
    std::optional<SshConfig> ssh;
    bool operator==(const ConnectionSummary&) const = default;
};

ConnectionSummary summarize_profile(const ConnectionProfile& profile);
// Compact JSON, absent fields left out except the `port` of `ssh`, written as null.
std::string connection_summary_json(const ConnectionSummary& summary);
std::string connection_summaries_json(const std::vector<ConnectionSummary>& summaries);

}  // namespace vennart
