// A PostgreSQL connection through the built program: opening, paging, cancelling, browsing and counting.
#include <chrono>
#include <future>
#include <thread>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Checks queries, transactions, table browsing and cell edits on a live PostgreSQL server through
// the launched program. The fixture opens an encrypted connection and creates a schema named after
// the process id; execute, run and table_request build requests that carry the connection id, and
// the tests compare the JSON that comes back. Keys and filter values travel as a type with a text,
// the form built here for one key column, so that a value shown in one answer can be sent back in
// the next request. Cancelling needs a second thread and a query id chosen beforehand, because
// query_execute answers only when its first page is there or the statement has ended.
json::object pk(const std::string& column, const std::string& type, const std::string& value) {
    return {{"column", column}, {"value", {{"type", type}, {"value", value}}}};
}

// Each test starts with a fresh schema, so tables may reuse short names such as r and t. The
// connection id must be stored before the first run, and both members stay empty when the program
// was not launched.
class PostgresCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        const auto opened = open_server(kPostgresServer, "require");
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.at("tls").at("state"), "encrypted_unverified");
        EXPECT_EQ(opened.at("engine"), "postgres");
        connection_ = std::string(opened.at("connection_id").as_string());
        schema_ = "app_" + std::to_string(::getpid());
        // A run that ended early may have left a schema under the same process id; CASCADE removes
        // its tables with it.
        run("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        run("CREATE SCHEMA " + schema_);
    }

    void TearDown() override {
        // Sent through call and not run, so the answer is ignored and a drop that fails does not
        // fail the test. Without a connection id there is no schema to remove.
        if (!connection_.empty())
            call("query_execute", {{"request",
                                    {{"connection_id", connection_},
                                     {"sql", "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE"}}}});
        if (program_) {
            // The password used to connect must not appear in what the program wrote as error
            // output.
            EXPECT_EQ(program_->err().find(kPostgresServer.password()), std::string::npos);
        }
    }

    // The connection id and the SQL are written last and replace fields of the same name in extra.
    // The query id sits beside the request, not inside it, and is left out when the caller gives
    // none.
    Response execute(const std::string& sql, json::object extra = {},
                     std::optional<std::string> query_id = {}) {
        extra["connection_id"] = connection_;
        extra["sql"] = sql;
        json::object args{{"request", extra}};
        if (query_id) args["queryId"] = *query_id;
        return call("query_execute", args);
    }

    // Returns the answer's object, or an empty one after recording the failure. Tests that read
    // fields from a result they depend on first assert that it is not empty.
    json::object run(const std::string& sql, json::object extra = {}) {
        auto res = execute(sql, std::move(extra));
        EXPECT_EQ(res.result_int(), 200) << sql << ": " << res.body();
        return res.result_int() == 200 ? json_of(res).as_object() : json::object{};
    }

    // Builds the request for commands that work on a table instead of SQL: browse, count and cell
    // fetch. The caller's fields are kept, apart from the three set here.
    json::object table_request(const std::string& table, json::object fields = {}) {
        fields["connection_id"] = connection_;
        fields["schema"] = schema_;
        fields["table"] = table;
        return fields;
    }

    std::string connection_;
    std::string schema_;
};

