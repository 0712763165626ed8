// SSH tunnels against the test services' sshd and PostgreSQL: each login, the host-key trust, the relay
// of bytes with half-close, the release of a tunnel and the failures a user meets.
#include "core/ssh/tunnel.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "core/conn/open_connections.hpp"
#include "core/os/handles.hpp"
#include "core/profile/ids.hpp"
#include "core/query/executor.hpp"
#include "core/ssh/known_hosts.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/ssh/ssh_test_support.hpp"
#include "tests/services/service_env.hpp"
#include "tests/support/waiting.hpp"

// Opens database connections through SSH tunnels and checks what arrives at the far end, which
// error comes back and what remains once a tunnel is released. The SshTunnels fixture gives each
// test its own data folder, HOME and AppState, and copies the services' known hosts into that
// folder, so a hop is trusted until a test rewrites the file. The usual path is hop(), then
// add_profile(), then open_connection() or failure_of(); other tests call start_ssh_tunnel()
// directly and hold the tunnel themselves. connect_local() then tells whether the forward still
// listens. DigestServer takes the database's place where the bytes themselves are compared, and
// PrivateSshd takes the shared sshd's place where the server has to die. SetUp changes environment
// variables of the whole process, so these tests must not run side by side in one process.
extern "C" char** environ;

namespace vennart {
namespace {

using test::TempDir;
using Clock = std::chrono::steady_clock;

// Connects to 127.0.0.1:port; an invalid descriptor when refused.
UniqueFd connect_local(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Resetting the descriptor turns a failed connect into an invalid result, so callers only need
    // valid(). A probe that succeeds is a real client connection to whatever listens there, and it
    // closes when the returned UniqueFd goes out of scope.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
    return fd;
}

// The processes below `pid`, found through /proc.
std::vector<pid_t> descendants(pid_t pid) {
    // Works in two steps: first a snapshot of (pid, parent) pairs from /proc, then a walk down
    // from `pid` over that snapshot. A process forked after its turn in the listing is not seen,
    // and `pid` itself is not part of the result.
    std::vector<std::pair<pid_t, pid_t>> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // /proc also holds entries such as "self" and "meminfo". Only names made of digits are
        // processes, and this check also keeps std::stoi below from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may exit between the listing and this read; it is then simply left out.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces and parentheses, so
        // the last ')' is the one that ends it. For "812 (a) b) S 640 ..." the text from close + 2
        // is "S 640 ...", which gives state S and parent 640.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> queue = {pid};
    while (!queue.empty()) {
        const pid_t p = queue.back();
        queue.pop_back();
        // Each child found is queued as well, so deeper levels are reached: with the pairs (11,
        // 10) and (12, 11), starting from 10 finds 11 and then 12.
        for (const auto& [child, parent] : parents) {
            if (parent == p) {
                found.push_back(child);
                queue.push_back(child);
            }
        }
    }
    return found;
}

// A second sshd of the test services' configuration on a port of its own, which a test may kill with
// every session it serves.
class PrivateSshd {
  public:
    PrivateSshd(std::string config, std::filesystem::path dir)
        : config_(std::move(config)), dir_(std::move(dir)) {
        // The address keeps port 0, so bind lets the kernel pick a free port and getsockname reads
        // which one it was. The probe closes at the end of the constructor, which frees the port
        // for sshd; between here and start() the number is chosen but not held.
        UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t len = sizeof address;
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &len);
        port_ = ntohs(address.sin_port);
    }
    // A test that leaves early through a failed ASSERT still ends its sshd here.
    ~PrivateSshd() { kill_all(); }

    std::uint16_t port() const { return port_; }

    // With -D sshd stays in the foreground, so pid_ is the listener itself and kill_all() can find
    // the sessions below it. Port, pid file and log are given on the command line, which leaves
    // the shared configuration file as it is. May be called again after kill_all().
    bool start() {
        const std::string port_option = "Port=" + std::to_string(port_);
        const std::string pid_option = "PidFile=" + (dir_ / "sshd.pid").string();
        const std::string log = (dir_ / "sshd.log").string();
        std::vector<std::string> args = {"/usr/sbin/sshd", "-D", "-f",       config_, "-o",
                                         port_option,      "-o", pid_option, "-E",    log};
        std::vector<char*> argv;
        // The pointers refer to the strings in `args`, which must therefore stay alive and
        // unchanged until posix_spawn returns. The list has to end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        // A successful spawn only means that the process exists, so the port is polled until it
        // accepts. When that never happens the result is false, but pid_ stays set and the
        // destructor still ends the process.
        return test::eventually([&] { return connect_local(port_).valid(); });
    }

