// Opening MySQL and MariaDB connections: the profile's settings as client options, the TLS modes and their
// files, the connect deadline with the cleartext retry of `prefer`, the session time limit, and the
// classification of connect failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/client_tls_files.hpp"
#include "core/engines/mysql/mysql_client.hpp"
#include "core/model/app_error.hpp"
#include "core/model/ssl_mode.hpp"

namespace vennart {

inline constexpr std::uint64_t kMysqlSessionTimeoutMs = 120000;
inline constexpr std::chrono::seconds kMysqlConnectDeadline{10};

// What the connect step hands over from the profile, its checks done (trimmed host and file paths,
// effective mode). The secrets are wiped when the settings go.
struct MysqlConnectSettings {
    MysqlConnectSettings() = default;
    MysqlConnectSettings(const MysqlConnectSettings&) = delete;
    MysqlConnectSettings& operator=(const MysqlConnectSettings&) = delete;
    MysqlConnectSettings(MysqlConnectSettings&&) = default;
    ~MysqlConnectSettings();

    std::string host = "127.0.0.1";
    std::uint16_t port = 3306;
    std::optional<std::string> socket;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> database;
    std::optional<std::string> identity_passphrase;
    SslMode ssl_mode = SslMode::prefer;
    std::optional<std::string> ssl_root_cert_path;
    std::optional<std::string> ssl_client_identity_path;
};

// The client options every connection of one engine is opened from; immutable once built.
struct MysqlOptions {
    MysqlOptions() = default;
    MysqlOptions(const MysqlOptions&) = default;
    MysqlOptions& operator=(const MysqlOptions&) = default;
    ~MysqlOptions();

    struct Tls {
        // The profile's extra trusted root, checked besides the system's roots (verify modes only).
        std::optional<std::string> root_cert;
        std::shared_ptr<ClientIdentityFiles> identity;
        bool verify_chain = false;
        bool verify_host = false;
    };

    std::string host;
    unsigned int port = 3306;
    std::optional<std::string> socket;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> database;
    // Absent: a plain connection.
    std::optional<Tls> tls;
};

struct MysqlBuiltOptions {
    std::shared_ptr<const MysqlOptions> opts;
    bool allow_cleartext_fallback = false;
    SslMode mode = SslMode::prefer;
};

Result<MysqlBuiltOptions> mysql_opts_from_settings(const MysqlConnectSettings& settings);

struct MysqlOpened {
    std::unique_ptr<MysqlClient> client;
    // The TLS attempt of `prefer` failed and the cleartext one succeeded.
    bool fell_back = false;
    // The connection runs over TLS.
    bool encrypted = false;
};

// Opens one connection within the deadline (TCP, TLS and login together); with the fallback, a failure
// other than the deadline is retried once without TLS.
Result<MysqlOpened> mysql_connect(const MysqlOptions& opts, bool allow_cleartext_fallback);

// The statements that set a session's statement time limit for the flavour ("mariadb" has only
// max_statement_time, in whole seconds rounded up).
std::vector<std::string> mysql_session_timeout_statements(const std::optional<std::string>& flavor,
                                                          std::uint64_t ms);
// Runs them, ignoring each outcome.
void mysql_session_timeout(MysqlClient& client, const std::optional<std::string>& flavor, std::uint64_t ms);

// Connect failures: `Auth` for a refused login, `Timeout`, else `Connect`; the text redacted.
AppError mysql_connect_error_to_engine_error(const MysqlFailure& failure);

// "mariadb" when the version text names MariaDB in any letter case, else "mysql".
std::string mysql_flavor_of_version(std::string_view version);

}  // namespace vennart
