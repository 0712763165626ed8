#include "core/profile/connection_records.hpp"

#include "core/model/json_write.hpp"

namespace vennart {

std::string_view tls_state_name(TlsState state) {
    return wire::Enum<TlsState>::names[static_cast<std::size_t>(state)];
}

namespace {

const auto tunnel_fields = std::tuple{
    wire::out("tunnel_id", &TunnelInfo::tunnel_id),
    wire::out("local_port", &TunnelInfo::local_port),
};

const auto tls_fields = std::tuple{wire::out("state", &TlsInfo::state)};

const auto info_fields = std::tuple{
    wire::out("connection_id", &ConnectionInfo::connection_id),
    wire::out("profile_id", &ConnectionInfo::profile_id),
    wire::out("engine", &ConnectionInfo::engine),
    wire::out("flavor", &ConnectionInfo::flavor),
    wire::out("server_version", &ConnectionInfo::server_version),
    wire::out("database", &ConnectionInfo::database),
    wire::out("in_transaction", &ConnectionInfo::in_transaction),
    wire::out("latency_ms", &ConnectionInfo::latency_ms),
    wire::out("tunnel", &ConnectionInfo::tunnel),
    wire::out("tls", &ConnectionInfo::tls),
};

}  // namespace

VENNART_WIRE_RECORD(TunnelInfo, "TunnelInfo", tunnel_fields)

VENNART_WIRE_RECORD(TlsInfo, "TlsInfo", tls_fields)

VENNART_WIRE_RECORD(ConnectionInfo, "ConnectionInfo", info_fields)

std::string table_cache_key(const std::optional<std::string>& database,
                            const std::optional<std::string>& schema, std::string_view table) {
    std::string key = database.value_or("");
    key.push_back('\0');
    key += schema.value_or("");
    key.push_back('\0');
    key += table;
    return key;
}

std::string foreign_key_cache_key(const std::optional<std::string>& database,
                                  const std::optional<std::string>& schema) {
    std::string key = database.value_or("");
    key.push_back('\0');
    key += schema.value_or("");
    return key;
}

ConnectionSummary summarize_profile(const ConnectionProfile& p) {
    ConnectionSummary s;
    static_cast<ProfileSettings&>(s) = p;
    s.id = p.id;
    s.ssl_client_identity_passphrase_secret_ref = p.ssl_client_identity_passphrase_secret_ref;
    s.has_secret = p.secret_ref.has_value();
    s.pinned = p.pinned;
    return s;
}

namespace {

const auto summary_fields = std::tuple{
    wire::out("id", &ConnectionSummary::id),
    wire::out("name", &ConnectionSummary::name),
    wire::out("engine", &ConnectionSummary::engine),
    wire::out("host", &ConnectionSummary::host),
    wire::out("port", &ConnectionSummary::port),
    wire::out("socket", &ConnectionSummary::socket),
    wire::out("sqlite_path", &ConnectionSummary::sqlite_path),
    wire::out("database", &ConnectionSummary::database),
    wire::out("username", &ConnectionSummary::username),
    wire::out("ssl_mode", &ConnectionSummary::ssl_mode),
    wire::out("ssl_root_cert_path", &ConnectionSummary::ssl_root_cert_path),
    wire::out("ssl_client_identity_path", &ConnectionSummary::ssl_client_identity_path),
    wire::out("ssl_client_identity_passphrase_secret_ref",
              &ConnectionSummary::ssl_client_identity_passphrase_secret_ref),
    wire::out("read_only_pref", &ConnectionSummary::read_only_pref),
    wire::out("has_secret", &ConnectionSummary::has_secret),
    wire::out("pinned", &ConnectionSummary::pinned),
    wire::out("color_tag", &ConnectionSummary::color_tag),
    wire::out("ssh", &ConnectionSummary::ssh),
};

}  // namespace

VENNART_WIRE_RECORD(ConnectionSummary, "ConnectionSummary", summary_fields)

}  // namespace vennart