    // SIGKILL to the listener and every session process below it.
    void kill_all() {
        // Makes a second call harmless, such as the destructor's after a test has already killed
        // the server. It also matters because kill() with pid 0 would signal the test's own
        // process group.
        if (pid_ <= 0) return;
        // The sessions are looked up while the listener is still alive: once it dies they get
        // another parent and descendants() would no longer find them.
        for (pid_t child : descendants(pid_)) ::kill(child, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Zero means nothing is running, so start() may launch the server again.
        pid_ = 0;
    }

  private:
    std::string config_;
    std::filesystem::path dir_;
    // Chosen once and kept across restarts, so a saved profile and a known-hosts entry naming this
    // port still fit after the server comes back.
    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};

// Connections opened through state_ are closed by TearDown, whereas tunnels from start_ssh_tunnel
// belong to the test's local variables and end with the test body.
class SshTunnels : public ::testing::Test {
  protected:
    void SetUp() override {
        test::require_keyring();
        auto loaded = load_service_env({"VENNART_TEST_PG_HOST",
                                        "VENNART_TEST_PG_PORT",
                                        "VENNART_TEST_PG_USER",
                                        "VENNART_TEST_PG_PASSWORD",
                                        "VENNART_TEST_PG_DATABASE",
                                        "VENNART_TEST_PG_SILENT_PORT",
                                        "VENNART_TEST_SSH_HOST",
                                        "VENNART_TEST_SSH_PORT",
                                        "VENNART_TEST_SSH_USER",
                                        "VENNART_TEST_SSH_KEY",
                                        "VENNART_TEST_SSH_KNOWN_HOSTS",
                                        "VENNART_TEST_SSH_HOST_KEY",
                                        "VENNART_TEST_SSH_ENCRYPTED_KEY",
                                        "VENNART_TEST_SSH_PPK_KEY",
                                        "VENNART_TEST_SSH_KEY_PASSPHRASE",
                                        "VENNART_TEST_SSH_PASSWORD_USER",
                                        "VENNART_TEST_SSH_PASSWORD",
                                        "VENNART_TEST_SSH_AGENT_SOCK",
                                        "VENNART_TEST_SSH_LOG",
                                        "VENNART_TEST_SSH_SSHD_CONFIG"});
        ASSERT_TRUE(loaded) << loaded.error();
        env_ = std::move(*loaded);
        // The user's own known_hosts must not decide: HOME is a folder of the test.
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("SSH_AUTH_SOCK", env_.at("VENNART_TEST_SSH_AGENT_SOCK").c_str(), 1);
        ::unsetenv("VENNART_SSH_MOCK");
        ::unsetenv("QORVEX_SSH_MOCK");
        state_ = std::make_unique<AppState>(data_.path(), data_ / "connections.json",
                                            std::vector<ConnectionProfile>{}, data_ / "query",
                                            keyring_secret_store());
        trust_test_host();
    }

    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp ended early with a fatal failure, and state_ is
        // then still null.
        if (!state_) return;
        std::vector<std::string> ids;
        // The ids are copied first, so close_connection runs only after the walk over the same
        // collection has ended.
        state_->connections.for_each([&](const std::string& id, const auto&) { ids.push_back(id); });
        for (const auto& id : ids) close_connection(*state_, id);
        for (const auto& account : accounts_) (void)state_->keyring().secret_delete(account);
    }

    // Puts the services' known hosts where open_connection and start_ssh_tunnel look for trusted
    // keys under data_. Tests of unknown or changed keys remove or overwrite this file afterwards.
    void trust_test_host() {
        std::filesystem::create_directories(data_ / "ssh");
        test::write_file(trusted_hosts_file(data_.path()),
                         test::read_file(env_.at("VENNART_TEST_SSH_KNOWN_HOSTS")));
    }

    std::uint16_t ssh_port() const {
        return static_cast<std::uint16_t>(std::stoi(env_.at("VENNART_TEST_SSH_PORT")));
    }

