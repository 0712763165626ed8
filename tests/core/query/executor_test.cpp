// The query executor over a real SQLite file: ids, paging, kept results, editability and cancellation.
// Runs under ThreadSanitizer.
#include "core/query/executor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/json/parse.hpp>

#include "core/conn/app_state.hpp"
#include "core/conn/meta_cache.hpp"
#include "core/engines/sqlite/sqlite_engine.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/engines/sqlite/sqlite_test_support.hpp"
#include "tests/support/memory_engine.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

// Counts without end; the aggregate never produces its row, so the statement runs until stopped.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// Gives each test its own folder, SQLite file and AppState, with a table of 6000 rows. Two
// connection ids share one engine and differ only in their profile, so tests can compare editable
// and read-only runs over the same data. Setup statements go straight to the engine, while the
// queries under test go through the executor and leave their state in the registry.
class Executor : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        const std::string db = (folder.path() / "data.db").string();
        // Both profiles name the same file and only the second asks for read-only, so a difference
        // between c-rw and c-ro comes from the profile and not from the data.
        std::vector<ConnectionProfile> profiles = {
            {{.name = "rw", .engine = EngineKind::sqlite, .sqlite_path = db}, "p-rw"},
            {{.name = "ro", .engine = EngineKind::sqlite, .sqlite_path = db, .read_only_pref = true}, "p-ro"},
        };
        state =
            std::make_unique<AppState>(folder.path(), folder.path() / "connections.json", std::move(profiles),
                                       folder.path() / "query", keyring_secret_store());
        // The engine must exist before open_as runs, because open_as copies the shared pointer
        // into the connection. A fatal failure here also keeps the test body from running.
        auto connected = SqliteEngine::connect(db);
        ASSERT_TRUE(connected) << connected.error().message;
        engine = *connected;
        open_as("c-rw", "p-rw");
        open_as("c-ro", "p-ro");
        exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT)");
        // The recursion tests the previous row, so i = 5999 still yields 6000 and the table ends
        // there. The ids are given out in insertion order from 1, so the row at offset n has id n
        // + 1, which the paging tests rely on.
        exec(
            "INSERT INTO items(name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
            "< 6000) "
            "SELECT 'item ' || i FROM n");
    }

    // Puts an open connection into the state by hand. The engine is shared and not reopened, so a
    // transaction begun on it holds for c-rw and c-ro alike.
    void open_as(const std::string& connection_id, const std::string& profile_id) {
        auto open = std::make_shared<OpenConnection>();
        open->info.connection_id = connection_id;
        open->info.profile_id = profile_id;
        open->engine = engine;
        state->connections.insert(connection_id, open);
    }

    // A failed assertion here leaves only this helper. Called from a test body, it marks the test
    // failed but the body goes on.
    void exec(const std::string& sql) {
        auto done = engine->execute_statement(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message;
    }

    // The total of 100000 lies far above the 6000 rows of the table, so page size alone decides
    // how a result is cut. No statement timeout is set; a test that needs one fills it in
    // afterwards.
    static ExecuteRequest request(std::string sql, std::uint32_t page = 1000,
                                  std::string connection = "c-rw") {
        return ExecuteRequest{.connection_id = std::move(connection),
                              .sql = std::move(sql),
                              .max_rows_page = page,
                              .max_rows_total = 100000};
    }

    // Runs with the interactive options, under which long cells are cut. Without an id the
    // executor makes one itself. The id is only a view, so its text must outlive the call.
    Result<ExecuteResponse> run(const ExecuteRequest& r, std::optional<std::string_view> id = std::nullopt) {
        return run_query(*state, r, interactive_query_options(), id, true);
    }

    // Looks at running queries and kept results only; pending cancels and stored full values need
    // their own checks.
    bool leaves_no_trace() const {
        return state->queries.running.size() == 0 && state->queries.results.size() == 0;
    }

    // Members are destroyed in reverse order, so the folder goes last, after the engine and the
    // state have let go of the database inside it.
    sqlite_test::TempFolder folder;
    std::unique_ptr<AppState> state;
    std::shared_ptr<SqliteEngine> engine;
};

