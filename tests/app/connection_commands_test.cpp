// Opening, closing, reconnecting and testing a SQLite connection, and its transactions, through the host.
#include "app_test_support.hpp"

namespace vennart::test {
namespace {

using ConnectionCommands = LaunchedProgram;

TEST_F(ConnectionCommands, OpenTransactionsCloseAndReconnect) {
    const fs::path db = box_.work / "app.db";
    const std::string profile = save_sqlite_profile(db);
    const boost::json::object open_args{{"id", profile}, {"password", nullptr}};

    auto info = resolved("connection_open", open_args).as_object();
    const std::string id(info.at("connection_id").as_string());
    std::vector<std::string> keys;
    for (const auto& member : info) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"connection_id", "profile_id", "engine", "server_version",
                                              "database", "in_transaction", "latency_ms"}));
    EXPECT_EQ(info.at("engine").as_string(), "sqlite");
    EXPECT_EQ(info.at("database").as_string(), db.string());
    EXPECT_FALSE(info.at("in_transaction").as_bool());
    EXPECT_EQ(resolved("connection_open", open_args).at("connection_id").as_string(), id);

    const boost::json::object tx{{"connectionId", id}};
    EXPECT_TRUE(resolved("connection_tx_begin", tx).at("in_transaction").as_bool());
    EXPECT_EQ(rejection_message("connection_tx_begin", tx), "already in a transaction");
    EXPECT_FALSE(resolved("connection_tx_commit", tx).at("in_transaction").as_bool());
    EXPECT_EQ(rejection_message("connection_tx_commit", tx), "not in a transaction");

    // The test answers and leaves the open connection as it was.
    auto tested = resolved("connection_test", {{"id", profile}}).as_object();
    EXPECT_TRUE(tested.at("ok").as_bool());
    EXPECT_EQ(tested.at("server_version"), info.at("server_version"));
    EXPECT_FALSE(tested.contains("tunnel"));
    EXPECT_EQ(resolved("connection_open", open_args).at("connection_id").as_string(), id);

    const std::string new_id(resolved("connection_reconnect", {{"id", id}}).at("connection_id").as_string());
    EXPECT_NE(new_id, id);
    EXPECT_EQ(rejection_message("connection_tx_begin", tx), "connection not open");

    EXPECT_TRUE(resolved("connection_close", {{"id", new_id}}).is_null());
    EXPECT_TRUE(resolved("connection_close", {{"id", "never-opened"}}).is_null());
    EXPECT_EQ(rejection_message("connection_tx_begin", {{"connectionId", new_id}}), "connection not open");
    EXPECT_EQ(rejection_message("connection_reconnect", {{"id", new_id}}), "connection not open");
    EXPECT_EQ(rejection_message("connection_open", {{"id", "no-such-profile"}}), "profile not found");
    EXPECT_EQ(
        rejection_message("connection_open"),
        "invalid args `id` for command `connection_open`: command connection_open missing required key id");
}

}  // namespace
}  // namespace vennart::test
