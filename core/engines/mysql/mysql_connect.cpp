/*
 * Turns a profile's settings into client options and opens connections from them, with one
 * deadline covering TCP, TLS and login. The options are built once and read by each attempt; an
 * attempt drives the library's non-blocking connect with poll and reports success, a failure or a
 * passed deadline. The opening step makes a first attempt with the configured TLS and, where the
 * fallback is allowed, a second one without it. Failures end in one classifier that redacts the
 * text and picks the error code. Once a connection is open, the session time limit can be set with
 * statements chosen by server flavour.
 */
#include "core/engines/mysql/mysql_connect.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

#include "core/sql/redaction.hpp"
#include "core/text/ascii.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

// Without a verified server, no authentication method that hands the server the password itself.
constexpr const char* kAuthWithoutCleartext =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

// Overwrites the bytes in place and leaves the optional engaged. OPENSSL_cleanse is used because
// the optimiser may drop an ordinary memset on memory that is about to be freed.
void wipe(std::optional<std::string>& text) {
    if (text) OPENSSL_cleanse(text->data(), text->size());
}

// The clone shares the default logger's sinks under its own name; it is made on each call, so a
// default logger replaced later is picked up.
std::shared_ptr<spdlog::logger> mysql_log() {
    return spdlog::default_logger()->clone("qorvex_core::mysql");
}

AppError connect_timed_out() {
    return make_error(ErrorCode::Timeout, "MySQL connect timed out");
}

// Success means neither a failure nor a passed deadline. A timeout leaves failure empty, so
// deadline_passed has to be checked first. The handle stays in conn on failure too and is closed
// with the attempt.
struct Attempt {
    MysqlPtr conn;
    std::optional<MysqlFailure> failure;
    bool deadline_passed = false;
};

// Translates the library's wait bits into poll's. MYSQL_WAIT_TIMEOUT has no poll event: the caller
// turns it into poll's timeout instead, so READ with TIMEOUT gives just POLLIN here.
int wait_events(int status) {
    int events = 0;
    if ((status & MYSQL_WAIT_READ) != 0) events |= POLLIN;
    if ((status & MYSQL_WAIT_WRITE) != 0) events |= POLLOUT;
    if ((status & MYSQL_WAIT_EXCEPT) != 0) events |= POLLPRI;
    return events;
}

// Has to run before the connect starts, since the library reads these options during the
// handshake.
void set_tls_options(MYSQL* m, const MysqlOptions::Tls& tls) {
    my_bool enforce = 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    // Enforcing alone still sends the login (user, password scramble, and the password itself to an
    // authentication switch) to a server that offers no TLS, and only finds out afterwards. The library
    // refuses such a server before it sends anything when it is to check the server's certificate or
    // fingerprint; an empty fingerprint asks for that refusal and checks nothing once TLS is up, so the
    // modes that do not verify stay as they are.
    mysql_optionsv(m, MARIADB_OPT_TLS_PEER_FP, "");
    if (tls.verify_chain) {
        // The profile's root is trusted beside the system's; the library checks the chain when given either.
        const std::string file = tls.root_cert.value_or(X509_get_default_cert_file());
        mysql_optionsv(m, MYSQL_OPT_SSL_CA, file.c_str());
        // With the profile's root in the CA file option, the system's roots are reached through
        // this directory.
        mysql_optionsv(m, MYSQL_OPT_SSL_CAPATH, X509_get_default_cert_dir());
    }
    // verify_ca leaves this at 0 and verify_full sets it to 1: the first checks the chain, the
    // second the host name as well.
    my_bool verify_host = tls.verify_host ? 1 : 0;
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_host);
    if (tls.identity) {
        mysql_optionsv(m, MYSQL_OPT_SSL_CERT, tls.identity->cert_path.c_str());
        mysql_optionsv(m, MYSQL_OPT_SSL_KEY, tls.identity->key_path.c_str());
        mysql_optionsv(m, MARIADB_OPT_TLS_PASSPHRASE, tls.identity->key_password.c_str());
    }
}