TEST_F(Executor, PagesAStreamedResultUntilItIsExhausted) {
    auto first = run(request("SELECT * FROM items WHERE id <= 2500"));
    ASSERT_TRUE(first) << first.error().message;
    const std::string id = first->query_id;
    // 32 hex digits and 4 hyphens make 36 characters. Index 14 is the first character of the third
    // group (8 + 1 + 4 + 1), which holds the UUID version.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(normalize_query_id(id), id);
    EXPECT_EQ(first->meta.query_id, id);
    EXPECT_EQ(first->meta.connection_id, "c-rw");
    EXPECT_GT(first->meta.started_at_ms, 0u);
    ASSERT_EQ(first->meta.columns.size(), 2u);
    EXPECT_EQ(first->first_page.columns, first->meta.columns);
    EXPECT_EQ(first->first_page.rows.size(), 1000u);
    EXPECT_FALSE(first->first_page.exhausted);
    // Holds only if all three are unset or false: a streamed first page does not claim to know how
    // many rows follow.
    EXPECT_FALSE(first->total_rows || first->has_more || first->next_after);

    struct Expected {
        std::size_t rows;
        std::uint64_t offset;
        bool exhausted;
    };
    // Counting starts at 1 because the page returned by the run was page 0. With 2500 rows, two
    // fetches remain: 1000 rows at offset 1000, then 500 at offset 2000, which also reports the
    // end.
    for (std::uint32_t index = 1;
         const Expected& e : {Expected{1000, 1000, false}, Expected{500, 2000, true}}) {
        auto page = fetch_next_page(state->queries, id);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->query_id, id);
        EXPECT_EQ(page->page_index, index++);
        // Column descriptions come with the first page only, so a caller has to keep them for the
        // later ones.
        EXPECT_TRUE(page->columns.empty());
        EXPECT_EQ(page->rows.size(), e.rows);
        EXPECT_EQ(page->row_offset, e.offset);
        EXPECT_EQ(page->exhausted, e.exhausted);
        EXPECT_FALSE(page->truncated);
    }
    // The page that reported the end also closed the running query, so another fetch is answered
    // as for an unknown id, although the result itself is still kept.
    auto after = fetch_next_page(state->queries, id);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), make_error(ErrorCode::Engine, "query not found or already finished"));

    // The result stays for cell edits: every fetched row's key by its offset, the editability.
    bool kept = state->queries.results.read(id, [](const QueryState& s) {
        // Rows from all three pages are gathered under their offsets in the whole result. Offset
        // 2499 is therefore the last row, with id 2500.
        EXPECT_EQ(s.page_rows.size(), 2500u);
        EXPECT_EQ(s.page_rows.width(2499), 2u);
        EXPECT_EQ(s.page_rows.cell(2499, 0), CellValue::number("2500"));
        EXPECT_TRUE(s.first_page_had_rows);
        EXPECT_FALSE(s.read_only);
    });
    EXPECT_TRUE(kept);
    auto editability = state->queries.get_editability(id);
    ASSERT_TRUE(editability);
    EXPECT_TRUE(editability->updatable);
    EXPECT_EQ(editability->pk_columns, std::vector<std::string>{"id"});
    // The run also leaves an entry for the table in the cache of its connection.
    EXPECT_TRUE(table_cache_get(*state, "c-rw", std::nullopt, "main", "items"));
}

TEST_F(Executor, ANeverEndingResultIsAnsweredPageByPageAndStopsWhenDisposed) {
    ExecuteRequest endless =
        request("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
    // Without this the default total of 100000 would put a bound on a result that is meant to have
    // none.
    endless.max_rows_total.reset();
    auto first = run(endless);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->first_page.rows.size(), 1000u);
    for (int i = 0; i < 3; ++i) {
        auto page = fetch_next_page(state->queries, first->query_id);
        ASSERT_TRUE(page) << page.error().message;
        // For i = 0 the page starts at offset 1000 and its first value is 1001, since the counter
        // begins at 1. A lost or repeated page would shift both numbers.
        EXPECT_EQ(page->row_offset, 1000u * (i + 1));
        EXPECT_EQ(page->rows.front()[0], CellValue::number(std::to_string(1000 * (i + 1) + 1)));
    }
    // The statement has no end of its own, so disposal has to stop it as well as forget its id.
    state->queries.dispose_query(first->query_id);
    EXPECT_TRUE(leaves_no_trace());
    EXPECT_EQ(fetch_next_page(state->queries, first->query_id).error().message,
              "query not found or already finished");
}

