// The test services' PostgreSQL and MariaDB servers as the tests reach them: their settings, read from the
// variables scripts/test-services writes to DIR/env, and the profile of each server's password user.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/conn/connect.hpp"
#include "tests/services/service_env.hpp"

namespace vennart::test {

struct TestServer {
    EngineKind engine;
    const char* engine_name;  // as a saved profile's request names the engine
    const char* prefix;       // of the variables: PREFIX_HOST, PREFIX_PORT, ...
    const char* profile_name;
    const char* profile_id;

    // The variable PREFIX_KEY; a test fails with a clear text when the services do not run.
    std::string setting(const std::string& key) const {
        const std::string name = std::string(prefix) + "_" + key;
        auto loaded = load_service_env({name.c_str()});
        if (!loaded) throw std::runtime_error(loaded.error());
        return loaded->at(name);
    }
    std::uint16_t port(const std::string& key = "PORT") const {
        return static_cast<std::uint16_t>(std::stoi(setting(key)));
    }
    std::string password() const { return setting("PASSWORD"); }

    // The password user's profile on the TLS server, in its test database.
    ConnectionProfile profile(std::optional<SslMode> mode = SslMode::prefer) const {
        ConnectionProfile p;
        p.id = profile_id;
        p.name = profile_name;
        p.engine = engine;
        p.host = setting("HOST");
        p.port = port();
        p.username = setting("USER");
        p.database = setting("DATABASE");
        p.ssl_mode = mode;
        return p;
    }
    ConnectSecrets secrets() const { return ConnectSecrets{.password = SecretText(password())}; }

    EngineHandle connect(const ConnectionProfile& p) const {
        auto connected = connect_engine(secrets(), p);
        if (!connected) throw std::runtime_error("connect failed: " + connected.error().message);
        return connected->engine;
    }
};

inline constexpr TestServer kPostgresServer{EngineKind::postgres, "postgres", "VENNART_TEST_PG", "pg",
                                            "5a0c2a9e-0000-4000-8000-000000000017"};
inline constexpr TestServer kMariadbServer{EngineKind::mysql, "mysql", "VENNART_TEST_MARIADB", "mariadb",
                                           "5a0c2a9e-0000-4000-8000-000000000021"};

}  // namespace vennart::test
