// Shared by the PostgreSQL engine tests: profiles for the test services, connecting, and reading results.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/services/service_env.hpp"
#include "tests/support/engine_results.hpp"
#include "tests/support/test_servers.hpp"

namespace vennart::pgtest {

// The settings load once, on the first call, and later calls share the same object. A load error
// is thrown as an exception, which leaves the static uninitialised, so the next call tries the
// load again.
inline const ServiceEnv& env() {
    static const ServiceEnv loaded = [] {
        auto e =
            load_service_env({"VENNART_TEST_PG_HOST", "VENNART_TEST_PG_PORT", "VENNART_TEST_PG_USER",
                              "VENNART_TEST_PG_PASSWORD", "VENNART_TEST_PG_DATABASE", "VENNART_TEST_CA_CERT",
                              "VENNART_TEST_PG_PLAIN_PORT", "VENNART_TEST_PG_SILENT_PORT",
                              "VENNART_TEST_PG_CERT_USER", "VENNART_TEST_PG_CLIENT_P12",
                              "VENNART_TEST_PG_CLIENT_P12_PASSPHRASE", "VENNART_TEST_PG_UNNAMED_HOST"});
        if (!e) throw std::runtime_error(e.error());
        return *e;
    }();
    return loaded;
}

// The setting must hold a decimal number from 0 to 65535: stoi throws on text that does not start
// with one, and the cast keeps only the low 16 bits.
inline std::uint16_t port_of(const char* name) {
    return static_cast<std::uint16_t>(std::stoi(env().at(name)));
}

// The password user's profile on the TLS server.
inline ConnectionProfile profile(std::optional<SslMode> mode = SslMode::prefer) {
    return test::kPostgresServer.profile(mode);
}
inline ConnectSecrets secrets() {
    return test::kPostgresServer.secrets();
}
inline EngineHandle connect(const ConnectionProfile& p = profile()) {
    return test::kPostgresServer.connect(p);
}

using test::collect;
using test::Collected;
using test::request;

// A schema of its own for one test, dropped with everything in it at the end.
class Scratch {
  public:
    explicit Scratch(DatabaseEngine& engine) : engine_(engine) {
        static std::atomic<int> counter{0};
        // The process id keeps test processes running side by side apart, the counter keeps
        // schemas within one process apart: the second one in process 4321 is t4321_1.
        name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        auto made = engine_.execute_statement("CREATE SCHEMA " + name_ + "; SET search_path TO " + name_ +
                                              ", public");
        if (!made) throw std::runtime_error(made.error().message);
    }
    ~Scratch() {
        (void)engine_.execute_statement("RESET search_path; DROP SCHEMA IF EXISTS " + name_ + " CASCADE");
    }
    const std::string& name() const { return name_; }

  private:
    // Held by reference and used again in the destructor, so the engine must outlive the Scratch;
    // declare the engine first.
    DatabaseEngine& engine_;
    std::string name_;
};

}  // namespace vennart::pgtest