TEST_F(Executor, HoldsTheFirstPageBetweenOneAnd5000Rows) {
    // Inside a transaction the whole result is in memory and the cursor cuts the pages the executor asks.
    ASSERT_TRUE(engine->begin());
    // Pairs of requested and delivered size: 0 is raised to 1 and 5001 is lowered to 5000, while
    // sizes within the range pass unchanged.
    for (const auto& [asked, answered] : std::vector<std::pair<std::uint32_t, std::size_t>>{
             {0, 1}, {1, 1}, {7, 7}, {5000, 5000}, {5001, 5000}}) {
        auto first = run(request("SELECT * FROM items", asked));
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_EQ(first->first_page.rows.size(), answered) << asked;
        // The fetch takes no size, and the next page has 1000 rows whatever the first one asked
        // for. Even after the largest first page, 6000 - 5000 leaves exactly one such page.
        auto next = fetch_next_page(state->queries, first->query_id);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->rows.size(), 1000u) << asked;
        state->queries.dispose_query(first->query_id);
    }
    ASSERT_TRUE(engine->rollback());
}

// Outside a transaction the query thread cuts pages of the requested size and the cursor hands them out as
// they are: the executor's first-page cap and later row count bound only a result held in memory.
TEST_F(Executor, StreamingPagesAreThoseTheProducerCut) {
    // The sizes listed in pages are the leading pages of the result and need not reach its end:
    // asking for 0 checks three pages of one row, while 5001 and 999 add up to all 6000.
    struct Case {
        std::uint32_t asked;
        std::vector<std::size_t> pages;
    };
    const std::vector<Case> cases = {
        {0, {1, 1, 1}},       {7, {7, 7, 7}},      {1000, {1000, 1000, 1000}},
        {5000, {5000, 1000}}, {5001, {5001, 999}}, {20000, {6000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        auto first = run(request("SELECT * FROM items ORDER BY id", c.asked));
        ASSERT_TRUE(first) << first.error().message;
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            // The first page arrives with the response and is moved out of it; the others are
            // fetched by the response's id, which the move leaves intact.
            auto page = i == 0 ? Result<ResultPage>(std::move(first->first_page))
                               : fetch_next_page(state->queries, first->query_id);
            ASSERT_TRUE(page) << i << ": " << page.error().message;
            EXPECT_EQ(page->rows.size(), c.pages[i]) << "page " << i;
            EXPECT_EQ(page->row_offset, offset) << "page " << i;
            // A wrong page size does not stop the loop, so front() must be guarded against an
            // empty page. At offset 7 the first id has to be 8, which shows that no row was
            // skipped or sent twice between pages.
            if (!page->rows.empty()) {
                EXPECT_EQ(page->rows.front()[0], CellValue::number(std::to_string(offset + 1)))
                    << "page " << i;
            }
            offset += page->rows.size();
        }
        state->queries.dispose_query(first->query_id);
    }
}

// The time a person takes between pages is theirs: it does not count against the statement's limit.
TEST_F(Executor, ReadingTimeDoesNotCountAgainstTheStatementsLimit) {
    ExecuteRequest slow = request("SELECT * FROM items ORDER BY id", 1000);
    // The pause below lasts 3 seconds, twice this limit, so the later fetches would fail if
    // waiting for the reader were counted.
    slow.statement_timeout_ms = 1500;
    auto first = run(slow);
    ASSERT_TRUE(first) << first.error().message;
    std::size_t rows = first->first_page.rows.size();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // After the first 1000 rows, five more pages of 1000 are expected. The bound of ten leaves
    // room for a closing empty page and ends the loop if the end is never reported.
    for (int guard = 0; guard < 10; ++guard) {
        auto page = fetch_next_page(state->queries, first->query_id);
        ASSERT_TRUE(page) << "after " << rows << " rows: " << page.error().message;
        rows += page->rows.size();
        if (page->exhausted) break;
    }
    EXPECT_EQ(rows, 6000u);
}

TEST_F(Executor, AcceptsEveryUuidSpellingAndWritesItLowerCaseHyphenated) {
    const std::string canonical = "6f1c2b7e-8d4a-4c3b-9e2f-0a1b2c3d4e5f";
    // Braces are accepted only around the hyphenated form, and the form without hyphens only bare.
    // Other brackets, a leading space, a misplaced hyphen, a missing digit or a letter beyond f
    // give no value.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {canonical, canonical},
        {"6F1C2B7E-8D4A-4C3B-9E2F-0A1B2C3D4E5F", canonical},
        {"{6f1c2b7e-8d4a-4C3B-9e2f-0a1b2c3d4e5f}", canonical},
        {"6f1c2b7e8d4a4c3b9e2f0a1b2c3d4e5f", canonical},
        {"urn:uuid:6f1c2b7e-8d4a-4c3b-9e2f-0a1b2c3d4e5f", canonical},
        // Any version is a UUID.
        {"00000000-0000-1000-8000-000000000000", "00000000-0000-1000-8000-000000000000"},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"6f1c2b7e-8d4a-4c3b-9e2f-0a1b2c3d4e5", std::nullopt},
        {"6f1c2b7e-8d4a-4c3b-9e2f-0a1b2c3d4e5g", std::nullopt},
        {"6f1c2b7e8-d4a-4c3b-9e2f-0a1b2c3d4e5f", std::nullopt},
        {"{6f1c2b7e8d4a4c3b9e2f0a1b2c3d4e5f}", std::nullopt},
        {"(6f1c2b7e-8d4a-4c3b-9e2f-0a1b2c3d4e5f)", std::nullopt},
        {" 6f1c2b7e-8d4a-4c3b-9e2f-0a1b2c3d4e5f", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_query_id(text), expected) << text;
}