    // The password login has a user of its own, while key and agent logins share one. An agent hop
    // needs nothing more here because SetUp points SSH_AUTH_SOCK at the test agent. References to
    // secrets are left unset; add_profile() fills them in.
    SshConfig hop(SshAuth auth) const {
        SshConfig ssh{
            .enabled = true, .host = env_.at("VENNART_TEST_SSH_HOST"), .port = ssh_port(), .auth = auth};
        ssh.username =
            env_.at(auth == SshAuth::password ? "VENNART_TEST_SSH_PASSWORD_USER" : "VENNART_TEST_SSH_USER");
        if (auth == SshAuth::key) ssh.private_key_path = env_.at("VENNART_TEST_SSH_KEY");
        return ssh;
    }

    // The account is noted only once the secret is stored, and TearDown deletes what is noted. The
    // secrets live in the keyring and not in data_, so removing the folder would not remove them.
    // A failed ASSERT leaves only this helper; the calling code goes on.
    void store(const std::string& account, const std::string& secret) {
        ASSERT_TRUE(state_->keyring().secret_put(account, secret));
        accounts_.push_back(account);
    }

    // A PostgreSQL profile through the hop; the hop's password or passphrase is stored when given.
    std::string add_profile(SshConfig ssh, std::optional<std::string> hop_secret = std::nullopt) {
        // The id is made first because the names of the keyring accounts below are derived from
        // it.
        ConnectionProfile p{{.name = "pg via ssh", .engine = EngineKind::postgres}, new_uuid_v4()};
        p.host = env_.at("VENNART_TEST_PG_HOST");
        p.port = static_cast<std::uint16_t>(std::stoi(env_.at("VENNART_TEST_PG_PORT")));
        p.database = env_.at("VENNART_TEST_PG_DATABASE");
        p.username = env_.at("VENNART_TEST_PG_USER");
        p.secret_ref = password_account(p.id);
        store(password_account(p.id), env_.at("VENNART_TEST_PG_PASSWORD"));
        // The login method decides which reference the secret gets: a password hop stores it as
        // the password, any other hop as the key's passphrase. Without a secret both references
        // stay unset, which is how the case of an encrypted key without passphrase is made.
        if (hop_secret && ssh.auth == SshAuth::password) {
            ssh.password_secret_ref = ssh_password_account(p.id);
            store(ssh_password_account(p.id), *hop_secret);
        } else if (hop_secret) {
            ssh.passphrase_secret_ref = ssh_passphrase_account(p.id);
            store(ssh_passphrase_account(p.id), *hop_secret);
        }
        p.ssh = std::move(ssh);
        EXPECT_TRUE(state_->profile_store.upsert_profile(p));
        return p.id;
    }

    // Folds every outcome into one string, so a test needs a single comparison: the first column
    // of the first row, "no rows", or "error: " followed by the message. A query that fails shows
    // its reason in the test output this way.
    std::string query_one(const std::string& connection_id, const std::string& sql) {
        auto run = run_query(*state_, ExecuteRequest{.connection_id = connection_id, .sql = sql},
                             QueryOptions{}, std::nullopt, true);
        if (!run) return "error: " + run.error().message;
        if (run->first_page.rows.empty() || run->first_page.rows[0].empty()) return "no rows";
        return std::string(run->first_page.rows[0][0].text);
    }

    // Returns an empty string when the open unexpectedly succeeds, so error() is not read from a
    // good result. The connection opened by mistake is closed by TearDown.
    std::string failure_of(const std::string& profile_id) {
        auto opened = open_connection(*state_, profile_id, std::nullopt);
        EXPECT_FALSE(opened);
        return opened ? "" : opened.error().message;
    }

