/*
 * Turns a saved profile and its secrets into a live engine. connect_engine picks a branch by
 * engine kind; the branch maps profile fields to engine settings, connects, and fills the
 * connection record from the profile and the new engine. The two server branches share
 * fill_secrets_and_tls, which runs before the connect, so a rejected certificate path ends the
 * attempt before the engine is called. Errors from the checks and the engines go back to the
 * caller unchanged.
 */
#include "core/conn/connect.hpp"

#include "core/engines/mysql/mysql_engine.hpp"
#include "core/engines/postgres/pg_engine.hpp"
#include "core/engines/sqlite/sqlite_engine.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

Result<ConnectedEngine> connect_sqlite(const ConnectionProfile& profile) {
    // A profile without a path is refused here, before the engine is asked; the same path later
    // serves as the database name in the record.
    if (!profile.sqlite_path) return fail(ErrorCode::Connect, "sqlite_path is required");
    auto engine = SqliteEngine::connect(*profile.sqlite_path);
    if (!engine) return std::unexpected(engine.error());
    ConnectionInfo info;
    info.profile_id = profile.id;
    info.engine = EngineKind::sqlite;
    // The version must be read before the handle is moved into the result below; the server
    // branches keep the same order.
    info.server_version = (*engine)->server_version();
    info.database = *profile.sqlite_path;
    info.in_transaction = false;
    return ConnectedEngine{.engine = std::move(*engine), .info = std::move(info)};
}

// What both server engines take from the secrets and the profile's TLS fields: the password, the identity
// passphrase, the effective mode and the checked file paths.
template <class Settings>
Status fill_secrets_and_tls(Settings& settings, const ConnectSecrets& secrets,
                            const ConnectionProfile& profile) {
    // An absent secret leaves the setting as the engine's settings type initialised it, so absent
    // and empty stay distinct.
    if (secrets.password) settings.password = std::string(secrets.password->view());
    if (secrets.ssl_client_identity_passphrase) {
        settings.identity_passphrase = std::string(secrets.ssl_client_identity_passphrase->view());
    }
    // The mode's default looks at the host, never at the socket.
    settings.ssl_mode = profile.ssl_mode.value_or(default_ssl_mode(profile.host));
    // Both files are checked before either path is stored. On failure the settings are already
    // partly filled, so a caller must drop them and return the error, as both callers do.
    auto root = check_root_cert_file(profile.ssl_root_cert_path);
    if (!root) return std::unexpected(std::move(root.error()));
    auto identity = check_client_identity_file(profile.ssl_client_identity_path);
    if (!identity) return std::unexpected(std::move(identity.error()));
    settings.ssl_root_cert_path = std::move(*root);
    settings.ssl_client_identity_path = std::move(*identity);
    return {};
}

// Encryption is tested first, so `verified` counts only on an encrypted link: (false, true) gives
// none, (true, false) gives encrypted_unverified.
TlsInfo tls_info(bool encrypted, bool verified) {
    return TlsInfo{.state = !encrypted ? TlsState::none
                            : verified ? TlsState::encrypted_verified
                                       : TlsState::encrypted_unverified};
}

Result<ConnectedEngine> connect_postgres(const ConnectSecrets& secrets, const ConnectionProfile& profile) {
    PgConnectSettings settings;
    const std::optional<std::string> host = trimmed_or_none(profile.host);
    // The socket and the host share one setting, and a non-empty socket wins: with socket "/tmp"
    // and host "db" the engine gets "/tmp". With neither, the setting keeps its initial value.
    if (profile.socket && !profile.socket->empty()) {
        settings.host = *profile.socket;
    } else if (host) {
        settings.host = *host;
    }
    settings.port = profile.port.value_or(5432);
    // Database and user are handed over exactly as saved, whereas the MySQL branch passes both
    // through trimmed_or_none first.
    settings.database = profile.database;
    settings.user = profile.username;
    if (auto filled = fill_secrets_and_tls(settings, secrets, profile); !filled) {
        return std::unexpected(std::move(filled.error()));
    }

    auto connected = PgEngine::connect(settings);
    if (!connected) return std::unexpected(std::move(connected.error()));
    ConnectionInfo info;
    info.profile_id = profile.id;
    info.engine = EngineKind::postgres;
    info.server_version = connected->engine->server_version();
    // The record repeats the profile's database, which may be absent; it is not asked of the
    // server.
    info.database = profile.database;
    info.in_transaction = false;
    info.tls = tls_info(connected->encrypted, connected->verified);
    return ConnectedEngine{.engine = std::move(connected->engine), .info = std::move(info)};
}

// Unlike the PostgreSQL branch, host and socket have separate settings here and both are passed
// when present, so this step does not choose between them. An absent host, port or socket leaves
// the initial setting in place.
Result<ConnectedEngine> connect_mysql(const ConnectSecrets& secrets, const ConnectionProfile& profile) {
    MysqlConnectSettings settings;
    if (auto host = trimmed_or_none(profile.host)) settings.host = std::move(*host);
    if (profile.port) settings.port = *profile.port;
    if (profile.socket && !profile.socket->empty()) settings.socket = profile.socket;
    settings.user = trimmed_or_none(profile.username);
    settings.database = trimmed_or_none(profile.database);
    if (auto filled = fill_secrets_and_tls(settings, secrets, profile); !filled) {
        return std::unexpected(std::move(filled.error()));
    }

    auto connected = MysqlEngine::connect(settings);
    if (!connected) return std::unexpected(std::move(connected.error()));
    ConnectionInfo info;
    info.profile_id = profile.id;
    info.engine = EngineKind::mysql;
    info.flavor = connected->engine->flavor();
    info.server_version = connected->engine->server_version();
    // Asked of the live engine rather than copied from the profile, so the record shows what the
    // engine reports even when the profile names no database.
    info.database = connected->engine->current_database();
    info.in_transaction = false;
    info.tls = tls_info(connected->encrypted, connected->verified);
    return ConnectedEngine{.engine = std::move(connected->engine), .info = std::move(info)};
}

}  // namespace

Result<ConnectedEngine> connect_engine(ConnectSecrets secrets, const ConnectionProfile& profile) {
    // The secrets are wiped when this copy goes out of scope, whichever branch answers.
    const ConnectSecrets owned = std::move(secrets);
    switch (profile.engine) {
        case EngineKind::sqlite:
            // This branch takes no secrets; any that were passed in are still dropped with
            // `owned`.
            return connect_sqlite(profile);
        case EngineKind::postgres:
            return connect_postgres(owned, profile);
        case EngineKind::mysql:
            return connect_mysql(owned, profile);
    }
    // Reached only when the stored kind is none of the three cases. Leaving out a default case
    // lets compilers warn when a new kind is not handled above.
    return fail(ErrorCode::Internal, "unknown engine kind");
}

}  // namespace vennart