TEST_F(Executor, AClientIdIsCheckedNormalisedAndUsedOnlyOnce) {
    // An unreadable id is refused before anything is registered, so there is nothing to dispose of
    // afterwards.
    auto bad = run(request("SELECT 1"), "abc");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), make_error(ErrorCode::Syntax, "Invalid query id"));
    EXPECT_TRUE(leaves_no_trace());

    const std::string id = "1e5c4f0a-3b2d-4e6f-8a9b-0c1d2e3f4a5b";
    auto first = run(request("SELECT 1"), "{1E5C4F0A-3B2D-4E6F-8A9B-0C1D2E3F4A5B}");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->query_id, id);
    EXPECT_EQ(first->first_page.query_id, id);

    // The kept result still holds the id after its run has returned, and the canonical spelling
    // collides with the braced upper-case one used before.
    auto again = run(request("SELECT 2"), id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), make_error(ErrorCode::Syntax, "Query id already used"));
    // The registry knows only the lower-case spelling.
    state->queries.dispose_query("1E5C4F0A-3B2D-4E6F-8A9B-0C1D2E3F4A5B");
    EXPECT_TRUE(state->queries.get_editability(id));
    // Disposal by the canonical id removes the kept result and frees the id, so the same id can
    // run again.
    state->queries.dispose_query(id);
    EXPECT_TRUE(run(request("SELECT 2"), id));
}

TEST_F(Executor, ACancelThatArrivesFirstStopsTheRunForThirtySeconds) {
    const std::string early = "0b8e5d2c-1a3f-4b6e-9c7d-2e4f6a8b0c1d";
    // No query has this id yet, so the cancel is remembered until a run claims it. That run ends
    // as cancelled and uses the record up.
    state->queries.cancel_query(early);
    auto cancelled = run(request("SELECT * FROM items"), early);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), make_error(ErrorCode::Cancelled, "query cancelled"));
    EXPECT_TRUE(leaves_no_trace());
    EXPECT_FALSE(state->queries.pending_cancels.contains(early));

    const std::string stale = "7d3b1f9e-5c2a-4e8d-b6f4-1a3c5e7b9d0f";
    // A record exactly 30000 ms old already counts as expired. The run goes ahead and still
    // removes the record.
    state->queries.pending_cancels.insert(stale, now_epoch_ms() - 30000);
    EXPECT_TRUE(run(request("SELECT * FROM items"), stale));
    EXPECT_FALSE(state->queries.pending_cancels.contains(stale));
}

