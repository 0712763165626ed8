// Runs under ThreadSanitizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "tests/core/engines/sqlite/sqlite_test_support.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

using namespace std::chrono_literals;

// The recursive half feeds itself until x reaches the number put in for the braces, so the query
// yields 1 up to that number. With 3 it gives 1, then 2 and 3, and stops because 3 < 3 is false.
// The first SELECT has no condition, so a number below 1 still gives one row.
constexpr const char* kCountTo =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {}) "
    "SELECT x FROM c";
// Without a WHERE the recursion has no end, so a query on it stops by a limit, a timeout or a
// cancel. The text ends after the CTE, with a space, and needs a SELECT appended before it is a
// statement.
constexpr const char* kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";

std::string count_to(int n) {
    // fmt::runtime puts the check of the format string off to the call: a placeholder that doesn't
    // fit the argument throws here instead of failing the build.
    return fmt::format(fmt::runtime(kCountTo), n);
}

// Linux lists one entry in /proc/self/task for each live thread, the caller's own included. The
// absolute number depends on the runtime, so the tests compare it with a count taken earlier in
// the same test.
std::size_t thread_count() {
    // ThreadSanitizer starts a thread of its own when the program makes its first one: have that happen
    // before anything is counted.
    static const bool runtime_threads_started = [] {
        // The join makes the helper thread finish before the first count. As the initializer of a
        // function-local static, this runs once per process.
        std::thread([] {}).join();
        return true;
    }();
    (void)runtime_threads_started;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Open descriptors on the database file and its WAL companions.
std::size_t descriptors_on(const std::string& path) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error_code overload keeps a failed read from throwing: an entry can be gone by the
        // time its link is read, as the listing itself also holds a descriptor open. Such entries
        // are skipped.
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        // A prefix match takes in the companions: for a path ending in a.db it also counts
        // a.db-wal and a.db-shm. Another file whose path starts the same way would be counted too.
        if (!ec && target.string().starts_with(path)) ++n;
    }
    return n;
}

using SqliteQuery = sqlite_test::SqliteFixture;

// Checks how a result is split when its size is and isn't a multiple of the page size. The end is
// reported with the page that finds no further row, which is why 2000 rows need a third page.
TEST_F(SqliteQuery, PagesFollowThePageSize) {
    struct Case {
        int rows;
        std::vector<std::size_t> sizes;
    };
    const std::vector<Case> cases = {
        {2500, {1000, 1000, 500}},
        // A full last page is followed by an empty exhausted one.
        {2000, {1000, 1000, 0}},
    };
    for (const auto& c : cases) {
        auto pages = all_pages(request(count_to(c.rows)));
        ASSERT_TRUE(pages.has_value()) << pages.error().message;
        ASSERT_EQ(pages->size(), c.sizes.size()) << c.rows;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const CursorPage& page = (*pages)[i];
            EXPECT_EQ(page.rows.size(), c.sizes[i]) << c.rows << " page " << i;
            // The offset is the number of rows on the pages before, so the third page starts at
            // 2000 even when it is empty.
            EXPECT_EQ(page.row_offset, i * 1000) << c.rows << " page " << i;
            EXPECT_EQ(page.exhausted, i + 1 == c.sizes.size()) << c.rows << " page " << i;
            EXPECT_FALSE(page.truncated);
            EXPECT_FALSE(page.rows_affected.has_value());
        }
        // Page 0 holds 1 to 1000, so the second page must open with 1001. A row lost or repeated
        // at the border would show here.
        EXPECT_EQ((*pages)[1].rows.front()[0], CellValue::number("1001"));
    }
}

TEST_F(SqliteQuery, RowLimitMarksTruncation) {
    struct Case {
        int rows;
        std::uint64_t limit;
        std::size_t expect_rows;
        bool truncated;
    };
    // Truncated means that rows were left out, not that the limit was reached: 100 rows under a
    // limit of 100 are complete, while the 101st row makes the same page count as cut. A limit of
    // 0 is a real limit, giving no rows but still reporting that some exist.
    const std::vector<Case> cases = {{101, 100, 100, true}, {100, 100, 100, false}, {5, 0, 0, true}};
    for (const auto& c : cases) {
        auto r = request(count_to(c.rows));
        r.max_rows_total = c.limit;
        auto pages = all_pages(r);
        ASSERT_TRUE(pages.has_value()) << pages.error().message;
        std::size_t total = 0;
        for (const auto& page : *pages) total += page.rows.size();
        EXPECT_EQ(total, c.expect_rows) << c.rows;
        // Even with no rows there must be one page to carry the flags, or back() would have
        // nothing to refer to.
        EXPECT_TRUE(pages->back().exhausted);
        EXPECT_EQ(pages->back().truncated, c.truncated) << c.rows << " limit " << c.limit;
    }
}

