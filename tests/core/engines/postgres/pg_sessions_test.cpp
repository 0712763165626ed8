// Runs under ThreadSanitizer.
// The server sessions of statements outside a transaction: reused when clean, closed when in doubt, and
// never more of them at once than the bound.
#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "core/engines/session_slots.hpp"
#include "tests/core/engines/postgres/pg_test_support.hpp"
#include "tests/support/at_once.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

using namespace pgtest;
using Clock = std::chrono::steady_clock;

// The first cell of a one-row statement.
std::string single_value(DatabaseEngine& engine, const std::string& sql) {
    auto got = collect(engine, sql);
    EXPECT_TRUE(got) << sql << ": " << got.error().message;
    return got && !got->rows.empty() ? got->rows.at(0).at(0).text : std::string("(none)");
}

std::string backend_pid(DatabaseEngine& engine) {
    return single_value(engine, "SELECT pg_backend_pid()");
}

bool backend_gone(DatabaseEngine& observer, const std::string& pid) {
    return single_value(observer, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) == "0";
}

// Whatever one statement changes in its session, the next statement on the same session does not see it.
TEST(PgSessions, AReusedSessionKeepsNothingOfTheStatementBefore) {
    auto engine = connect();
    const std::string pid = backend_pid(*engine);
    ASSERT_EQ(backend_pid(*engine), pid) << "the idle session is taken again";
    const std::string user = env().at("VENNART_TEST_PG_USER");
    struct Case {
        std::string change;
        std::string check;
    };
    const std::vector<Case> cases = {
        {"SET search_path TO pg_catalog", "SELECT current_setting('search_path') = '\"$user\", public'"},
        {"SET statement_timeout TO 1234", "SELECT current_setting('statement_timeout') = '2min'"},
        {"SELECT set_config('application_name', 'left behind', false)",
         "SELECT current_setting('application_name') = 'Vennart'"},
        {"SET ROLE " + user, "SELECT current_setting('role') = 'none'"},
        {"SET DateStyle TO SQL", "SELECT current_setting('DateStyle') = 'ISO, MDY'"},
        {"CREATE TEMP TABLE left_behind (x int)", "SELECT to_regclass('pg_temp.left_behind') IS NULL"},
        {"PREPARE left_behind AS SELECT 1",
         "SELECT count(*) = 0 FROM pg_prepared_statements WHERE name = 'left_behind'"},
        {"SELECT pg_advisory_lock(424242)",
         "SELECT count(*) = 0 FROM pg_locks WHERE locktype = 'advisory' AND objid = 424242 AND "
         "pid = pg_backend_pid()"},
        {"LISTEN left_behind", "SELECT count(*) = 0 FROM pg_listening_channels()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        auto changed = collect(*engine, c.change);
        ASSERT_TRUE(changed) << changed.error().message;
        EXPECT_EQ(single_value(*engine, "SELECT (" + c.check + ")::text"), "true");
        EXPECT_EQ(backend_pid(*engine), pid) << "still the same session";
    }
    // A statement with a schema of its own sets its search path; the next one has the default again.
    auto in_schema = request("SELECT current_setting('search_path')");
    in_schema.schema = "pg_catalog";
    auto got = collect(*engine, in_schema);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->rows.at(0).at(0).text, "pg_catalog, public");
    EXPECT_EQ(single_value(*engine, "SELECT current_setting('search_path')"), "\"$user\", public");
    // The request's own time limit lasts for its statement only.
    auto limited = request("SELECT current_setting('statement_timeout')");
    limited.statement_timeout_ms = 4321;
    got = collect(*engine, limited);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->rows.at(0).at(0).text, "4321ms");
    EXPECT_EQ(single_value(*engine, "SELECT current_setting('statement_timeout')"), "2min");
    EXPECT_EQ(backend_pid(*engine), pid);
}

// A result whose row cap falls within one page is read whole in the round trip that starts it (its cursor
// ended and its session reset in the same trip): its rows are exact, a cap cut says so, and the session
// comes back clean for the next statement, also after a refused or a cursorless statement.
TEST(PgSessions, AResultBoundedByItsCapIsExactAndLeavesItsSessionClean) {
    auto engine = connect();
    const std::string pid = backend_pid(*engine);
    struct Case {
        std::string sql;
        std::uint64_t cap;
        std::size_t rows;
        bool truncated;
        // The SQLSTATE of a statement the server refuses while its rows are read.
        std::string refused = {};
    };
    const std::string changing =
        "SELECT g, set_config('search_path', 'pg_catalog', false), "
        "set_config('statement_timeout', '1234', false) FROM generate_series(1, 5) g";
    const std::vector<Case> cases = {
        {changing, 5, 5, false},
        {changing, 6, 5, false},
        {changing, 3, 3, true},
        {changing, 0, 0, true},
        {"SELECT set_config('search_path', 'pg_catalog', false) WHERE false", 5, 0, false},
        {"SHOW search_path", 1, 1, false},
        {"SELECT set_config('search_path', 'pg_catalog', false), 1 / (g - 3) FROM generate_series(1, 5) g", 5,
         0, false, "22012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql + " capped at " + std::to_string(c.cap));
        auto bounded = request(c.sql);
        bounded.max_rows_page = 5;
        bounded.max_rows_total = c.cap;
        auto got = collect(*engine, bounded);
        if (!c.refused.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().engine_code, c.refused);
        } else {
            ASSERT_TRUE(got) << got.error().message;
            ASSERT_EQ(got->rows.size(), c.rows);
            for (std::size_t i = 0; i < c.rows && c.sql == changing; ++i)
                EXPECT_EQ(got->rows[i].at(0).text, std::to_string(i + 1));
            EXPECT_EQ(got->pages.back().truncated, c.truncated);
            EXPECT_TRUE(got->pages.back().exhausted);
        }
        EXPECT_EQ(single_value(*engine,
                               "SELECT current_setting('search_path') || ' ' || "
                               "current_setting('statement_timeout')"),
                  "\"$user\", public 2min");
        EXPECT_EQ(backend_pid(*engine), pid) << "still the same session";
    }
}

