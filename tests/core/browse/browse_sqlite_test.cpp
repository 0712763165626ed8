// The built SQL run against real SQLite files: it must be valid and return the right rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/browse/browse_sql.hpp"
#include "core/browse/count_fetch_sql.hpp"
#include "tests/core/engines/sqlite/sqlite_test_support.hpp"
#include "tests/core/filter/filter_test_support.hpp"

namespace vennart {
namespace {

using namespace std::string_literals;
using filter_test::filter_of;
using filter_test::in_rule;
using filter_test::num;
using filter_test::rule;
using filter_test::txt;

// The executor's first-page limit.
constexpr std::uint32_t kExecutorFirstPageRows = 5000;

// Fixture that sends built statements through the engine of its base class and hands the rows back
// to the functions that read them. Its helpers return values, where gtest's ASSERT macros can not
// be used, so they record a failure with EXPECT and go on with an empty result.
class BrowseSqlite : public sqlite_test::SqliteFixture {
  protected:
    // What the executor answers for a statement: the cursor's columns and one first page, asked for with the
    // request's page size held to the executor's limit.
    ExecuteResponse run(const PlannedQuery& query) {
        CancellationToken token;
        auto cursor = engine->execute(query.request, query.options, token);
        EXPECT_TRUE(cursor.has_value())
            << query.request.sql << ": " << (cursor ? "" : cursor.error().message);
        // The EXPECT above does not stop the function, so without this return the next lines would
        // dereference a cursor that is not there.
        if (!cursor) return {};
        // A request without a page size reads one row, a size of 0 is raised to 1, and 5001 is
        // held to 5000. No response from this helper therefore holds more than 5000 rows.
        const std::uint32_t limit =
            std::clamp<std::uint32_t>(query.request.max_rows_page.value_or(1), 1, kExecutorFirstPageRows);
        auto page = (*cursor)->next_page(0, limit, token);
        EXPECT_TRUE(page.has_value()) << query.request.sql << ": " << (page ? "" : page.error().message);
        if (!page) return {};
        ExecuteResponse r;
        r.meta.columns = (*cursor)->columns();
        r.first_page.columns = r.meta.columns;
        r.first_page.rows = std::move(page->rows);
        // The flags are passed on as the cursor reported them, so finish_browse_response gets them
        // unaltered along with the rows.
        r.first_page.exhausted = page->exhausted;
        r.first_page.truncated = page->truncated;
        r.first_page.cell_truncations = std::move(page->cell_truncations);
        return r;
    }

    // Describes the live table first, so key and column facts come from SQLite itself and not from
    // a hand-written description. A failed step is recorded and replaced by an empty value.
    PreparedTable prepare(const std::string& table, std::optional<FilterSpec> filter = {}) {
        auto description = engine->describe_table(std::nullopt, std::nullopt, table);
        EXPECT_TRUE(description.has_value()) << (description ? "" : description.error().message);
        // Neither database nor schema is given here, only the table name in its raw, unquoted
        // form.
        auto prepared = prepare_described_table(EngineKind::sqlite, description.value_or(TableDetails{}), {},
                                                std::nullopt, table, filter);
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().message);
        return prepared.value_or(PreparedTable{});
    }

    // The whole path of one browse: prepare the table with its filter, plan the page, count if
    // asked, run the page and combine the results. The total and the page share one PreparedTable,
    // so both work from the same filter.
    ExecuteResponse browse(const TableBrowseRequest& request) {
        const PreparedTable prepared = prepare(request.table, request.filter);
        auto plan = build_browse_plan(prepared, request);
        EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().message);
        if (!plan) return {};
        std::optional<std::uint64_t> total;
        // The total is a statement of its own, run before the page. Without include_total it stays
        // empty, which is different from a total of 0.
        if (request.include_total) total = browse_total_from(run(browse_total_query(prepared, request)));
        return finish_browse_response(prepared, *plan, run(browse_page_query(prepared, *plan, request)),
                                      total);
    }