TEST_F(SqliteQuery, PageByteBudgetCutsEarly) {
    QueryOptions options;
    options.page_bytes = 10;
    // Every value is 4 bytes of text: the third row reaches the budget.
    auto pages = all_pages(request("SELECT 'abcd' FROM (" + count_to(7) + ")"), options);
    ASSERT_TRUE(pages.has_value()) << pages.error().message;
    // Two rows make 8 bytes, below the budget of 10; the third takes the sum to 12 and stays on
    // the page that it closes. Seven rows thus split into 3, 3 and 1.
    ASSERT_EQ(pages->size(), 3u);
    EXPECT_EQ((*pages)[0].rows.size(), 3u);
    EXPECT_EQ((*pages)[1].row_offset, 3u);
    EXPECT_EQ((*pages)[2].rows.size(), 1u);
}

TEST_F(SqliteQuery, ResultColumnsTakeDeclaredOrValueTypes) {
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name varchar(20), doc)");
    exec("INSERT INTO t VALUES (1, 'a', '{\"k\": 1}')");
    struct Case {
        std::string sql;
        std::string type_name;
        TypeKind kind;
    };
    // A declared type is passed on as written, length included. Where there is none, the value
    // decides: the undeclared doc column holds JSON text and is reported as JSON. NULL and X'00'
    // share the type name BLOB and differ in kind, so the name alone doesn't tell them apart.
    const std::vector<Case> cases = {
        {"SELECT id FROM t", "INTEGER", TypeKind::Number},
        {"SELECT name FROM t", "varchar(20)", TypeKind::Text},
        {"SELECT doc FROM t", "JSON", TypeKind::Json},
        {"SELECT 1 + 1", "NUMERIC", TypeKind::Number},
        {"SELECT 'x'", "TEXT", TypeKind::Text},
        {"SELECT NULL", "BLOB", TypeKind::Other},
        {"SELECT X'00'", "BLOB", TypeKind::Bytes},
    };
    for (const auto& c : cases) {
        CancellationToken token;
        auto cursor = engine->execute(request(c.sql), {}, token);
        ASSERT_TRUE(cursor.has_value()) << c.sql << ": " << cursor.error().message;
        const auto& columns = (*cursor)->columns();
        ASSERT_EQ(columns.size(), 1u) << c.sql;
        EXPECT_EQ(columns[0].type_name, c.type_name) << c.sql;
        EXPECT_EQ(columns[0].type_kind, c.kind) << c.sql;
        // Nullability stays unset, which is different from claiming that the column is or isn't
        // nullable.
        EXPECT_FALSE(columns[0].nullable.has_value());
    }
}

TEST_F(SqliteQuery, StatementsWithoutRowsReportChangedRows) {
    exec("CREATE TABLE t(a INTEGER)");
    exec("INSERT INTO t VALUES (1), (2), (3)");
    // Leading blanks and a lower-case keyword must not keep the text from being taken as an
    // update. The bound 10 is added to 2 and 3, giving 12 and 13; the row with 1 fails the
    // condition, so two rows are reported as changed.
    auto pages = all_pages(request("  update t SET a = a + ?1 WHERE a > 1", {CellValue::number("10")}));
    ASSERT_TRUE(pages.has_value()) << pages.error().message;
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ(pages->front().rows_affected, 2u);
    EXPECT_TRUE(pages->front().exhausted);
    EXPECT_TRUE(pages->front().rows.empty());
    EXPECT_EQ(rows_of("SELECT a FROM t ORDER BY a"),
              (std::vector<std::vector<std::string>>{{"1"}, {"12"}, {"13"}}));
}

