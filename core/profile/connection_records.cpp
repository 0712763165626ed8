/*
 * Turns connection and profile records into compact JSON and builds the keys of the metadata
 * caches. A saved profile passes through summarize_profile first, which reduces its `secret_ref`
 * to a yes or no, and the summary is then written alone or in an array by one shared routine. The
 * functions keep no state between calls.
 */
#include "core/profile/connection_records.hpp"

#include "core/model/json_write.hpp"

namespace vennart {

std::string_view tls_state_name(TlsState state) {
    switch (state) {
        case TlsState::none:
            return "none";
        case TlsState::encrypted_unverified:
            return "encrypted_unverified";
        case TlsState::encrypted_verified:
            return "encrypted_verified";
    }
    // Reached when the value matches no enumerator, as after a cast from a number. With no default
    // case, compilers can warn when a new state is not handled.
    return "none";
}

std::string connection_info_json(const ConnectionInfo& info) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("connection_id").string(info.connection_id);
    w.key("profile_id").string(info.profile_id);
    w.key("engine").string(engine_kind_name(info.engine));
    if (info.flavor) w.key("flavor").string(*info.flavor);
    w.key("server_version").string(info.server_version);
    if (info.database) w.key("database").string(*info.database);
    w.key("in_transaction").boolean(info.in_transaction);
    if (info.latency_ms) w.key("latency_ms").uint(*info.latency_ms);
    // `tunnel` and `tls` become nested objects when present; each begin_object needs its own
    // end_object before the next outer key.
    if (info.tunnel) {
        w.key("tunnel").begin_object();
        w.key("tunnel_id").string(info.tunnel->tunnel_id);
        w.key("local_port").uint(info.tunnel->local_port);
        w.end_object();
    }
    if (info.tls) {
        w.key("tls").begin_object();
        w.key("state").string(tls_state_name(info.tls->state));
        w.end_object();
    }
    w.end_object();
    return out;
}

// The NUL bytes keep the parts apart: database "ab" with schema "c" and database "a" with schema
// "bc" would otherwise share a key. An absent database and an empty one do give the same key.
std::string table_cache_key(const std::optional<std::string>& database,
                            const std::optional<std::string>& schema, std::string_view table) {
    std::string key = database.value_or("");
    key.push_back('\0');
    key += schema.value_or("");
    key.push_back('\0');
    key += table;
    return key;
}

// Has one separator, as there is no table part: no database and schema "public" give a NUL
// followed by "public". These keys belong to a different map from the table keys.
std::string foreign_key_cache_key(const std::optional<std::string>& database,
                                  const std::optional<std::string>& schema) {
    std::string key = database.value_or("");
    key.push_back('\0');
    key += schema.value_or("");
    return key;
}

// Designated initializers must follow the order in which ConnectionSummary declares its fields. A
// field added there but not here still compiles and keeps its default, so extend both together,
// and write_summary as well.
ConnectionSummary summarize_profile(const ConnectionProfile& p) {
    return ConnectionSummary{
        .id = p.id,
        .name = p.name,
        .engine = p.engine,
        .host = p.host,
        .port = p.port,
        .socket = p.socket,
        .sqlite_path = p.sqlite_path,
        .database = p.database,
        .username = p.username,
        .ssl_mode = p.ssl_mode,
        .ssl_root_cert_path = p.ssl_root_cert_path,
        .ssl_client_identity_path = p.ssl_client_identity_path,
        .ssl_client_identity_passphrase_secret_ref = p.ssl_client_identity_passphrase_secret_ref,
        .read_only_pref = p.read_only_pref,
        .has_secret = p.secret_ref.has_value(),
        .pinned = p.pinned,
        .color_tag = p.color_tag,
        .ssh = p.ssh,
    };
}

namespace {

// Tests presence, not content: an empty text that is present is still written, as "".
void write_optional(JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
    if (v) w.key(key).string(*v);
}

void write_summary(JsonWriter& w, const ConnectionSummary& s) {
    w.begin_object();
    w.key("id").string(s.id);
    w.key("name").string(s.name);
    w.key("engine").string(engine_kind_name(s.engine));
    write_optional(w, "host", s.host);
    if (s.port) w.key("port").uint(*s.port);
    write_optional(w, "socket", s.socket);
    write_optional(w, "sqlite_path", s.sqlite_path);
    write_optional(w, "database", s.database);
    write_optional(w, "username", s.username);
    if (s.ssl_mode) w.key("ssl_mode").string(ssl_mode_name(*s.ssl_mode));
    write_optional(w, "ssl_root_cert_path", s.ssl_root_cert_path);
    write_optional(w, "ssl_client_identity_path", s.ssl_client_identity_path);
    write_optional(w, "ssl_client_identity_passphrase_secret_ref",
                   s.ssl_client_identity_passphrase_secret_ref);
    w.key("read_only_pref").boolean(s.read_only_pref);
    w.key("has_secret").boolean(s.has_secret);
    w.key("pinned").boolean(s.pinned);
    write_optional(w, "color_tag", s.color_tag);
    // Written whenever an SSH configuration exists, even a disabled one, so its settings survive
    // being switched off.
    if (s.ssh) {
        const auto& ssh = *s.ssh;
        w.key("ssh").begin_object();
        w.key("enabled").boolean(ssh.enabled);
        write_optional(w, "host", ssh.host);
        if (ssh.port) {
            w.key("port").uint(*ssh.port);
        } else {
            // Unlike the outer port, a missing SSH port is written as null, so the key is there
            // whenever `ssh` is.
            w.key("port").null();
        }
        write_optional(w, "username", ssh.username);
        w.key("auth").string(ssh_auth_name(ssh.auth));
        write_optional(w, "password_secret_ref", ssh.password_secret_ref);
        write_optional(w, "passphrase_secret_ref", ssh.passphrase_secret_ref);
        write_optional(w, "private_key_path", ssh.private_key_path);
        w.key("known_hosts_policy").string(known_hosts_policy_name(ssh.known_hosts_policy));
        w.end_object();
    }
    w.end_object();
}

}  // namespace

std::string connection_summary_json(const ConnectionSummary& summary) {
    std::string out;
    JsonWriter w(out);
    write_summary(w, summary);
    return out;
}

// Keeps the order of the input; an empty list gives an empty array.
std::string connection_summaries_json(const std::vector<ConnectionSummary>& summaries) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const auto& s : summaries) write_summary(w, s);
    w.end_array();
    return out;
}

}  // namespace vennart
