/*
 * Checks how a filter and an optional row search become a WHERE clause with an ordered list of
 * bound values for SQLite, PostgreSQL and MySQL. The dialect tests are tables of cases run through
 * one helper, which compares the complete SQL text and the binds, so a placeholder and its value
 * cannot drift apart unnoticed. Bad filters have a table of their own, run against the three
 * engines with the expected message and hint. The last tests cover the steps underneath: fitting a
 * value to the kind of its column, turning a value into text and escaping LIKE wildcards. The
 * constants at the top are shared and read only, and the order of the column list matters to the
 * expected results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filter/filter_sql.hpp"
#include "tests/core/filter/filter_test_support.hpp"

namespace vennart {
namespace {

using namespace std::string_literals;
using filter_test::expect_failure;
using filter_test::filter_of;
using filter_test::in_rule;
using filter_test::num;
using filter_test::rule;
using filter_test::txt;

constexpr auto kOr = FilterCombinator::or_;

// A value that would end a quoted literal or identifier, start a comment, act as a wildcard or end a C
// string, in every dialect.
const std::string kHostile = "o'k\"`%_\\"s + '\0' + ";--"s;
// Holds the identifier quotes of all three dialects. Each engine doubles only its own: the double
// quote for SQLite and PostgreSQL, the backtick for MySQL.
const std::string kHostileColumn = "we\"ird`x";

// name must stay before Name. A filter on NAME matches neither exactly and is expected to take the
// first that is equal without regard to case.
const std::vector<FilterColumn> kColumns = {
    {"id", TypeKind::Number},  {"name", TypeKind::Text},         {"Name", TypeKind::Text},
    {"doc", TypeKind::Json},   {"flag", TypeKind::Bool},         {"at", TypeKind::Time},
    {"blob", TypeKind::Bytes}, {kHostileColumn, TypeKind::Text},
};

// Three searchable columns and one that the row search skips.
const std::vector<FilterColumn> kSearchColumns = {
    {"id", TypeKind::Number}, {"name", TypeKind::Text}, {"blob", TypeKind::Bytes}, {"at", TypeKind::Time}};

// One filter with the clause and binds it must give. The binds are listed in placeholder order.
struct FilterCase {
    std::string label;
    FilterSpec filter;
    std::string where;
    std::vector<CellValue> binds;
    // Last and defaulted, so that only cases with a column list of their own have to name one. The
    // list also decides which columns the row search covers.
    std::vector<FilterColumn> columns = kColumns;
};

// Runs the table for one engine. The trace adds the label to any failure inside the loop.
void check_cases(EngineKind kind, const std::vector<FilterCase>& cases) {
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto out = filter_to_sql(kind, c.filter, c.columns);
        // Leaves the helper at the first refused filter, because the lines below read the result.
        // Later cases of that table are then not run.
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_EQ(out->where_sql, c.where);
        EXPECT_EQ(out->binds, c.binds);
    }
}

// SQLite placeholders carry numbers, and one count runs through rules, list members and row
// search. A rule on id takes ?1, so a following list of three gets ?2 to ?4. Null tests use no
// number and drop a value given with them. Binds take the kind of the column: the text " 2 " under
// id is bound as the number 2, and the number 7 under name as the text 7.
TEST(FilterToSql, Sqlite) {
    // The pattern bound for the search " a%b ": trimmed, its percent sign escaped with a
    // backslash, then wrapped in wildcards.
    const std::string search = "%a\\%b%";
    // The operator like leaves the user's wildcards alone, while contains escapes them and adds
    // its own in the SQL, so 50%_off is bound as 50\%\_off. The row search puts its wildcards into
    // the bound value instead and binds it once per column. It skips the blob column, which leaves
    // id, name and at for ?3 to ?5. Its group is parenthesised even for a single column, so it can
    // be joined to the rules with AND. If no column can be searched or the search is blank,
    // counting a no-break space as blank, the clause is empty with no stray WHERE.
    check_cases(
        EngineKind::sqlite,
        {
            {"no rule, no search", filter_of({}), "", {}},
            {"comparison", filter_of({rule("id", FilterOp::eq, num("5"))}), R"(WHERE "id" = ?1)", {num("5")}},
            {"hostile name and value stay quoted and bound",
             filter_of({rule(kHostileColumn, FilterOp::eq, txt(kHostile))}),
             R"(WHERE "we""ird`x" = ?1)",
             {txt(kHostile)}},
            {"null tests take no bind",
             filter_of({rule("id", FilterOp::is_null, num("1")), rule("name", FilterOp::not_null)}),
             R"(WHERE ("id" IS NULL AND "name" IS NOT NULL))",
             {}},
            {"or, and a time column",
             filter_of({rule("id", FilterOp::ne, num("1")), rule("at", FilterOp::gte, txt("2024-01-01"))},
                       kOr),
             R"(WHERE ("id" <> ?1 OR "at" >= ?2))",
             {num("1"), CellValue::time("2024-01-01")}},
            {"in-list numbering continues after an earlier rule",
             filter_of({rule("id", FilterOp::lt, num("9")),
                        in_rule("id", FilterOp::in, {{num("1"), txt(" 2 "), num("3")}})}),
             R"(WHERE ("id" < ?1 AND "id" IN (?2, ?3, ?4)))",
             {num("9"), num("1"), num("2"), num("3")}},
            {"not_in on text",
             filter_of({in_rule("name", FilterOp::not_in, {{txt("a"), num("7")}})}),
             R"(WHERE "name" NOT IN (?1, ?2))",
             {txt("a"), txt("7")}},
            {"like keeps the user's wildcards",
             filter_of({rule("name", FilterOp::like, txt("50%_off"))}),
             R"(WHERE "name" LIKE ?1 ESCAPE '\')",
             {txt("50%_off")}},
            {"contains escapes them",
             filter_of({rule("name", FilterOp::contains, txt("50%_off"))}),
             R"(WHERE "name" LIKE '%' || ?1 || '%' ESCAPE '\')",
             {txt("50\\%\\_off")}},
            {"ilike on json",
             filter_of({rule("doc", FilterOp::ilike, txt("A_b"))}),
             R"(WHERE "doc" LIKE ?1 COLLATE NOCASE ESCAPE '\')",
             {txt("A_b")}},
            {"like with a null value binds empty text",
             filter_of({rule("name", FilterOp::like, CellValue::null())}),
             R"(WHERE "name" LIKE ?1 ESCAPE '\')",
             {txt("")}},
            {"exact case wins",
             filter_of({rule("Name", FilterOp::eq, txt("x"))}),
             R"(WHERE "Name" = ?1)",
             {txt("x")}},
            {"otherwise the first name equal without case",
             filter_of({rule("NAME", FilterOp::eq, txt("x"))}),
             R"(WHERE "name" = ?1)",
             {txt("x")}},
            {"bool from text",
             filter_of({rule("flag", FilterOp::eq, txt("YES"))}),
             R"(WHERE "flag" = ?1)",
             {CellValue::boolean(true)}},
            {"rules then row search, numbered on",
             filter_of({rule("id", FilterOp::eq, num("1")), rule("name", FilterOp::eq, txt("x"))},
                       FilterCombinator::and_, " a%b "),
             R"(WHERE ("id" = ?1 AND "name" = ?2) AND ("id" LIKE ?3 COLLATE NOCASE ESCAPE '\' OR )"
             R"("name" LIKE ?4 COLLATE NOCASE ESCAPE '\' OR "at" LIKE ?5 COLLATE NOCASE ESCAPE '\'))",
             {num("1"), txt("x"), txt(search), txt(search), txt(search)},
             kSearchColumns},
            {"one searched column is still parenthesised",
             filter_of({}, FilterCombinator::and_, "q"),
             R"(WHERE ("name" LIKE ?1 COLLATE NOCASE ESCAPE '\'))",
             {txt("%q%")},
             {{"name", TypeKind::Text}}},
            {"hostile search text is escaped and bound",
             filter_of({}, FilterCombinator::and_, kHostile),
             R"(WHERE ("name" LIKE ?1 COLLATE NOCASE ESCAPE '\'))",
             {txt("%o'k\"`\\%\\_\\\\"s + '\0' + ";--%"s)},
             {{"name", TypeKind::Text}}},
            {"search over bytes columns only adds nothing",
             filter_of({}, FilterCombinator::and_, "q"),
             "",
             {},
             {{"blob", TypeKind::Bytes}}},
            {"blank search adds nothing", filter_of({}, FilterCombinator::and_, " \t\u00A0"), "", {}},
        });
}

// Numbers and times are sent as text and cast on the server, so -5.50 arrives with the digits the
// user typed. The inner cast to text fixes the type of the parameter; without it PostgreSQL would
// infer numeric or timestamptz for the placeholder itself. Text and bool columns need no cast, and
// a bool is bound as a bool.
TEST(FilterToSql, Postgres) {
    const std::string search = "%z%";
    // Only like uses the bare column. ILIKE is not defined for numbers or timestamps, so ilike,
    // contains and the row search cast the column to text first. In the last case the rules are
    // joined with OR and the search with AND: the parentheses around the rules keep the search
    // applied to both, and its placeholders go on from $3 to $5.
    check_cases(
        EngineKind::postgres,
        {
            {"number compared with text is cast and sent as text",
             filter_of({rule("id", FilterOp::eq, txt("42"))}),
             R"(WHERE "id" = (($1)::text)::numeric)",
             {txt("42")}},
            {"number value keeps its text",
             filter_of({rule("id", FilterOp::lte, num("-5.50"))}),
             R"(WHERE "id" <= (($1)::text)::numeric)",
             {txt("-5.50")}},
            {"time",
             filter_of({rule("at", FilterOp::gt, txt("2024-05-01 10:00"))}),
             R"(WHERE "at" > (($1)::text)::timestamptz)",
             {txt("2024-05-01 10:00")}},
            {"bool stays typed",
             filter_of({rule("flag", FilterOp::eq, num("0"))}),
             R"(WHERE "flag" = $1)",
             {CellValue::boolean(false)}},
            {"in-list members each cast",
             filter_of(
                 {rule("name", FilterOp::eq, txt("x")), in_rule("id", FilterOp::in, {{num("1"), num("2")}})}),
             R"(WHERE ("name" = $1 AND "id" IN ((($2)::text)::numeric, (($3)::text)::numeric)))",
             {txt("x"), txt("1"), txt("2")}},
            {"like compares the bare column",
             filter_of({rule("name", FilterOp::like, txt("a%"))}),
             R"(WHERE "name" LIKE $1 ESCAPE '\')",
             {txt("a%")}},
            {"ilike",
             filter_of({rule("name", FilterOp::ilike, txt("a%"))}),
             R"(WHERE ("name")::text ILIKE $1 ESCAPE '\')",
             {txt("a%")}},
            {"contains",
             filter_of({rule("doc", FilterOp::contains, txt("k\\"))}),
             R"(WHERE ("doc")::text ILIKE '%' || $1 || '%' ESCAPE '\')",
             {txt("k\\\\")}},
            {"hostile name and value",
             filter_of({rule(kHostileColumn, FilterOp::ne, txt(kHostile))}),
             R"(WHERE "we""ird`x" <> $1)",
             {txt(kHostile)}},
            {"rules then row search",
             filter_of({rule("id", FilterOp::eq, num("1")), rule("name", FilterOp::eq, txt("x"))}, kOr, "z"),
             R"(WHERE ("id" = (($1)::text)::numeric OR "name" = $2) AND (("id")::text ILIKE $3 ESCAPE '\' OR )"
             R"(("name")::text ILIKE $4 ESCAPE '\' OR ("at")::text ILIKE $5 ESCAPE '\'))",
             {txt("1"), txt("x"), txt(search), txt(search), txt(search)},
             kSearchColumns},
        });
}

// MySQL placeholders have no numbers, so a value belongs to its question mark by position alone.
// The binds must follow the order of the text: first the 9 of the comparison, then the list 1, 2,
// 3.
TEST(FilterToSql, MySql) {
    const std::string search = "%z%";
    // The escape character is written as two backslashes, since a single one would escape the
    // closing quote of the literal. contains joins its wildcards with CONCAT because || means OR
    // in MySQL by default. ilike and the row search have no operator of their own here and lower
    // both sides, after a cast that lets numbers and times take part.
    check_cases(
        EngineKind::mysql,
        {
            {"hostile name and value",
             filter_of({rule(kHostileColumn, FilterOp::eq, txt(kHostile))}),
             "WHERE `we\"ird``x` = ?",
             {txt(kHostile)}},
            {"bare placeholders follow the text order",
             filter_of({rule("id", FilterOp::lt, num("9")),
                        in_rule("id", FilterOp::in, {{num("1"), num("2"), num("3")}})}),
             "WHERE (`id` < ? AND `id` IN (?, ?, ?))",
             {num("9"), num("1"), num("2"), num("3")}},
            {"number compared with text binds a number",
             filter_of({rule("id", FilterOp::eq, txt(" 42 "))}),
             "WHERE `id` = ?",
             {num("42")}},
            {"like",
             filter_of({rule("name", FilterOp::like, txt("a_"))}),
             R"(WHERE `name` LIKE ? ESCAPE '\\')",
             {txt("a_")}},
            {"ilike",
             filter_of({rule("name", FilterOp::ilike, txt("a_"))}),
             R"(WHERE LOWER(CAST(`name` AS CHAR)) LIKE LOWER(?) ESCAPE '\\')",
             {txt("a_")}},
            {"contains",
             filter_of({rule("name", FilterOp::contains, txt("a_"))}),
             R"(WHERE CAST(`name` AS CHAR) LIKE CONCAT('%', ?, '%') ESCAPE '\\')",
             {txt("a\\_")}},
            {"rules then row search",
             filter_of({rule("id", FilterOp::eq, num("1")), rule("name", FilterOp::eq, txt("x"))}, kOr, "z"),
             R"(WHERE (`id` = ? OR `name` = ?) AND (LOWER(CAST(`id` AS CHAR)) LIKE LOWER(?) ESCAPE '\\' OR )"
             R"(LOWER(CAST(`name` AS CHAR)) LIKE LOWER(?) ESCAPE '\\' OR LOWER(CAST(`at` AS CHAR)) LIKE LOWER(?) ESCAPE '\\'))",
             {num("1"), txt("x"), txt(search), txt(search), txt(search)},
             kSearchColumns},
        });
}

// The refusals come with fixed texts. The hint for patterns speaks of contains even when the rule
// used like, as both share one type check.
TEST(FilterToSql, RefusesBadRulesInEveryDialect) {
    const std::optional<std::string> number_hint = "number column expects a numeric CellValue";
    const std::optional<std::string> null_hint = "use is_null / not_null";
    const std::optional<std::string> pattern_hint = "contains applies only to Text|Json columns";
    // A binary value has no text form to filter by, so it is refused for an equality as well as
    // for a pattern.
    const CellValue bytes = CellValue::bytes_encoded("AAE=", 2);
    // One bad filter and the error it must give. The dialect field comes last with a default, so a
    // case that holds for all three engines leaves it out; typed stands for PostgreSQL and MySQL.
    struct Case {
        FilterSpec filter;
        std::string message;
        std::optional<std::string> hint;
        // A SQLite column holds values of any type whatever its declaration, so there the value is looked
        // for rather than refused.
        enum class Dialects { every, typed, sqlite } only = Dialects::every;
    };
    constexpr auto typed = Case::Dialects::typed;
    constexpr auto sqlite = Case::Dialects::sqlite;
    // A missing value, a null value, a missing list and an empty list are told apart by their
    // messages, and one null member refuses the whole list. The number check trims first, so " inf
    // " is reported as 'inf', and 1e999 is refused although it is well formed, because it
    // overflows a double. A boolean against a number column is refused in SQLite too, unlike text
    // that is no number. This is why the filter with two bad rules stops at its first rule in the
    // typed engines but at its second in SQLite.
    const std::vector<Case> cases = {
        {filter_of({rule("nope", FilterOp::eq, num("1"))}), "unknown filter column: nope",
         "filter column must exist on the table"},
        {filter_of({rule("id", FilterOp::eq)}), "filter value required", "op needs value"},
        {filter_of({rule("id", FilterOp::gte, CellValue::null())}),
         "NULL cannot be compared with this operator", null_hint},
        {filter_of({in_rule("id", FilterOp::in, std::nullopt)}), "filter values required for in/not_in",
         std::nullopt},
        {filter_of({in_rule("id", FilterOp::not_in, std::vector<CellValue>{})}), "in/not_in values empty",
         std::nullopt},
        {filter_of({in_rule("id", FilterOp::in, {{num("1"), CellValue::null()}})}),
         "NULL cannot be compared with this operator", null_hint},
        {filter_of({rule("id", FilterOp::like, txt("1"))}), "contains unsupported for type_kind=Number",
         pattern_hint, typed},
        // The type is checked before the value.
        {filter_of({rule("flag", FilterOp::contains)}), "contains unsupported for type_kind=Bool",
         pattern_hint, typed},
        {filter_of({rule("flag", FilterOp::contains)}), "contains value required", std::nullopt, sqlite},
        {filter_of({rule("name", FilterOp::like)}), "like value required", std::nullopt},
        {filter_of({rule("name", FilterOp::ilike)}), "ilike value required", std::nullopt},
        {filter_of({rule("doc", FilterOp::contains)}), "contains value required", std::nullopt},
        {filter_of({rule("name", FilterOp::like, bytes)}), "bytes cell cannot be used as text filter value",
         std::nullopt},
        {filter_of({rule("name", FilterOp::eq, bytes)}), "bytes cell cannot be used as text filter value",
         std::nullopt},
        {filter_of({rule("id", FilterOp::eq, txt("4x2"))}), "filter value '4x2' is not numeric", number_hint,
         typed},
        {filter_of({rule("id", FilterOp::eq, txt(" inf "))}), "filter value 'inf' is not numeric",
         number_hint, typed},
        {filter_of({rule("id", FilterOp::eq, txt("1e999"))}), "filter value '1e999' is not numeric",
         number_hint, typed},
        {filter_of({rule("id", FilterOp::eq, CellValue::boolean(true))}),
         "filter value 'true' is not numeric", number_hint},
        // The first failing rule ends the call.
        {filter_of({rule("id", FilterOp::eq, txt("x")), rule("nope", FilterOp::eq, num("1"))}),
         "filter value 'x' is not numeric", number_hint, typed},
        {filter_of({rule("id", FilterOp::eq, txt("x")), rule("nope", FilterOp::eq, num("1"))}),
         "unknown filter column: nope", "filter column must exist on the table", sqlite},
    };
    for (EngineKind kind : {EngineKind::sqlite, EngineKind::postgres, EngineKind::mysql}) {
        for (const Case& c : cases) {
            // Skips a case when its restriction and the engine disagree. A typed case under SQLite
            // compares false with true and is skipped; under MySQL it compares false with false
            // and runs.
            if (c.only != Case::Dialects::every && (c.only == sqlite) != (kind == EngineKind::sqlite))
                continue;
            // The engine is part of the trace because one case runs under several of them.
            SCOPED_TRACE(std::string(engine_kind_name(kind)) + ": " + c.message);
            expect_failure(filter_to_sql(kind, c.filter, kColumns), ErrorCode::Syntax, c.message, c.hint);
        }
    }
}

// The function takes no engine, so the tolerance of SQLite for text under a number column is not
// decided here: bad numbers are refused for all callers.
TEST(CoerceFilterValue, FollowsTheColumnKind) {
    const CellValue bytes = CellValue::bytes_encoded("AAE=", 2);
    struct Case {
        TypeKind column;
        CellValue value;
        CellValue expected;
    };
    const std::vector<Case> cases = {
        {TypeKind::Bool, txt("YES"), CellValue::boolean(true)},
        {TypeKind::Bool, txt("On"), CellValue::boolean(true)},
        {TypeKind::Bool, CellValue::time("T"), CellValue::boolean(true)},
        {TypeKind::Bool, txt("2"), CellValue::boolean(false)},
        {TypeKind::Bool, txt(""), CellValue::boolean(false)},
        {TypeKind::Bool, txt(" true"), CellValue::boolean(false)},
        {TypeKind::Bool, num("0"), CellValue::boolean(false)},
        {TypeKind::Bool, num("0.0"), CellValue::boolean(true)},
        {TypeKind::Bool, CellValue::boolean(false), CellValue::boolean(false)},
        {TypeKind::Number, num("abc"), num("abc")},
        {TypeKind::Number, txt(" 1e3 "), num("1e3")},
        {TypeKind::Number, txt("\u00A07\u2003"), num("7")},
        {TypeKind::Number, txt(".5"), num(".5")},
        {TypeKind::Number, txt("-0."), num("-0.")},
        {TypeKind::Number, CellValue::json("12"), num("12")},
        {TypeKind::Text, CellValue::boolean(true), txt("true")},
        {TypeKind::Text, num("1.50"), txt("1.50")},
        {TypeKind::Text, CellValue::time("x"), txt("x")},
        {TypeKind::Bytes, txt("a"), txt("a")},
        {TypeKind::Bytes, bytes, bytes},
        {TypeKind::Time, CellValue::boolean(true), CellValue::time("true")},
        {TypeKind::Time, num("5"), CellValue::time("5")},
        {TypeKind::Time, CellValue::json("j"), CellValue::time("j")},
        {TypeKind::Time, CellValue::time("t"), CellValue::time("t")},
        {TypeKind::Json, txt("{}"), CellValue::json("{}")},
        {TypeKind::Json, CellValue::time("t"), CellValue::json("t")},
        {TypeKind::Null, num("5"), txt("5")},
        {TypeKind::Other, CellValue::boolean(false), txt("false")},
    };
    for (const Case& c : cases) {
        // Names the column kind and the value, since these cases have no label.
        SCOPED_TRACE(std::string(type_kind_name(c.column)) + " <- " + testing::PrintToString(c.value));
        auto coerced = coerce_filter_value(c.column, c.value);
        ASSERT_TRUE(coerced.has_value()) << coerced.error().message;
        EXPECT_EQ(*coerced, c.expected);
    }
    // Digits are required before an exponent and after its sign letter, and a point needs a digit
    // on at least one side. Hex, a decimal comma, nan and a space after the sign are refused too.
    for (const char* bad : {"", ".", "e5", "1e", "0x10", "1,5", "nan", "- 1"}) {
        EXPECT_FALSE(coerce_filter_value(TypeKind::Number, txt(bad)).has_value()) << bad;
    }
}

TEST(FilterValueText, NullIsEmptyAndBytesAreRefused) {
    // The empty text for null is what a like rule with a null value binds; comparisons refuse null
    // before it gets this far.
    EXPECT_EQ(filter_value_text(CellValue::null()).value(), "");
    EXPECT_EQ(filter_value_text(CellValue::boolean(false)).value(), "false");
    EXPECT_EQ(filter_value_text(CellValue::json("[1]")).value(), "[1]");
    // The cell is a whole, single byte, so the refusal is about its kind and not about missing
    // data.
    expect_failure(filter_value_text(CellValue::bytes_encoded("AA==", 1)), ErrorCode::Syntax,
                   "bytes cell cannot be used as text filter value");
}

// The backslash has to be escaped along with the two wildcards. Left alone, one typed by the user
// would escape the character after it and change what the pattern matches.
TEST(EscapeLikePattern, EscapesOnlyTheWildcardsAndTheEscape) {
    // With the C++ escapes removed, 50%_off\x becomes 50\%\_off\\x.
    EXPECT_EQ(escape_like_pattern("50%_off\\x"), "50\\%\\_off\\\\x");
    // Accented letters take several bytes in UTF-8 and must come through whole, with only the
    // percent sign after them changed.
    EXPECT_EQ(escape_like_pattern("caf\u00E9 \u00E0%"), "caf\u00E9 \u00E0\\%");
    EXPECT_EQ(escape_like_pattern(""), "");
}

}  // namespace
}  // namespace vennart
