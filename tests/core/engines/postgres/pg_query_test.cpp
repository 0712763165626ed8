// Runs under ThreadSanitizer.
// Statements on a real PostgreSQL server: streaming, cancelling, errors and the transaction flag.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "tests/core/engines/postgres/pg_test_support.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

using namespace pgtest;
using Clock = std::chrono::steady_clock;

// 250 full pages of 1000 already hold all 250000 rows, yet none of them says exhausted. The end
// shows only on page 251, which has no rows left to bring.
TEST(PgQuery, LargeResultComesInPagesOfTheRequestedSize) {
    auto engine = connect();
    auto r = request("SELECT * FROM generate_series(1, 250000) AS g");
    auto got = collect(*engine, r);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->rows.size(), 250000u);
    ASSERT_EQ(got->pages.size(), 251u);
    // Counts the rows of the pages already checked: page 0 starts at 0, page 1 at 1000, page 249
    // at 249000.
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < 250; ++i) {
        EXPECT_EQ(got->pages[i].row_offset, offset);
        EXPECT_EQ(got->pages[i].rows.size(), 1000u);
        EXPECT_FALSE(got->pages[i].exhausted);
        offset += 1000;
    }
    EXPECT_TRUE(got->pages.back().exhausted);
    EXPECT_EQ(got->rows.back().at(0).text, "250000");
    EXPECT_EQ(got->columns.at(0).type_name, "int4");

    // The cap lies below the page size, so the result is cut within its first page. The truncated
    // flag is what tells this from a result that really has only ten rows.
    r.max_rows_total = 10;
    auto capped = collect(*engine, r);
    ASSERT_TRUE(capped) << capped.error().message;
    EXPECT_EQ(capped->rows.size(), 10u);
    EXPECT_TRUE(capped->pages.back().truncated);
}

// The statements in the loop begin with a comment, a parenthesis and INSERT, yet all return a row;
// a guess from the first word would get them wrong.
TEST(PgQuery, TheServerDecidesWhetherRowsComeBack) {
    auto engine = connect();
    // Declared after the engine it is given, so it is destroyed first, while that engine still
    // exists.
    Scratch scratch(*engine);
    const std::string t = scratch.name() + ".t";
    ASSERT_TRUE(engine->execute_statement(fmt::format("CREATE TABLE {} (id serial PRIMARY KEY, v text)", t)));
    for (const std::string& sql : {std::string("-- a comment\nSELECT 1"), std::string("(SELECT 1)"),
                                   fmt::format("INSERT INTO {} (v) VALUES ('x') RETURNING id", t)}) {
        SCOPED_TRACE(sql);
        auto got = collect(*engine, sql);
        ASSERT_TRUE(got) << got.error().message;
        ASSERT_EQ(got->rows.size(), 1u);
        // For the INSERT this is the generated id: the table is new, so its serial column starts
        // at 1.
        EXPECT_EQ(got->rows[0].at(0).text, "1");
    }
    // There is no WHERE, so the one row inserted in the loop is the one affected. A statement
    // without columns still yields a page, which carries the count and, below, the notices.
    auto updated = collect(*engine, fmt::format("UPDATE {} SET v = 'y'", t));
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_TRUE(updated->columns.empty());
    EXPECT_EQ(updated->pages.at(0).rows_affected, 1u);

    auto notice = collect(*engine, "DO $$ BEGIN RAISE NOTICE 'hello there'; END $$");
    ASSERT_TRUE(notice) << notice.error().message;
    EXPECT_EQ(notice->pages.at(0).notices, std::vector<std::string>{"NOTICE: hello there"});

    // Outside Begin each statement has a connection of its own: a transaction command would act on nothing.
    for (const char* sql : {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT s"}) {
        SCOPED_TRACE(sql);
        // This holds only while no transaction is open: TheFlagFollowsTheServer sends ROLLBACK the
        // same way after begin(), and there it runs.
        auto refused = collect(*engine, sql);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::Syntax);
        EXPECT_EQ(refused.error().message, "use Begin, Commit and Rollback for transactions");
    }
}