    ServiceEnv env_;
    TempDir data_;
    TempDir home_;
    // Declared after data_ and home_, so it is destroyed before the folders it works in are
    // removed.
    std::unique_ptr<AppState> state_;
    std::vector<std::string> accounts_;
};

TEST_F(SshTunnels, PostgresOpensThroughEachLoginAndTheTunnelEndsWithTheConnection) {
    // The log is shared and already holds lines of earlier sessions. Remembering its size limits
    // the search at the end to what was added since.
    const std::size_t log_start = test::read_file(env_.at("VENNART_TEST_SSH_LOG")).size();
    const std::string passphrase = env_.at("VENNART_TEST_SSH_KEY_PASSPHRASE");
    auto encrypted = hop(SshAuth::key);
    encrypted.private_key_path = env_.at("VENNART_TEST_SSH_ENCRYPTED_KEY");
    auto ppk = hop(SshAuth::key);
    ppk.private_key_path = env_.at("VENNART_TEST_SSH_PPK_KEY");
    struct Case {
        std::string name;
        SshConfig ssh;
        std::optional<std::string> secret;
    };
    const std::vector<Case> cases = {
        {"key file", hop(SshAuth::key), std::nullopt},
        {"encrypted PEM key", encrypted, passphrase},
        {"encrypted PuTTY key", ppk, passphrase},
        {"password", hop(SshAuth::password), env_.at("VENNART_TEST_SSH_PASSWORD")},
        {"agent holding a certificate and its key", hop(SshAuth::agent), std::nullopt},
    };
    // Listing the folder opens a descriptor that counts itself, but it does so in every round, so
    // the numbers remain comparable.
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    std::optional<long> descriptors;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto profile = add_profile(c.ssh, c.secret);
        auto opened = open_connection(*state_, profile, std::nullopt);
        ASSERT_TRUE(opened) << opened.error().message;
        ASSERT_TRUE(opened->tunnel);
        const std::uint16_t port = opened->tunnel->local_port;
        EXPECT_GT(port, 0);
        // A UUID in text form has 32 hex digits and 4 hyphens.
        EXPECT_EQ(opened->tunnel->tunnel_id.size(), 36u);
        // PostgreSQL reports the peer it sees, which is the loopback end of the connection sshd
        // makes for the tunnel. Casting inet to text keeps the mask, hence "/32".
        EXPECT_EQ(query_one(opened->connection_id, "SELECT inet_client_addr()::text || ' ' || 6*7"),
                  "127.0.0.1/32 42");

        close_connection(*state_, opened->connection_id);
        EXPECT_FALSE(connect_local(port).valid()) << "the local port still accepts after close";
        // The first round opens what stays for the process (the keyring's connection); after it, every
        // socket of a session is closed with it.
        if (descriptors) {
            // Each round is compared with the one before it, so a descriptor left open shows under
            // the name of the login that left it.
            EXPECT_EQ(open_descriptors(), *descriptors);
        }

        descriptors = open_descriptors();
    }
    // The sessions say goodbye, which sshd logs. Not every goodbye is sure to be logged: when the server's
    // last packets are still unread as the socket closes, the kernel resets the connection and sshd may
    // drop what it had not read yet. Other tests' sessions can only add lines.
    EXPECT_TRUE(test::eventually([&] {
        const std::string added = test::read_file(env_.at("VENNART_TEST_SSH_LOG")).substr(log_start);
        std::size_t goodbyes = 0;
        for (auto at = added.find("Received disconnect from"); at != std::string::npos;
             at = added.find("Received disconnect from", at + 1)) {
            ++goodbyes;
        }
        return goodbyes > 0;
    })) << "the sessions closed without telling the server";
}

TEST_F(SshTunnels, MariadbOpensThroughTheSameTunnel) {
    // Loaded here and not in SetUp, so missing MariaDB settings fail this test alone.
    auto loaded = load_service_env({"VENNART_TEST_MARIADB_HOST", "VENNART_TEST_MARIADB_PORT",
                                    "VENNART_TEST_MARIADB_USER", "VENNART_TEST_MARIADB_PASSWORD",
                                    "VENNART_TEST_MARIADB_DATABASE"});
    ASSERT_TRUE(loaded) << loaded.error();
    const ServiceEnv& my = *loaded;
    ConnectionProfile p{{.name = "mariadb via ssh", .engine = EngineKind::mysql}, new_uuid_v4()};
    p.host = my.at("VENNART_TEST_MARIADB_HOST");
    p.port = static_cast<std::uint16_t>(std::stoi(my.at("VENNART_TEST_MARIADB_PORT")));
    p.database = my.at("VENNART_TEST_MARIADB_DATABASE");
    p.username = my.at("VENNART_TEST_MARIADB_USER");
    p.secret_ref = password_account(p.id);
    store(password_account(p.id), my.at("VENNART_TEST_MARIADB_PASSWORD"));
    p.ssh = hop(SshAuth::key);
    ASSERT_TRUE(state_->profile_store.upsert_profile(p));

    auto opened = open_connection(*state_, p.id, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->tunnel);
    EXPECT_GT(opened->tunnel->local_port, 0);
    EXPECT_EQ(query_one(opened->connection_id, "SELECT 6*7"), "42");
    close_connection(*state_, opened->connection_id);
    EXPECT_FALSE(connect_local(opened->tunnel->local_port).valid());
}