Attempt attempt(const MysqlOptions& o, bool with_tls, Clock::time_point deadline) {
    Attempt out;
    // The handle is owned from here on, so every return below releases it or passes it on; m is
    // just a borrowed pointer.
    out.conn.reset(mysql_init(nullptr));
    MYSQL* m = out.conn.get();
    if (m == nullptr) {
        out.failure = MysqlFailure{.text = "out of memory"};
        return out;
    }
    // The start and cont calls below need this option set on the handle first.
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A server may never read the user's files.
    unsigned int local_infile = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    unsigned int protocol = o.socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    // The library's own limit, in whole seconds (10). It shows up in the loop as
    // MYSQL_WAIT_TIMEOUT, beside the overall deadline.
    unsigned int connect_timeout = static_cast<unsigned int>(kMysqlConnectDeadline.count());
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    // Over a verified server the list of authentication methods stays unrestricted; an attempt
    // without TLS is never verified, whatever the options say.
    const bool verified = with_tls && o.tls && o.tls->verify_chain;
    if (with_tls && o.tls) set_tls_options(m, *o.tls);
    if (!verified) mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kAuthWithoutCleartext);

    // An absent value becomes a null pointer. The pointers lead into the options, which must stay
    // alive until the connect has finished, because a later step may still read them.
    const auto c_str = [](const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; };
    MYSQL* connected = nullptr;
    int status = mysql_real_connect_start(&connected, m, o.socket ? nullptr : o.host.c_str(), c_str(o.user),
                                          c_str(o.password), c_str(o.database), o.port, c_str(o.socket),
                                          CLIENT_MULTI_RESULTS);
    // A non-zero status names the events the library waits for; zero means the connect has ended,
    // well or badly.
    while (status != 0) {
        // Worked out anew in each round, so interrupted or short waits don't extend the limit: 9.4
        // of 10 seconds used leaves 600 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            out.deadline_passed = true;
            return out;
        }
        // Sleeps for the shorter of the two limits: with 8000 ms left and the library asking for
        // 3000, poll gets 3000.
        long long wait = left;
        if ((status & MYSQL_WAIT_TIMEOUT) != 0)
            wait = std::min<long long>(wait, mysql_get_timeout_value_ms(m));
        pollfd fd{.fd = mysql_get_socket(m), .events = static_cast<short>(wait_events(status)), .revents = 0};
        // Without a socket yet, poll watches nothing and merely sleeps. The clamp to 0 matters
        // because a negative timeout would make poll wait forever.
        const int ready = ::poll(&fd, fd.fd >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(wait, 0)));
        if (ready < 0 && errno == EINTR) continue;
        int events = 0;
        if (ready > 0) {
            // A hang-up or socket error is passed on as readable, so the library tries to read and
            // meets the error itself.
            if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) events |= MYSQL_WAIT_READ;
            if ((fd.revents & POLLOUT) != 0) events |= MYSQL_WAIT_WRITE;
            if ((fd.revents & POLLPRI) != 0) events |= MYSQL_WAIT_EXCEPT;
        } else if ((status & MYSQL_WAIT_TIMEOUT) != 0 && Clock::now() < deadline) {
            // The library hears of a timeout if it asked for one and the overall deadline still
            // holds; otherwise the loop goes round and its first check decides.
            events = MYSQL_WAIT_TIMEOUT;
        } else {
            continue;
        }
        status = mysql_real_connect_cont(&connected, m, events);
    }
    if (connected == nullptr) {
        // The error is read from the handle, so this must happen while the attempt still owns it.
        out.failure = mysql_failure(m);
    } else if (with_tls && o.tls && mysql_get_ssl_cipher(m) == nullptr) {
        // Should the library ever log in without TLS after all, the connection is not used.
        out.failure =
            MysqlFailure{.text = "TLS/SSL error: SSL is required, but the server does not support it"};
    }
    return out;
}

}  // namespace

MysqlConnectSettings::~MysqlConnectSettings() {
    wipe(password);
    wipe(identity_passphrase);
}

// Copies of the options hold their own password, and each copy wipes its own.
MysqlOptions::~MysqlOptions() {
    wipe(password);
}