// The engine is busy in another thread while the statement sleeps, so a second engine watches the
// server. Both rounds then check that the first engine still answers.
TEST(PgQuery, CancelStopsTheServerAndTheEngineWorksAfterwards) {
    auto engine = connect();
    auto watcher = connect();
    const auto sleeping = [&] {
        // Read through a cursor, the statement the server runs is the FETCH.
        auto seen = collect(*watcher, "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
        // A failed look-up counts as not sleeping yet, so the poll simply tries again.
        return seen && seen->rows.at(0).at(0).text != "0";
    };
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside a transaction" : "own connection");
        if (in_transaction) {
            ASSERT_TRUE(engine->begin());
        }
        // Each round needs its own token, as the one before has been fired. It is declared before
        // the future, whose destructor waits for the thread: if an ASSERT returns early, the token
        // and the engine outlive the statement that refers to them.
        CancellationToken cancel;
        auto running = std::async(
            std::launch::async, [&] { return collect(*engine, request("SELECT pg_sleep(30)"), {}, cancel); });
        // Cancelling before the server has reached the sleep would test a different path, so the
        // test waits until it is seen there.
        ASSERT_TRUE(test::eventually(sleeping));
        const auto fired = Clock::now();
        cancel.cancel();
        // Ten seconds is well below the 30 of the sleep, so being ready in time means that the
        // cancel ended the statement.
        ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_LT(Clock::now() - fired, std::chrono::seconds(10));
        auto result = running.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::Cancelled);
        EXPECT_EQ(result.error().message, "query cancelled");
        // The cancel does not close the transaction. PostgreSQL refuses further statements in a
        // failed transaction, so the rollback has to come before SELECT 2.
        if (in_transaction) {
            ASSERT_TRUE(engine->rollback());
        }
        EXPECT_FALSE(engine->in_transaction());
        auto after = collect(*engine, "SELECT 2");
        ASSERT_TRUE(after) << after.error().message;
        EXPECT_EQ(after->rows.at(0).at(0).text, "2");
    }
    // Nothing of ours is left running in the server.
    auto left = collect(*engine,
                        "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)' AND "
                        "state = 'active'");
    ASSERT_TRUE(left) << left.error().message;
    EXPECT_EQ(left->rows.at(0).at(0).text, "0");
}

TEST(PgQuery, ErrorsSayWhatHappened) {
    auto engine = connect();
    Scratch scratch(*engine);
    const std::string t = scratch.name() + ".u";
    // execute_statement() accepts several commands in one string; the last case shows that the
    // cursor route refuses them.
    ASSERT_TRUE(engine->execute_statement(
        fmt::format("CREATE TABLE {} (name text UNIQUE); INSERT INTO {} VALUES ('timeout')", t, t)));
    struct Case {
        std::string sql;
        // Only the sleep sets this: 100 ms against a sleep of five seconds, so the limit is sure
        // to strike first.
        std::optional<std::uint64_t> timeout_ms;
        ErrorCode code;
        // The SQLSTATE. PostgreSQL reports 57014 for a user's cancel as well as for its own time
        // limit, so this code alone cannot tell Timeout from Cancelled.
        std::string engine_code;
        std::string contains;
    };
    // The first case needs a login role that is not a superuser, or the server would let it read
    // pg_authid.
    const std::vector<Case> cases = {
        {"SELECT * FROM pg_authid", std::nullopt, ErrorCode::Permission, "42501", "permission denied"},
        {"SELEC 1", std::nullopt, ErrorCode::Syntax, "42601", "syntax error"},
        // The server's own time limit is a time-out, not a cancel by the user.
        {"SELECT pg_sleep(5)", 100, ErrorCode::Timeout, "57014", "statement timeout"},
        // A key that merely reads "timeout" keeps the class of a unique violation.
        {fmt::format("INSERT INTO {} VALUES ('timeout')", t), std::nullopt, ErrorCode::Engine, "23505",
         "\nDETAIL: Key (name)=(timeout) already exists."},
        {"SELECT 1; SELECT 2", std::nullopt, ErrorCode::Syntax, "42601", "multiple commands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = request(c.sql);
        r.statement_timeout_ms = c.timeout_ms;
        auto got = collect(*engine, r);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, c.code) << got.error().message;
        EXPECT_EQ(got.error().engine_code, c.engine_code);
        EXPECT_NE(got.error().message.find(c.contains), std::string::npos) << got.error().message;
    }
}

