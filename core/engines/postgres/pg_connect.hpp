// Opening PostgreSQL connections: the profile's settings as libpq keywords, the TLS modes and their files,
// the connect deadline with the cleartext fallback of `prefer`, and the classification of connect failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/engines/client_tls_files.hpp"
#include "core/engines/postgres/pg_client.hpp"
#include "core/model/app_error.hpp"
#include "core/model/ssl_mode.hpp"

namespace vennart {

inline constexpr std::uint64_t kPgSessionTimeoutMs = 120000;
inline constexpr std::chrono::seconds kPgConnectDeadline{12};
inline constexpr std::chrono::seconds kPgNetworkAttempt{10};

// What the connect step hands over from the profile, its checks done (trimmed file paths, effective mode).
// The secrets are wiped when the settings go.
struct PgConnectSettings {
    PgConnectSettings() = default;
    PgConnectSettings(const PgConnectSettings&) = delete;
    PgConnectSettings& operator=(const PgConnectSettings&) = delete;
    PgConnectSettings(PgConnectSettings&&) = default;
    PgConnectSettings& operator=(PgConnectSettings&&) = default;
    ~PgConnectSettings();

    // A Unix socket folder when it begins with "/", else a host name or address.
    std::string host = "127.0.0.1";
    std::uint16_t port = 5432;
    std::optional<std::string> database;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> identity_passphrase;
    SslMode ssl_mode = SslMode::prefer;
    std::optional<std::string> ssl_root_cert_path;
    std::optional<std::string> ssl_client_identity_path;
};

// Everything needed to open another connection like the primary one; kept by the engine for its life.
struct PgConfig {
    PgConfig() = default;
    PgConfig(const PgConfig&) = default;
    PgConfig& operator=(const PgConfig&) = default;
    ~PgConfig();

    std::string host;
    std::string port;
    // Empty: the server's default (the user's name).
    std::string dbname;
    std::string user;
    std::optional<std::string> password;
    SslMode ssl_mode = SslMode::prefer;
    // The file of trusted roots libpq checks the server against (verify modes only).
    std::optional<std::string> root_cert;
    std::shared_ptr<ClientIdentityFiles> identity;
};

// Checks the TLS files and builds the configuration of an engine.
Result<PgConfig> build_pg_config(const PgConnectSettings& settings);

struct PgOpened {
    std::unique_ptr<PgClient> client;
    // The `prefer` attempt over TLS failed and the cleartext one succeeded.
    bool tls_fell_back = false;
};

// Opens a connection to `database` (the configuration's own when absent) within the connect deadline and
// sets its statement time limit.
Result<PgOpened> open_pg_client(const PgConfig& config, const std::optional<std::string>& database,
                                std::uint64_t statement_timeout_ms);

// Removes the environment variables through which libpq would take settings the profile does not give
// (PGHOST, PGPASSWORD, PGSERVICE, …). Call once at start-up, before any other thread runs.
void clear_libpq_environment();

}  // namespace vennart