// The rows' JSON the query thread writes beside the cells is what the page writer gives from the cells,
// byte for byte, on a page and inside a transaction, where the in-memory cursor hands out parts of one
// page (with byte budget and preview as query_execute sets them).
TEST_F(SqliteQuery, RowsTextWrittenByTheQueryThreadEqualsTheCellsWritten) {
    // The columns have no declared type, so SQLite stores each value in the storage class it
    // arrives in, without converting it.
    exec("CREATE TABLE v(i, r, t, b, n)");
    // The blob is random but stored once, so the two reads compared below see the same bytes. The
    // text carries a non-ASCII character and an embedded zero character.
    exec("INSERT INTO v VALUES (-42, 1e23, 'x' || char(233) || char(0) || 'y', randomblob(300), NULL)");
    // Cast to text, these bytes are not valid UTF-8: FF can't occur in it, and C3 at the end
    // starts a sequence that nothing completes. Both writers must treat them alike.
    exec("INSERT INTO v VALUES (1, -0.0, CAST(X'61FF62C3' AS TEXT), X'', 'tab\t\"q\"')");
    // Copies the two rows with a text of 3000 characters, well above the preview length of 1024
    // used below. The four rows then make a page of three and a page of one.
    exec("INSERT INTO v SELECT i + 1, r, printf('%.*c', 3000, 'z'), b, n FROM v");
    // Takes over just the rows and their truncations, so a difference in another page field can't
    // upset the comparison.
    const auto written = [](const CursorPage& page) {
        ResultPage out{.rows = page.rows, .cell_truncations = page.cell_truncations};
        std::string text;
        JsonWriter w(text);
        wire::Type<ResultPage>::write(w, out);
        return text;
    };
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "in a transaction" : "on the query thread");
        if (in_transaction) {
            ASSERT_TRUE(engine->begin());
        }
        auto r = request("SELECT i, r, t, b, n FROM v ORDER BY rowid");
        r.max_rows_page = 3;
        const QueryOptions options{.preview_chars = 1024, .page_bytes = 8388608, .keep_full_values = true};
        QueryOptions with_json = options;
        with_json.write_json = true;
        auto plain = all_pages(r, options);
        auto producer = all_pages(r, with_json);
        ASSERT_TRUE(plain && producer);
        ASSERT_EQ(plain->size(), producer->size());
        for (std::size_t i = 0; i < plain->size(); ++i) {
            // If the plain pages carried ready JSON too, the comparison below would no longer set
            // the two ways of writing against each other.
            EXPECT_FALSE((*plain)[i].rows.json());
            // An empty page may come with or without ready JSON; its written text is still
            // compared.
            if (!(*producer)[i].rows.empty()) {
                EXPECT_TRUE((*producer)[i].rows.json());
            }
            EXPECT_EQ(written((*producer)[i]), written((*plain)[i])) << "page " << i;
        }
        if (in_transaction) {
            ASSERT_TRUE(engine->rollback());
        }
    }
}

TEST_F(SqliteQuery, WriteWithReturningYieldsItsRows) {
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT)");
    auto pages = all_pages(request("INSERT INTO t(a) VALUES ('x'), ('y') RETURNING id, a"));
    ASSERT_TRUE(pages.has_value()) << pages.error().message;
    ASSERT_EQ(pages->front().rows.size(), 2u);
    EXPECT_EQ(pages->front().rows[1][1], CellValue::make_text("y"));
    // A comment before the keyword no longer hides a query.
    EXPECT_EQ(rows_of("-- count\nSELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"2"}}));
    // A statement run without a result set still makes its change and reports no failure.
    exec("INSERT INTO t(a) VALUES ('z') RETURNING id");
    EXPECT_EQ(single("SELECT count(*) FROM t"), "3");
    // A query run as a statement reads its rows and drops them, as a script's SELECT does on a server.
    for (const char* query : {"SELECT * FROM t", "PRAGMA user_version", "-- note\nSELECT 1"}) {
        auto ran = engine->execute_statement(query);
        EXPECT_TRUE(ran.has_value()) << query << ": " << ran.error().message;
    }
    // Still three: reading and dropping rows left the table as it was.
    EXPECT_EQ(single("SELECT count(*) FROM t"), "3");
}

// The refusal has to come before the first statement runs, and on each of three paths: a query, a
// plain statement and a query inside a transaction. The message quotes what follows the first
// semicolon, without the blank in front.
TEST_F(SqliteQuery, SecondStatementIsRefusedNotDropped) {
    exec("CREATE TABLE t(a INTEGER)");
    exec("INSERT INTO t VALUES (1)");
    const std::string text = "UPDATE t SET a = 5; DELETE FROM t";
    const std::string refusal = "only one statement can run at a time; not run: DELETE FROM t";

    auto query = all_pages(request(text));
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().code, ErrorCode::Syntax);
    EXPECT_EQ(query.error().message, refusal);

    auto statement = engine->execute_statement(text);
    ASSERT_FALSE(statement.has_value());
    EXPECT_EQ(statement.error().message, refusal);

    ASSERT_TRUE(engine->begin().has_value());
    auto in_transaction = all_pages(request("SELECT 1; SELECT 2"));
    ASSERT_FALSE(in_transaction.has_value());
    EXPECT_EQ(in_transaction.error().message, "only one statement can run at a time; not run: SELECT 2");
    ASSERT_TRUE(engine->rollback().has_value());

    // Nothing of the refused texts ran.
    EXPECT_EQ(single("SELECT a FROM t"), "1");
    // Semicolons, white space and comments after the statement are no statement.
    EXPECT_EQ(rows_of("SELECT 7;  ;\n-- done\n/* end */").size(), 1u);
    // A trailing semicolon must not count as a second statement here either, so the update takes
    // effect.
    exec("UPDATE t SET a = 2;");
    EXPECT_EQ(single("SELECT a FROM t"), "2");
}

