/*
 * Opens PostgreSQL connections from explicit settings, keeping the user's environment and home
 * folder out of them. build_pg_config checks the settings and settles the user name and
 * certificate files in a PgConfig. open_pg_client turns that into a list of libpq keywords and
 * runs attempt() under one overall deadline, in prefer mode possibly a second time without TLS.
 * The passwords held in the settings and the config are overwritten by their destructors, and the
 * keyword list once libpq is done with it.
 */
#include "core/engines/postgres/pg_connect.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

#include "core/engines/client_tls_files.hpp"
#include "core/sql/redaction.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

// A path that cannot exist (/dev/null is no folder): libpq then finds no file where it would otherwise
// look in the user's home folder.
constexpr const char* kNoFile = "/dev/null/vennart-none";

// OPENSSL_cleanse is used rather than a plain fill, which an optimizer may drop for memory that is
// about to be freed.
void wipe(std::optional<std::string>& text) {
    if (text) OPENSSL_cleanse(text->data(), text->size());
}

std::string libpq_ssl_mode(SslMode mode) {
    switch (mode) {
        case SslMode::disable:
            return "disable";
        // Encryption without authentication; the cleartext retry is ours, so that a refused login is
        // never tried again without TLS.
        case SslMode::prefer:
        case SslMode::require:
            return "require";
        case SslMode::verify_ca:
            return "verify-ca";
        case SslMode::verify_full:
            return "verify-full";
    }
    return "require";
}

// The addresses libpq connects to. Given explicitly, so that no PGHOSTADDR can redirect the connection;
// the host name stays the one the certificate is checked against.
Result<std::pair<std::string, std::string>> host_and_addresses(const std::string& host) {
    // A leading slash names a Unix socket folder, as in libpq, and the empty address keeps
    // hostaddr out of the settings.
    if (host.starts_with('/')) return std::pair<std::string, std::string>{host, ""};
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    unsigned char buffer[sizeof(in6_addr)];
    if (inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1) {
        return std::pair<std::string, std::string>{name, name};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        return fail(ErrorCode::Connect, fmt::format("could not translate host name \"{}\" to address: {}",
                                                    name, gai_strerror(rc)));
    }
    std::vector<std::string> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    if (addresses.empty()) {
        return fail(ErrorCode::Connect, fmt::format("could not translate host name \"{}\" to address", name));
    }
    std::string hosts;
    std::string joined;
    // libpq pairs host and hostaddr entry by entry and wants as many of one as of the other, so
    // the name is repeated: host "db" with addresses A and B gives "db,db" and "A,B". The single
    // port serves them all.
    for (const auto& address : addresses) {
        hosts += (hosts.empty() ? "" : ",") + name;
        joined += (joined.empty() ? "" : ",") + address;
    }
    return std::pair<std::string, std::string>{hosts, joined};
}

// When deadline_passed is set the text stays empty, so the flag has to be tested before the text
// is used.
struct AttemptFailure {
    std::string text;
    bool deadline_passed = false;
};

// One connection attempt; the network connect itself may take kPgNetworkAttempt, the whole attempt no
// longer than the deadline.
std::expected<PgConnPtr, AttemptFailure> attempt(
    const std::vector<std::pair<const char*, std::string>>& settings, Clock::time_point deadline) {
    // These arrays only point into settings, whose strings must stay alive and unchanged until
    // PQconnectStartParams has taken its own copies.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : settings) {
        keys.push_back(key);
        values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The 0 turns off dbname expansion, so a database name that contains "=" or looks like a
    // connection URI is taken literally and cannot bring in parameters of its own.
    PgConnPtr conn(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!conn) return std::unexpected(AttemptFailure{.text = "out of memory"});
    if (PQstatus(conn.get()) == CONNECTION_BAD) {
        return std::unexpected(AttemptFailure{.text = pg_connection_failure(conn.get()).message});
    }
    // Fixed once for the attempt, so a host with several addresses does not get this time anew for
    // each of them.
    const Clock::time_point network_deadline = std::min(deadline, Clock::now() + kPgNetworkAttempt);
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    for (;;) {
        if (status == PGRES_POLLING_OK) return conn;
        if (status == PGRES_POLLING_FAILED) {
            return std::unexpected(AttemptFailure{.text = pg_connection_failure(conn.get()).message});
        }
        const bool opening = PQstatus(conn.get()) == CONNECTION_STARTED;
        const Clock::time_point limit = opening ? network_deadline : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        // The limit that ran out decides the outcome. A network limit earlier than the deadline
        // gives "timeout expired", which classify_connect_failure turns into Timeout. If the
        // deadline was the nearer one, both limits are equal and the flag is set instead, which
        // also rules out the retry without TLS.
        if (left <= 0) {
            if (limit < deadline) return std::unexpected(AttemptFailure{.text = "timeout expired"});
            return std::unexpected(AttemptFailure{.deadline_passed = true});
        }
        // The socket is asked for on every round, because libpq may open another one when it moves
        // on to the next address.
        pollfd fd{.fd = PQsocket(conn.get()),
                  .events = static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                  .revents = 0};
        // A wait is cut to 1000 ms at most, so the clock is looked at again at least about once a
        // second. PQconnectPoll may only be called when the socket is ready, hence the return to
        // the top after a time-out or EINTR.
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        status = PQconnectPoll(conn.get());
    }
}

