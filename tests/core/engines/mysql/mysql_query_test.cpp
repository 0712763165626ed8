// Runs under ThreadSanitizer.
// Statements on the test services' MariaDB: streaming in pages, limits, cancelling through KILL QUERY, the
// transaction path and unread result sets.
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "core/engines/mysql/mysql_engine.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

using namespace mytest;
using Clock = std::chrono::steady_clock;

TEST(MysqlQuery, LargeResultComesInPagesWhileTheReaderWaitsForRoom) {
    auto engine = connect();
    auto r = request("SELECT seq FROM seq_1_to_1000000");
    auto cursor = engine->execute(r, QueryOptions{}, CancellationToken{});
    ASSERT_TRUE(cursor) << cursor.error().message;
    EXPECT_EQ((*cursor)->columns().at(0).type_name, "BIGINT");
    std::uint64_t offset = 0;
    std::size_t pages = 0;
    for (;;) {
        auto page = (*cursor)->next_page(0, 1000, CancellationToken{});
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->row_offset, offset);
        if (!page->rows.empty()) {
            EXPECT_EQ(page->rows[0].at(0).text, std::to_string(offset + 1));
        }
        offset += page->rows.size();
        ++pages;
        if (page->exhausted) break;
        EXPECT_EQ(page->rows.size(), 1000u);
    }
    EXPECT_EQ(offset, 1000000u);
    EXPECT_GE(pages, 1000u);
}

// Each statement outside a transaction runs on a connection of its own, opened before the statement comes:
// the next one waits in the server's process list, takes the statement's time limit when it is used, and one
// that the server closed meanwhile is replaced.
TEST(MysqlQuery, StatementsRunOnAConnectionOpenedAheadOfThem) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    auto admin = connect();
    std::set<std::string> seen{std::to_string(dynamic_cast<MysqlEngine&>(engine).shared_thread_id())};
    const auto own_id = [&](ExecuteRequest r) {
        auto got = collect(engine, r);
        EXPECT_TRUE(got) << got.error().message;
        return got ? got->rows.at(0) : std::vector<CellValue>{};
    };
    // The one connection of the scratch database that no statement has used yet.
    const auto waiting = [&] {
        std::string id;
        EXPECT_TRUE(test::eventually([&] {
            auto listed = collect(*admin, "SELECT id FROM information_schema.processlist WHERE db = '" +
                                              scratch.name() + "' ORDER BY id");
            if (!listed) return false;
            for (const auto& row : listed->rows) {
                if (!seen.contains(row.at(0).text)) id = row.at(0).text;
            }
            return !id.empty();
        }));
        seen.insert(id);
        return id;
    };

    seen.insert(own_id(request("SELECT CONNECTION_ID()")).at(0).text);
    const std::string ahead = waiting();
    auto limited = request("SELECT CONNECTION_ID(), @@max_statement_time");
    limited.statement_timeout_ms = 5000;
    const auto row = own_id(limited);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row.at(0).text, ahead);
    EXPECT_EQ(std::stod(row.at(1).text), 5.0);

    const std::string closed = waiting();
    ASSERT_TRUE(admin->execute_statement("KILL " + closed));
    const auto replaced = own_id(request("SELECT CONNECTION_ID()"));
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_FALSE(seen.contains(replaced.at(0).text));
}