TEST_F(SqliteQuery, CancelWhileWaitingForRoomEndsThreadAndConnection) {
    // Both baselines are taken before the query starts, so what it adds can be told from what the
    // fixture already holds.
    const std::size_t threads_before = thread_count();
    const std::size_t descriptors_before = descriptors_on(db_path);
    CancellationToken token;
    // Far more rows than the test reads: the producer must still have work left when the cancel
    // comes.
    auto r = request(count_to(100000));
    r.max_rows_page = 10;
    auto cursor = engine->execute(r, {}, token);
    ASSERT_TRUE(cursor.has_value()) << cursor.error().message;
    auto first = (*cursor)->next_page(0, 10, token);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(thread_count(), threads_before + 1);
    // The producer fills the queue and waits for room.
    std::this_thread::sleep_for(50ms);

    token.cancel();
    // The thread must end from the cancel alone, while the cursor is still alive. That takes a
    // moment, hence the polling.
    ASSERT_TRUE(test::eventually([&] { return thread_count() == threads_before; }));
    auto next = (*cursor)->next_page(1, 10, token);
    ASSERT_FALSE(next.has_value());
    // After the cancel the reader gets the error, not a page that was produced earlier.
    EXPECT_EQ(next.error(), query_cancelled());

    // Destroys the cursor. The descriptors are compared after this, since the cursor may hold its
    // connection until then.
    cursor->reset();
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(descriptors_on(db_path), descriptors_before);
}

TEST_F(SqliteQuery, DroppedCursorStopsItsThread) {
    const std::size_t threads_before = thread_count();
    const std::size_t descriptors_before = descriptors_on(db_path);
    {
        // Declared before the cursor so that it outlives it: locals are destroyed in reverse
        // order.
        CancellationToken token;
        auto r = request(count_to(100000));
        r.max_rows_page = 10;
        auto cursor = engine->execute(r, {}, token);
        ASSERT_TRUE(cursor.has_value());
        std::this_thread::sleep_for(20ms);
    }
    // Checked at once, without polling: the cursor's destructor must have waited for the thread
    // and closed the connection before it returned. The token was not cancelled, so dropping the
    // cursor has to be enough.
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(descriptors_on(db_path), descriptors_before);
}

TEST_F(SqliteQuery, TimeLimitEndsEndlessQueries) {
    // One endless step, and an endless stream read as fast as it comes.
    {
        // The count can't produce its row until the recursion ends, so the limit has to interrupt
        // SQLite in the middle of a step; a check between rows would not be reached.
        auto r = request(std::string(kEndless) + "SELECT count(*) FROM c");
        r.statement_timeout_ms = 200;
        auto pages = all_pages(r);
        ASSERT_FALSE(pages.has_value());
        EXPECT_EQ(pages.error(), make_error(ErrorCode::Timeout, "statement timeout"));
    }
    {
        auto r = request(std::string(kEndless) + "SELECT x FROM c");
        r.statement_timeout_ms = 200;
        // A row limit would end the stream as an ordinary truncated result, perhaps before the 200
        // ms are over.
        r.max_rows_total.reset();
        auto pages = all_pages(r);
        ASSERT_FALSE(pages.has_value());
        EXPECT_EQ(pages.error(), make_error(ErrorCode::Timeout, "statement timeout"));
    }
}

TEST_F(SqliteQuery, CancelStopsARunningStep) {
    CancellationToken token;
    // The thread works on its own copy of the token, and cancelling that copy must reach the one
    // given to execute.
    std::thread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    // No first row ever comes, so the cancel surfaces from execute itself and no cursor is handed
    // out.
    auto cursor = engine->execute(request(std::string(kEndless) + "SELECT count(*) FROM c"), {}, token);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(cursor.has_value());
    EXPECT_EQ(cursor.error(), query_cancelled());
}

TEST_F(SqliteQuery, BeginTypedOnAQueryConnectionHasNoLastingEffect) {
    auto pages = all_pages(request("BEGIN"));
    ASSERT_TRUE(pages.has_value()) << pages.error().message;
    // The text is accepted as a query, yet the engine's own transaction state must not change
    // through it.
    EXPECT_FALSE(engine->in_transaction());
    exec("CREATE TABLE t(a)");
}

}  // namespace
}  // namespace vennart