    // Copies the text of column 0 into strings of its own. The tables read through this helper
    // declare id first, so the result is the list of ids in page order.
    static std::vector<std::string> first_cells(const ExecuteResponse& r) {
        std::vector<std::string> out;
        for (RowView row : r.first_page.rows) out.emplace_back(row.at(0).text);
        return out;
    }

    // Rows 1..25 of a table whose names need quoting; every fifth tag holds the wildcard characters. An
    // index on an expression is described with the table like any other.
    void make_items() {
        // Inside a quoted SQL name a doubled quote stands for one, so the table is it"em and the
        // column na"me.
        exec(R"(CREATE TABLE "it""em" (id INTEGER PRIMARY KEY, "na""me" TEXT, tag TEXT))");
        exec(R"(CREATE INDEX "it""em_lower" ON "it""em" (lower("na""me"), tag))");
        // The recursion adds rows while i is below 25, so 25 is the last. Row 10 gets n10 and
        // 50%_off, row 11 gets n11 and 50xyoff. That makes 5 tags with wildcard characters and 20
        // without, numbers the tests below rely on.
        exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25)
                INSERT INTO "it""em" SELECT i, 'n' || i, CASE WHEN i % 5 = 0 THEN '50%_off' ELSE '50xyoff' END FROM n)");
    }

    // Filter, position, offset and total are left unset, so a test adds only what it checks. The
    // table name is raw: quoting it is left to the SQL builder.
    static TableBrowseRequest items(std::uint32_t page_size) {
        TableBrowseRequest r;
        r.connection_id = "c";
        r.table = "it\"em";
        r.max_rows_page = page_size;
        return r;
    }

    // Both ends are included: ids(20, 25) gives six strings.
    static std::vector<std::string> ids(int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
        return out;
    }
};

// Pages of 10 over 25 rows hold 10, 10 and 5 rows. Each response's next_after becomes the next
// request's position, and the ids gathered must show no gap and no repeat.
TEST_F(BrowseSqlite, KeysetAndOffsetPagesWalkTheTable) {
    make_items();
    TableBrowseRequest request = items(10);
    std::vector<std::string> seen;
    for (int page = 0; page < 3; ++page) {
        const ExecuteResponse r = browse(request);
        ASSERT_TRUE(r.has_more.has_value());
        EXPECT_EQ(*r.has_more, page < 2) << page;
        std::ranges::copy(first_cells(r), std::back_inserter(seen));
        // The last page gives a position too, so the end of the table is told by has_more and not
        // by a missing next_after.
        ASSERT_TRUE(r.next_after.has_value());
        request.after = r.next_after;
    }
    EXPECT_EQ(seen, ids(1, 25));

    // A fresh request drops the keyset position left by the loop, so the offset works alone:
    // skipping 20 of 25 rows leaves 21 to 25, half a page.
    request = items(10);
    request.offset = 20;
    const ExecuteResponse last = browse(request);
    EXPECT_EQ(first_cells(last), ids(21, 25));
    EXPECT_FALSE(*last.has_more);
    EXPECT_TRUE(last.first_page.exhausted);
}