TEST(MysqlQuery, PageSizesAndRowLimits) {
    auto engine = connect();
    struct Case {
        const char* sql;
        std::uint32_t page_rows;
        std::uint64_t total;
        std::vector<std::size_t> page_sizes;
        bool truncated;
    };
    const std::vector<Case> cases = {
        {"SELECT seq FROM seq_1_to_5", 2, 100, {2, 2, 1}, false},
        // A page size of 0 behaves as 1.
        {"SELECT seq FROM seq_1_to_2", 0, 100, {1, 1, 0}, false},
        {"SELECT seq FROM seq_1_to_3", 1000, 3, {3}, false},
        {"SELECT seq FROM seq_1_to_4", 1000, 3, {3}, true},
        {"SELECT seq FROM seq_1_to_5 WHERE seq > 9", 1000, 100, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = request(c.sql);
        r.max_rows_page = c.page_rows;
        r.max_rows_total = c.total;
        auto got = collect(*engine, r);
        ASSERT_TRUE(got) << got.error().message;
        std::vector<std::size_t> sizes;
        for (const auto& page : got->pages) sizes.push_back(page.rows.size());
        EXPECT_EQ(sizes, c.page_sizes);
        EXPECT_EQ(got->pages.back().truncated, c.truncated);
        EXPECT_EQ(got->columns.size(), 1u);
    }
}

TEST(MysqlQuery, StatementsWithoutRowsAndUnreadResultSets) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)"));
    ASSERT_TRUE(engine.execute_statement("INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
    ASSERT_TRUE(
        engine.execute_statement("CREATE PROCEDURE two() BEGIN SELECT id FROM t; SELECT v FROM t; UPDATE t "
                                 "SET v = 'c' WHERE id = 1; END"));
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside a transaction" : "own connection");
        if (in_transaction) {
            ASSERT_TRUE(engine.begin());
        }
        auto updated = collect(engine, "UPDATE t SET v = CONCAT(v, '+')");
        ASSERT_TRUE(updated) << updated.error().message;
        EXPECT_TRUE(updated->columns.empty());
        EXPECT_EQ(updated->pages.at(0).rows_affected, 2u);
        EXPECT_TRUE(updated->pages.back().exhausted);
        // A CALL answers two result sets and a status; the connection takes the next statement.
        auto called = collect(engine, "CALL two()");
        ASSERT_TRUE(called) << called.error().message;
        EXPECT_TRUE(called->columns.empty());
        auto after = collect(engine, "SELECT v FROM t ORDER BY id");
        ASSERT_TRUE(after) << after.error().message;
        EXPECT_EQ(after->rows.at(0).at(0).text, "c");
        // SELECT … INTO answers no rows, and the server reads it through no cursor.
        auto into = collect(engine, "SELECT v INTO @v FROM t WHERE id = 2");
        ASSERT_TRUE(into) << into.error().message;
        EXPECT_TRUE(into->rows.empty());
        // VALUES is read as rows only outside a transaction.
        auto values = collect(engine, "VALUES (1), (2)");
        ASSERT_TRUE(values) << values.error().message;
        EXPECT_EQ(values->rows.size(), in_transaction ? 0u : 2u);
        // A row limit inside a transaction leaves the rest unread, and the shared connection still works.
        auto r = request("SELECT seq FROM seq_1_to_10000");
        r.max_rows_total = 5;
        auto capped = collect(engine, r);
        ASSERT_TRUE(capped) << capped.error().message;
        EXPECT_EQ(capped->rows.size(), 5u);
        EXPECT_TRUE(capped->pages.back().truncated);
        EXPECT_TRUE(engine.ping());
        if (in_transaction) {
            ASSERT_TRUE(engine.commit());
        }
    }
}

TEST(MysqlQuery, ResultColumnsNameTheTableColumnsTheyShow) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)"));
    const std::vector<std::optional<ColumnOrigin>> expected = {
        ColumnOrigin{.database = scratch.name(), .schema = scratch.name(), .table = "t", .column = "id"},
        ColumnOrigin{.database = scratch.name(), .schema = scratch.name(), .table = "t", .column = "v"},
        std::nullopt};
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside a transaction" : "own connection");
        if (in_transaction) {
            ASSERT_TRUE(engine.begin());
        }
        auto cursor = engine.execute(request("SELECT id, v AS shown, 1 + id FROM t AS alias"), {}, {});
        ASSERT_TRUE(cursor) << cursor.error().message;
        EXPECT_EQ((*cursor)->column_origins(), expected);
        cursor->reset();
        if (in_transaction) {
            ASSERT_TRUE(engine.rollback());
        }
    }
}

TEST(MysqlQuery, ErrorsArriveBeforeColumnsAndLeaveTheEngineUsable) {
    auto engine = connect();
    struct Case {
        const char* sql;
        ErrorCode code;
        std::optional<std::string> engine_code;
    };
    const std::vector<Case> cases = {
        {"SELEC 1", ErrorCode::Syntax, "1064"},
        {"SELECT * FROM no_such_table", ErrorCode::Engine, "1146"},
        {"SELECT * FROM mysql.user", ErrorCode::Auth, "1142"},
    };
    for (const bool in_transaction : {false, true}) {
        if (in_transaction) {
            ASSERT_TRUE(engine->begin());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            auto got = engine->execute(request(c.sql), QueryOptions{}, CancellationToken{});
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().code, c.code) << got.error().message;
            EXPECT_EQ(got.error().engine_code, c.engine_code);
        }
        EXPECT_TRUE(engine->ping());
        if (in_transaction) {
            ASSERT_TRUE(engine->rollback());
        }
    }
}

// The thread ids that the general log shows receiving "KILL QUERY {id}" since line `from`, among the
// connections that ran a statement holding `marker` since then. Other tests share the server and cancel
// statements of their own, so only the KILLs aimed at this test's connections count.
std::vector<std::string> killed_threads(std::size_t from, const std::string& marker) {
    const auto log = general_log();
    const std::regex statement("([0-9]+) (Query|Prepare|Execute)\t(.*)");
    const std::regex kill("^KILL QUERY ([0-9]+)");
    std::set<std::string> ours;
    std::vector<std::string> targets;
    for (std::size_t i = from; i < log.size(); ++i) {
        std::smatch m;
        if (!std::regex_search(log[i], m, statement)) continue;
        const std::string text = m[3];
        if (text.find(marker) != std::string::npos) ours.insert(m[1]);
        if (std::smatch k; std::regex_search(text, k, kill)) targets.push_back(k[1]);
    }
    std::vector<std::string> ids;
    for (const auto& id : targets) {
        if (ours.contains(id)) ids.push_back(id);
    }
    return ids;
}

