/*
 * Calls connect_engine directly on profiles built by profile_of, with no profile store or table of
 * open connections around it. One test lets it create a SQLite file and compares the returned info
 * with the profile and the live engine. The other passes profiles it must refuse and compares code
 * and message. profile_of sets just id, name and engine, so each test adds the path or port it
 * needs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/conn/connect.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;

ConnectionProfile profile_of(EngineKind engine) {
    ConnectionProfile p;
    p.id = "3f1c2a9e-0000-4000-8000-000000000001";
    p.name = "p";
    p.engine = engine;
    return p;
}

TEST(ConnectEngine, SqliteFileInMissingFoldersIsCreatedAndReported) {
    // The process id keeps parallel test processes apart; the removal below clears what an earlier
    // run with the same id left.
    const fs::path dir = fs::temp_directory_path() / fmt::format("vennart-connect-{}", ::getpid());
    fs::remove_all(dir);
    auto profile = profile_of(EngineKind::sqlite);
    profile.sqlite_path = (dir / "a" / "b" / "db.sqlite").string();

    auto connected = connect_engine(ConnectSecrets{.password = SecretText("pw")}, profile);
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_TRUE(fs::exists(*profile.sqlite_path));
    const auto& info = connected->info;
    // The connect step assigns no connection id; open_connection answers one.
    EXPECT_EQ(info.connection_id, "");
    EXPECT_EQ(info.profile_id, profile.id);
    EXPECT_EQ(info.engine, EngineKind::sqlite);
    EXPECT_EQ(info.server_version, connected->engine->server_version());
    EXPECT_FALSE(info.server_version.empty());
    EXPECT_EQ(info.database, profile.sqlite_path);
    EXPECT_FALSE(info.in_transaction);
    EXPECT_FALSE(info.tls.has_value());
    EXPECT_FALSE(info.flavor.has_value());
    EXPECT_FALSE(info.latency_ms.has_value());
    EXPECT_TRUE(connected->engine->ping());
    fs::remove_all(dir);
}

TEST(ConnectEngine, RefusalsByKind) {
    struct Case {
        EngineKind engine;
        ErrorCode code;
        std::string message;
        // nullopt leaves the port unset, while 0 is a port that was given and must be refused.
        std::optional<std::uint16_t> port;
    };
    const std::vector<Case> cases = {
        {EngineKind::sqlite, ErrorCode::Connect, "sqlite_path is required", std::nullopt},
        // Refused before any network activity.
        {EngineKind::postgres, ErrorCode::Connect, "postgres port must be non-zero", 0},
        {EngineKind::mysql, ErrorCode::Connect, "mysql port must be non-zero", 0},
    };
    for (const auto& c : cases) {
        auto profile = profile_of(c.engine);
        profile.port = c.port;
        auto connected = connect_engine(ConnectSecrets{}, profile);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().code, c.code);
        EXPECT_EQ(connected.error().message, c.message);
    }
}

}  // namespace
}  // namespace vennart