// Redaction comes first, so the error is built from the redacted text only. Words about
// credentials are tested before "timeout", so "authentication timeout" is an Auth failure.
AppError classify_connect_failure(const std::string& text) {
    std::string redacted = redact_credentials(text);
    const std::string lower = ascii_lowercase(redacted);
    ErrorCode code = ErrorCode::Connect;
    if (lower.find("password") != std::string::npos || lower.find("auth") != std::string::npos) {
        code = ErrorCode::Auth;
    } else if (lower.find("timeout") != std::string::npos) {
        code = ErrorCode::Timeout;
    }
    return make_error(code, std::move(redacted));
}

// Decides whether prefer may retry in cleartext. A plain "connection refused" holds none of these
// words, which spares a second attempt that TLS has no part in.
bool names_tls(const std::string& text) {
    const std::string lower = ascii_lowercase(text);
    for (const char* word : {"ssl", "tls", "certificate", "handshake", "does not support"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

AppError connect_timed_out() {
    return make_error(ErrorCode::Timeout, "Postgres connect timed out");
}

}  // namespace

PgConnectSettings::~PgConnectSettings() {
    wipe(password);
    wipe(identity_passphrase);
}

PgConfig::~PgConfig() {
    wipe(password);
}

Result<PgConfig> build_pg_config(const PgConnectSettings& settings) {
    if (settings.port == 0) return fail(ErrorCode::Connect, "postgres port must be non-zero");
    PgConfig config;
    config.host = settings.host;
    config.port = std::to_string(settings.port);
    if (settings.database && !settings.database->empty()) config.dbname = *settings.database;
    if (settings.user && !settings.user->empty()) {
        config.user = *settings.user;
    } else {
        // libpq's own default, taken here so that no PGUSER can stand in for it.
        passwd entry{};
        passwd* account = nullptr;
        // pw_name points into this buffer, so it is copied while the buffer is still in scope. If
        // the effective user has no entry, or the entry does not fit, config.user is not set here
        // and no error is raised.
        char buffer[4096];
        if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &account) == 0 && account != nullptr) {
            config.user = account->pw_name;
        }
    }
    config.password = settings.password;
    config.ssl_mode = settings.ssl_mode;
    if (settings.ssl_mode == SslMode::disable) return config;

    // Checked in every mode but disable, though open_pg_client hands the file to libpq only for
    // the verify modes; a file that fails the check is an error under prefer and require too.
    if (settings.ssl_root_cert_path) {
        if (auto checked = check_root_cert_pem(*settings.ssl_root_cert_path); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    if (settings.ssl_mode == SslMode::verify_ca || settings.ssl_mode == SslMode::verify_full) {
        if (settings.ssl_root_cert_path) {
            config.root_cert = settings.ssl_root_cert_path;
        } else if (settings.ssl_mode == SslMode::verify_full &&
                   ::access(X509_get_default_cert_file(), R_OK) == 0) {
            // A public server certificate checked against the system's roots, as a browser would.
            config.root_cert = X509_get_default_cert_file();
        } else {
            // Any certificate from a public authority would pass a chain check that ignores the host name.
            return fail(
                ErrorCode::Connect,
                fmt::format("ssl_mode {} needs a root certificate file (ssl_root_cert_path) to check the "
                            "server's certificate against",
                            ssl_mode_name(settings.ssl_mode)));
        }
    }
    // libpq reads the converted files when it connects, not here, so they have to exist for as
    // long as connections are opened from this config.
    if (settings.ssl_client_identity_path) {
        auto identity = convert_client_identity(*settings.ssl_client_identity_path,
                                                settings.identity_passphrase, "vennart-pg-");
        if (!identity) return std::unexpected(std::move(identity.error()));
        config.identity = std::move(*identity);
    }
    return config;
}

Result<PgOpened> open_pg_client(const PgConfig& config, const std::optional<std::string>& database,
                                std::uint64_t statement_timeout_ms) {
    // Set before the name lookup, so that the lookup, the first attempt and a retry without TLS
    // all draw on the same time.
    const Clock::time_point deadline = Clock::now() + kPgConnectDeadline;
    auto hosts = host_and_addresses(config.host);
    if (!hosts) return std::unexpected(std::move(hosts.error()));
    // A database given by the caller wins even when it is empty; an empty name then becomes the
    // user name in the settings below, which is also libpq's own default.
    const std::string& dbname = database ? *database : config.dbname;

    const auto settings_for = [&](const std::string& sslmode) {
        // Files that are not in use are given as kNoFile instead of being left out, or libpq would
        // look for them in their default places. This matters most for sslrootcert: under
        // "require" libpq checks the chain as soon as it finds a root file, so the real one is
        // passed only for the verify modes.
        std::vector<std::pair<const char*, std::string>> s = {
            {"host", hosts->first},
            {"port", config.port},
            {"user", config.user},
            {"dbname", dbname.empty() ? config.user : dbname},
            {"passfile", kNoFile},
            {"connect_timeout", std::to_string(kPgNetworkAttempt.count())},
            {"application_name", "Vennart"},
            {"fallback_application_name", "Vennart"},
            {"client_encoding", "UTF8"},
            {"sslmode", sslmode},
            {"sslrootcert", config.root_cert && sslmode.starts_with("verify") ? *config.root_cert : kNoFile},
            {"sslcert", config.identity ? config.identity->cert_path : kNoFile},
            {"sslkey", config.identity ? config.identity->key_path : kNoFile},
            {"sslcrl", kNoFile},
            {"sslcrldir", kNoFile},
            {"sslsni", "1"},
            {"sslcompression", "0"},
            {"ssl_min_protocol_version", "TLSv1.2"},
            {"gssencmode", "disable"},
            {"channel_binding", "prefer"},
            {"target_session_attrs", "any"},
            {"keepalives", "1"},
            // The text form of every value is read back, so dates come in ISO form and floats in their
            // shortest exact form whatever the server's defaults say. Given at login, they are the session's
            // defaults, which RESET and DISCARD ALL return to.
            {"options", fmt::format("-c statement_timeout={} -c DateStyle=ISO -c extra_float_digits=1 "
                                    "-c bytea_output=hex",
                                    statement_timeout_ms)},
        };
        if (!hosts->second.empty()) s.emplace_back("hostaddr", hosts->second);
        if (config.password) s.emplace_back("password", *config.password);
        if (config.identity) s.emplace_back("sslpassword", config.identity->key_password);
        return s;
    };

    auto settings = settings_for(libpq_ssl_mode(config.ssl_mode));
    auto conn = attempt(settings, deadline);
    bool fell_back = false;
    // A passed deadline leaves no time for a second attempt, and in the other modes going on
    // without TLS would give up what the setting asks for.
    if (!conn && !conn.error().deadline_passed && config.ssl_mode == SslMode::prefer &&
        names_tls(conn.error().text)) {
        spdlog::default_logger()
            ->clone("qorvex_core::postgres")
            ->warn("postgres prefer TLS failed, falling back to cleartext");
        // The old values are overwritten before the assignment below can free their memory, and
        // the list is built anew because the wipe has emptied every value in it, not just the
        // password.
        for (auto& [key, value] : settings) OPENSSL_cleanse(value.data(), value.size());
        settings = settings_for("disable");
        conn = attempt(settings, deadline);
        fell_back = true;
    }
    for (auto& [key, value] : settings) OPENSSL_cleanse(value.data(), value.size());
    if (!conn) {
        if (conn.error().deadline_passed) return std::unexpected(connect_timed_out());
        return std::unexpected(classify_connect_failure(conn.error().text));
    }
    // The heap gives the client a fixed address, which its notice receiver relies on, and the
    // connection now belongs to it.
    auto client = std::make_unique<PgClient>(std::move(*conn));
    client->take_notices();
    return PgOpened{.client = std::move(client), .tls_fell_back = fell_back};
}

// libpq falls back on environment variables for parameters that are not passed, such as the
// service file or the required peer. unsetenv changes the whole process and may race with getenv
// in other threads, so call this before they start. A name that is not set is no error.
void clear_libpq_environment() {
    for (const char* name : {"PGHOST",
                             "PGHOSTADDR",
                             "PGPORT",
                             "PGDATABASE",
                             "PGUSER",
                             "PGPASSWORD",
                             "PGPASSFILE",
                             "PGCHANNELBINDING",
                             "PGSERVICE",
                             "PGSERVICEFILE",
                             "PGOPTIONS",
                             "PGAPPNAME",
                             "PGSSLMODE",
                             "PGREQUIRESSL",
                             "PGSSLCOMPRESSION",
                             "PGSSLCERT",
                             "PGSSLKEY",
                             "PGSSLROOTCERT",
                             "PGSSLCRL",
                             "PGSSLCRLDIR",
                             "PGSSLSNI",
                             "PGREQUIREPEER",
                             "PGSSLMINPROTOCOLVERSION",
                             "PGSSLMAXPROTOCOLVERSION",
                             "PGGSSENCMODE",
                             "PGKRBSRVNAME",
                             "PGGSSLIB",
                             "PGCONNECT_TIMEOUT",
                             "PGCLIENTENCODING",
                             "PGTARGETSESSIONATTRS",
                             "PGDATESTYLE",
                             "PGTZ",
                             "PGGEQO",
                             "PGSYSCONFDIR"}) {
        ::unsetenv(name);
    }
}

}  // namespace vennart