TEST(MysqlQuery, CancelSendsOneKillQueryAndAnswersQuickly) {
    auto engine = connect();
    auto watcher = connect();
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside a transaction" : "own connection");
        if (in_transaction) {
            ASSERT_TRUE(engine->begin());
        }
        const std::size_t before = general_log().size();
        CancellationToken cancel;
        auto running = std::async(std::launch::async, [&] {
            return collect(*engine, request("SELECT SLEEP(30) /* one kill */"), {}, cancel);
        });
        // Wait until the statement sleeps in the server.
        ASSERT_TRUE(test::eventually([&] {
            auto seen = collect(*watcher,
                                "SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'SELECT "
                                "SLEEP(30) /* one kill */' AND state = 'User sleep'");
            return seen && seen->rows.at(0).at(0).text == "1";
        }));
        const auto fired = Clock::now();
        cancel.cancel();
        auto got = running.get();
        EXPECT_LT(Clock::now() - fired, std::chrono::seconds(5));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, ErrorCode::Cancelled);
        EXPECT_EQ(got.error().message, "query cancelled");
        ASSERT_TRUE(test::eventually([&] { return killed_threads(before, "/* one kill */").size() == 1; }));
        // The shared connection is usable at once, also when the KILL came for it.
        auto next = collect(*engine, "SELECT 1");
        ASSERT_TRUE(next) << next.error().message;
        if (in_transaction) {
            ASSERT_TRUE(engine->rollback());
        }
    }
}

TEST(MysqlQuery, NoKillAfterTheStatementsWorkIsOver) {
    auto engine = connect();
    const std::size_t before = general_log().size();
    CancellationToken cancel;
    auto got = collect(*engine, request("SELECT 1 /* no late kill */"), {}, cancel);
    ASSERT_TRUE(got) << got.error().message;
    cancel.cancel();
    ASSERT_TRUE(engine->begin());
    CancellationToken in_tx;
    ASSERT_TRUE(collect(*engine, request("SELECT 2 /* no late kill */"), {}, in_tx));
    in_tx.cancel();
    // The next statement of the transaction is not stopped by a late KILL.
    auto next = collect(*engine, "SELECT SLEEP(0.2), 3 /* no late kill */");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->rows.at(0).at(1).text, "3");
    ASSERT_TRUE(engine->rollback());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(killed_threads(before, "/* no late kill */").empty());
}

TEST(MysqlQuery, ServerTimeLimitIsATimeoutNotACancel) {
    auto engine = connect();
    // A statement that takes longer than the limit to produce its rows is stopped, whether it reads through a
    // server cursor or not.
    for (const char* sql : {"SELECT SLEEP(5)", "SELECT seq, SLEEP(0.01) FROM seq_1_to_1000",
                            "SHOW VARIABLES WHERE SLEEP(0.01) = 0"}) {
        SCOPED_TRACE(sql);
        const std::size_t before = general_log().size();
        auto r = request(sql);
        r.statement_timeout_ms = 0;  // held to 1 ms: max_statement_time 1 s
        auto got = collect(*engine, r);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, ErrorCode::Timeout) << got.error().message;
        EXPECT_EQ(got.error().engine_code, "1969");
        EXPECT_GE(count_containing(general_log(), "SET SESSION max_statement_time = 1", before), 1u);
    }
}

// A person may read a page for longer than the statement's time limit: the server has produced the result
// by then, and the rest of it arrives whole. The result is larger than the sockets between the server and
// the reader can hold, so a server still sending rows would wait on the reader.
TEST(MysqlQuery, ReadingTimeDoesNotCountAgainstTheStatementsLimit) {
    auto engine = connect();
    auto r = request("SELECT seq, REPEAT('x', 1000) FROM seq_1_to_40000");
    r.statement_timeout_ms = 5000;
    r.max_rows_total = 100000;
    auto cursor = engine->execute(r, QueryOptions{}, CancellationToken{});
    ASSERT_TRUE(cursor) << cursor.error().message;
    std::uint64_t rows = 0;
    for (bool first = true;; first = false) {
        auto page = (*cursor)->next_page(0, 1000, CancellationToken{});
        ASSERT_TRUE(page) << page.error().message << " after " << rows << " rows";
        if (!page->rows.empty()) {
            EXPECT_EQ(page->rows.front().at(0).text, std::to_string(rows + 1));
        }
        rows += page->rows.size();
        // The person's pause, longer than the limit.
        if (first) std::this_thread::sleep_for(std::chrono::seconds(8));
        if (page->exhausted) {
            EXPECT_FALSE(page->truncated);
            break;
        }
    }
    EXPECT_EQ(rows, 40000u);
}

// A row limit keeps the server from producing rows the reader will never take, so a capped read of a huge
// result ends well inside a short time limit.
TEST(MysqlQuery, RowLimitBoundsWhatTheServerProduces) {
    auto engine = connect();
    auto r = request("SELECT seq FROM seq_1_to_200000000");
    r.statement_timeout_ms = 5000;
    r.max_rows_total = 3;
    auto got = collect(*engine, r);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->rows.size(), 3u);
    EXPECT_TRUE(got->pages.back().truncated);
}

}  // namespace
}  // namespace vennart