TEST_F(SshTunnels, LoginFailuresSayWhatWentWrongAndHoldNoSecret) {
    TempDir keys;
    // A well-formed key that the server does not accept: it loads without trouble, and the refusal
    // comes from authentication.
    const auto stranger = test::make_key(keys.path(), "stranger", "ed25519");
    auto unauthorised = hop(SshAuth::key);
    unauthorised.private_key_path = stranger.string();
    auto no_passphrase = hop(SshAuth::key);
    no_passphrase.private_key_path = env_.at("VENNART_TEST_SSH_PPK_KEY");
    auto refused_port = hop(SshAuth::agent);
    // Derived from the database port on the assumption that nothing listens seven above it; 5432
    // would give 5439.
    refused_port.port = static_cast<std::uint16_t>(std::stoi(env_.at("VENNART_TEST_PG_PORT")) + 7);
    // Built from the real password with a prefix, so it is sure to differ from it whatever the
    // services use.
    const std::string wrong = "wrong-" + env_.at("VENNART_TEST_SSH_PASSWORD");

    struct Case {
        std::string name;
        SshConfig ssh;
        std::optional<std::string> secret;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"wrong password", hop(SshAuth::password), wrong, "SSH hop failed: authentication failed"},
        {"key not authorised", unauthorised, std::nullopt, "SSH hop failed: authentication failed"},
        {"encrypted key without passphrase", no_passphrase, std::nullopt,
         "SSH hop failed: load private key: PuTTY key file is encrypted and no passphrase was given"},
        {"nothing listens", refused_port, std::nullopt,
         "SSH hop failed: Failed to connect to 127.0.0.1 port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = failure_of(add_profile(c.ssh, c.secret));
        EXPECT_TRUE(message.starts_with(c.message_start)) << message;
        EXPECT_EQ(message.find(wrong), std::string::npos);
    }

    ::unsetenv("SSH_AUTH_SOCK");
    // The variable is read when a connection is opened, so removing it now is enough. SetUp sets
    // it again for the next test.
    EXPECT_EQ(failure_of(add_profile(hop(SshAuth::agent))),
              "SSH hop failed: ssh-agent unavailable: SSH_AUTH_SOCK is not set");
    // No failed login may leave a tunnel registered.
    EXPECT_EQ(state_->tunnels.size(), 0u);
}

TEST_F(SshTunnels, SilentServerTimesOutAfterTenSeconds) {
    auto silent = hop(SshAuth::agent);
    silent.port = static_cast<std::uint16_t>(std::stoi(env_.at("VENNART_TEST_PG_SILENT_PORT")));
    const auto start = Clock::now();
    EXPECT_EQ(failure_of(add_profile(silent)), "SSH hop failed: host connect timeout");
    const auto took = Clock::now() - start;
    // The lower bound leaves a second of slack below the ten-second limit and rules out an
    // immediate refusal. The upper one allows for a slow machine.
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(SshTunnels, FirstContactAsksForTrustAndAChangedKeyIsRefused) {
    std::filesystem::remove(trusted_hosts_file(data_.path()));
    const auto profile = add_profile(hop(SshAuth::agent));
    auto unknown = open_connection(*state_, profile, std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().engine_code, "ssh_host_key_unknown");
    const std::string printed = test::run_ok("ssh-keygen -lf '" + env_.at("VENNART_TEST_SSH_HOST_KEY") + "'");
    ASSERT_TRUE(unknown.error().hint);
    const std::string fingerprint = *unknown.error().hint;
    // ssh-keygen computes the fingerprint independently and prints it as a field between spaces.
    // The added space makes sure the hint is the whole fingerprint and not just the start of one.
    EXPECT_NE(printed.find(fingerprint + " "), std::string::npos) << printed;
    EXPECT_NE(
        unknown.error().message.find("unknown host key for 127.0.0.1:" + env_.at("VENNART_TEST_SSH_PORT")),
        std::string::npos);

    // Only the fingerprint is passed, yet the complete key ends up in the file: it is kept from
    // the refused attempt above, which therefore has to come first.
    ASSERT_TRUE(trust_pending_host_key(data_.path(), "127.0.0.1", ssh_port(), fingerprint, Clock::now()));
    const std::string host_key = test::read_file(env_.at("VENNART_TEST_SSH_HOST_KEY"));
    // The file was removed above, so the whole content is the new entry. Cutting the public key at
    // its last space drops the comment and the newline: "ssh-ed25519 AAAA name\n" becomes
    // "ssh-ed25519 AAAA".
    EXPECT_EQ(test::read_file(trusted_hosts_file(data_.path())),
              "\n[127.0.0.1]:" + env_.at("VENNART_TEST_SSH_PORT") + " " +
                  host_key.substr(0, host_key.rfind(' ')) + "\n");
    auto opened = open_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message;
    close_connection(*state_, opened->connection_id);

    // Another key for the same host on the second line: that line is named.
    TempDir keys;
    const auto other = test::host_key_of(test::make_key(keys.path(), "other", "ed25519").string() + ".pub");
    test::write_file(
        trusted_hosts_file(data_.path()),
        "# moved\n[127.0.0.1]:" + env_.at("VENNART_TEST_SSH_PORT") + " " + key_line(other) + "\n");
    auto changed = open_connection(*state_, profile, std::nullopt);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().engine_code, "ssh_host_key_mismatch");
    EXPECT_NE(changed.error().message.find("(known_hosts line 2)"), std::string::npos)
        << changed.error().message;
}

