// Opening, closing, reconnecting and testing a SQLite connection, and its transactions, through the host.
#include <future>
#include <thread>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

using ConnectionCommands = LaunchedProgram;

// The id from the first open is carried through the whole test, so the steps depend on their
// order: the transactions and the connection test must leave that id valid, reconnect replaces it,
// and the closing checks run against the replacement.
TEST_F(ConnectionCommands, OpenTransactionsCloseAndReconnect) {
    const fs::path db = box_.work / "app.db";
    const std::string profile = save_sqlite_profile(db);
    const boost::json::object open_args{{"id", profile}, {"password", nullptr}};

    auto info = resolved("connection_open", open_args).as_object();
    const std::string id(info.at("connection_id").as_string());
    std::vector<std::string> keys;
    // A JSON object iterates in insertion order, so comparing the key list also fixes the order of
    // the members, not just their presence.
    for (const auto& member : info) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"connection_id", "profile_id", "engine", "server_version",
                                              "database", "in_transaction", "latency_ms"}));
    EXPECT_EQ(info.at("engine").as_string(), "sqlite");
    EXPECT_EQ(info.at("database").as_string(), db.string());
    EXPECT_FALSE(info.at("in_transaction").as_bool());
    // Opening a profile that is already open hands back the existing connection id instead of a
    // second connection.
    EXPECT_EQ(resolved("connection_open", open_args).at("connection_id").as_string(), id);

    // Holds the first id for the rest of the test: after the reconnect below, these same arguments
    // must be refused with "connection not open".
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
    // Closing is tolerant: an id that was never opened answers null, just like a real close.
    EXPECT_TRUE(resolved("connection_close", {{"id", "never-opened"}}).is_null());
    EXPECT_EQ(rejection_message("connection_tx_begin", {{"connectionId", new_id}}), "connection not open");
    // Reconnect needs a connection that is still open; it does not revive a closed id.
    EXPECT_EQ(rejection_message("connection_reconnect", {{"id", new_id}}), "connection not open");
    EXPECT_EQ(rejection_message("connection_open", {{"id", "no-such-profile"}}), "profile not found");
    EXPECT_EQ(
        rejection_message("connection_open"),
        "invalid args `id` for command `connection_open`: command connection_open missing required key id");
}

// Cancelling a change inside a transaction makes SQLite roll the whole transaction back: the commit says
// the work is gone rather than that there is nothing to commit.
TEST_F(ConnectionCommands, ACommitAfterACancelledChangeSaysTheTransactionWasRolledBack) {
    const auto info = open_sqlite(box_.work / "cancel.db");
    ASSERT_FALSE(info.empty());
    const std::string id(info.at("connection_id").as_string());
    // `query_id` is given just for the statement that is cancelled later, since query_cancel finds
    // its target by that id.
    const auto run = [&](const std::string& sql, std::optional<std::string> query_id = std::nullopt) {
        boost::json::object args{{"request", {{"connection_id", id}, {"sql", sql}}}};
        if (query_id) args["queryId"] = *query_id;
        return call("query_execute", args);
    };
    ASSERT_EQ(run("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)").result_int(), 200);
    ASSERT_EQ(run("INSERT INTO t VALUES (1, 'kept')").result_int(), 200);
    const boost::json::object tx{{"connectionId", id}};
    ASSERT_TRUE(resolved("connection_tx_begin", tx).is_object());
    ASSERT_EQ(run("INSERT INTO t VALUES (2, 'new')").result_int(), 200);
    const std::string slow = "3c4e1c5e-5b7a-4d4e-9f00-00000000c0de";
    auto running = std::async(std::launch::async, [&] {
        // The recursive query has no end condition, so this UPDATE does not complete by itself
        // within the test; the cancel has to interrupt it.
        return run(
            "UPDATE t SET v = (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
            "SELECT count(*) FROM c)",
            slow);
    });
    // A cancel that arrives before the statement starts stops it before it runs; wait for it to run.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    resolved("query_cancel", {{"queryId", slow}});
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(running.get().result_int(), 400);
    EXPECT_EQ(rejection_message("connection_tx_commit", tx),
              "the transaction was rolled back, nothing was committed: a statement in it failed");
    // The first commit attempt reports the rollback and clears the transaction state, so a second
    // one gets the ordinary answer.
    EXPECT_EQ(rejection_message("connection_tx_commit", tx), "not in a transaction");
    const auto count = json_of(run("SELECT count(*) FROM t"));
    // Row 1 was inserted before the transaction began and survives; row 2 went with the rollback,
    // so the count is 1, delivered as text.
    EXPECT_EQ(count.at("first_page").at("rows").at(0).at(0).at("value"), "1");
}

}  // namespace
}  // namespace vennart::test