TEST_F(BrowseSqlite, FiltersAndTotalsMatchTheRightRows) {
    make_items();
    struct Case {
        std::string label;
        FilterSpec filter;
        std::vector<std::string> ids;
    };
    // The s suffix matters: on a plain literal, adding '\0' would be pointer arithmetic with 0 and
    // no NUL would be appended. The value joins a quote, a comment mark, a backslash, both
    // wildcards and a NUL.
    const std::string hostile = "n1'; DROP TABLE \"it\"\"em\"; --\\%_"s + '\0';
    // As a literal, %_OFF is found only in the tags of rows 5, 10 and so on, while as a LIKE
    // pattern 50%_off also fits 50xyoff, with % taking x and _ taking y. N2_ needs one character
    // after n2, so it finds n20 to n25 but not n2. An unescaped 1_ would match n10, n11 and n12,
    // so the empty result shows the escaping works.
    const std::vector<Case> cases = {
        {"contains takes wildcards literally",
         filter_of({rule("tag", FilterOp::contains, txt("%_OFF"))}),
         {"5", "10", "15", "20", "25"}},
        {"like keeps them as wildcards", filter_of({rule("tag", FilterOp::like, txt("50%_off"))}),
         ids(1, 25)},
        {"ilike ignores case", filter_of({rule("NA\"ME", FilterOp::ilike, txt("N2_"))}), ids(20, 25)},
        {"in-list after a comparison",
         filter_of({rule("id", FilterOp::gt, txt(" 3 ")),
                    FilterRule{"id", FilterOp::in, std::nullopt,
                               std::vector<CellValue>{num("2"), num("4"), num("9")}}}),
         {"4", "9"}},
        {"hostile value matches nothing and harms nothing",
         filter_of({rule("na\"me", FilterOp::eq, txt(hostile))}),
         {}},
        {"row search over every column, escaped",
         filter_of({rule("id", FilterOp::lte, num("12"))}, FilterCombinator::and_, " 1_ "),
         {}},
        {"row search finds digits in any column",
         filter_of({}, FilterCombinator::and_, "n2"),
         {"2", "20", "21", "22", "23", "24", "25"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TableBrowseRequest request = items(100);
        request.filter = c.filter;
        request.include_total = true;
        const ExecuteResponse r = browse(request);
        EXPECT_EQ(first_cells(r), c.ids);
        // A page of 100 is larger than the table, so the total must equal the number of ids
        // listed. A missing total fails too, even where no row is expected, because an empty
        // optional does not equal 0.
        EXPECT_EQ(r.total_rows, c.ids.size());
    }
    // Counted after the loop, so it also proves that the table still exists with its 25 rows once
    // the hostile value has been run.
    EXPECT_EQ(single(R"(SELECT count(*) FROM "it""em")"), "25");
}

// A SQLite column holds whatever was stored in it: codes such as WGS84G live beside numbers in a column
// declared INTEGER_OR_TEXT (of kind Number), and every operator finds them as the user typed them.
TEST_F(BrowseSqlite, TextInAColumnDeclaredNumericIsFound) {
    // SQLite gives a declared type containing INT integer affinity. Text that reads as a number is
    // stored as one, while WGS84G and 4326x stay text, so the column really holds both.
    exec("CREATE TABLE srs (id INTEGER PRIMARY KEY, code INTEGER_OR_TEXT)");
    exec("INSERT INTO srs VALUES (1, 4326), (2, 'WGS84G'), (3, '4326x'), (4, 27700), (5, 'wgs84')");
    const auto of = [](FilterSpec filter) {
        TableBrowseRequest r;
        r.table = "srs";
        r.max_rows_page = 100;
        r.filter = std::move(filter);
        r.include_total = true;
        return r;
    };
    struct Case {
        std::string label;
        FilterSpec filter;
        std::vector<std::string> ids;
    };
    // The padded text 4326 finds the number in row 1 but not 4326x in row 3. LIKE in SQLite
    // ignores ASCII case, so WGS% also finds wgs84 in row 5, while wgs84_ needs one more character
    // and finds only row 2. Searching for 432 must compare the number 4326 by its digits.
    const std::vector<Case> cases = {
        {"eq text", filter_of({rule("code", FilterOp::eq, txt("WGS84G"))}), {"2"}},
        {"eq number typed as text", filter_of({rule("code", FilterOp::eq, txt(" 4326 "))}), {"1"}},
        {"eq number", filter_of({rule("code", FilterOp::eq, num("27700"))}), {"4"}},
        {"ne text", filter_of({rule("code", FilterOp::ne, txt("WGS84G"))}), {"1", "3", "4", "5"}},
        {"in mixed",
         filter_of(
             {in_rule("code", FilterOp::in, std::vector<CellValue>{txt("WGS84G"), txt("4326"), num("1")})}),
         {"1", "2"}},
        {"like", filter_of({rule("code", FilterOp::like, txt("WGS%"))}), {"2", "5"}},
        {"ilike", filter_of({rule("code", FilterOp::ilike, txt("wgs84_"))}), {"2"}},
        {"contains numbers and texts", filter_of({rule("code", FilterOp::contains, txt("432"))}), {"1", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ExecuteResponse r = browse(of(c.filter));
        EXPECT_EQ(first_cells(r), c.ids);
        EXPECT_EQ(r.total_rows, c.ids.size());
    }
}

// The filter leaves 20 of 25 rows. After id 17 the page of 4 is 18, 19, 21 and 22, since 20 has
// the other tag, and 23 and 24 are still to come. The total stays 20 because it counts from the
// start and not from the position.
TEST_F(BrowseSqlite, TotalIgnoresTheKeysetPosition) {
    make_items();
    TableBrowseRequest request = items(4);
    request.filter = filter_of({rule("tag", FilterOp::eq, txt("50xyoff"))});
    request.after = std::vector<PkValue>{{"id", num("17")}};
    request.include_total = true;
    const ExecuteResponse r = browse(request);
    EXPECT_EQ(first_cells(r), (std::vector<std::string>{"18", "19", "21", "22"}));
    EXPECT_TRUE(*r.has_more);
    EXPECT_EQ(r.total_rows, 20u);
}

// In key order the rows are (1,x), (1,y), (2,a), (3,a). After (1,x) come q and p, with s left
// over. Testing the columns one by one, a > 1 and b > 'x', would find none of them, so the key has
// to be compared as a whole.
TEST_F(BrowseSqlite, CompositeKeyContinuesAfterARowValue) {
    exec("CREATE TABLE pairs (a INTEGER, b TEXT, v TEXT, PRIMARY KEY (a, b))");
    // The rows go in out of key order, so a page that followed insertion order would fail.
    exec("INSERT INTO pairs VALUES (2, 'a', 'p'), (1, 'y', 'q'), (1, 'x', 'r'), (3, 'a', 's')");
    TableBrowseRequest request;
    request.table = "pairs";
    request.max_rows_page = 2;
    // The position names b before a on purpose: values are matched by column name, and next_after
    // comes back in key order.
    request.after = std::vector<PkValue>{{"b", txt("x")}, {"a", num("1")}};
    const ExecuteResponse r = browse(request);
    ASSERT_EQ(r.first_page.rows.size(), 2u);
    EXPECT_EQ(r.first_page.rows[0][2].text, "q");
    EXPECT_EQ(r.first_page.rows[1][2].text, "p");
    EXPECT_TRUE(*r.has_more);
    EXPECT_EQ(r.next_after, (std::vector<PkValue>{{"a", num("2")}, {"b", txt("a")}}));
}

// The response can hold no more than 5000 rows, so at this page size row 5001 can not be in it as
// a sign that more follows. has_more must be right all the same.
TEST_F(BrowseSqlite, LargestPageSeesTheNextRowInsideAndOutsideATransaction) {
    exec("CREATE TABLE big (id INTEGER PRIMARY KEY)");
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) INSERT INTO big "
        "SELECT i FROM n");
    TableBrowseRequest request;
    request.table = "big";
    request.max_rows_page = 5000;
    for (bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside a transaction" : "outside a transaction");
        if (in_transaction) {
            ASSERT_TRUE(engine->begin().has_value());
        }
        ExecuteResponse r = browse(request);
        EXPECT_EQ(r.first_page.rows.size(), 5000u);
        EXPECT_TRUE(*r.has_more);
        EXPECT_EQ(r.next_after, (std::vector<PkValue>{{"id", num("5000")}}));

        request.after = r.next_after;
        r = browse(request);
        EXPECT_EQ(first_cells(r), (std::vector<std::string>{"5001"}));
        EXPECT_FALSE(*r.has_more);
        // Clears the position so that the next browse starts from the first row again.
        request.after.reset();

        // Now exactly 5000 rows are left. The page is just as full as before but nothing follows
        // it, so a full page alone must not be taken to mean that there is more.
        ASSERT_TRUE(engine->execute_statement("DELETE FROM big WHERE id = 5001").has_value());
        r = browse(request);
        EXPECT_EQ(r.first_page.rows.size(), 5000u);
        EXPECT_FALSE(*r.has_more);
        // Row 5001 has to be back before the next pass. Rollback undoes the delete inside the
        // transaction; outside it the delete is already permanent, so the row is inserted again.
        if (in_transaction) {
            ASSERT_TRUE(engine->rollback().has_value());
        } else {
            exec("INSERT INTO big VALUES (5001)");
        }
    }
}

// Runs the count and cell fetch statements for real, using names that need quoting in the table as
// well as the column.
TEST_F(BrowseSqlite, CountAndCellFetchRunAsBuilt) {
    make_items();
    TableCountRequest count_request;
    count_request.table = "it\"em";
    const PreparedTable prepared = prepare(count_request.table);
    const auto counted =
        count_from_response(run(count_query(prepared, count_request, capped_count_sql(prepared), 3000)));
    EXPECT_EQ(counted, 25);
    // 25 is below the cap of 100000, so the capped count is the exact answer and no estimate is
    // needed.
    EXPECT_EQ(count_without_estimate(prepared, counted), (TableCount{25, TableCountKind::exact}));
    // SQLite's estimate is the largest rowid. It equals the count here only because id is the
    // rowid and runs from 1 to 25 without gaps.
    EXPECT_EQ(count_from_response(run(
                  count_query(prepared, count_request, estimate_count_sql(prepared, count_request), 3000))),
              25);

    CellFetchRequest fetch;
    fetch.table = "it\"em";
    fetch.schema = "main";
    fetch.column = "na\"me";
    fetch.pk = {{"id", num("7")}};
    auto plan = plan_cell_fetch(EngineKind::sqlite, prepared.description, fetch);
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_EQ(cell_fetch_value(*plan, run(cell_fetch_query(fetch, *plan)))->text, "n7");

    // A key that matches no row still gives a valid plan. The error appears only when the empty
    // page is read.
    fetch.pk = {{"id", num("99")}};
    plan = plan_cell_fetch(EngineKind::sqlite, prepared.description, fetch);
    ASSERT_TRUE(plan.has_value());
    const auto missing = cell_fetch_value(*plan, run(cell_fetch_query(fetch, *plan)));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "row not found");
}

// A key holding NULL matches with IS NULL, which reaches every row whose key holds NULL: the value of one
// of several such rows would be another row's, so only a key that singles out one row answers.
TEST_F(BrowseSqlite, CellFetchByANullKeyAnswersOnlyASingleRow) {
    // SQLite allows NULL in this kind of primary key and treats NULLs as distinct, so the pair
    // (NULL, 'b') can be stored twice.
    exec("CREATE TABLE n(k TEXT, j TEXT, v TEXT, PRIMARY KEY (k, j))");
    exec(
        "INSERT INTO n VALUES (NULL, 'a', 'one'), (NULL, 'b', 'two'), (NULL, 'b', 'three'), ('x', 'b', "
        "'four')");
    const PreparedTable prepared = prepare("n");
    // An empty expected value marks the key that two rows share. (NULL, 'a') also holds a NULL but
    // fits one row only, so it is answered.
    const std::vector<std::pair<std::vector<PkValue>, std::optional<std::string>>> cases = {
        {{{"k", CellValue::null()}, {"j", txt("a")}}, "one"},
        {{{"k", CellValue::null()}, {"j", txt("b")}}, std::nullopt},
        {{{"k", txt("x")}, {"j", txt("b")}}, "four"},
    };
    for (const auto& [key, want] : cases) {
        CellFetchRequest fetch;
        fetch.table = "n";
        fetch.column = "v";
        fetch.pk = key;
        auto plan = plan_cell_fetch(EngineKind::sqlite, prepared.description, fetch);
        // The plan succeeds even for the shared key, because only the rows that come back can show
        // that the key is ambiguous.
        ASSERT_TRUE(plan.has_value()) << plan.error().message;
        const auto value = cell_fetch_value(*plan, run(cell_fetch_query(fetch, *plan)));
        if (want) {
            ASSERT_TRUE(value.has_value()) << *want << ": " << value.error().message;
            EXPECT_EQ(value->text, *want);
        } else {
            ASSERT_FALSE(value.has_value()) << value->text;
            EXPECT_EQ(value.error().message, "row not found");
        }
    }
}

}  // namespace
}  // namespace vennart