// A server on 127.0.0.1 that reads until its client half-closes, answers the SHA-256 of what it read and
// then `reply_bytes` bytes of a fixed pattern, and closes.
class DigestServer {
  public:
    explicit DigestServer(std::size_t reply_bytes) : reply_bytes_(reply_bytes) {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
        socklen_t len = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &len);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses listener_ from another thread. A client that connects
        // before accept() is reached waits in the listen queue.
        served_ = std::async(std::launch::async, [this] { serve(); });
    }
    std::uint16_t port() const { return port_; }
    void wait() { served_.wait(); }

  private:
    void serve() {
        UniqueFd client(::accept(listener_.get(), nullptr, nullptr));
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        std::vector<char> buffer(1 << 16);
        ssize_t n;
        // recv returns 0 once the client has shut down its sending side. The other direction stays
        // open, so the digest and the reply can still go out; a relay that closed both ways at
        // once would lose them.
        while ((n = ::recv(client.get(), buffer.data(), buffer.size(), 0)) > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        unsigned char digest[32];
        EVP_DigestFinal_ex(ctx.get(), digest, nullptr);
        ::send(client.get(), digest, sizeof digest, MSG_NOSIGNAL);
        for (std::size_t sent = 0; sent < reply_bytes_;) {
            const std::size_t chunk = std::min(buffer.size(), reply_bytes_ - sent);
            // The value depends on the offset in the whole reply, not in the chunk. 65536 is no
            // multiple of 251, so the second chunk starts at 65536 * 7 % 251 = 175 and not at 0,
            // and a lost or swapped chunk shows.
            for (std::size_t i = 0; i < chunk; ++i) buffer[i] = static_cast<char>((sent + i) * 7 % 251);
            const ssize_t w = ::send(client.get(), buffer.data(), chunk, MSG_NOSIGNAL);
            // An error or a short send ends the reply early, which the client notices by the
            // number of bytes received.
            if (w <= 0) return;
            sent += static_cast<std::size_t>(w) == chunk ? chunk : static_cast<std::size_t>(w);
            if (static_cast<std::size_t>(w) != chunk) return;
        }
    }

    std::size_t reply_bytes_;
    UniqueFd listener_;
    std::uint16_t port_ = 0;
    // Declared last and so destroyed first: the destructor of a future from std::async waits for
    // serve() while listener_ is still open. serve() needs a client that connects and ends its
    // sending, so every DigestServer must get one.
    std::future<void> served_;
};