TEST(PgTransactions, TheFlagFollowsTheServer) {
    auto engine = connect();
    Scratch scratch(*engine);
    const std::string t = scratch.name() + ".t";
    ASSERT_TRUE(engine->execute_statement(fmt::format("CREATE TABLE {} (id int PRIMARY KEY)", t)));
    ASSERT_TRUE(engine->begin());
    EXPECT_TRUE(engine->in_transaction());
    // PostgreSQL itself merely warns about a BEGIN inside a transaction, so this refusal is the
    // engine's own. The open transaction must survive it, as the insert below relies on it.
    auto again = engine->begin();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "already in a transaction");
    // The row must go into the open transaction: the count is 1 inside it and 0 after the
    // ROLLBACK. An insert on a connection of its own would still be there afterwards.
    auto inserted = engine->insert_row(InsertRowRequest{
        .schema = scratch.name(), .table = "t", .columns = {"id"}, .values = {CellValue::number("1")}});
    ASSERT_TRUE(inserted) << inserted.error().message;
    auto inside = collect(*engine, fmt::format("SELECT count(*) FROM {}", t));
    ASSERT_TRUE(inside) << inside.error().message;
    EXPECT_EQ(inside->rows.at(0).at(0).text, "1");
    // A ROLLBACK typed as a statement ends the transaction on the server, and the flag follows.
    auto typed = collect(*engine, "ROLLBACK");
    ASSERT_TRUE(typed) << typed.error().message;
    EXPECT_FALSE(engine->in_transaction());
    auto after = collect(*engine, fmt::format("SELECT count(*) FROM {}", t));
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->rows.at(0).at(0).text, "0");
    // The transaction has already ended on the server, so the engine's own rollback must find
    // nothing to end.
    auto rollback = engine->rollback();
    ASSERT_FALSE(rollback);
    EXPECT_EQ(rollback.error().message, "not in a transaction");
}

// Each result column names the table column it shows, so that its cells can be edited; an expression or a
// renamed column names its source or nothing, never a wrong one. Alike on a connection of its own and
// inside an explicit transaction.
TEST(PgQuery, ResultColumnsNameTheTableColumnTheyShow) {
    auto engine = connect();
    Scratch scratch(*engine);
    const std::string s = scratch.name();
    // A dropped column keeps its number in the PostgreSQL catalogue: id is 1, name 2, the dropped
    // one 3 and "Late" 4. "Late" is thus the third visible column but not number 3, which exposes
    // any look-up that merely counts columns. Its quotes keep the capital letter.
    ASSERT_TRUE(engine->execute_statement(
        fmt::format("CREATE TABLE {0}.t (id int PRIMARY KEY, name text, dropped int); ALTER TABLE {0}.t DROP "
                    "COLUMN dropped; "
                    "ALTER TABLE {0}.t ADD COLUMN \"Late\" text; CREATE TABLE {0}.u (t_id int, x text)",
                    s)));
    const std::string sql = fmt::format(
        "SELECT t.id, t.name AS label, 1 + 1 AS two, u.x, t.\"Late\" FROM {0}.t JOIN {0}.u ON u.t_id = t.id",
        s);
    // In the order of the select list: label leads back to name, and the expression 1 + 1 has no
    // origin.
    const std::vector<std::optional<ColumnOrigin>> want = {
        ColumnOrigin{.schema = s, .table = "t", .column = "id"},
        ColumnOrigin{.schema = s, .table = "t", .column = "name"}, std::nullopt,
        ColumnOrigin{.schema = s, .table = "u", .column = "x"},
        ColumnOrigin{.schema = s, .table = "t", .column = "Late"}};
    const auto origins_of = [&]() -> std::vector<std::optional<ColumnOrigin>> {
        auto cursor = engine->execute(request(sql), QueryOptions{}, CancellationToken{});
        if (!cursor) {
            // ASSERT macros work only in functions returning void, so the failure is recorded by
            // hand and the empty list then fails the comparison as well.
            ADD_FAILURE() << cursor.error().message;
            return {};
        }
        // The statement still runs after the catalogue look-up.
        auto page = (*cursor)->next_page(0, 10, CancellationToken{});
        EXPECT_TRUE(page) << page.error().message;
        return (*cursor)->column_origins();
    };
    EXPECT_EQ(origins_of(), want);
    ASSERT_TRUE(engine->begin());
    EXPECT_EQ(origins_of(), want);
    ASSERT_TRUE(engine->rollback());

    auto cursor = engine->execute(request("SELECT 1 AS one"), QueryOptions{}, CancellationToken{});
    ASSERT_TRUE(cursor) << cursor.error().message;
    // One entry without a value, not an empty list: the origins stay aligned with the result
    // columns.
    EXPECT_EQ((*cursor)->column_origins(), std::vector<std::optional<ColumnOrigin>>{std::nullopt});
}

