/*
 * Checks how a table browse becomes SQL and how the answer becomes a page, without a database:
 * table descriptions and answers are built by hand. A request first goes through
 * prepare_described_table and then build_browse_plan, whose plan feeds browse_page_query before
 * execution and finish_browse_response after it. The plan asks for one row beyond the page, and
 * the finishing step uses that row to tell whether more follow and then drops it. Keyset paging
 * closes the loop, as the next_after of one page is meant to be the `after` of the next request.
 * Expected SQL is compared character for character, so a change in spacing or quoting shows too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/browse/browse_sql.hpp"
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

// The fourth argument of col marks a primary key column. This table has a plain integer key, so it
// qualifies for keyset paging; kNoKey below has none and falls back to other ways of ordering.
const TableDetails kIntKey = described({col("id", "INTEGER", kNumber, true), col("name", "TEXT", kText)});
const TableDetails kNoKey = described({col("n", "numeric", kNumber), col("name", "text", kText)});

// Covers the PostgreSQL choice of columns to cut. Positions 1, 2 and 3 are cut: text, jsonb and a
// varchar without a length, the last also despite its blanks and capitals. The key, the
// varchar(20) and the number are selected whole.
const TableDetails kPgMixed = described({
    col("id", "integer", kNumber, true),
    col("body", "text", kText),
    col("doc", "jsonb", TypeKind::Json),
    col("vc", " Character Varying ", kText),
    col("code", "character varying(20)", kText),
    col("n", "numeric", kNumber),
});

// For MySQL the declared length decides. varchar(255) and VARCHAR( +20 ) are short enough to be
// read whole, varchar(2000) is not, and a length that is missing or unreadable counts as long.
// LONGTEXT and json are cut as well, an enum isn't.
const TableDetails kMySqlMixed = described({
    col("id", "int(11)", kNumber, true),
    col("v255", "varchar(255)", kText),
    col("v2000", "varchar(2000)", kText),
    col("vplus", "VARCHAR( +20 )", kText),
    col("vbad", "varchar(abc)", kText),
    col("vbare", "varchar", kText),
    col("lt", "LONGTEXT", kText),
    col("j", "json", TypeKind::Json),
    col("e", "enum('a')", kText),
});

// Gives the smallest valid request, one connection and one table, and lets the caller change only
// what a case is about. Called without an argument the function object is empty and must not be
// invoked.
TableBrowseRequest browse(std::function<void(TableBrowseRequest&)> adjust = {}) {
    TableBrowseRequest r;
    r.connection_id = "c";
    r.table = "t";
    if (adjust) adjust(r);
    return r;
}

// Runs the two planning steps in their real order. An error from preparing, such as a bad filter,
// is returned in the same form as one from planning, so callers needn't tell them apart.
Result<BrowsePlan> plan_for(EngineKind kind, const TableDetails& description,
                            const TableBrowseRequest& request) {
    auto prepared = prepare_described_table(kind, description, request.database, request.schema,
                                            request.table, request.filter);
    if (!prepared) return std::unexpected(prepared.error());
    return build_browse_plan(*prepared, request);
}

TEST(BrowsePlan, BuildsThePageSelect) {
    // binds and cut default to empty, so a case that leaves them out still asserts that nothing is
    // bound and nothing is cut.
    struct Case {
        std::string label;
        EngineKind kind;
        TableDetails description;
        TableBrowseRequest request;
        std::string sql;
        std::vector<CellValue> binds = {};
        std::vector<std::size_t> cut = {};
    };
    const std::vector<Case> cases = {
        {"sqlite: all columns, key order, main left out, one probe row", EngineKind::sqlite, kIntKey,
         browse([](auto& r) { r.schema = "main"; }),
         R"(SELECT * FROM "t" ORDER BY "id" LIMIT 1001 OFFSET 0)"},
        {"page size 0 asks for one row", EngineKind::sqlite, kIntKey,
         browse([](auto& r) { r.max_rows_page = 0; }), R"(SELECT * FROM "t" ORDER BY "id" LIMIT 2 OFFSET 0)"},
        {"page size above the maximum", EngineKind::sqlite, kIntKey, browse([](auto& r) {
             // The page size is brought into the range 1 to 5000 before the extra row is added:
             // 10000 becomes 5000 and LIMIT 5001, 0 becomes 1 and LIMIT 2, and the default 1000
             // gives LIMIT 1001.
             r.max_rows_page = 10000;
             r.offset = 20;
         }),
         R"(SELECT * FROM "t" ORDER BY "id" LIMIT 5001 OFFSET 20)"},
        {"sqlite table without key: rowid last", EngineKind::sqlite, kNoKey, browse([](auto& r) {
             // Blanks around the name and the direction are dropped, and the direction is read
             // without regard to case. The rowid breaks ties between equal names, as pages taken
             // by offset would otherwise repeat or skip rows.
             r.sort_column = " name ";
             r.sort_dir = " DeSc ";
         }),
         R"(SELECT * FROM "t" ORDER BY "name" DESC, rowid LIMIT 1001 OFFSET 0)"},
        {"sqlite view without key: sort column only", EngineKind::sqlite, described(kNoKey.columns, "view"),
         browse([](auto& r) { r.sort_column = "name"; }),
         R"(SELECT * FROM "t" ORDER BY "name" ASC LIMIT 1001 OFFSET 0)"},
        {"sqlite view unsorted: no order", EngineKind::sqlite, described(kNoKey.columns, "view"), browse(),
         R"(SELECT * FROM "t" LIMIT 1001 OFFSET 0)"},
        {"sorting by the key does not repeat it", EngineKind::sqlite, kIntKey,
         browse([](auto& r) { r.sort_column = "id"; }),
         R"(SELECT * FROM "t" ORDER BY "id" ASC LIMIT 1001 OFFSET 0)"},
        {"postgres: text and json cut on the server, keys never",
         EngineKind::postgres,
         kPgMixed,
         browse([](auto& r) { r.schema = "public"; }),
         R"(SELECT "id", substr("body", 1, 1025) AS "body", substr("doc"::text, 1, 1025) AS "doc", )"
         R"(substr("vc", 1, 1025) AS "vc", "code", "n" FROM "public"."t" ORDER BY "id" LIMIT 1001 OFFSET 0)",
         {},
         {1, 2, 3}},
        {"postgres: a cut sort column sorts by the stored value",
         EngineKind::postgres,
         kPgMixed,
         browse([](auto& r) {
             // In PostgreSQL a bare name in ORDER BY means the output column first, which here is
             // the shortened text. The full table prefix reaches the stored value, so rows that
             // differ only after the cut are still sorted correctly.
             r.schema = "public";
             r.sort_column = "body";
         }),
         R"(SELECT "id", substr("body", 1, 1025) AS "body", substr("doc"::text, 1, 1025) AS "doc", )"
         R"(substr("vc", 1, 1025) AS "vc", "code", "n" FROM "public"."t" ORDER BY "public"."t"."body" ASC, "id" )"
         R"(LIMIT 1001 OFFSET 0)",
         {},
         {1, 2, 3}},
        {"postgres without key, unsorted: no order",
         EngineKind::postgres,
         kNoKey,
         browse(),
         R"(SELECT "n", substr("name", 1, 1025) AS "name" FROM "t" LIMIT 1001 OFFSET 0)",
         {},
         {1}},
        {"postgres without key, sorted: ctid last",
         EngineKind::postgres,
         kNoKey,
         browse([](auto& r) { r.sort_column = "n"; }),
         R"(SELECT "n", substr("name", 1, 1025) AS "name" FROM "t" ORDER BY "n" ASC, ctid LIMIT 1001 OFFSET 0)",
         {},
         {1}},
        {"mysql: database qualifies, long varchar cut",
         EngineKind::mysql,
         kMySqlMixed,
         browse([](auto& r) {
             // In MySQL the database is the qualifier and its blanks are trimmed, so the schema
             // has no effect while a database is given.
             r.database = " shop ";
             r.schema = "ignored";
         }),
         "SELECT `id`, `v255`, LEFT(`v2000`, 1025) AS `v2000`, `vplus`, LEFT(`vbad`, 1025) AS `vbad`, "
         "LEFT(`vbare`, 1025) AS `vbare`, LEFT(`lt`, 1025) AS `lt`, LEFT(CAST(`j` AS CHAR), 1025) AS `j`, "
         "`e` "
         "FROM `shop`.`t` ORDER BY `id` LIMIT 1001 OFFSET 0",
         {},
         {2, 4, 5, 6, 7}},
        {"mysql without key and without database: schema qualifies, no order", EngineKind::mysql,
         described({col("n", "int", kNumber)}), browse([](auto& r) {
             // A database of blanks counts as none, and the schema steps in as qualifier. MySQL
             // has no row identifier to fall back on, so a table without a key gets no ORDER BY.
             r.database = "  ";
             r.schema = "s";
         }),
         "SELECT `n` FROM `s`.`t` LIMIT 1001 OFFSET 0"},
        {"hostile names are quoted, filter values bound",
         EngineKind::postgres,
         described({col("i\"d", "integer", kNumber, true), col("na`me", "varchar(9)", kText)}),
         browse([](auto& r) {
             // A quote inside a name is doubled, so the whole text stays one identifier. Values
             // never enter the SQL text: the filter's string arrives as the single bind for $1.
             r.schema = "s\"x";
             r.table = "t\"; DROP TABLE t; --";
             r.filter = filter_of({rule("na`me", FilterOp::eq, txt("'; DELETE FROM t; --"))});
         }),
         R"(SELECT "i""d", "na`me" FROM "s""x"."t""; DROP TABLE t; --" WHERE "na`me" = $1 ORDER BY "i""d" )"
         R"(LIMIT 1001 OFFSET 0)",
         {txt("'; DELETE FROM t; --")}},
        {"keyset after a key, behind the filter",
         EngineKind::sqlite,
         kIntKey,
         browse([](auto& r) {
             // The filter is wrapped in parentheses before the key condition is joined with AND;
             // without them, a filter made of OR rules would let rows before the key through. Its
             // binds come first, so the filter takes ?1 and the key ?2.
             r.filter = filter_of({rule("name", FilterOp::ne, txt("x"))});
             r.after = std::vector<PkValue>{{"id", num("5")}};
         }),
         R"(SELECT * FROM "t" WHERE ("name" <> ?1) AND "id" > ?2 ORDER BY "id" LIMIT 1001 OFFSET 0)",
         {txt("x"), num("5")}},
        {"composite key compares a row value",
         EngineKind::postgres,
         described({col("a", "bigint", kNumber, true), col("b", "uuid", kText, true)}),
         browse([](auto& r) {
             // The values are given as b, a but bound as a, b, because the binds follow the key's
             // order and not the request's. Comparing them as one row keeps rows with a = 7 and a
             // larger b, which two separate comparisons would lose.
             r.after = std::vector<PkValue>{{"b", txt("u")}, {"a", num("7")}};
         }),
         R"(SELECT "a", "b" FROM "t" WHERE ("a", "b") > ($1, $2) ORDER BY "a", "b" LIMIT 1001 OFFSET 0)",
         {num("7"), txt("u")}},
        {"postgres time key is cast from text to its own type",
         EngineKind::postgres,
         described({col("at", " timestamp with time zone ", TypeKind::Time, true)}),
         browse([](auto& r) {
             // The value is sent as text and cast on the server, so the comparison happens in the
             // column's own type. That type name goes into the SQL unquoted, after trimming.
             r.after = std::vector<PkValue>{{"at", CellValue::time("2024-01-01")}};
         }),
         R"(SELECT "at" FROM "t" WHERE "at" > ($1)::text::timestamp with time zone ORDER BY "at" LIMIT 1001 OFFSET 0)",
         {CellValue::time("2024-01-01")}},
        {"mysql keyset",
         EngineKind::mysql,
         described({col("k", "varchar(36)", kText, true), col("n", "int", kNumber)}),
         browse([](auto& r) {
             // MySQL's placeholders carry no number, so the order of the binds must match the
             // order of the question marks: first the filter's 1, then the key's m.
             r.filter = filter_of({rule("n", FilterOp::gt, num("1"))});
             r.after = std::vector<PkValue>{{"k", txt("m")}};
         }),
         "SELECT `k`, `n` FROM `t` WHERE (`n` > ?) AND `k` > ? ORDER BY `k` LIMIT 1001 OFFSET 0",
         {num("1"), txt("m")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto plan = plan_for(c.kind, c.description, c.request);
        ASSERT_TRUE(plan.has_value()) << plan.error().message;
        EXPECT_EQ(plan->page_sql, c.sql);
        EXPECT_EQ(plan->binds, c.binds);
        // The positions of cut columns are checked apart from the SQL because later steps rely on
        // them to restore types.
        EXPECT_EQ(plan->server_cut_columns, c.cut);
    }
}

TEST(BrowsePlan, KeysetNeedsAnUnsortedTableWithAPlainKey) {
    struct Case {
        std::string label;
        EngineKind kind;
        TableDetails description;
        bool keyset;
    };
    // Builds a table whose only column is its key, so the type alone decides the outcome of each
    // case.
    const auto one_key = [](std::string type, TypeKind kind) {
        return described({col("k", std::move(type), kind, true)});
    };
    // Keyset paging needs a key whose order and text form survive the trip to the client and back.
    // Floating-point types may not, and a SQLite NUMERIC column may hold such values, while
    // PostgreSQL's numeric is exact. MySQL sorts enum and set by their internal number, not their
    // text. The PostgreSQL time type is placed in the SQL as a cast, so a name that isn't a known
    // type must not get there. One unfit column rules out a whole composite key.
    const std::vector<Case> cases = {
        {"integer", EngineKind::postgres, one_key("integer", kNumber), true},
        {"unsigned bigint", EngineKind::mysql, one_key("bigint(20) unsigned", kNumber), true},
        {"serial", EngineKind::postgres, one_key("SERIAL", kNumber), true},
        {"postgres numeric", EngineKind::postgres, one_key("numeric(10,2)", kNumber), true},
        {"sqlite numeric", EngineKind::sqlite, one_key("NUMERIC", kNumber), false},
        {"double", EngineKind::mysql, one_key("double", kNumber), false},
        {"varchar", EngineKind::mysql, one_key("varchar(36)", kText), true},
        {"citext", EngineKind::postgres, one_key("citext", kText), true},
        {"uuid", EngineKind::postgres, one_key("uuid", kText), true},
        {"enum", EngineKind::mysql, one_key("enum('a','b')", kText), false},
        {"set", EngineKind::mysql, one_key("set('a')", kText), false},
        {"sqlite time", EngineKind::sqlite, one_key("DATETIME", TypeKind::Time), true},
        {"postgres time", EngineKind::postgres, one_key("timestamp(3) without time zone", TypeKind::Time),
         true},
        {"postgres time with a type name that is no type", EngineKind::postgres,
         one_key("timestamp; drop table t", TypeKind::Time), false},
        {"bytes", EngineKind::sqlite, one_key("BLOB", TypeKind::Bytes), false},
        {"one unfit column of a composite key", EngineKind::postgres,
         described({col("a", "int4", kNumber, true), col("b", "real", kNumber, true)}), false},
        {"view", EngineKind::postgres, described({col("k", "int", kNumber, true)}, "view"), false},
        {"no key", EngineKind::sqlite, kNoKey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto plan = plan_for(c.kind, c.description, browse());
        ASSERT_TRUE(plan.has_value()) << plan.error().message;
        // Planning succeeds in all these cases. A table unfit for keyset paging can still be
        // browsed by offset; it merely gets no keyset_keys.
        EXPECT_EQ(plan->keyset_keys.has_value(), c.keyset);
    }
    // The same table that qualifies unsorted loses the keyset once a sort column is named, as the
    // key no longer describes the order of the rows.
    auto sorted = plan_for(EngineKind::sqlite, kIntKey, browse([](auto& r) { r.sort_column = "name"; }));
    ASSERT_TRUE(sorted.has_value());
    EXPECT_FALSE(sorted->keyset_keys.has_value());
    // A blank sort column is no sort.
    auto blank = plan_for(EngineKind::sqlite, kIntKey, browse([](auto& r) { r.sort_column = " "; }));
    ASSERT_TRUE(blank.has_value());
    EXPECT_TRUE(blank->keyset_keys.has_value());
}

TEST(BrowsePlan, RefusesBadSortAndKeysetRequestsInOrder) {
    const std::string kNeedsKey =
        "keyset paging needs an unsorted browse of a table with a plain primary key";
    const std::string kOffset = "keyset paging continues after a key; offset must be 0";
    const TableDetails composite =
        described({col("a", "int", kNumber, true), col("b", "int", kNumber, true)});
    // Wraps the values in an optional, so that an empty list still counts as a given `after`. That
    // is a different case from no `after` at all, which would be an ordinary first page.
    const auto after = [](std::vector<PkValue> values) { return std::optional(std::move(values)); };
    struct Case {
        TableDetails description;
        TableBrowseRequest request;
        std::string message;
    };
    // The checks run in a fixed order: the sort column, whether keyset paging is possible, the
    // offset, one value for each key column, and last any values left over. Several cases break
    // two rules at once to pin down which message appears.
    const std::vector<Case> cases = {
        {kIntKey, browse([](auto& r) { r.sort_column = " Name "; }), "unknown sort column: Name"},
        // Sorted with a bad offset too: the first check wins.
        {kIntKey, browse([&](auto& r) {
             r.sort_column = "name";
             r.offset = 10;
             r.after = after({{"id", num("1")}});
         }),
         kNeedsKey},
        {described(kIntKey.columns, "view"), browse([&](auto& r) {
             r.after = after({{"id", num("1")}});
         }),
         kNeedsKey},
        {kNoKey, browse([&](auto& r) { r.after = after({}); }), kNeedsKey},
        {kIntKey, browse([&](auto& r) {
             // Breaks two rules: the offset isn't 0 and name isn't a key column. The offset is
             // reported, as it is checked before the values.
             r.offset = 10;
             r.after = after({{"id", num("1")}, {"name", txt("x")}});
         }),
         kOffset},
        {kIntKey, browse([&](auto& r) { r.after = after({}); }),
         "`after` needs one non-null value for key column `id`"},
        {kIntKey, browse([&](auto& r) {
             // Two values for id are as bad as none, since choosing one would silently start the
             // page at an arbitrary row.
             r.after = after({{"id", num("1")}, {"id", num("2")}});
         }),
         "`after` needs one non-null value for key column `id`"},
        {kIntKey, browse([&](auto& r) {
             // A null can't be used: comparing a column with it is never true in SQL, so the page
             // would come back empty and look like the end of the table.
             r.after = after({{"id", CellValue::null()}});
         }),
         "`after` needs one non-null value for key column `id`"},
        {kIntKey, browse([&](auto& r) {
             // Column names are matched exactly, so ID doesn't stand for id. The complaint is
             // about the missing id, not about the unknown ID.
             r.after = after({{"ID", num("1")}});
         }),
         "`after` needs one non-null value for key column `id`"},
        {composite, browse([&](auto& r) {
             // Values for part of a composite key are refused, and the message names the first key
             // column that lacks one, here a.
             r.after = after({{"b", num("1")}});
         }),
         "`after` needs one non-null value for key column `a`"},
        {kIntKey, browse([&](auto& r) {
             r.after = after({{"id", num("1")}, {"name", txt("x")}});
         }),
         "`after` holds values for columns that are not the primary key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Every refusal carries the Syntax code, and SQLite stands in for all engines because
        // these checks don't depend on the dialect.
        expect_failure(plan_for(EngineKind::sqlite, c.description, c.request), ErrorCode::Syntax, c.message);
    }
}

TEST(BrowseQueries, PageAndTotalQueries) {
    // Combines a filter with a key position, because the page query must use both and the total
    // query only the filter.
    const TableBrowseRequest request = browse([](auto& r) {
        r.database = " db ";
        r.max_rows_page = 10;
        r.filter = filter_of({rule("body", FilterOp::eq, txt("x"))});
        r.after = std::vector<PkValue>{{"id", num("3")}};
    });
    auto prepared = prepare_described_table(EngineKind::postgres, kPgMixed, request.database, request.schema,
                                            request.table, request.filter);
    ASSERT_TRUE(prepared.has_value());
    auto plan = build_browse_plan(*prepared, request);
    ASSERT_TRUE(plan.has_value()) << plan.error().message;

    const PlannedQuery page = browse_page_query(*prepared, *plan, request);
    EXPECT_EQ(page.request.connection_id, "c");
    EXPECT_EQ(page.request.sql, plan->page_sql);
    EXPECT_EQ(page.request.binds, (std::vector<CellValue>{txt("x"), num("3")}));
    EXPECT_EQ(page.request.database, "db");
    EXPECT_EQ(page.request.schema, std::nullopt);
    // Both limits are 11, the page of 10 and its extra row. With a limit of 10 the executor would
    // hold that row back and the page couldn't tell by its rows that more follow.
    EXPECT_EQ(page.request.max_rows_page, 11u);
    EXPECT_EQ(page.request.max_rows_total, 11u);
    EXPECT_EQ(page.request.statement_timeout_ms, std::nullopt);
    EXPECT_EQ(page.options.preview_chars, kInteractivePreviewChars);
    EXPECT_EQ(page.options.page_bytes, std::nullopt);
    // Position 0 is the key. Its cells must not be shortened for preview, because the last one is
    // returned as next_after and has to match the stored value exactly.
    EXPECT_EQ(page.options.full_columns, (std::vector<std::size_t>{0}));
    EXPECT_EQ(page.options.server_cut_columns, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_FALSE(page.options.keep_full_values);

    // The total counts the filtered rows, not the rows after the keyset position.
    const PlannedQuery total = browse_total_query(*prepared, request);
    EXPECT_EQ(total.request.sql, R"(SELECT COUNT(*) FROM "t" WHERE "body" = $1)");
    EXPECT_EQ(total.request.binds, (std::vector<CellValue>{txt("x")}));
    EXPECT_EQ(total.request.database, "db");
    // A count yields a single row, so one row is all the executor needs to fetch. Without a
    // preview limit the number comes back whole.
    EXPECT_EQ(total.request.max_rows_page, 1u);
    EXPECT_EQ(total.request.max_rows_total, 1u);
    EXPECT_EQ(total.request.statement_timeout_ms, std::nullopt);
    EXPECT_EQ(total.options.preview_chars, std::nullopt);
    EXPECT_TRUE(total.options.full_columns.empty());
    EXPECT_FALSE(total.options.keep_full_values);
}

// Builds an answer from its rows alone. It counts as exhausted unless told otherwise, which means
// that the cursor holds nothing more.
ExecuteResponse answer_with(std::vector<Row> rows, bool exhausted = true) {
    ExecuteResponse r;
    r.first_page.rows = std::move(rows);
    r.first_page.exhausted = exhausted;
    return r;
}

TEST(BrowseTotal, ReadsAnUnsignedDecimal) {
    struct Case {
        std::vector<Row> rows;
        std::optional<std::uint64_t> total;
    };
    // Number and text cells are both accepted, as a driver may deliver a count either way.
    // 18446744073709551615 is the largest 64-bit unsigned value; one more is refused instead of
    // wrapping to 0. Signs other than plus, fractions, leading blanks and other cell types give no
    // total, and neither does an answer without a cell.
    const std::vector<Case> cases = {
        {{{num("42")}}, 42},
        {{{txt("+7")}}, 7},
        {{{num("18446744073709551615")}}, 18446744073709551615u},
        {{{num("18446744073709551616")}}, std::nullopt},
        {{{num("-1")}}, std::nullopt},
        {{{num("1.5")}}, std::nullopt},
        {{{txt(" 3")}}, std::nullopt},
        {{{CellValue::boolean(true)}}, std::nullopt},
        {{{}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(browse_total_from(answer_with(c.rows)), c.total);
}

Row int_row(int id, std::string name = "n") {
    return {num(std::to_string(id)), txt(std::move(name))};
}

// Both ends are included: int_rows(1, 11) makes 11 rows, which is a page of 10 and its extra row.
std::vector<Row> int_rows(int from, int to) {
    std::vector<Row> rows;
    for (int i = from; i <= to; ++i) rows.push_back(int_row(i));
    return rows;
}

TEST(FinishBrowse, TellsWhetherMoreRowsFollow) {
    struct Case {
        std::string label;
        std::uint32_t page_size;
        std::vector<Row> rows;
        bool exhausted;
        bool has_more;
        std::size_t kept;
    };
    // More rows follow if the answer holds more than a page or if the cursor isn't exhausted. With
    // 11 rows for a page of 10, the first 10 are kept; 10 rows and an exhausted cursor mean that
    // the table ends exactly there.
    const std::vector<Case> cases = {
        {"the probe row arrived", 10, int_rows(1, 11), false, true, 10},
        {"a last, short page", 10, int_rows(21, 25), true, false, 5},
        {"exactly a page and nothing more", 10, int_rows(1, 10), true, false, 10},
        // The executor hands an in-memory result over in first pages of at most 5000 rows, so the probe row
        // of the largest page stays in the cursor; the page is then not exhausted.
        {"largest page, probe row held back", 5000, int_rows(1, 5000), false, true, 5000},
        {"largest page, table ends there", 5000, int_rows(1, 5000), true, false, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto prepared = prepare_described_table(EngineKind::sqlite, kIntKey, {}, {}, "t", {});
        ASSERT_TRUE(prepared.has_value());
        auto plan = build_browse_plan(*prepared, browse([&](auto& r) { r.max_rows_page = c.page_size; }));
        ASSERT_TRUE(plan.has_value());
        ExecuteResponse page = answer_with(c.rows, c.exhausted);
        // Set on purpose to see it cleared: the limit that cut the result was the plan's own, so
        // the user must not be told that rows were truncated.
        page.first_page.truncated = true;
        // One note belongs to the first row and one to the row just past the page. For a page of
        // 10 the second has index 10, the extra row, and must go along with it.
        page.first_page.cell_truncations = {{.row = 0, .col = 1, .len = 9},
                                            {.row = c.page_size, .col = 1, .len = 9}};
        const ExecuteResponse out = finish_browse_response(*prepared, *plan, page, 77);
        EXPECT_EQ(out.has_more, c.has_more);
        // After finishing, exhausted speaks for the table and not for the cursor, so it is always
        // the opposite of has_more here.
        EXPECT_EQ(out.first_page.exhausted, !c.has_more);
        EXPECT_FALSE(out.first_page.truncated);
        EXPECT_EQ(out.total_rows, 77u);
        ASSERT_EQ(out.first_page.rows.size(), c.kept);
        EXPECT_EQ(out.first_page.cell_truncations,
                  (std::vector<CellTruncation>{{.row = 0, .col = 1, .len = 9}}));
        ASSERT_TRUE(out.next_after.has_value());
        // The key comes from the last row that is kept. With rows 1 to 11 and a page of 10 it is
        // 10; taking it from the extra row would give 11, and the next page would skip that row.
        // It is set on the last page as well.
        EXPECT_EQ(*out.next_after, (std::vector<PkValue>{{"id", out.first_page.rows.back()[0].value()}}));
    }
}

TEST(FinishBrowse, NextAfterOnlyForAPlainKeyWithUsableCells) {
    // Plans and finishes in one go, returning only the key position, so each check below is one
    // table, its rows and a request.
    const auto next_after_of = [](const TableDetails& d, std::vector<Row> rows, TableBrowseRequest request) {
        auto prepared = prepare_described_table(EngineKind::sqlite, d, {}, {}, "t", {});
        auto plan = build_browse_plan(*prepared, request);
        return finish_browse_response(*prepared, *plan, answer_with(std::move(rows)), std::nullopt)
            .next_after;
    };
    const TableDetails composite = described({col("a", "int", kNumber, true), col("b", "text", kText, true)});
    // All key columns are taken from the last row in key order, giving a = 2 and b = y. The checks
    // after it have no usable position: a null or binary key cell, no row at all, a sorted browse,
    // and a table without a key.
    EXPECT_EQ(next_after_of(composite, {{num("1"), txt("x")}, {num("2"), txt("y")}}, browse()),
              (std::vector<PkValue>{{"a", num("2")}, {"b", txt("y")}}));
    EXPECT_FALSE(next_after_of(composite, {{num("2"), CellValue::null()}}, browse()));
    EXPECT_FALSE(next_after_of(composite, {{CellValue::bytes_encoded("AA==", 1), txt("y")}}, browse()));
    EXPECT_FALSE(next_after_of(composite, {}, browse()));
    EXPECT_FALSE(next_after_of(kIntKey, int_rows(1, 3), browse([](auto& r) { r.sort_column = "name"; })));
    EXPECT_FALSE(next_after_of(kNoKey, {{num("1"), txt("x")}}, browse()));
}

TEST(FinishBrowse, RestoresTheTypesOfServerCutColumns) {
    struct Case {
        std::string label;
        EngineKind kind;
        TableDetails description;
        std::vector<ColumnMeta> reported;
        std::vector<ColumnMeta> restored;
        Row row;
        Row shaped;
    };
    // Cutting wraps a column in an expression, and the server then reports the expression's type.
    // The PostgreSQL doc comes back as text and must become jsonb again, its cell included. For
    // MySQL the reported nullability is wrong too: v is declared not null and gets that back.
    // Columns that weren't cut keep what the server said, such as int4 for id.
    const std::vector<Case> cases = {
        {"postgres",
         EngineKind::postgres,
         kPgMixed,
         {{"id", "int4", kNumber, {}},
          {"body", "text", kText, {}},
          {"doc", "text", kText, {}},
          {"vc", "text", kText, {}},
          {"code", "varchar", kText, {}},
          {"n", "numeric", kNumber, {}}},
         {{"id", "int4", kNumber, {}},
          {"body", "text", kText, {}},
          {"doc", "jsonb", TypeKind::Json, {}},
          {"vc", "varchar", kText, {}},
          {"code", "varchar", kText, {}},
          {"n", "numeric", kNumber, {}}},
         {num("1"), txt("b"), txt("{\"a\":1}"), txt("v"), txt("c"), num("2")},
         {num("1"), txt("b"), CellValue::json("{\"a\":1}"), txt("v"), txt("c"), num("2")}},
        {"mysql",
         EngineKind::mysql,
         described({col("id", "int", kNumber, true), col("v", "varchar(2000)", kText, false, false),
                    col("j", "json", TypeKind::Json)}),
         {{"id", "INT", kNumber, false}, {"v", "VARCHAR", kText, true}, {"j", "LONGTEXT", kText, true}},
         {{"id", "INT", kNumber, false}, {"v", "VARCHAR", kText, false}, {"j", "JSON", TypeKind::Json, true}},
         {num("1"), txt("v"), txt("[]")},
         {num("1"), txt("v"), CellValue::json("[]")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto prepared = prepare_described_table(c.kind, c.description, {}, {}, "t", {});
        auto plan = build_browse_plan(*prepared, browse());
        ASSERT_TRUE(plan.has_value());
        ExecuteResponse page = answer_with({c.row});
        // The column list exists twice in an answer, in the metadata and in the first page. Both
        // are filled and checked, since correcting one alone would leave them in disagreement.
        page.meta.columns = c.reported;
        page.first_page.columns = c.reported;
        const ExecuteResponse out = finish_browse_response(*prepared, *plan, page, std::nullopt);
        EXPECT_EQ(out.meta.columns, c.restored);
        EXPECT_EQ(out.first_page.columns, c.restored);
        EXPECT_EQ(out.first_page.rows, (std::vector<Row>{c.shaped}));
    }

    // A result whose width differs from the description keeps its own column list.
    std::vector<ColumnMeta> narrow = {{"x", "text", kText, {}}};
    // One column is reported where the description has six, so positions no longer correspond.
    // Applying position 0 anyway would give x the type of id.
    restore_cut_column_meta(EngineKind::postgres, kPgMixed, std::vector<std::size_t>{0}, narrow);
    EXPECT_EQ(narrow, (std::vector<ColumnMeta>{{"x", "text", kText, {}}}));
}

TEST(QualifyTableForEngine, PicksTheQualifierPerEngine) {
    // MySQL takes the database if there is one and the schema otherwise, never both.
    EXPECT_EQ(qualify_table_for_engine(EngineKind::mysql, "db", "s", "t"), "`db`.`t`");
    EXPECT_EQ(qualify_table_for_engine(EngineKind::mysql, "", "s", "t"), "`s`.`t`");
    // The database is used as given, blanks included.
    EXPECT_EQ(qualify_table_for_engine(EngineKind::mysql, " ", "s", "t"), "` `.`t`");
    // A PostgreSQL connection is bound to one database, so db is left out of the name and only the
    // schema qualifies. Without a schema the bare name is left for the server's search path to
    // resolve.
    EXPECT_EQ(qualify_table_for_engine(EngineKind::postgres, "db", "s", "t"), R"("s"."t")");
    EXPECT_EQ(qualify_table_for_engine(EngineKind::postgres, "db", std::nullopt, "t"), R"("t")");
    // main is SQLite's default schema and adds nothing, so it is dropped; any other name, such as
    // aux, has to stay for an attached database to be reached.
    EXPECT_EQ(qualify_table_for_engine(EngineKind::sqlite, std::nullopt, "main", "t"), R"("t")");
    EXPECT_EQ(qualify_table_for_engine(EngineKind::sqlite, std::nullopt, "aux", "t"), R"("aux"."t")");
}

}  // namespace
}  // namespace vennart