TEST_F(Executor, CancellingAStatementThatIsStillStartingEndsItPromptly) {
    const std::string id = "5a7c9e1b-3d5f-4a7c-8e9b-1d3f5a7c9e1b";
    // The call blocks inside its first page, so it needs a thread of its own. The lambda refers to
    // the local id, which outlives the future because it is declared first.
    auto running = std::async(std::launch::async, [&] { return run(request(kEndless), id); });

    // Registered but without its first page: a fetch finds no cursor.
    ASSERT_TRUE(test::eventually([&] {
        // Before registration the message is that the query was not found, so this text marks the
        // moment the id is taken. Going on earlier would let the twin claim the id, or turn the
        // cancel into a remembered one.
        return fetch_next_page(state->queries, id).error().message == "query cursor disposed";
    })) << "the run never registered";
    // An id that is still running is refused with a different message from one held by a finished
    // result.
    auto twin = run(request("SELECT 1"), id);
    ASSERT_FALSE(twin);
    EXPECT_EQ(twin.error(), make_error(ErrorCode::Syntax, "Query id already running"));

    state->queries.cancel_query(id);
    // The bounded wait comes before get(), which has no time limit of its own.
    ASSERT_EQ(running.wait_for(test::kGenerousDeadline), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), make_error(ErrorCode::Cancelled, "query cancelled"));
    EXPECT_TRUE(leaves_no_trace());
}

TEST_F(Executor, KeepsFullKeyCellsAndCutValuesForInteractiveRunsOnly) {
    exec("CREATE TABLE docs(code TEXT PRIMARY KEY, body TEXT)");
    // SQLite's printf repeats a character as often as the precision says, giving a key of 1500 and
    // a body of 2000 characters. Both exceed the 1024 characters shown for a cut cell.
    exec("INSERT INTO docs VALUES (printf('%.1500c', 'k'), printf('%.2000c', 'b'))");

    auto cut = run(request("SELECT * FROM docs"));
    ASSERT_TRUE(cut) << cut.error().message;
    ASSERT_EQ(cut->first_page.cell_truncations.size(), 2u);
    EXPECT_EQ(cut->first_page.rows[0][1].text.size(), 1024u);
    state->queries.results.read(cut->query_id, [](const QueryState& s) {
        EXPECT_TRUE(s.had_truncations);
        // The key is kept at full length, since an edit has to find its row by it. The body is no
        // key column, so the kept rows report it as missing and its full text is looked up in the
        // full value store by row offset and column.
        EXPECT_EQ(s.page_rows.cell(0, 0)->text, std::string(1500, 'k'));
        EXPECT_FALSE(s.page_rows.cell(0, 1));
    });
    auto body = state->queries.full_value_store.get(cut->query_id, 0, 1);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->text, std::string(2000, 'b'));

    // Default options cut nothing, so the page carries the whole body and the store gets no entry,
    // but the result is kept all the same.
    auto whole = run_query(*state, request("SELECT * FROM docs"), QueryOptions{}, std::nullopt, true);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_TRUE(whole->first_page.cell_truncations.empty());
    EXPECT_EQ(whole->first_page.rows[0][1].text.size(), 2000u);
    EXPECT_FALSE(state->queries.full_value_store.get(whole->query_id, 0, 1));
    EXPECT_TRUE(state->queries.results.contains(whole->query_id));

    state->queries.dispose_query(cut->query_id);
    // Reaching zero shows that disposal also drops stored values, and that the uncut run added
    // none.
    EXPECT_EQ(state->queries.full_value_store.value_count(), 0u);
}