TEST_F(SshTunnels, RelayCarriesOneHundredMegabytesEachWayAcrossHalfCloses) {
    // 104857600 bytes, exactly 1600 chunks of 65536, so the sending loop ends on this number
    // without a partial chunk.
    constexpr std::size_t kBytes = 100u << 20;
    DigestServer server(kBytes);
    ConnectionProfile p{{.name = "relay", .engine = EngineKind::postgres}, new_uuid_v4()};
    p.host = "127.0.0.1";
    p.port = server.port();
    p.ssh = hop(SshAuth::agent);
    auto started = start_ssh_tunnel(state_->keyring(), data_.path(), p);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(started->tunnel);
    EXPECT_EQ(started->profile.host, "127.0.0.1");
    // The returned profile is the one to connect with: its host and port now name the local end of
    // the tunnel.
    EXPECT_EQ(started->profile.port, started->tunnel->local_port());

    UniqueFd fd = connect_local(started->tunnel->local_port());
    ASSERT_TRUE(fd.valid());
    // Sends on a second thread while this one receives on the same socket. `sending` is declared
    // after `fd`, so if an ASSERT returns early its destructor waits for the thread before the
    // descriptor is closed.
    auto sending = std::async(std::launch::async, [&] {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        std::vector<char> chunk(1 << 16);
        for (std::size_t sent = 0; sent < kBytes; sent += chunk.size()) {
            // A different pattern from the server's reply, so bytes sent back by mistake would not
            // pass for it.
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<char>((sent + i) * 13 % 241);
            EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size());
            // send may take only part of the chunk, so the loop goes on from where it stopped. On
            // failure the text returned cannot equal a 32-byte digest, and the comparison below
            // fails.
            for (std::size_t at = 0; at < chunk.size();) {
                const ssize_t w = ::send(fd.get(), chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
                if (w <= 0) return std::string("send failed");
                at += static_cast<std::size_t>(w);
            }
        }
        ::shutdown(fd.get(), SHUT_WR);
        unsigned char digest[32];
        EVP_DigestFinal_ex(ctx.get(), digest, nullptr);
        return std::string(reinterpret_cast<char*>(digest), sizeof digest);
    });
    std::string received;
    received.reserve(kBytes + 32);
    std::vector<char> buffer(1 << 16);
    ssize_t n;
    while ((n = ::recv(fd.get(), buffer.data(), buffer.size(), 0)) > 0) received.append(buffer.data(), n);
    // 0 is an orderly end of the stream; a reset connection would give -1.
    ASSERT_EQ(n, 0) << "the tunnel did not end the stream cleanly";
    const std::string sent_digest = sending.get();
    // Has to be fatal: the comparisons below index up to kBytes + 32.
    ASSERT_EQ(received.size(), kBytes + 32);
    EXPECT_EQ(received.substr(0, 32), sent_digest) << "the server read other bytes than were sent";
    bool pattern = true;
    for (std::size_t i = 0; i < kBytes && pattern; ++i)
        pattern = received[32 + i] == static_cast<char>(i * 7 % 251);
    EXPECT_TRUE(pattern) << "the reply arrived changed";
    server.wait();
    // The end of one relayed connection must not end the tunnel.
    EXPECT_TRUE(started->tunnel->alive());
}

TEST_F(SshTunnels, UnreachableTargetClosesEachLocalConnectionAndReleaseStopsListening) {
    ConnectionProfile p{{.name = "nowhere", .engine = EngineKind::mysql}, new_uuid_v4()};
    p.port = static_cast<std::uint16_t>(std::stoi(env_.at("VENNART_TEST_PG_PORT")) + 7);
    p.ssh = hop(SshAuth::agent);
    auto started = start_ssh_tunnel(state_->keyring(), data_.path(), p);
    // Starting succeeds although nothing listens at the target, because the target is contacted
    // only when a local connection comes in.
    ASSERT_TRUE(started) << started.error().message;
    const std::uint16_t port = started->tunnel->local_port();
    // The second round shows that the first failed forward did not stop the listener.
    for (int i = 0; i < 2; ++i) {
        UniqueFd fd = connect_local(port);
        ASSERT_TRUE(fd.valid());
        char byte;
        EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), 0);
    }
    EXPECT_TRUE(started->tunnel->alive());
    started->tunnel.reset();
    EXPECT_FALSE(connect_local(port).valid());
}

// `sleep` children of this process.
std::size_t sleeping_children() {
    std::size_t n = 0;
    for (pid_t child : descendants(::getpid())) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep") ++n;
    }
    return n;
}

