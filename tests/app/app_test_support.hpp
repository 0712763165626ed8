// Shared by the application tests: private folders, a small HTTP client and running the built program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "tests/support/test_servers.hpp"

namespace vennart::test {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// A folder of its own under /tmp, removed at the end.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vennart-app-test.XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; answers its standard output.
inline std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The test PostgreSQL superuser's psql on the server's socket, running `sql` or else `file` in `database`;
// answers what it printed, errors included.
inline std::string superuser_psql(const std::string& database, const std::string& sql,
                                  const std::string& file = {}) {
    const TestServer& server = kPostgresServer;
    std::string command = "psql -X -q -At -v ON_ERROR_STOP=1 -h " + server.setting("SOCKET_DIR") + " -p " +
                          server.setting("PORT") + " -U " + server.setting("SUPERUSER") + " -d " + database;
    command += file.empty() ? " -c \"" + sql + "\"" : " -f '" + file + "'";
    return shell(command + " 2>&1");
}

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

using Response = http::response<http::string_body>;

struct HttpCall {
    http::verb method = http::verb::post;
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent as the Host header; "127.0.0.1:PORT" when empty.
    std::string host;
};

// One request on a fresh connection.
inline Response http_request(std::uint16_t port, const HttpCall& call) {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req{call.method, call.target, 11};
    req.set(http::field::host, call.host.empty() ? "127.0.0.1:" + std::to_string(port) : call.host);
    for (const auto& [name, value] : call.headers) req.insert(name, value);
    req.body() = call.body;
    req.prepare_payload();
    req.keep_alive(false);
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    Response res;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    http::read(stream, buffer, parser);
    res = parser.release();
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    return res;
}

// An IPC call with the token header.
inline Response ipc_call(std::uint16_t port, const std::string& token, const std::string& command,
                         const std::string& body = "{}") {
    return http_request(
        port, HttpCall{http::verb::post, "/ipc/" + command, body, {{"X-Vennart-Token", token}}, ""});
}

inline boost::json::value json_of(const Response& res) {
    return boost::json::parse(res.body());
}

// A program (argv[0] is its path) run with exactly the given environment, in `cwd`, its output in files.
class Program {
  public:
    Program(std::vector<std::string> argv_text, const std::map<std::string, std::string>& env,
            const fs::path& cwd, const fs::path& output_dir)
        : stdout_path_(output_dir / "stdout.txt"), stderr_path_(output_dir / "stderr.txt") {
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        const int err = ::posix_spawn(&pid_, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (err != 0) throw std::runtime_error("cannot start " + argv_text[0]);
    }
    ~Program() {
        if (!exit_code_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits until `file` exists or the program has ended; true when the file appeared.
    bool wait_for_file(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(file) && !read_file(file).empty()) return true;
            if (poll_exit()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit code (128 + signal for a signal), waiting at most `limit`.
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (poll_exit()) return exit_code_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    void signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    std::string out() const { return read_file(stdout_path_); }
    std::string err() const { return read_file(stderr_path_); }

  private:
    bool poll_exit() {
        if (exit_code_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    pid_t pid_ = 0;
    std::optional<int> exit_code_;
    fs::path stdout_path_;
    fs::path stderr_path_;
};

// The session bus of the private Secret Service that scripts/test-services starts; tests that need it fail
// (never skip) without it.
inline std::optional<std::string> keyring_bus() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        ADD_FAILURE()
            << "DBUS_SESSION_BUS_ADDRESS is not set: this test needs a Secret Service. Start one with "
               "scripts/test-services start DIR and source DIR/env.";
        return std::nullopt;
    }
    return std::string(bus);
}

inline constexpr const char* kNoBus = "unix:path=/nonexistent/vennart-test-bus";

// A private home, data home, temporary and working folder for one run.
struct Sandbox {
    TempDir root;
    fs::path home = root / "home";
    fs::path xdg = root / "xdg";
    fs::path tmp = root / "tmp";
    fs::path work = root / "work";
    fs::path out = root / "out";

    Sandbox() {
        for (const auto& p : {home, xdg, tmp, work, out}) fs::create_directories(p);
    }

    std::map<std::string, std::string> env(const std::string& bus) const {
        return {{"HOME", home.string()},   {"XDG_DATA_HOME", xdg.string()},   {"TMPDIR", tmp.string()},
                {"PATH", "/usr/bin:/bin"}, {"DBUS_SESSION_BUS_ADDRESS", bus}, {"NO_COLOR", "1"},
                {"VENNART_LOG", "warn"}};
    }

    std::unique_ptr<Program> launch(std::map<std::string, std::string> env,
                                    std::vector<std::string> args = {}) const {
        std::vector<std::string> argv{VENNART_BINARY, "--headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Program>(argv, env, work, out);
    }
};

// A launched program's address and token, read from its ready file.
struct Endpoint {
    std::uint16_t port = 0;
    std::string token;
};

inline Endpoint read_endpoint(const fs::path& ready) {
    const auto info = boost::json::parse(read_file(ready)).as_object();
    return {static_cast<std::uint16_t>(info.at("port").to_number<int>()),
            std::string(info.at("token").as_string())};
}

// A test against one launched program that reaches the test keyring, calling it by command name.
class LaunchedProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto bus = keyring_bus();
        if (!bus) GTEST_SKIP();
        const fs::path ready = box_.out / "ready.json";
        program_ = box_.launch(box_.env(*bus), {"--ready-file", ready.string()});
        ASSERT_TRUE(program_->wait_for_file(ready)) << program_->err();
        endpoint_ = read_endpoint(ready);
    }

    bool launched() const { return program_ != nullptr && !IsSkipped() && !HasFatalFailure(); }

    Response call(const std::string& command, const boost::json::object& args = {}) const {
        return ipc_call(endpoint_.port, endpoint_.token, command, boost::json::serialize(args));
    }

    // The answer of a call that must resolve (null when it did not).
    boost::json::value resolved(const std::string& command, const boost::json::object& args = {}) const {
        auto res = call(command, args);
        EXPECT_EQ(res.result_int(), 200) << command << ": " << res.body();
        return res.result_int() == 200 ? json_of(res) : boost::json::value();
    }

    // The rejection of a call that must fail: the error object, or the shell's text as a JSON string.
    boost::json::value rejected(const std::string& command, const boost::json::object& args = {}) const {
        auto res = call(command, args);
        EXPECT_EQ(res.result_int(), 400) << command << ": " << res.body();
        return json_of(res);
    }

    // The rejection's message (or the shell's text).
    std::string rejection_message(const std::string& command, const boost::json::object& args = {}) const {
        const auto body = rejected(command, args);
        if (body.is_string()) return std::string(body.as_string());
        return body.is_object() ? std::string(body.as_object().at("message").as_string()) : std::string();
    }

    // Saves a SQLite profile for the file and answers its id.
    std::string save_sqlite_profile(const fs::path& path) const {
        const auto saved =
            resolved("connection_upsert",
                     {{"request", {{"name", "app"}, {"engine", "sqlite"}, {"sqlite_path", path.string()}}}});
        return saved.is_object() ? std::string(saved.at("id").as_string()) : std::string();
    }

    // Saves and opens a SQLite profile for the file; answers the connection's record.
    boost::json::object open_sqlite(const fs::path& path) const {
        const auto opened = resolved("connection_open", {{"id", save_sqlite_profile(path)}});
        return opened.is_object() ? opened.as_object() : boost::json::object{};
    }

    // Saves and opens the password user's profile of a test server with the TLS mode, in its test database
    // or the one named; answers the connection's record.
    boost::json::object open_server(const TestServer& server, const std::string& ssl_mode,
                                    const std::optional<std::string>& database = std::nullopt) const {
        const auto saved =
            resolved("connection_upsert", {{"request",
                                            {{"name", server.profile_name},
                                             {"engine", server.engine_name},
                                             {"host", server.setting("HOST")},
                                             {"port", server.port()},
                                             {"username", server.setting("USER")},
                                             {"database", database.value_or(server.setting("DATABASE"))},
                                             {"ssl_mode", ssl_mode},
                                             {"password", server.password()}}}});
        if (!saved.is_object()) return {};
        const auto opened = resolved("connection_open", {{"id", saved.at("id")}});
        return opened.is_object() ? opened.as_object() : boost::json::object{};
    }

    Sandbox box_;
    std::unique_ptr<Program> program_;
    Endpoint endpoint_;
};

// A listener of the events socket.
class EventListener {
  public:
    EventListener(std::uint16_t port, const std::string& token) : ws_(io_) {
        boost::beast::get_lowest_layer(ws_).connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/events?token=" + token);
    }
    ~EventListener() {
        boost::system::error_code ignored;
        ws_.next_layer().socket().close(ignored);
    }

    // Bytes of events that have reached this end and are not read yet.
    std::size_t waiting() { return ws_.next_layer().socket().available(); }

    // The next event, or none when nothing arrives within `limit`.
    std::optional<boost::json::object> next(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (waiting() == 0) {
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return read();
    }

    // The next event, however long it takes: for one that is sure to come. Unlike `next`, it also finds an
    // event that arrived together with the one read before it.
    boost::json::object read() {
        boost::beast::flat_buffer buffer;
        ws_.read(buffer);
        return boost::json::parse(boost::beast::buffers_to_string(buffer.data())).as_object();
    }

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
};

}  // namespace vennart::test