TEST_F(Executor, WorksOutEditabilityFromTheProfileTheSqlAndTheDescription) {
    struct Case {
        std::string sql;
        std::string connection;
        bool updatable;
        std::optional<std::string> reason;
    };
    // The first two cases send the same SQL and differ only in the profile. The others run on
    // writable profiles, so their reasons come from the query or the table.
    const std::vector<Case> cases = {
        {"SELECT * FROM items", "c-rw", true, std::nullopt},
        {"SELECT * FROM items", "c-ro", false, "read_only_conn"},
        {"SELECT id, upper(name) FROM items", "c-rw", false, "expression_column"},
        {"SELECT 1", "c-rw", false, "not_select"},
        {"SELECT * FROM nokey", "c-rw", false, "missing_pk"},
        // The engine cannot describe the table: its rows still come, with the reason `unknown`.
        {"SELECT * FROM ghost", "c-mem", false, "unknown"},
    };
    exec("CREATE TABLE nokey(a, b)");
    exec("INSERT INTO nokey VALUES (1, 2)");
    // This engine answers the scripted statement with one row but has no table description to
    // offer. Its connection uses the writable profile, so the read-only reason cannot hide the one
    // under test.
    auto memory = std::make_shared<testing::MemoryEngine>();
    memory->script("SELECT * FROM ghost", {.columns = {{.name = "a"}}, .rows = {{CellValue::number("1")}}});
    auto open = std::make_shared<OpenConnection>();
    open->info.connection_id = "c-mem";
    open->info.profile_id = "p-rw";
    open->engine = memory;
    state->connections.insert("c-mem", open);

    for (const auto& c : cases) {
        auto answer = run(request(c.sql, 1000, c.connection));
        ASSERT_TRUE(answer) << c.sql << ": " << answer.error().message;
        // Editability does not decide whether a query succeeds: each case delivers rows, even when
        // they cannot be edited.
        EXPECT_FALSE(answer->first_page.rows.empty()) << c.sql;
        auto editability = state->queries.get_editability(answer->query_id);
        ASSERT_TRUE(editability) << c.sql;
        EXPECT_EQ(editability->query_id, answer->query_id);
        EXPECT_EQ(editability->updatable, c.updatable) << c.sql;
        EXPECT_EQ(editability->reason, c.reason) << c.sql;
        state->queries.results.read(answer->query_id, [&](const QueryState& s) {
            // The flag follows the profile and not the verdict: SELECT 1 on c-rw is not updatable,
            // yet its state is not read-only.
            EXPECT_EQ(s.read_only, c.connection == "c-ro");
            EXPECT_EQ(s.request.sql, c.sql);
        });
    }
}

TEST_F(Executor, FailuresLeaveNoTrace) {
    // No connection was registered under this id, so the run fails before it has an engine to ask.
    auto closed = run(request("SELECT 1", 1000, "nope"));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, "connection not open");

    auto refused = run(request("SELECT * FROM missing_table"));
    ASSERT_FALSE(refused);
    // The engine's own message has to come through with the table's name, and the code must not
    // pass the failure off as a cancel.
    EXPECT_NE(refused.error().message.find("missing_table"), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().code, ErrorCode::Cancelled);
    EXPECT_TRUE(leaves_no_trace());
}

TEST(ExecuteRequestJson, FillsDefaultsAndRefusesBadFields) {
    // Malformed JSON would make parse throw, so the texts below are all valid JSON and only the
    // request reader can refuse them.
    auto read = [](const char* text) { return de_execute_request(boost::json::parse(text)); };

    auto minimal = read(R"({"connection_id":"c","sql":"select 1"})");
    ASSERT_TRUE(minimal) << minimal.error().message;
    EXPECT_EQ(minimal->max_rows_page, 1000u);
    EXPECT_EQ(minimal->max_rows_total, 100000u);
    EXPECT_TRUE(minimal->binds.empty());
    EXPECT_FALSE(minimal->database || minimal->schema || minimal->statement_timeout_ms);

    // A request may also be an array, read by position. The last three numbers are the page size,
    // the total and the timeout in milliseconds.
    auto full = read(R"(["c","select ?1",null,"main",[{"type":"Number","value":"7"}],5,6,700])");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->schema, "main");
    ASSERT_EQ(full->binds.size(), 1u);
    EXPECT_EQ(full->binds[0], CellValue::number("7"));
    EXPECT_EQ(full->max_rows_page, 5u);
    EXPECT_EQ(full->max_rows_total, 6u);
    EXPECT_EQ(full->statement_timeout_ms, 700u);

    // A missing max_rows_page gets its default, but an explicit null is refused. 4294967296 is one
    // more than the largest 32-bit unsigned value.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"({"connection_id":"c"})", "missing field `sql`"},
        {R"({"connection_id":"c","sql":"s","max_rows_page":null})", "invalid type: null, expected u32"},
        {R"({"connection_id":"c","sql":"s","max_rows_total":4294967296})", "u32"},
        {R"("text")", "expected struct ExecuteRequest"},
    };
    for (const auto& [text, fragment] : refused) {
        auto r = read(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().message.find(fragment), std::string::npos) << text << " -> " << r.error().message;
    }
}

}  // namespace
}  // namespace vennart