// Origins are remembered across statements, but a column renamed by a statement of the user shows its new
// name in the very next result: two columns that swap names never take each other's edits.
TEST(PgQuery, RenamedColumnsShowTheirNewNamesAtOnce) {
    auto engine = connect();
    Scratch scratch(*engine);
    const std::string s = scratch.name();
    ASSERT_TRUE(engine->execute_statement(fmt::format("CREATE TABLE {}.t (a int, b int)", s)));
    const auto origins_of = [&]() -> std::vector<std::optional<ColumnOrigin>> {
        auto cursor = engine->execute(request(fmt::format("SELECT * FROM {}.t", s)), QueryOptions{},
                                      CancellationToken{});
        if (!cursor) {
            ADD_FAILURE() << cursor.error().message;
            return {};
        }
        // The cursor is destroyed on return. Left open, it would stand in the way of the ALTER
        // TABLE that follows.
        return (*cursor)->column_origins();
    };
    const std::vector<std::optional<ColumnOrigin>> plain = {
        ColumnOrigin{.schema = s, .table = "t", .column = "a"},
        ColumnOrigin{.schema = s, .table = "t", .column = "b"}};
    // Renaming does not move a column, so SELECT * still lists the same two in the same order,
    // only under exchanged names.
    const std::vector<std::optional<ColumnOrigin>> swapped = {
        ColumnOrigin{.schema = s, .table = "t", .column = "b"},
        ColumnOrigin{.schema = s, .table = "t", .column = "a"}};
    // Goes through c because a table cannot have two columns of one name: (a, b) becomes (c, b),
    // then (c, a), then (b, a). The caller passes the route by which each step is sent.
    const auto swap = [&](const std::function<void(const std::string&)>& run) {
        for (const char* step : {"RENAME COLUMN a TO c", "RENAME COLUMN b TO a", "RENAME COLUMN c TO b"})
            run(fmt::format("ALTER TABLE {}.t {}", s, step));
    };
    const auto statement = [&](const std::string& sql) {
        auto ran = collect(*engine, sql);
        ASSERT_TRUE(ran) << ran.error().message;
    };
    // The second route, execute_statement() instead of a cursor; a rename sent by either one must
    // show in the next result.
    const auto script = [&](const std::string& sql) { ASSERT_TRUE(engine->execute_statement(sql)); };

    EXPECT_EQ(origins_of(), plain);
    // Asked twice so that the origins are already remembered when the first swap comes.
    EXPECT_EQ(origins_of(), plain);
    swap(statement);
    EXPECT_EQ(origins_of(), swapped);
    // Swapping a second time restores the first names, so plain is expected again.
    swap(script);
    EXPECT_EQ(origins_of(), plain);

    // Here the rename is undone by the rollback and not by another ALTER TABLE, so names learned
    // inside the transaction must not outlast it.
    ASSERT_TRUE(engine->begin());
    swap(statement);
    EXPECT_EQ(origins_of(), swapped);
    ASSERT_TRUE(engine->rollback());
    EXPECT_EQ(origins_of(), plain);
}

}  // namespace
}  // namespace vennart