TEST_F(SshTunnels, HopSettingsAreCheckedBeforeAnythingStartsAndTheMockContactsNothing) {
    ::setenv("VENNART_SSH_MOCK", "1", 1);
    ConnectionProfile base{{.name = "mocked", .engine = EngineKind::postgres}, new_uuid_v4()};
    base.ssh = hop(SshAuth::password);
    // The reference is set, but nothing is stored under it until after the cases. The settings
    // cases still get their own refusals, so those checks come before the keyring lookup, and the
    // last case needs no change to fail on the missing password.
    base.ssh->password_secret_ref = ssh_password_account(base.id);
    struct Case {
        std::string name;
        std::function<void(ConnectionProfile&)> change;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"sqlite", [](ConnectionProfile& p) { p.engine = EngineKind::sqlite; },
         "ssh tunnel is not used for sqlite file connections"},
        {"no ssh host", [](ConnectionProfile& p) { p.ssh->host.reset(); },
         "SSH hop failed: ssh host required"},
        {"no ssh user", [](ConnectionProfile& p) { p.ssh->username = ""; },
         "SSH hop failed: ssh username required"},
        {"empty database host", [](ConnectionProfile& p) { p.host = ""; },
         "SSH hop failed: database host required"},
        {"password not stored", [](ConnectionProfile&) {},
         "SSH hop failed: password missing for secret_ref '" + ssh_password_account(base.id) + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionProfile p = base;
        c.change(p);
        auto started = start_ssh_tunnel(state_->keyring(), data_.path(), p);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, c.refusal);
    }
    // A switched-off hop is no reason to refuse sqlite: the profile comes back unchanged and
    // without a tunnel.
    ConnectionProfile sqlite_off = base;
    sqlite_off.engine = EngineKind::sqlite;
    sqlite_off.ssh->enabled = false;
    auto unchanged = start_ssh_tunnel(state_->keyring(), data_.path(), sqlite_off);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->profile, sqlite_off);
    EXPECT_FALSE(unchanged->tunnel);

    store(ssh_password_account(base.id), "pw");
    // Counted before and after, so `sleep` processes that already exist do not matter. Each mock
    // tunnel adds one.
    const std::size_t before = sleeping_children();
    auto first = start_ssh_tunnel(state_->keyring(), data_.path(), base);
    auto second = start_ssh_tunnel(state_->keyring(), data_.path(), base);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(sleeping_children(), before + 2);
    const std::string id = first->tunnel->tunnel_id();
    EXPECT_EQ(id.size(), 36u);
    // Two groups of 8 and 4 digits with their hyphens fill positions 0 to 13, so position 14 is
    // the UUID's version digit.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_NE(id, second->tunnel->tunnel_id());
    EXPECT_NE(first->tunnel->local_port(), second->tunnel->local_port());
    EXPECT_TRUE(first->tunnel->alive());
    EXPECT_FALSE(connect_local(first->tunnel->local_port()).valid());
    first->tunnel.reset();
    second->tunnel.reset();
    // An ended child that was not waited for would still be listed in /proc under its name, so the
    // equal count shows that reset() both ended and reaped the two.
    EXPECT_EQ(sleeping_children(), before);
    ::unsetenv("VENNART_SSH_MOCK");
}

// When the SSH session dies, the forward closes with it, and the connection's calls say the tunnel is down
// rather than failing to reach a local port that still listens.
TEST_F(SshTunnels, ADeadSessionClosesTheForwardAndReconnectWorksWhenSshdIsBack) {
    TempDir dir;
    PrivateSshd sshd(env_.at("VENNART_TEST_SSH_SSHD_CONFIG"), dir.path());
    ASSERT_TRUE(sshd.start());
    const std::string host_key = test::read_file(env_.at("VENNART_TEST_SSH_HOST_KEY"));
    // This sshd presents the same host key, but entries are bound to host and port, so its own
    // port needs an entry.
    test::write_file(trusted_hosts_file(data_.path()), "[127.0.0.1]:" + std::to_string(sshd.port()) + " " +
                                                           host_key.substr(0, host_key.rfind(' ')) + "\n");
    auto ssh = hop(SshAuth::key);
    ssh.port = sshd.port();
    const auto profile = add_profile(ssh);
    auto opened = open_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(query_one(opened->connection_id, "SELECT 1"), "1");

    const std::uint16_t local_port = opened->tunnel->local_port;
    sshd.kill_all();
    EXPECT_TRUE(test::eventually([&] {
        // Each probe of a port that still listens opens another connection into the tunnel, so the
        // polls are spaced out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !connect_local(local_port).valid();
    })) << "the local end still listens";
    EXPECT_EQ(query_one(opened->connection_id, "SELECT 2"),
              "error: SSH tunnel closed \u2014 connection dropped. Reconnect to continue.");
    auto refused = get_open_connection(*state_, opened->connection_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Connect);
    EXPECT_EQ(refused.error().hint, "ssh tunnel");

    ASSERT_TRUE(sshd.start());
    // Takes the old connection id, so the entry has to survive the loss of its tunnel. The profile
    // and the trusted key still match because sshd came back on the same port.
    auto again = reconnect_connection(*state_, opened->connection_id);
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(again->tunnel);
    // Reconnecting builds a new tunnel and does not revive the dead one.
    EXPECT_NE(again->tunnel->tunnel_id, opened->tunnel->tunnel_id);
    EXPECT_EQ(query_one(again->connection_id, "SELECT 3"), "3");
}

}  // namespace
}  // namespace vennart
