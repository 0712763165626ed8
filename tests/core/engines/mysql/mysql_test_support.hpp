// Shared by the MySQL engine tests: profiles for the test services' MariaDB, connecting, databases of
// their own, and the server's general log.
#pragma once

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/services/service_env.hpp"
#include "tests/support/engine_results.hpp"
#include "tests/support/test_servers.hpp"

namespace vennart::mytest {

using test::collect;
using test::Collected;
using test::request;

inline const ServiceEnv& env() {
    static const ServiceEnv loaded = [] {
        auto e = load_service_env({"VENNART_TEST_MARIADB_HOST", "VENNART_TEST_MARIADB_PORT",
                                   "VENNART_TEST_MARIADB_USER", "VENNART_TEST_MARIADB_PASSWORD",
                                   "VENNART_TEST_MARIADB_DATABASE", "VENNART_TEST_MARIADB_TLS_USER",
                                   "VENNART_TEST_MARIADB_CERT_USER", "VENNART_TEST_MARIADB_PLAIN_PORT",
                                   "VENNART_TEST_MARIADB_GENERAL_LOG", "VENNART_TEST_CA_CERT",
                                   "VENNART_TEST_PG_CLIENT_P12", "VENNART_TEST_PG_CLIENT_P12_PASSPHRASE",
                                   "VENNART_TEST_PG_SILENT_PORT"});
        if (!e) throw std::runtime_error(e.error());
        return *e;
    }();
    return loaded;
}

inline std::uint16_t port_of(const char* name) {
    return static_cast<std::uint16_t>(std::stoi(env().at(name)));
}

// The password user's profile on the TLS server.
inline ConnectionProfile profile(std::optional<SslMode> mode = SslMode::prefer) {
    return test::kMariadbServer.profile(mode);
}
inline ConnectSecrets secrets() {
    return test::kMariadbServer.secrets();
}
inline EngineHandle connect(const ConnectionProfile& p = profile()) {
    return test::kMariadbServer.connect(p);
}

// A database of its own for one test, dropped with everything in it at the end; `engine` has it as its
// current database.
class Scratch {
  public:
    Scratch() {
        static std::atomic<int> counter{0};
        name_ = "vennart_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        admin_ = connect();
        auto made = admin_->execute_statement("CREATE DATABASE " + name_);
        if (!made) throw std::runtime_error(made.error().message);
        auto p = profile();
        p.database = name_;
        engine = connect(p);
    }
    ~Scratch() {
        engine.reset();
        (void)admin_->execute_statement("DROP DATABASE IF EXISTS " + name_);
    }
    const std::string& name() const { return name_; }
    ConnectionProfile profile_of() const {
        auto p = profile();
        p.database = name_;
        return p;
    }
    EngineHandle engine;

  private:
    std::string name_;
    EngineHandle admin_;
};

// The lines the server's general log holds now.
inline std::vector<std::string> general_log() {
    std::ifstream in(env().at("VENNART_TEST_MARIADB_GENERAL_LOG"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text,
                                    std::size_t from = 0) {
    std::size_t n = 0;
    for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Like count_containing, but only lines of the sessions that connected to `database` from line `from` on:
// the server's log is shared by every test running at the same time, and a session that names no
// database logs other statements than one that does.
inline std::size_t count_in_sessions_on(const std::vector<std::string>& lines, const std::string& database,
                                        const std::string& text, std::size_t from = 0) {
    // "[yymmdd hh:mm:ss]\t  <session> <Command>\t<argument>"
    static const std::regex entry(R"(^(?:\d{6}\s+\d{1,2}:\d{2}:\d{2})?\s+(\d+) (\w+)\t?(.*)$)");
    std::set<std::string> sessions;
    std::size_t n = 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, entry)) continue;
        if (m[2] == "Connect" && m[3].str().find(" on " + database + " ") != std::string::npos) {
            sessions.insert(m[1]);
        } else if (sessions.contains(m[1]) && m[3].str().find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

}  // namespace vennart::mytest
