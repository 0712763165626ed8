// Opening PostgreSQL connections against the test services: TLS modes, refusals and the deadline.
#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/core/engines/postgres/pg_test_support.hpp"
#include "tests/support/client_identity.hpp"

namespace vennart {
namespace {

using namespace pgtest;
namespace fs = std::filesystem;

// One loop takes each row through connect_engine() and compares the state reported for the
// finished connection, not the mode asked for. The two differ: prefer ends as encrypted_unverified
// on the TLS port but as none on the plain one.
TEST(PgConnect, EachTlsModeReportsWhatTheConnectionIs) {
    struct Case {
        const char* what;
        // Empty hands profile() no mode at all, and that row must end in the same state as an
        // explicit prefer.
        std::optional<SslMode> mode;
        const char* port_var;
        // Empty keeps the host that profile() filled in. The verify-full row names its host
        // because that mode also compares the name with the server certificate.
        std::optional<std::string> host;
        bool with_ca;
        TlsState state;
    };
    const std::vector<Case> cases = {
        {"disable", SslMode::disable, "VENNART_TEST_PG_PORT", std::nullopt, false, TlsState::none},
        {"prefer", SslMode::prefer, "VENNART_TEST_PG_PORT", std::nullopt, false,
         TlsState::encrypted_unverified},
        {"no mode on a loopback host is prefer", std::nullopt, "VENNART_TEST_PG_PORT", std::nullopt, false,
         TlsState::encrypted_unverified},
        // The server without TLS: the cleartext retry succeeds and the state says so.
        {"prefer without server TLS", SslMode::prefer, "VENNART_TEST_PG_PLAIN_PORT", std::nullopt, false,
         TlsState::none},
        {"require", SslMode::require, "VENNART_TEST_PG_PORT", std::nullopt, false,
         TlsState::encrypted_unverified},
        {"verify-ca", SslMode::verify_ca, "VENNART_TEST_PG_PORT", std::nullopt, true,
         TlsState::encrypted_verified},
        {"verify-full", SslMode::verify_full, "VENNART_TEST_PG_PORT", "localhost", true,
         TlsState::encrypted_verified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = profile(c.mode);
        p.port = port_of(c.port_var);
        if (c.host) p.host = c.host;
        if (c.with_ca) p.ssl_root_cert_path = env().at("VENNART_TEST_CA_CERT");
        auto connected = connect_engine(secrets(), p);
        // A failed ASSERT leaves the whole test, so the rows after it do not run; the trace above
        // tells which row it was.
        ASSERT_TRUE(connected) << connected.error().message;
        // Has to be an ASSERT, because the next line dereferences tls.
        ASSERT_TRUE(connected->info.tls);
        EXPECT_EQ(connected->info.tls->state, c.state);
        EXPECT_EQ(connected->info.engine, EngineKind::postgres);
        // Ties the test services to major version 15: "15.4" gives "15.", while a server of
        // another major version fails in every row.
        EXPECT_EQ(connected->info.server_version.substr(0, 3), "15.");
        EXPECT_EQ(connected->info.database, env().at("VENNART_TEST_PG_DATABASE"));
        EXPECT_TRUE(connected->engine->ping());
    }
}

TEST(PgConnect, RefusalsSayWhatWentWrongAndNeverShowThePassword) {
    struct Case {
        const char* what;
        SslMode mode;
        const char* port_var;
        std::optional<std::string> host;
        bool with_ca;
        std::optional<std::string> password;
        ErrorCode code;
        std::string contains;
    };
    // The wrong password in the first row is built as "wrong-" plus this one, so it contains the
    // real password. The search at the end of the loop therefore catches a message that shows
    // either of them.
    const std::string password = env().at("VENNART_TEST_PG_PASSWORD");
    const std::vector<Case> cases = {
        {"wrong password under prefer is not retried", SslMode::prefer, "VENNART_TEST_PG_PORT", std::nullopt,
         false, "wrong-" + password, ErrorCode::Auth, "password authentication failed"},
        {"require without server TLS", SslMode::require, "VENNART_TEST_PG_PLAIN_PORT", std::nullopt, false,
         password, ErrorCode::Connect, "server does not support SSL"},
        {"verify-ca without a root file", SslMode::verify_ca, "VENNART_TEST_PG_PORT", std::nullopt, false,
         password, ErrorCode::Connect,
         "ssl_mode verify-ca needs a root certificate file (ssl_root_cert_path)"},
        {"verify-full with a name the certificate lacks", SslMode::verify_full, "VENNART_TEST_PG_PORT",
         env().at("VENNART_TEST_PG_UNNAMED_HOST"), true, password, ErrorCode::Connect,
         "does not match host name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = profile(c.mode);
        p.port = port_of(c.port_var);
        if (c.host) p.host = c.host;
        if (c.with_ca) p.ssl_root_cert_path = env().at("VENNART_TEST_CA_CERT");
        // Filled by hand instead of through secrets(), so that a row can bring its own password.
        // It is built anew in each pass because connect_engine() takes it by move.
        ConnectSecrets s;
        if (c.password) s.password = SecretText(*c.password);
        auto connected = connect_engine(std::move(s), p);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().code, c.code) << connected.error().message;
        EXPECT_NE(connected.error().message.find(c.contains), std::string::npos) << connected.error().message;
        EXPECT_EQ(connected.error().message.find(password), std::string::npos);
    }
}

// The file holds the same CA certificate that the verify rows above connect with, followed by a
// private key block, so the added block is what the refusal is about.
TEST(PgConnect, RootFileWithAPrivateKeyIsRefused) {
    // The process id keeps test processes running side by side from writing to the same file.
    const fs::path file = fs::temp_directory_path() / fmt::format("vennart-pg-root-{}.pem", ::getpid());
    {
        // The inner block closes both streams before connect_engine() is called. Without it the
        // end of the file could still sit in the buffer of the output stream.
        std::ifstream ca(env().at("VENNART_TEST_CA_CERT"));
        std::ofstream out(file);
        out << ca.rdbuf()
            << "-----BEGIN PRIVATE "
               "KEY-----\nMC4CAQAwBQYDK2VwBCIEIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
            << "-----END PRIVATE KEY-----\n";
    }
    auto p = profile(SslMode::verify_ca);
    p.ssl_root_cert_path = file.string();
    auto connected = connect_engine(secrets(), p);
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // file behind.
    fs::remove(file);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().code, ErrorCode::Connect);
    EXPECT_TRUE(connected.error().message.starts_with("invalid PEM in ssl_root_cert_path: "))
        << connected.error().message;
}

TEST(PgConnect, Pkcs12ClientIdentityLogsInAndLeavesNoKeyBehind) {
    // Taken before the first connection, so that folders already there are not counted as this
    // test's own.
    const auto before = test::identity_folders("vennart-pg-");
    auto p = profile(SslMode::verify_full);
    p.host = "localhost";
    p.username = env().at("VENNART_TEST_PG_CERT_USER");
    p.ssl_root_cert_path = env().at("VENNART_TEST_CA_CERT");
    p.ssl_client_identity_path = env().at("VENNART_TEST_PG_CLIENT_P12");
    {
        // Only the passphrase is supplied, no password, so the login rests on the client
        // certificate. The inner block destroys the engine at its end, which is what the folder
        // count after it depends on.
        auto connected =
            connect_engine(ConnectSecrets{.ssl_client_identity_passphrase =
                                              SecretText(env().at("VENNART_TEST_PG_CLIENT_P12_PASSPHRASE"))},
                           p);
        ASSERT_TRUE(connected) << connected.error().message;
        EXPECT_EQ(connected->info.tls->state, TlsState::encrypted_verified);
        // Asks the server who is logged in, which proves more than a successful connect.
        auto who = collect(*connected->engine, "SELECT current_user::text");
        ASSERT_TRUE(who) << who.error().message;
        EXPECT_EQ(who->rows.at(0).at(0).text, env().at("VENNART_TEST_PG_CERT_USER"));
        test::expect_one_private_identity("vennart-pg-", before);
    }
    EXPECT_EQ(test::identity_folders("vennart-pg-").size(), before.size());

    // The profile is unchanged and still names the same identity file; only the passphrase differs
    // from the login that worked.
    auto wrong = connect_engine(ConnectSecrets{.ssl_client_identity_passphrase = SecretText("wrong")}, p);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with("invalid PKCS#12 client identity: "))
        << wrong.error().message;
}

// The time window matters as much as the error code. A port that refuses at once would return far
// below 11 seconds and fail the lower bound, while the upper bound covers everything prefer tries,
// with room for a slow machine.
TEST(PgConnect, ServerThatNeverAnswersTimesOutAtTheDeadline) {
    auto p = profile(SslMode::prefer);
    p.port = port_of("VENNART_TEST_PG_SILENT_PORT");
    // The steady clock is not moved by changes of the system time, so the difference is real
    // waiting time.
    const auto start = std::chrono::steady_clock::now();
    auto connected = connect_engine(secrets(), p);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().code, ErrorCode::Timeout);
    EXPECT_EQ(connected.error().message, "Postgres connect timed out");
    EXPECT_GE(took, std::chrono::seconds(11));
    EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace vennart