// A session whose statement was cancelled, timed out, or lost its server is closed, never handed out again;
// one whose statement the server merely refused goes on.
TEST(PgSessions, SessionsInDoubtAreClosed) {
    auto engine = connect();
    auto observer = connect();
    std::set<std::string> closed;
    const auto expect_closed = [&](const std::string& pid) {
        closed.insert(pid);
        EXPECT_TRUE(test::eventually([&] { return backend_gone(*observer, pid); })) << pid;
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(closed.contains(backend_pid(*engine)));
    };

    std::string pid = backend_pid(*engine);
    CancellationToken cancel;
    auto running = std::async(std::launch::async,
                              [&] { return collect(*engine, request("SELECT pg_sleep(30)"), {}, cancel); });
    ASSERT_TRUE(test::eventually([&] {
        return single_value(
                   *observer,
                   "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " + pid) == "1";
    }));
    cancel.cancel();
    auto cancelled = running.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);
    expect_closed(pid);

    pid = backend_pid(*engine);
    auto timed = request("SELECT pg_sleep(5)");
    timed.statement_timeout_ms = 100;
    auto timed_out = collect(*engine, timed);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().code, ErrorCode::Timeout);
    expect_closed(pid);

    pid = backend_pid(*engine);
    auto ended = collect(*engine, "SELECT pg_terminate_backend(pg_backend_pid())");
    ASSERT_FALSE(ended);
    expect_closed(pid);

    pid = backend_pid(*engine);
    ASSERT_FALSE(collect(*engine, "SELEC 1"));
    ASSERT_FALSE(collect(*engine, "SELECT 1/0"));
    EXPECT_EQ(backend_pid(*engine), pid);
}

// Every statement at once: never more sessions than the bound, the others wait their turn and finish.
TEST(PgSessions, ConcurrentStatementsShareTheBoundedSessions) {
    auto engine = connect();
    auto observer = connect();
    const std::string marker = "bounded_" + std::to_string(::getpid());
    // Rows are read through a cursor, so the server shows a FETCH; the session's name tells it apart.
    const auto got = test::run_at_once(
        *engine,
        "SELECT pg_backend_pid(), set_config('application_name', '" + marker + "', false), pg_sleep(1)",
        kMaxServerSessions * 3, [&] {
            auto n = collect(
                *observer, "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + marker + "'");
            return n ? std::stoul(n->rows.at(0).at(0).text) : 0ul;
        });
    std::set<std::string> pids;
    for (const auto& one : got.outcomes) {
        ASSERT_TRUE(one) << one.error().message;
        pids.insert(one->rows.at(0).at(0).text);
    }
    EXPECT_LE(got.most_sessions, kMaxServerSessions);
    EXPECT_GE(got.most_sessions, 2u);
    EXPECT_LE(pids.size(), kMaxServerSessions);
}

// Results left open hold their sessions; a statement beyond the bound waits, can be cancelled while it
// waits, and runs once a result is disposed. Closing the connection closes its idle sessions.
TEST(PgSessions, AStatementWaitsForASessionAndCanBeCancelledMeanwhile) {
    auto engine = connect();
    auto observer = connect();
    std::vector<std::unique_ptr<ResultCursor>> open;
    for (std::size_t i = 0; i < kMaxServerSessions; ++i) {
        auto cursor = engine->execute(request("SELECT g FROM generate_series(1, 10000000) g"), QueryOptions{},
                                      CancellationToken{});
        ASSERT_TRUE(cursor) << cursor.error().message;
        open.push_back(std::move(*cursor));
    }
    CancellationToken cancel;
    auto waiting = std::async(std::launch::async,
                              [&] { return engine->execute(request("SELECT 1"), QueryOptions{}, cancel); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    cancel.cancel();
    ASSERT_EQ(waiting.wait_for(test::kGenerousDeadline), std::future_status::ready);
    auto cancelled = waiting.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);

    auto next = std::async(std::launch::async, [&] { return backend_pid(*engine); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    open.pop_back();
    ASSERT_EQ(next.wait_for(test::kGenerousDeadline), std::future_status::ready);
    const std::string pid = next.get();
    open.clear();
    engine.reset();
    EXPECT_TRUE(test::eventually([&] { return backend_gone(*observer, pid); }));
}

}  // namespace
}  // namespace vennart