Result<MysqlBuiltOptions> mysql_opts_from_settings(const MysqlConnectSettings& settings) {
    if (settings.port == 0) return fail(ErrorCode::Connect, "mysql port must be non-zero");
    auto opts = std::make_shared<MysqlOptions>();
    opts->host = settings.host;
    opts->port = settings.port;
    // An empty user, database or socket counts as not given, while an empty password is passed on
    // as it is.
    if (settings.user && !settings.user->empty()) opts->user = settings.user;
    opts->password = settings.password;
    if (settings.database && !settings.database->empty()) opts->database = settings.database;
    if (settings.socket && !settings.socket->empty()) opts->socket = settings.socket;
    if (settings.ssl_root_cert_path) {
        // Checked even when TLS is disabled, so an unusable root certificate refuses the settings
        // in every mode.
        if (auto checked = check_root_cert_pem(*settings.ssl_root_cert_path); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    if (settings.ssl_mode != SslMode::disable) {
        MysqlOptions::Tls tls;
        tls.verify_chain =
            settings.ssl_mode == SslMode::verify_ca || settings.ssl_mode == SslMode::verify_full;
        tls.verify_host = settings.ssl_mode == SslMode::verify_full;
        tls.root_cert = settings.ssl_root_cert_path;
        if (settings.ssl_client_identity_path) {
            // Converted just when TLS is on. A failed conversion refuses the settings instead of
            // connecting without the client certificate.
            auto identity = convert_client_identity(*settings.ssl_client_identity_path,
                                                    settings.identity_passphrase, "vennart-mysql-");
            if (!identity) return std::unexpected(std::move(identity.error()));
            tls.identity = std::move(*identity);
        }
        opts->tls = std::move(tls);
    }
    return MysqlBuiltOptions{.opts = std::move(opts),
                             .allow_cleartext_fallback = settings.ssl_mode == SslMode::prefer,
                             .mode = settings.ssl_mode};
}

Result<MysqlOpened> mysql_connect(const MysqlOptions& opts, bool allow_cleartext_fallback) {
    // Each attempt gets a fresh deadline, so a call that falls back can take close to 20 seconds.
    Attempt first = attempt(opts, true, Clock::now() + kMysqlConnectDeadline);
    if (first.deadline_passed) return std::unexpected(connect_timed_out());
    if (!first.failure) {
        // Asked of the connection itself, as options without TLS take this path too.
        const bool encrypted = mysql_get_ssl_cipher(first.conn.get()) != nullptr;
        return MysqlOpened{.client = std::make_unique<MysqlClient>(std::move(first.conn)),
                           .encrypted = encrypted};
    }
    // Without TLS options the second attempt would merely repeat the first. Once the fallback is
    // taken, the first error is dropped and the caller sees the second one's.
    if (!allow_cleartext_fallback || !opts.tls) {
        return std::unexpected(mysql_connect_error_to_engine_error(*first.failure));
    }
    mysql_log()->warn("mysql prefer TLS failed, falling back to cleartext");
    // Closes the failed connection before the next is opened.
    first.conn.reset();
    Attempt second = attempt(opts, false, Clock::now() + kMysqlConnectDeadline);
    if (second.deadline_passed) return std::unexpected(connect_timed_out());
    if (second.failure) return std::unexpected(mysql_connect_error_to_engine_error(*second.failure));
    return MysqlOpened{.client = std::make_unique<MysqlClient>(std::move(second.conn)), .fell_back = true};
}

std::vector<std::string> mysql_session_timeout_statements(const std::optional<std::string>& flavor,
                                                          std::uint64_t ms) {
    // Rounds up with a floor of one second: 1500 ms gives 2, 120000 gives 120 and 0 gives 1.
    const std::uint64_t seconds = std::max<std::uint64_t>((ms + 999) / 1000, 1);
    std::vector<std::string> out;
    // An absent flavour differs from "mariadb" as well, so an unknown server gets both statements.
    if (flavor != "mariadb") out.push_back(fmt::format("SET SESSION max_execution_time = {}", ms));
    out.push_back(fmt::format("SET SESSION max_statement_time = {}", seconds));
    return out;
}

// A server that doesn't know a variable refuses that statement, and the connection stays in use.
void mysql_session_timeout(MysqlClient& client, const std::optional<std::string>& flavor, std::uint64_t ms) {
    for (const std::string& sql : mysql_session_timeout_statements(flavor, ms)) (void)client.run_plain(sql);
}

AppError mysql_connect_error_to_engine_error(const MysqlFailure& failure) {
    // Redacted first, so both the classification and the returned message work from the cleaned
    // text.
    std::string message = redact_credentials(failure.text);
    const std::string lower = ascii_lowercase(message);
    ErrorCode code = ErrorCode::Connect;
    // The order decides mixed texts: one that mentions both a password and a timeout becomes Auth.
    if (lower.find("access denied") != std::string::npos || lower.find("password") != std::string::npos) {
        code = ErrorCode::Auth;
    } else if (lower.find("timeout") != std::string::npos) {
        code = ErrorCode::Timeout;
    }
    AppError error = make_error(code, std::move(message));
    if (failure.server_code) error.engine_code = std::to_string(*failure.server_code);
    return error;
}

std::string mysql_flavor_of_version(std::string_view version) {
    return ascii_lowercase(version).find("mariadb") != std::string::npos ? "mariadb" : "mysql";
}

}  // namespace vennart
