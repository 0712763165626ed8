// Opening MySQL connections against the test services' MariaDB: TLS modes, refusals, the deadline and the
// session set-up.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/engines/mysql/mysql_connect.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"
#include "tests/support/client_identity.hpp"

namespace vennart {
namespace {

using namespace mytest;
namespace fs = std::filesystem;

// Each row changes a default profile only where it needs to, connects, and compares the reported
// TLS state with the one expected for that mode and server. The rest of the connection info has to
// be the same in every row, whatever the mode.
TEST(MysqlConnect, EachTlsModeReportsWhatTheConnectionIs) {
    struct Case {
        const char* what;
        // An empty mode is handed to profile() as it is, so that row shows which mode
        // connect_engine falls back to.
        std::optional<SslMode> mode;
        const char* port_var;
        // Empty host and user leave what profile() filled in; a value replaces it.
        std::optional<std::string> host;
        bool with_ca;
        std::optional<std::string> user;
        TlsState state;
    };
    const std::vector<Case> cases = {
        {"disable", SslMode::disable, "VENNART_TEST_MARIADB_PORT", std::nullopt, false, std::nullopt,
         TlsState::none},
        {"prefer", SslMode::prefer, "VENNART_TEST_MARIADB_PORT", std::nullopt, false, std::nullopt,
         TlsState::encrypted_unverified},
        {"no mode on a loopback host is prefer", std::nullopt, "VENNART_TEST_MARIADB_PORT", std::nullopt,
         false, std::nullopt, TlsState::encrypted_unverified},
        // The server without TLS: the cleartext retry succeeds and the state says so.
        {"prefer without server TLS", SslMode::prefer, "VENNART_TEST_MARIADB_PLAIN_PORT", std::nullopt, false,
         std::nullopt, TlsState::none},
        {"require, by a user the server admits over TLS only", SslMode::require, "VENNART_TEST_MARIADB_PORT",
         std::nullopt, false, env().at("VENNART_TEST_MARIADB_TLS_USER"), TlsState::encrypted_unverified},
        {"verify-ca", SslMode::verify_ca, "VENNART_TEST_MARIADB_PORT", std::nullopt, true, std::nullopt,
         TlsState::encrypted_verified},
        // The chain is checked, the name is not.
        {"verify-ca at an address the certificate does not name", SslMode::verify_ca,
         "VENNART_TEST_MARIADB_PORT", "127.0.0.2", true, std::nullopt, TlsState::encrypted_verified},
        {"verify-full", SslMode::verify_full, "VENNART_TEST_MARIADB_PORT", "localhost", true, std::nullopt,
         TlsState::encrypted_verified},
    };
    for (const Case& c : cases) {
        // Names the row in failure output, as the assertions below are shared by all rows.
        SCOPED_TRACE(c.what);
        auto p = profile(c.mode);
        p.port = port_of(c.port_var);
        if (c.host) p.host = c.host;
        if (c.user) p.username = c.user;
        if (c.with_ca) p.ssl_root_cert_path = env().at("VENNART_TEST_CA_CERT");
        auto connected = connect_engine(secrets(), p);
        // Fatal, because the lines below dereference the result. It also ends the whole test, so
        // rows after a failed one do not run.
        ASSERT_TRUE(connected) << connected.error().message;
        ASSERT_TRUE(connected->info.tls);
        EXPECT_EQ(connected->info.tls->state, c.state);
        EXPECT_EQ(connected->info.engine, EngineKind::mysql);
        EXPECT_EQ(connected->info.flavor, "mariadb");
        EXPECT_NE(connected->info.server_version.find("MariaDB"), std::string::npos);
        EXPECT_EQ(connected->info.database, env().at("VENNART_TEST_MARIADB_DATABASE"));
        // A round trip after the handshake shows that the session answers, not only that its info
        // was filled in.
        EXPECT_TRUE(connected->engine->ping());
    }
}

// Each row expects an error code as well as a piece of the message. Auth stands for a login the
// server turned down, Connect for a connection that failed over TLS before that.
TEST(MysqlConnect, RefusalsSayWhatWentWrongAndNeverShowThePassword) {
    struct Case {
        const char* what;
        SslMode mode;
        const char* port_var;
        std::optional<std::string> host;
        bool with_ca;
        std::optional<std::string> user;
        // The first row's password is "wrong-" plus the real one, so it contains the real one. The
        // search for the real password at the end therefore also catches a message that echoes the
        // wrong one.
        std::string password;
        ErrorCode code;
        std::string contains;
    };
    const std::string password = env().at("VENNART_TEST_MARIADB_PASSWORD");
    const std::vector<Case> cases = {
        {"wrong password", SslMode::prefer, "VENNART_TEST_MARIADB_PORT", std::nullopt, false, std::nullopt,
         "wrong-" + password, ErrorCode::Auth, "Access denied"},
        {"a TLS-only user without TLS", SslMode::disable, "VENNART_TEST_MARIADB_PORT", std::nullopt, false,
         env().at("VENNART_TEST_MARIADB_TLS_USER"), password, ErrorCode::Auth, "Access denied"},
        {"require without server TLS is not retried", SslMode::require, "VENNART_TEST_MARIADB_PLAIN_PORT",
         std::nullopt, false, std::nullopt, password, ErrorCode::Connect, "SSL"},
        // The system's roots do not hold the test CA.
        {"verify-ca without the test CA", SslMode::verify_ca, "VENNART_TEST_MARIADB_PORT", std::nullopt,
         false, std::nullopt, password, ErrorCode::Connect, "certificate"},
        {"verify-full with a name the certificate lacks", SslMode::verify_full, "VENNART_TEST_MARIADB_PORT",
         "127.0.0.2", true, std::nullopt, password, ErrorCode::Connect,
         "Validation of SSL server certificate failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = profile(c.mode);
        p.port = port_of(c.port_var);
        if (c.host) p.host = c.host;
        if (c.user) p.username = c.user;
        if (c.with_ca) p.ssl_root_cert_path = env().at("VENNART_TEST_CA_CERT");
        auto connected = connect_engine(ConnectSecrets{.password = SecretText(c.password)}, p);
        // Must come before error() is read, which is only valid on a failed result.
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().code, c.code) << connected.error().message;
        EXPECT_NE(connected.error().message.find(c.contains), std::string::npos) << connected.error().message;
        EXPECT_EQ(connected.error().message.find(password), std::string::npos);
    }
}

// A server on loopback that offers no TLS and records every byte a client sends it. It greets with
// mysql_native_password, answers a login packet with a switch to mysql_clear_password (the request that
// gets a password sent as it is), and then refuses.
class NoTlsServer {
  public:
    NoTlsServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one. Several servers can then run
        // at once without agreeing on ports.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        // Reads back the port the kernel chose; without this call addr would still hold 0.
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
        // Started last, in the constructor body: serve() uses the listener, and also stop_ and
        // mutex_, which are declared after thread_ and would not exist yet if the thread began in
        // thread_'s own initialiser.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. The flag ends the loop in serve(), the join waits until the thread has
    // stopped using the members, and only then is the listener closed. An idle server notices the
    // flag within about 100 ms; one still waiting for a client's bytes may take up to its 20 s
    // poll.
    ~NoTlsServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Every byte received so far, all connections together.
    std::string received() {
        // The serving thread may be appending at this moment, so the copy is made under the lock.
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    // Frames a body as the MySQL protocol does: three length bytes, lowest first, then the
    // sequence number. A body of 22 bytes with sequence 2 gets the header 16 00 00 02 in hex.
    static std::string packet(unsigned char seq, std::string_view body) {
        std::string out{static_cast<char>(body.size() & 0xff), static_cast<char>((body.size() >> 8) & 0xff),
                        static_cast<char>(body.size() >> 16), static_cast<char>(seq)};
        return out.append(body);
    }
    static std::string greeting() {
        // Long password, connect with db, 4.1 protocol, secure connection, multi results, plugin auth; no
        // SSL.
        const std::uint32_t caps = 0x1 | 0x8 | 0x200 | 0x8000 | 0x20000 | 0x80000;
        // The literal is split after \x0a because a hex escape takes in every hex digit that
        // follows, and would swallow the 5. The length 13 is one byte, the eleven characters of
        // the version and its NUL; it is given because the text would otherwise end at the NUL.
        std::string b(
            "\x0a"
            "5.7.44-fake\0",
            13);
        // The connection number in four bytes, then the first eight bytes of the scramble and a
        // filler byte.
        b.append("\x07\0\0\0", 4).append("abcdefgh").push_back('\0');
        // The capability bits travel in two halves, low byte first. Here caps is 0xA8209, so this
        // half is 09 82 and the later one 0A 00. The SSL bit, 0x800, is not among them, and that
        // is how a client learns that TLS is not on offer.
        b.push_back(static_cast<char>(caps & 0xff));
        b.push_back(static_cast<char>((caps >> 8) & 0xff));
        b.append("\x21\x02\0", 3);
        b.push_back(static_cast<char>((caps >> 16) & 0xff));
        b.push_back(static_cast<char>(caps >> 24));
        // Length of the whole scramble: 8 bytes sent above, 12 sent below and the closing NUL.
        b.push_back(21);
        b.append(10, '\0').append("ijklmnopqrst").push_back('\0');
        b.append("mysql_native_password").push_back('\0');
        return packet(0, b);
    }
    // One packet's bytes as received (header included), or empty when the client sent nothing more.
    std::string read_packet(int fd) {
        std::string got;
        std::size_t want = 4;
        while (got.size() < want) {
            pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 20000) <= 0) break;
            char buf[4096];
            // Never asks for more than this packet still lacks, so the start of a following packet
            // is left in the socket for the next call.
            const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            {
                std::lock_guard lock(mutex_);
                received_.append(buf, static_cast<std::size_t>(n));
            }
            // True once, when the header is complete. A header of 20 00 00 in hex raises want from
            // 4 to 36; a zero length leaves it at 4 and ends the loop. The casts to unsigned keep
            // bytes of 0x80 and above from turning negative.
            if (want == 4 && got.size() == 4)
                want += static_cast<unsigned char>(got[0]) | (static_cast<unsigned char>(got[1]) << 8) |
                        (static_cast<unsigned char>(got[2]) << 16);
        }
        return got.size() == want ? got : std::string();
    }
    // Handles one connection at a time until stop_ is set: greeting, login, request for the clear
    // password, reply, refusal. A client that leaves early skips the remaining steps and its
    // socket is closed.
    void serve() {
        while (!stop_) {
            pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
            // The short timeout lets the loop look at stop_ again even when nobody connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The sends use MSG_NOSIGNAL because a client may already have hung up, and a SIGPIPE
            // would end the test process.
            const std::string hello = greeting();
            (void)!::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            const std::string login = read_packet(fd);
            if (!login.empty()) {
                // A non-empty packet has at least its four header bytes, so index 3 exists.
                // Replies continue the client's numbering.
                const auto seq = static_cast<unsigned char>(login[3] + 1);
                // 22 counts the 0xfe marker, the 20 characters of the plugin name and its NUL.
                const std::string change = packet(seq, std::string("\xfemysql_clear_password\0", 22));
                (void)!::send(fd, change.data(), change.size(), MSG_NOSIGNAL);
                const std::string reply = read_packet(fd);
                // The client's reply takes seq + 1, so the refusal is seq + 2: with a login
                // numbered 1, the switch is 2, the reply 3 and this 4. The bytes 15 04 are 0x0415,
                // error 1045, followed by the SQL state.
                const std::string denied =
                    packet(static_cast<unsigned char>(seq + 2), "\xff\x15\x04#28000Access denied");
                if (!reply.empty()) (void)!::send(fd, denied.data(), denied.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on its
    // own.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;  // guarded by mutex_
};

TEST(MysqlConnect, NoCredentialReachesAServerWithoutTlsInAModeThatAsksForIt) {
    // The prefix keeps the search text from ever being empty; an empty one would be found in any
    // string.
    const std::string password = "pw-" + env().at("VENNART_TEST_MARIADB_PASSWORD");
    for (const SslMode mode : {SslMode::require, SslMode::verify_ca, SslMode::verify_full}) {
        SCOPED_TRACE(std::string(ssl_mode_name(mode)));
        // A new server for each mode, so that received() holds the bytes of this attempt alone.
        NoTlsServer server;
        auto p = profile(mode);
        p.port = server.port();
        p.username = "fake_user";
        if (mode != SslMode::require) p.ssl_root_cert_path = env().at("VENNART_TEST_CA_CERT");
        auto connected = connect_engine(ConnectSecrets{.password = SecretText(password)}, p);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().code, ErrorCode::Connect) << connected.error().message;
        EXPECT_NE(connected.error().message.find("SSL is required"), std::string::npos)
            << connected.error().message;
        // Not even the login packet with its user name and scrambled password was sent.
        EXPECT_EQ(server.received(), "");
    }
    // Modes that may go on in the clear still never hand over the password itself.
    for (const SslMode mode : {SslMode::prefer, SslMode::disable}) {
        SCOPED_TRACE(std::string(ssl_mode_name(mode)));
        NoTlsServer server;
        auto p = profile(mode);
        p.port = server.port();
        p.username = "fake_user";
        auto connected = connect_engine(ConnectSecrets{.password = SecretText(password)}, p);
        ASSERT_FALSE(connected);
        const std::string received = server.received();
        // The user name shows that a login did reach the server. Without this check, the search
        // for the password would also pass if nothing had been sent.
        EXPECT_NE(received.find("fake_user"), std::string::npos);
        EXPECT_EQ(received.find(password), std::string::npos);
    }
}

TEST(MysqlConnect, Pkcs12ClientIdentityLogsInAndLeavesNoKeyBehind) {
    // Folders that already exist are noted first, so that the later checks concern only what this
    // connection adds.
    const auto before = test::identity_folders("vennart-mysql-");
    auto p = profile(SslMode::verify_full);
    p.host = "localhost";
    p.username = env().at("VENNART_TEST_MARIADB_CERT_USER");
    p.ssl_root_cert_path = env().at("VENNART_TEST_CA_CERT");
    p.ssl_client_identity_path = env().at("VENNART_TEST_PG_CLIENT_P12");
    const auto passphrase = [] { return SecretText(env().at("VENNART_TEST_PG_CLIENT_P12_PASSPHRASE")); };
    {
        auto connected = connect_engine(ConnectSecrets{.ssl_client_identity_passphrase = passphrase()}, p);
        ASSERT_TRUE(connected) << connected.error().message;
        EXPECT_EQ(connected->info.tls->state, TlsState::encrypted_verified);
        auto who = collect(*connected->engine, "SELECT CURRENT_USER()");
        ASSERT_TRUE(who) << who.error().message;
        // CURRENT_USER() gives the account as user@host. Including the "@" keeps a longer user
        // name that merely begins the same way from matching.
        EXPECT_TRUE(who->rows.at(0).at(0).text.starts_with(env().at("VENNART_TEST_MARIADB_CERT_USER") + "@"));
        test::expect_one_private_identity("vennart-mysql-", before);
    }
    // The connection was destroyed at the end of the block above, so the number of folders has to
    // be back where it started.
    EXPECT_EQ(test::identity_folders("vennart-mysql-").size(), before.size());

    // Without the identity the same user is refused.
    p.ssl_client_identity_path.reset();
    // CA, host and mode are unchanged, so the expected code is Auth: the login is refused, not the
    // TLS connection.
    auto refused = connect_engine(ConnectSecrets{}, p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Auth) << refused.error().message;
}

TEST(MysqlConnect, ServerThatNeverAnswersTimesOutAtTheDeadline) {
    auto p = profile(SslMode::prefer);
    p.port = port_of("VENNART_TEST_PG_SILENT_PORT");
    // The steady clock is not moved by changes to the system time, which could otherwise bend the
    // measured span.
    const auto start = std::chrono::steady_clock::now();
    auto connected = connect_engine(secrets(), p);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().code, ErrorCode::Timeout);
    EXPECT_EQ(connected.error().message, "MySQL connect timed out");
    // No cleartext retry after the deadline.
    EXPECT_GE(took, std::chrono::seconds(9));
    // The bounds leave room around one deadline. A second attempt with a full deadline of its own
    // would go past the upper one.
    EXPECT_LT(took, std::chrono::seconds(12));
}

TEST(MysqlConnect, SessionGetsTheFlavoursTimeLimitAndTheProfilesDatabase) {
    // Marks the end of the log, so that the counts below skip entries written before this test.
    const std::size_t before = general_log().size();
    auto p = profile();
    // The surrounding blanks must be gone from the name the connection reports.
    p.database = "  " + env().at("VENNART_TEST_MARIADB_DATABASE") + " ";
    auto connected = connect_engine(secrets(), p);
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_EQ(connected->info.database, env().at("VENNART_TEST_MARIADB_DATABASE"));
    auto limit = collect(*connected->engine, "SELECT @@max_statement_time, @@character_set_client");
    ASSERT_TRUE(limit) << limit.error().message;
    EXPECT_EQ(limit->rows.at(0).at(0).text, "120");
    EXPECT_EQ(limit->rows.at(0).at(1).text, "utf8mb4");
    const auto log = general_log();
    // At least one rather than exactly one, since the count covers all sessions on this database,
    // not just this connection.
    EXPECT_GE(count_in_sessions_on(log, env().at("VENNART_TEST_MARIADB_DATABASE"),
                                   "SET SESSION max_statement_time = 120", before),
              1u);
    EXPECT_EQ(count_containing(log, "max_execution_time", before), 0u);
    // The profile already names the database, so no session on it should have had to ask the
    // server for the name.
    EXPECT_EQ(
        count_in_sessions_on(log, env().at("VENNART_TEST_MARIADB_DATABASE"), "SELECT DATABASE()", before),
        0u);

    // Without a profile database the server's answer stands, absent here.
    auto bare = profile();
    bare.database.reset();
    auto without = connect_engine(secrets(), bare);
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_FALSE(without->info.database);
}

// max_execution_time takes milliseconds, max_statement_time seconds. The seconds are rounded up:
// 120000 ms gives 120, 1500 gives 2 and 1 gives 1. Rounding down would turn 1 ms into 0, which the
// server takes as no limit. Only the flavour "mariadb" gets a single statement; "mysql" and an
// unknown flavour get both.
TEST(MysqlSessionTimeout, StatementsByFlavour) {
    struct Case {
        std::optional<std::string> flavor;
        std::uint64_t ms;
        std::vector<std::string> statements;
    };
    const std::vector<Case> cases = {
        {"mariadb", 120000, {"SET SESSION max_statement_time = 120"}},
        {"mysql",
         120000,
         {"SET SESSION max_execution_time = 120000", "SET SESSION max_statement_time = 120"}},
        {std::nullopt, 1, {"SET SESSION max_execution_time = 1", "SET SESSION max_statement_time = 1"}},
        {"mariadb", 1500, {"SET SESSION max_statement_time = 2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mysql_session_timeout_statements(c.flavor, c.ms), c.statements) << c.ms;
    }
}

}  // namespace
}  // namespace vennart