TEST_F(PostgresCommands, QueriesPageAtTheRequestedSizeAndCancelQuickly) {
    if (!launched()) return;
    auto first = run("SELECT * FROM generate_series(1, 250000) AS g",
                     {{"max_rows_page", 1000}, {"max_rows_total", 250000}});
    ASSERT_FALSE(first.empty());
    const std::string id(first.at("query_id").as_string());
    std::size_t rows = first.at("first_page").at("rows").as_array().size();
    EXPECT_EQ(rows, 1000u);
    // 249 pages remain after the first one, so 300 rounds are enough; the bound ends the loop if
    // the result never reports its end.
    for (int guard = 0; guard < 300; ++guard) {
        const auto page = resolved("query_fetch_page", {{"queryId", id}});
        ASSERT_TRUE(page.is_object());
        rows += page.at("rows").as_array().size();
        if (page.at("exhausted").as_bool()) break;
    }
    EXPECT_EQ(rows, 250000u);

    // Filtering by pg_backend_pid picks the very session that runs this statement, so the name is
    // the one the program gave its own connection.
    auto name = run("SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()");
    EXPECT_EQ(name.at("first_page").at("rows").at(0).at(0).at("value"), "Vennart");

    const std::string sleeper = "1c4e1c5e-5b7a-4d4e-9f00-00000000c0de";
    auto running =
        std::async(std::launch::async, [&] { return execute("SELECT pg_sleep(30)", {}, sleeper); });
    // Running means the server has it.
    for (int i = 0; i < 200; ++i) {
        // Only a session whose whole query text equals the sleep is counted. The probe's text
        // contains it but is longer, so it does not match itself.
        auto seen = run("SELECT count(*)::int FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)'");
        if (seen.at("first_page").at("rows").at(0).at(0).at("value") == "1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto asked = Clock::now();
    resolved("query_cancel", {{"queryId", sleeper}});
    // The limit lies well below the thirty seconds of the sleep, so reaching it in time shows that
    // the cancel ended the statement. On failure the future still waits for its thread when it is
    // destroyed.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    const auto answer = running.get();
    EXPECT_EQ(answer.result_int(), 400);
    const auto error = json_of(answer);
    EXPECT_EQ(error.at("code"), "Cancelled");
    EXPECT_EQ(error.at("message"), "query cancelled");
    // The time is written to the test report only; the wait above is what decides between pass and
    // fail.
    RecordProperty("cancel_ms", static_cast<int>(took.count()));
    auto after = run("SELECT 1");
    EXPECT_EQ(after.at("first_page").at("rows").at(0).at(0).at("value"), "1");
}

// A person reading a long result page by page takes their time: that time does not count against the
// statement's limit, and a result cut by an error keeps answering the error, never an empty last page.
TEST_F(PostgresCommands, ASlowlyReadResultIsNotCutAndACutResultStaysFailed) {
    if (!launched()) return;
    // Rows wide enough that the result cannot wait whole in the connection's buffers.
    auto first = run("SELECT g, repeat('x', 500) FROM generate_series(1, 100000) AS g",
                     {{"max_rows_page", 1000}, {"statement_timeout_ms", 3000}});
    ASSERT_FALSE(first.empty());
    const std::string id(first.at("query_id").as_string());
    std::size_t rows = first.at("first_page").at("rows").as_array().size();
    // Six seconds is twice the statement's limit of 3,000 ms. If the reader's pause counted, the
    // next fetch would fail.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    for (int guard = 0; guard < 200; ++guard) {
        const auto page = call("query_fetch_page", {{"queryId", id}});
        // Uses call, so that a failure shows the server's message and the number of rows read up
        // to then.
        ASSERT_EQ(page.result_int(), 200) << "after " << rows << " rows: " << page.body();
        const auto body = json_of(page);
        rows += body.at("rows").as_array().size();
        if (body.at("exhausted").as_bool()) break;
        // A second pause in mid-result, again longer than the limit. With pages of 1,000 rows the
        // count reaches exactly 30,000 once, after 29 fetches.
        if (rows == 30000) std::this_thread::sleep_for(std::chrono::seconds(4));
    }
    EXPECT_EQ(rows, 100000u);

    // Row 3500 divides by zero and the rows before it are good. The pages ending at 1000, 2000 and
    // 3000 arrive whole, and the fourth, which would hold rows 3001 to 4000, meets the error.
    auto cut =
        run("SELECT CASE WHEN g = 3500 THEN 1 / (g - 3500) ELSE g END FROM generate_series(1, 10000) AS g",
            {{"max_rows_page", 1000}});
    ASSERT_FALSE(cut.empty());
    const std::string cut_id(cut.at("query_id").as_string());
    rows = cut.at("first_page").at("rows").as_array().size();
    std::string failure;
    for (int guard = 0; guard < 20 && failure.empty(); ++guard) {
        const auto page = call("query_fetch_page", {{"queryId", cut_id}});
        if (page.result_int() != 200) {
            failure = page.body();
            break;
        }
        const auto body = json_of(page);
        rows += body.at("rows").as_array().size();
        // A page marked as the last one here would pass off a broken result as a complete one.
        ASSERT_FALSE(body.at("exhausted").as_bool()) << "a cut result ended as complete after " << rows;
    }
    // The 499 good rows ahead of the failing one are not handed out: the fourth fetch answers the
    // error alone.
    EXPECT_EQ(rows, 3000u);
    ASSERT_NE(failure.find("division by zero"), std::string::npos) << failure;
    // Asking again must give the same error word for word, so a client that retries cannot take
    // the result for finished.
    for (int again = 0; again < 2; ++again) {
        const auto page = call("query_fetch_page", {{"queryId", cut_id}});
        EXPECT_EQ(page.result_int(), 400) << page.body();
        EXPECT_EQ(page.body(), failure);
    }
}

TEST_F(PostgresCommands, BrowseCountAndCellFetchRunOnTheServer) {
    if (!launched()) return;
    // These keys are above the signed 64-bit range, and the last is above the unsigned one too.
    // The first two differ by 1, while doubles of this size lie 2048 apart, so only text keeps
    // them distinct.
    const std::string k1 = "12345678901234567890";
    const std::string k2 = "12345678901234567891";
    const std::string k3 = "99999999999999999999";
    run(fmt::format("CREATE TABLE {}.t (id numeric(20,0) PRIMARY KEY, b bytea, note text)", schema_));
    run(fmt::format(
        "INSERT INTO {}.t VALUES ({}, decode(repeat('ab', 1000), 'hex'), 'one'), ({}, NULL, 'two'), "
        "({}, NULL, 'three')",
        schema_, k1, k2, k3));

    auto page = resolved("table_browse", {{"request", table_request("t", {{"max_rows_page", 2}})}});
    ASSERT_TRUE(page.is_object()) << json::serialize(page);
    EXPECT_EQ(page.at("first_page").at("rows").as_array().size(), 2u);
    // The hex text is 'ab' a thousand times, which decodes to 1,000 bytes; the length reported is
    // that of the bytes, not of the hex.
    EXPECT_EQ(page.at("first_page").at("rows").at(0).at(1).at("len"), 1000);
    ASSERT_TRUE(page.as_object().contains("next_after")) << json::serialize(page);
    // The position to go on from is the key of the last row shown. It has the same form as a key
    // in a request, so it is passed back below unchanged.
    EXPECT_EQ(page.at("next_after"), (json::array{pk("id", "Number", k2)}));
    auto next =
        resolved("table_browse",
                 {{"request", table_request("t", {{"max_rows_page", 2}, {"after", page.at("next_after")}})}});
    ASSERT_TRUE(next.is_object());
    // The key given as after is itself excluded: of three rows only the third is left.
    ASSERT_EQ(next.at("first_page").at("rows").as_array().size(), 1u);
    EXPECT_EQ(next.at("first_page").at("rows").at(0).at(0).at("value"), json::value(k3));

    // The cell is found by its table and primary key, with no query result needed.
    auto fetched = resolved(
        "cell_fetch",
        {{"request", table_request("t", {{"column", "b"}, {"pk", json::array{pk("id", "Number", k1)}}})}});
    ASSERT_TRUE(fetched.is_object()) << json::serialize(fetched);
    EXPECT_EQ(fetched.at("value").at("len"), 1000);
    // Base64 turns each 3 bytes into 4 characters: 1,000 bytes make 333 full groups and one padded
    // group, so 334 times 4 is 1336.
    EXPECT_EQ(fetched.at("value").at("base64").as_string().size(), 1336u);

    // A table of three rows is counted exactly, unlike the large one below, which gets an
    // estimate.
    EXPECT_EQ(call("table_count", {{"request", table_request("t")}}).body(), R"({"n":3,"kind":"exact"})");
    run(fmt::format("CREATE TABLE {}.big AS SELECT g AS id FROM generate_series(1, 2000000) AS g", schema_));
    // Refreshes the statistics at once, so the estimate does not depend on when autovacuum reaches
    // the new table.
    run(fmt::format("ANALYZE {}.big", schema_));
    // The planner's estimate after ANALYZE, which samples the table.
    const auto estimate = json_of(call("table_count", {{"request", table_request("big")}}));
    EXPECT_EQ(estimate.at("kind"), "estimate");
    // The margin is five percent, since a sampled row count may differ a little from the true one.
    EXPECT_NEAR(estimate.at("n").to_number<double>(), 2000000.0, 100000.0);
    const json::object filter{
        {"rules",
         json::array{{{"column", "id"}, {"op", "gt"}, {"value", {{"type", "Number"}, {"value", "5"}}}}}},
        {"combinator", "and"}};
    // The filter matches 1,999,995 rows, but the answer stops at 100,000 and says there are at
    // least that many.
    EXPECT_EQ(call("table_count", {{"request", table_request("big", {{"filter", filter}})}}).body(),
              R"({"n":100000,"kind":"at_least"})");
}

TEST_F(PostgresCommands, TransactionFlagFollowsTheServer) {
    if (!launched()) return;
    run(fmt::format("CREATE TABLE {}.r (id int)", schema_));
    // Outside a transaction each statement has a connection of its own, where BEGIN would begin nothing.
    const auto alone = json_of(execute("BEGIN"));
    EXPECT_EQ(alone.at("code"), "Syntax");
    EXPECT_EQ(alone.at("message"), "use Begin, Commit and Rollback for transactions");

    const auto begun = resolved("connection_tx_begin", {{"connectionId", connection_}});
    ASSERT_TRUE(begun.is_object());
    EXPECT_EQ(begun.at("in_transaction"), true);
    run(fmt::format("INSERT INTO {}.r VALUES (1)", schema_));
    // The transaction is ended by a typed statement, not by the rollback command. The program must
    // notice this, or the commit that follows would still be accepted.
    run("ROLLBACK");
    const auto commit = call("connection_tx_commit", {{"connectionId", connection_}});
    EXPECT_EQ(commit.result_int(), 400);
    EXPECT_EQ(json_of(commit).at("message"), "not in a transaction");
    // The typed rollback really reached the session that held the insert, so no row is left.
    auto count = run(fmt::format("SELECT count(*)::int FROM {}.r", schema_));
    EXPECT_EQ(count.at("first_page").at("rows").at(0).at(0).at("value"), "0");
}

// The server ends a transaction whose statement failed or was cancelled: its commit only rolls back, which
// the program says instead of answering success, and the connection is out of the transaction afterwards.
TEST_F(PostgresCommands, ACommitAfterTheServerAbortedTheTransactionSaysItWasRolledBack) {
    if (!launched()) return;
    run(fmt::format("CREATE TABLE {}.r (id int PRIMARY KEY, v text)", schema_));
    run(fmt::format("INSERT INTO {}.r VALUES (1, 'kept')", schema_));
    const std::vector<std::string> ends = {"failed", "cancelled"};
    // Both rounds use the same connection and row, so the second also shows that the first left
    // the connection usable and the row unchanged.
    for (const std::string& end : ends) {
        SCOPED_TRACE(end);
        const auto begun = resolved("connection_tx_begin", {{"connectionId", connection_}});
        ASSERT_TRUE(begun.is_object());
        // An open change that must be lost; the value read at the end of the round shows whether
        // it was.
        run(fmt::format("UPDATE {}.r SET v = 'changed' WHERE id = 1", schema_));
        if (end == "failed") {
            // In PostgreSQL an error in one statement aborts the whole transaction, not just that
            // statement.
            EXPECT_EQ(execute("SELECT 1 / 0").result_int(), 400);
        } else {
            const std::string sleeper = "2c4e1c5e-5b7a-4d4e-9f00-00000000c0de";
            auto running =
                std::async(std::launch::async, [&] { return execute("SELECT pg_sleep(30)", {}, sleeper); });
            // The sleep holds the transaction's connection: wait until the server runs it.
            for (int i = 0; i < 400; ++i) {
                // Asks through a separate superuser session, because a query on this connection
                // would have to share the session that is asleep.
                const auto seen = superuser_psql(
                    "postgres", "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)'");
                if (seen.starts_with("1")) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            resolved("query_cancel", {{"queryId", sleeper}});
            ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(running.get().result_int(), 400);
        }
        // PostgreSQL answers COMMIT in an aborted transaction with a rollback and no error, so the
        // program has to tell the two outcomes apart itself.
        const auto commit = call("connection_tx_commit", {{"connectionId", connection_}});
        EXPECT_EQ(commit.result_int(), 400) << commit.body();
        if (commit.result_int() == 400) {
            EXPECT_EQ(json_of(commit).at("message"),
                      "the transaction was rolled back, nothing was committed: a statement in it failed");
        }
        // That there is nothing left to roll back shows that the refused commit already took the
        // connection out of the transaction.
        EXPECT_EQ(rejection_message("connection_tx_rollback", {{"connectionId", connection_}}),
                  "not in a transaction");
        auto value = run(fmt::format("SELECT v FROM {}.r WHERE id = 1", schema_));
        EXPECT_EQ(value.at("first_page").at("rows").at(0).at(0).at("value"), "kept");
    }
}

// The server ends the program's session on its database (a restart, an administrator): outside a
// transaction the next catalogue read opens the connection again instead of failing until a reconnect.
TEST_F(PostgresCommands, ALostPrimaryConnectionIsOpenedAgain) {
    if (!launched()) return;
    // A database of its own lets the test end sessions by database name without touching the
    // fixture's connection.
    const std::string database = "vennart_gone_" + std::to_string(::getpid());
    const std::string user = kPostgresServer.setting("USER");
    superuser_psql("postgres", "DROP DATABASE IF EXISTS " + database);
    ASSERT_EQ(superuser_psql("postgres", "CREATE DATABASE " + database + " OWNER " + user), "");
    // Both statements run in one session, so the role still holds when the table is created and
    // the test user owns it.
    superuser_psql(database, "SET ROLE " + user + "; CREATE TABLE kept (id int PRIMARY KEY)");
    const auto opened = open_server(kPostgresServer, "require", database);
    ASSERT_FALSE(opened.empty());
    const json::object by_id{{"connectionId", opened.at("connection_id")}};
    // A rejected command counts as not having the table, so the caller's expectation fails without
    // an exception.
    const auto has_kept = [](const json::value& tree) {
        if (!tree.is_object()) return false;
        for (const auto& db : tree.at("databases").as_array())
            for (const auto& schema : db.at("schemas").as_array())
                for (const auto& table : schema.at("tables").as_array())
                    if (table.at("name") == "kept") return true;
        return false;
    };
    EXPECT_TRUE(has_kept(resolved("schema_refresh", by_id)));
    // Returns the number of sessions asked to end, as printed with its newline. An answer of "0\n"
    // would mean there was none to lose, and the check after it would prove nothing.
    const auto terminate = [&] {
        return superuser_psql("postgres",
                              "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                              "WHERE datname = '" +
                                  database + "'");
    };
    EXPECT_NE(terminate(), "0\n");
    EXPECT_TRUE(has_kept(resolved("schema_refresh", by_id)));
    EXPECT_NE(terminate(), "0\n");
    // Beginning a transaction must also get over the lost session, not just a catalogue read.
    const auto begun = resolved("connection_tx_begin", by_id);
    ASSERT_TRUE(begun.is_object());
    EXPECT_EQ(begun.at("in_transaction"), true);
    // Inside a transaction the session's end took the transaction with it, which must show.
    EXPECT_NE(terminate(), "0\n");
    EXPECT_EQ(call("schema_refresh", by_id).result_int(), 400);
    // Leaves the lost transaction so that the refresh below may open a fresh session; its own
    // answer is not checked.
    call("connection_tx_rollback", by_id);
    EXPECT_TRUE(has_kept(resolved("schema_refresh", by_id)));
    // The program lets go of the database before it is dropped. FORCE ends sessions that remain,
    // which would otherwise make the drop fail.
    call("connection_close", {{"id", opened.at("connection_id")}});
    superuser_psql("postgres", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
}

// A cell of a query result is edited through the program: the result names its table columns, the
// preview shows the statement and the apply changes that row alone.
TEST_F(PostgresCommands, AResultCellIsEditedThroughTheProgram) {
    if (!launched()) return;
    run("CREATE TABLE " + schema_ + ".t (id int PRIMARY KEY, v text)");
    run("INSERT INTO " + schema_ + ".t VALUES (1, 'one'), (2, 'two')");
    // The fixed order matters because the edit names its row by position in this result.
    const std::string select = "SELECT * FROM " + schema_ + ".t ORDER BY id";
    const json::object answer = run(select);
    ASSERT_FALSE(answer.empty());
    const std::string query_id(answer.at("query_id").as_string());
    const json::value editability = resolved("query_get_editability", {{"queryId", query_id}});
    ASSERT_TRUE(editability.is_object());
    EXPECT_EQ(editability.at("updatable"), true) << json::serialize(editability);

    // Offsets count from 0, so 1 is the row with id 2. The request carries no key: the condition
    // on id in the preview is worked out from the query's result.
    const json::object edit{{"connection_id", connection_},
                            {"query_id", query_id},
                            {"row_offset", 1},
                            {"column", "v"},
                            {"value", {{"type", "Text"}, {"value", "deux"}}}};
    const json::value preview = resolved("preview_update", {{"request", edit}});
    ASSERT_TRUE(preview.is_object());
    EXPECT_EQ(std::string(preview.at("sql").as_string()),
              "UPDATE \"" + schema_ + "\".\"t\" SET \"v\" = 'deux' WHERE \"id\" = 2")
        << json::serialize(preview);
    // The same object is sent as for the preview, so the statement shown and the one applied come
    // from the same input.
    EXPECT_EQ(json::serialize(resolved("apply_update", {{"request", edit}})), R"({"rows_affected":1})");
    const json::object after = run(select);
    ASSERT_FALSE(after.empty());
    // The neighbouring row keeps its value, which a condition that was too wide would have
    // changed.
    EXPECT_EQ(after.at("first_page").at("rows").at(0).at(1).at("value"), "one");
    EXPECT_EQ(after.at("first_page").at("rows").at(1).at(1).at("value"), "deux");
}

// Dates before 1 AD and after 9999 are shown in the server's own form, which it reads back: as a filter
// value, as a key to edit by, to page after and to fetch a cell by.
TEST_F(PostgresCommands, DatesOfAnyEraRoundTripAsKeysAndFilterValues) {
    if (!launched()) return;
    // A date, a timestamp and a timestamp with zone are each formatted in their own way, so each
    // has a column. The date is the key and v tells the rows apart.
    run(fmt::format("CREATE TABLE {}.ev (d date PRIMARY KEY, at timestamp, atz timestamptz, v text)",
                    schema_));
    run(
        fmt::format("INSERT INTO {}.ev VALUES ('0044-03-15 BC', '0044-03-15 10:00:00.5 BC', "
                    "'0044-03-15 10:00:00+00 BC', 'ides'), ('10000-01-01', '10000-01-01 00:00:00', "
                    "'9999-12-31 23:30:00-01', 'far'), ('2024-01-01', NULL, NULL, 'now')",
                    schema_));
    // Browses the table with the given fields and returns its rows. A refusal is recorded and
    // gives an empty array, so callers check the size before they index.
    const auto rows_of = [&](json::object fields) {
        const auto page = resolved("table_browse", {{"request", table_request("ev", std::move(fields))}});
        EXPECT_TRUE(page.is_object()) << json::serialize(page);
        return page.is_object() ? page.at("first_page").at("rows").as_array() : json::array{};
    };
    const auto shown = rows_of({});
    ASSERT_EQ(shown.size(), 3u);
    // The row is a position in the browse result, which is sorted by date: 0 is the BC row, 1 the
    // 2024 row with its two nulls and 2 the year 10000.
    struct Case {
        std::size_t row;
        std::string column;
        std::string text;
    };
    // The texts are not those inserted: .5 becomes .500, and 23:30 at offset -01 on the last day
    // of 9999 is 00:30 UTC on the first day of 10000.
    const std::vector<Case> cases = {
        {0, "d", "0044-03-15 BC"},
        {0, "at", "0044-03-15 10:00:00.500 BC"},
        {0, "atz", "0044-03-15T10:00:00+00:00 BC"},
        {2, "d", "10000-01-01"},
        {2, "at", "10000-01-01 00:00:00"},
        {2, "atz", "10000-01-01T00:30:00+00:00"},
    };
    const std::vector<std::string> columns = {"d", "at", "atz", "v"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column + " " + c.text);
        // Turns the name into a position in the row; the list must keep the order of the table's
        // columns.
        const auto col = static_cast<std::size_t>(std::ranges::find(columns, c.column) - columns.begin());
        EXPECT_EQ(shown.at(c.row).at(col), (json::object{{"type", "Time"}, {"value", c.text}}));
        const json::object filter{{"rules", json::array{{{"column", c.column},
                                                         {"op", "eq"},
                                                         {"value", {{"type", "Time"}, {"value", c.text}}}}}},
                                  {"combinator", "and"}};
        // The text just shown goes back as a filter and must match one row. Comparing v then
        // proves that it is the row the text came from.
        const auto found = rows_of({{"filter", filter}});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.at(0).at(3), shown.at(c.row).at(3));
    }

    const auto bc = pk("d", "Time", "0044-03-15 BC");
    // The BC date is the earliest key, so the two later rows follow it.
    const auto after = rows_of({{"after", json::array{bc}}});
    EXPECT_EQ(after.size(), 2u);
    const auto fetched = resolved(
        "cell_fetch", {{"request", table_request("ev", {{"column", "v"}, {"pk", json::array{bc}}})}});
    ASSERT_TRUE(fetched.is_object()) << json::serialize(fetched);
    EXPECT_EQ(fetched.at("value").at("value"), "ides");

    const json::object answer = run(fmt::format("SELECT d, v FROM {}.ev ORDER BY d", schema_));
    ASSERT_FALSE(answer.empty());
    // The query returns only d and v, yet the key column is among them, so the first row can be
    // found again by its BC date.
    const json::object edit{{"connection_id", connection_},
                            {"query_id", answer.at("query_id")},
                            {"row_offset", 0},
                            {"column", "v"},
                            {"value", {{"type", "Text"}, {"value", "et tu"}}}};
    EXPECT_EQ(json::serialize(resolved("apply_update", {{"request", edit}})), R"({"rows_affected":1})");
    EXPECT_EQ(rows_of({}).at(0).at(3).at("value"), "et tu");
}

}  // namespace
}  // namespace vennart::test
