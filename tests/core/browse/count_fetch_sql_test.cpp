/*
 * Checks the count and cell fetch functions without a database, by comparing SQL text, binds and
 * request limits and by feeding hand-made responses to the functions that read them. A count
 * starts with a capped statement; count_without_estimate settles the answer or returns nothing,
 * and then count_with_estimate judges the engine's estimate. A cell fetch goes from plan to query
 * to value, and the plan is needed again at the end because it records whether text must be
 * returned as JSON.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "core/browse/count_fetch_sql.hpp"
#include "tests/core/browse/browse_test_support.hpp"
#include "tests/core/filter/filter_test_support.hpp"

namespace vennart {
namespace {

using browse_test::col;
using browse_test::described;
using filter_test::expect_failure;
using filter_test::filter_of;
using filter_test::num;
using filter_test::rule;
using filter_test::txt;

constexpr auto kNumber = TypeKind::Number;
constexpr auto kText = TypeKind::Text;

// Builds a table t with the single key column n. A failed preparation is recorded and an empty
// table returned, so the calling test goes on and may report further failures.
PreparedTable prepared_table(EngineKind kind, const std::string& table_kind,
                             std::optional<FilterSpec> filter = {}, std::optional<std::string> schema = {}) {
    auto prepared = prepare_described_table(kind, described({col("n", "int", kNumber, true)}, table_kind), {},
                                            schema, "t", filter);
    EXPECT_TRUE(prepared.has_value());
    return prepared.value_or(PreparedTable{});
}

TEST(CappedCount, CountsAtMostTheCapBehindTheFilter) {
    const PreparedTable prepared =
        prepared_table(EngineKind::postgres, "table", filter_of({rule("n", FilterOp::gt, num("3"))}), "s");
    // The limit of 100001 is one more than the largest count reported as exact. The inner query
    // stops there, so a result of 100001 means "more than 100000" without reading the rest. The
    // number 3 is bound as text and cast in the SQL.
    const BoundStatement sql = capped_count_sql(prepared);
    EXPECT_EQ(
        sql.sql,
        R"(SELECT COUNT(*) FROM (SELECT 1 FROM "s"."t" WHERE "n" > (($1)::text)::numeric LIMIT 100001) AS c)");
    EXPECT_EQ(sql.binds, (std::vector<CellValue>{txt("3")}));

    TableCountRequest request;
    request.connection_id = "c";
    // The time limit is passed through in milliseconds, and one row is enough for a COUNT. The
    // schema s appears only in the SQL; the request names none, as the count request gave none.
    const PlannedQuery query = count_query(prepared, request, sql, 2400);
    EXPECT_EQ(query.request.statement_timeout_ms, 2400u);
    EXPECT_EQ(query.request.max_rows_page, 1u);
    EXPECT_EQ(query.request.max_rows_total, 1u);
    EXPECT_EQ(query.request.schema, std::nullopt);
    EXPECT_EQ(query.options.preview_chars, std::nullopt);
    EXPECT_EQ(query.options.page_bytes, std::nullopt);
}

// Each engine has its own cheap source for an estimate, so both the SQL and the kind of name it
// binds differ between them.
TEST(EstimateCountSql, AsksEachEngineCatalogue) {
    struct Case {
        EngineKind kind;
        std::optional<std::string> database;
        std::optional<std::string> schema;
        std::string sql;
        std::vector<CellValue> binds;
    };
    // COALESCE turns a NULL bind into the connection's current database, so one statement serves
    // whether or not a database is known.
    const std::string mysql_sql =
        "SELECT CAST(TABLE_ROWS AS SIGNED) FROM information_schema.TABLES WHERE TABLE_SCHEMA = COALESCE(?, "
        "DATABASE()) AND TABLE_NAME = ?";
    // to_regclass parses its text as an SQL name, so the Postgres bind is itself quoted and
    // pub"lic becomes "pub""lic". MySQL binds raw names: " db " is trimmed and wins over the
    // schema, a blank database falls back to s, and with neither the bind is NULL. SQLite leaves
    // out the schema main.
    const std::vector<Case> cases = {
        {EngineKind::postgres,
         {},
         "pub\"lic",
         "SELECT reltuples::bigint FROM pg_class WHERE oid = to_regclass($1)",
         {txt(R"("pub""lic"."t")")}},
        {EngineKind::mysql, " db ", "s", mysql_sql, {txt("db"), txt("t")}},
        {EngineKind::mysql, " ", "s", mysql_sql, {txt("s"), txt("t")}},
        {EngineKind::mysql, {}, {}, mysql_sql, {CellValue::null(), txt("t")}},
        {EngineKind::sqlite, {}, "main", R"(SELECT max(rowid) FROM "t")", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        TableCountRequest request;
        request.database = c.database;
        request.schema = c.schema;
        request.table = "t";
        auto prepared = prepare_described_table(c.kind, described({col("n", "int", kNumber)}),
                                                request.database, request.schema, request.table, {});
        ASSERT_TRUE(prepared.has_value());
        const BoundStatement sql = estimate_count_sql(*prepared, request);
        EXPECT_EQ(sql.sql, c.sql);
        EXPECT_EQ(sql.binds, c.binds);
    }
}

// Text is read as a whole number if possible, otherwise as a float cut toward zero and held to the
// 64-bit range.
TEST(CountFromResponse, ReadsIntegersThenTruncatedFloats) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::vector<Row> rows;
        std::optional<std::int64_t> count;
    };
    // 9223372036854775808 is one above the maximum and is held to it, as is 1e30. 2.9 gives 2 and
    // -2.9 gives -2, not -3. NaN counts as 0, but a leading space, a word, a boolean, NULL or a
    // response without rows gives no count.
    const std::vector<Case> cases = {
        {{{num("42")}}, 42},
        {{{txt("+5")}}, 5},
        {{{num("-3")}}, -3},
        {{{num("-9223372036854775808")}}, kMin},
        {{{num("9223372036854775808")}}, kMax},
        {{{num("2.9")}}, 2},
        {{{num("-2.9")}}, -2},
        {{{num("1e30")}}, kMax},
        {{{txt("-inf")}}, kMin},
        {{{txt("NaN")}}, 0},
        {{{txt(" 1")}}, std::nullopt},
        {{{txt("abc")}}, std::nullopt},
        {{{CellValue::boolean(true)}}, std::nullopt},
        {{{CellValue::null()}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        ExecuteResponse r;
        r.first_page.rows = c.rows;
        EXPECT_EQ(count_from_response(r), c.count) << testing::PrintToString(c.rows);
    }
}

// Covers both steps of an answer on each side of the 100000 limit, where an error of one would
// change the kind reported.
TEST(TableCountAnswer, ExactUpToTheThresholdThenEstimateOrAtLeast) {
    const PreparedTable table = prepared_table(EngineKind::postgres, "table");
    const PreparedTable view = prepared_table(EngineKind::postgres, "view");
    const PreparedTable filtered =
        prepared_table(EngineKind::postgres, "table", filter_of({rule("n", FilterOp::is_null)}));
    // A capped count of 100001 is reported as at least 100000, not as the number 100001, which is
    // only where counting stopped.
    const TableCount at_least{100000, TableCountKind::at_least};
    struct Case {
        // Points at the prepared tables above, which live until the end of the test.
        const PreparedTable* prepared;
        std::optional<std::int64_t> counted;
        std::optional<TableCount> answer;
    };
    // A missing or negative count becomes an exact 0. At 100001 a plain table gives no answer,
    // which tells the caller to ask for an estimate. The view and the filtered table answer
    // at_least at once; the estimate statements carry no filter, so they could not speak for a
    // filtered count.
    const std::vector<Case> cases = {
        {&table, 42, TableCount{42, TableCountKind::exact}},
        {&table, std::nullopt, TableCount{0, TableCountKind::exact}},
        {&table, -5, TableCount{0, TableCountKind::exact}},
        {&table, 100000, TableCount{100000, TableCountKind::exact}},
        {&table, 100001, std::nullopt},
        {&view, 100001, at_least},
        {&filtered, 100001, at_least},
    };
    for (const Case& c : cases) EXPECT_EQ(count_without_estimate(*c.prepared, c.counted), c.answer);

    // This step follows a count that passed the cap, so an estimate is believed only above 100000.
    // One of 100000, -1 or none at all contradicts that count or adds nothing, and the answer
    // falls back to at_least.
    EXPECT_EQ(count_with_estimate(2000000), (TableCount{2000000, TableCountKind::estimate}));
    EXPECT_EQ(count_with_estimate(100001), (TableCount{100001, TableCountKind::estimate}));
    EXPECT_EQ(count_with_estimate(100000), at_least);
    EXPECT_EQ(count_with_estimate(-1), at_least);
    EXPECT_EQ(count_with_estimate(std::nullopt), at_least);
    EXPECT_EQ(table_count_kind_name(TableCountKind::at_least), "at_least");
}

TEST(CountTimeLeft, RoundsDownAndNeverReachesZero) {
    using namespace std::chrono;
    // One time point serves for both the deadline and the present, so the results do not depend on
    // how fast the test runs.
    const steady_clock::time_point now = steady_clock::now();
    EXPECT_EQ(count_time_left_ms(now + microseconds(2500900), now), 2500u);
    // Half a millisecond would round down to 0 and is raised to 1. A deadline that is reached or
    // already past gives 1 as well, never 0 or a negative value.
    EXPECT_EQ(count_time_left_ms(now + microseconds(500), now), 1u);
    EXPECT_EQ(count_time_left_ms(now, now), 1u);
    EXPECT_EQ(count_time_left_ms(now - seconds(1), now), 1u);
}

// Keeps the key values in the order given, so a test can pass them out of order, twice or for the
// wrong column.
CellFetchRequest fetch(std::string column, std::vector<PkValue> pk, std::optional<std::string> database = {},
                       std::optional<std::string> schema = {}) {
    CellFetchRequest r;
    r.connection_id = "c";
    r.database = std::move(database);
    r.schema = std::move(schema);
    r.table = "t";
    r.column = std::move(column);
    r.pk = std::move(pk);
    return r;
}

// The keys a and b are not the first columns, and the type "JSONB " has capitals and a trailing
// space, so the plan must recognise jsonb despite both.
const TableDetails kTwoKeys =
    described({col("v", "text", kText), col("a", "int", kNumber, true), col("b", "int", kNumber, true),
               col("doc", "JSONB ", TypeKind::Json)});

TEST(CellFetchPlan, SelectsOneCellByTheKeyInDescribedOrder) {
    struct Case {
        std::string label;
        EngineKind kind;
        CellFetchRequest request;
        std::string sql;
        std::vector<CellValue> binds;
        bool json_from_text = false;
    };
    // The first case gives b before a, yet binds 5 and then 2 in the described order. In the
    // second, IS NULL uses no placeholder, so b takes $1, and LIMIT 2 lets a second matching row
    // show itself. MySQL prefers the trimmed database to the schema and reads doc without a cast,
    // so json_from_text stays false. The quote in 1'; -- travels as a bind and never enters the
    // SQL.
    const std::vector<Case> cases = {
        {"postgres jsonb is read as text",
         EngineKind::postgres,
         fetch("doc", {{"b", num("2")}, {"a", num("5")}}, {}, "public"),
         R"(SELECT "doc"::text AS "doc" FROM "public"."t" WHERE "a" = $1 AND "b" = $2 LIMIT 1)",
         {num("5"), num("2")},
         true},
        {"a null key takes no placeholder",
         EngineKind::postgres,
         fetch("v", {{"b", num("7")}, {"a", CellValue::null()}}),
         R"(SELECT "v" FROM "t" WHERE "a" IS NULL AND "b" = $1 LIMIT 2)",
         {num("7")}},
        {"mysql: trimmed database qualifies",
         EngineKind::mysql,
         fetch("doc", {{"a", num("1")}, {"b", num("2")}}, " db ", "s"),
         "SELECT `doc` FROM `db`.`t` WHERE `a` = ? AND `b` = ? LIMIT 1",
         {num("1"), num("2")}},
        {"sqlite",
         EngineKind::sqlite,
         fetch("v", {{"a", txt("1'; --")}, {"b", num("2")}}, {}, "main"),
         R"(SELECT "v" FROM "t" WHERE "a" = ?1 AND "b" = ?2 LIMIT 1)",
         {txt("1'; --"), num("2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto plan = plan_cell_fetch(c.kind, kTwoKeys, c.request);
        ASSERT_TRUE(plan.has_value()) << plan.error().message;
        EXPECT_EQ(plan->statement.sql, c.sql);
        EXPECT_EQ(plan->statement.binds, c.binds);
        EXPECT_EQ(plan->json_from_text, c.json_from_text);
    }

    const TableDetails hostile = described({col("k\"`", "int", kNumber, true), col("v\"", "text", kText)});
    auto plan = plan_cell_fetch(EngineKind::mysql, hostile, fetch("v\"", {{"k\"`", num("1")}}, "d`b"));
    ASSERT_TRUE(plan.has_value());
    // MySQL names double only the backtick: d`b becomes `d``b`. The column k"` ends in three
    // backticks, two for its own and one that closes the name, and its double quote is left as it
    // is.
    EXPECT_EQ(plan->statement.sql, "SELECT `v\"` FROM `d``b`.`t` WHERE `k\"``` = ? LIMIT 1");

    // The statement comes from the plan, so an empty key in this request does no harm. The request
    // supplies the database, trimmed, and the 60000 ms limit is set though the request asks for
    // none.
    const PlannedQuery query = cell_fetch_query(fetch("v", {}, " db "), *plan);
    EXPECT_EQ(query.request.statement_timeout_ms, 60000u);
    EXPECT_EQ(query.request.database, "db");
    EXPECT_EQ(query.request.max_rows_page, 1u);
    EXPECT_EQ(query.options.preview_chars, std::nullopt);
}

// These requests are refused while planning, before any statement is built to run. A table without
// a key gives Permission; the other cases are Syntax errors.
TEST(CellFetchPlan, RefusesColumnsAndKeysThatDoNotAddressOneCell) {
    const std::string no_key = "`t` has no primary key, so a single row can not be addressed";
    struct Case {
        TableDetails description;
        CellFetchRequest request;
        ErrorCode code;
        std::string message;
    };
    // Column names must match in case, so V is unknown where v exists. Giving a twice is refused
    // even with equal values. When b is missing and v is given in its place, the missing key is
    // what gets reported; the stray column is named as the problem only once a and b each have one
    // value.
    const std::vector<Case> cases = {
        {kTwoKeys, fetch("V", {{"a", num("1")}, {"b", num("2")}}), ErrorCode::Syntax, "unknown column: V"},
        {described({col("v", "text", kText)}), fetch("v", {}), ErrorCode::Permission, no_key},
        {kTwoKeys, fetch("v", {{"a", num("1")}, {"a", num("1")}, {"b", num("2")}}), ErrorCode::Syntax,
         "primary-key column `a` needs exactly one value"},
        {kTwoKeys, fetch("v", {{"a", num("1")}, {"v", num("2")}}), ErrorCode::Syntax,
         "primary-key column `b` needs exactly one value"},
        {kTwoKeys, fetch("v", {{"a", num("1")}, {"b", num("2")}, {"v", txt("x")}}), ErrorCode::Syntax,
         "values given for columns that are not the primary key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expect_failure(plan_cell_fetch(EngineKind::sqlite, c.description, c.request), c.code, c.message);
    }
}

TEST(CellFetchValue, AnswersTheCellOrRowNotFound) {
    CellFetchPlan json_plan;
    // Set by hand here; in the plan test above it is true for a Postgres jsonb column, which is
    // selected as text.
    json_plan.json_from_text = true;
    ExecuteResponse r;
    r.first_page.rows = {{txt("{\"a\":1}")}};
    // The same cell comes back as JSON with the flag and as plain text without it, so the plan
    // used for reading must be the one that built the statement.
    EXPECT_EQ(cell_fetch_value(json_plan, r).value(), CellValue::json("{\"a\":1}"));
    EXPECT_EQ(cell_fetch_value(CellFetchPlan{}, r).value(), txt("{\"a\":1}"));
    // A NULL cell stays NULL even under the JSON flag. It is also a found row, unlike the empty
    // page below, which is an error.
    r.first_page.rows = {{CellValue::null()}};
    EXPECT_EQ(cell_fetch_value(json_plan, r).value(), CellValue::null());

    r.first_page.rows = {};
    expect_failure(cell_fetch_value(json_plan, r), ErrorCode::Engine, "row not found",
                   "It was changed or deleted; reload the table.");
}

}  // namespace
}  // namespace vennart
