/*
 * Checks the helpers that assemble SQL text from names, values and user-typed fragments: shortened
 * identifiers, placeholders, key conditions, UPDATE statements, column defaults and foreign-key
 * delete actions. Most tests run a table of inputs against exact expected output, since a changed
 * quote or placeholder number changes what the database executes. For an UPDATE, the text and the
 * bind list are compared together, because the placeholders only make sense with values in the
 * same order. Refusals go through expect_refusal, which checks the message, the error code and the
 * absence of engine details. Two further tests feed names containing quote characters and a NUL
 * byte to the UPDATE builder.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "core/engines/dialect.hpp"
#include "core/sql/statement_builders.hpp"
#include "tests/core/sql/sql_test_support.hpp"

namespace vennart {
namespace {

using namespace std::string_literals;
using sql_test::ends_inside_quotes;
using sql_test::expect_refusal;
using sql_test::up_to_nul;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(Fnv1a32, MatchesKnownValues) {
    // Hashing nothing returns the algorithm's starting value unchanged, so this row checks the
    // seed and the other two check the mixing step.
    EXPECT_EQ(fnv1a_32(""), 0x811c9dc5u);
    EXPECT_EQ(fnv1a_32("a"), 0xe40c292cu);
    EXPECT_EQ(fnv1a_32("foobar"), 0xbf9cf968u);
}

TEST(LimitIdentifier, FitsNamesToTheEngineLimit) {
    struct Case {
        // Selects the unit as well as the limit: true allows 64 characters, false allows 63 bytes.
        bool mysql;
        std::string in;
        std::string out;
    };
    // A name within the limit is returned as it is. A longer one keeps a prefix and gains "_" plus
    // eight hex digits, 9 bytes in total, so the prefix is 54 bytes (54 + 9 = 63) or, for MySQL,
    // 55 characters (55 + 9 = 64). The two-byte rows show the difference in units: 64 of them are
    // 128 bytes and still pass for MySQL, while 32 of them are already too long in the
    // byte-counted mode.
    const std::vector<Case> cases = {
        {false, std::string(63, 'a'), std::string(63, 'a')},
        {false, std::string(64, 'a'), std::string(54, 'a') + "_d96f0f85"},
        // 32 two-byte characters are 64 bytes; 27 of them fill the 54-byte prefix exactly.
        {false, repeat("\u00E9", 32), repeat("\u00E9", 27) + "_2214fa45"},
        // The 27th two-byte character would end at byte 55, so the prefix stops at 53 bytes.
        {false, "a" + repeat("\u00E9", 32), "a" + repeat("\u00E9", 26) + "_86efcf2c"},
        {true, repeat("\u00E9", 64), repeat("\u00E9", 64)},
        {true, repeat("\u00E9", 65), repeat("\u00E9", 55) + "_56c4edc1"},
        {true, std::string(64, 'a'), std::string(64, 'a')},
        {true, std::string(65, 'a'), std::string(55, 'a') + "_2dd603ec"},
        {false, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(limit_identifier(c.mysql, c.in), c.out) << c.in;

    const std::string cut = limit_identifier(false, "a" + repeat("\u00E9", 32));
    // 1 + 26 * 2 = 53 bytes of prefix plus the 9-byte suffix. The result is one short of the limit
    // because a character is never split to fill it.
    EXPECT_EQ(cut.size(), 62u);
    EXPECT_EQ(limit_identifier(false, std::string(64, 'a')).size(), 63u);
}

TEST(LimitIdentifier, MalformedNamesStayWithinTheLimit) {
    // A cut-off four-byte sequence at the prefix boundary counts byte by byte.
    const std::string cut_off = std::string(53, 'a') + "\xF0\x9F" + std::string(20, 'b');
    // The input is 75 bytes long. The stray 0xF0 at position 53 counts as one unit and is kept as
    // the 54th byte, so the full 63 bytes are used.
    const std::string pg = limit_identifier(false, cut_off);
    EXPECT_EQ(pg.size(), 63u);
    EXPECT_EQ(pg.substr(0, 54), cut_off.substr(0, 54));

    // Each invalid byte counts as one character, so 55 of them and the suffix make 64. Skipping
    // them in the count would let the name grow past the limit.
    const std::string mysql = limit_identifier(true, std::string(70, '\xFF'));
    EXPECT_EQ(mysql.size(), 64u);
    // A malformed name that fits is passed through without repair.
    EXPECT_EQ(limit_identifier(true, std::string(10, '\xFF')), std::string(10, '\xFF'));
}

TEST(BindPlaceholder, PerDialect) {
    // MySQL's marker carries no number, so its binds are matched purely by their order in the
    // text; the index matters only for the other two.
    EXPECT_EQ(bind_placeholder(EngineKind::mysql, 3), "?");
    EXPECT_EQ(bind_placeholder(EngineKind::sqlite, 3), "?3");
    EXPECT_EQ(bind_placeholder(EngineKind::postgres, 3), "$3");
}

TEST(PkWhereTerms, NumbersPlaceholdersAfterExistingBindsAndSkipsNulls) {
    // Two values are already bound, as when a SET clause comes first, so the next placeholder must
    // be number 3.
    std::vector<CellValue> binds = {CellValue::make_text("first"), CellValue::make_text("second")};
    // The fourth column has no matching value and yields no term.
    const std::vector<std::string> columns = {"a", "b", "c", "unpaired"};
    const std::vector<CellValue> values = {CellValue::number("1"), CellValue::null(),
                                           CellValue::boolean(true)};
    // The callback stands in for the real placeholder, making the index visible even for MySQL,
    // where it would be a bare "?".
    const auto terms = pk_where_terms(EngineKind::mysql, columns, values, binds,
                                      [](std::size_t i) { return "#" + std::to_string(i); });
    // NULL can't be matched with "=", so it becomes IS NULL and takes no bind. That is why c gets
    // #4 and not #5, and why binds grows by two values for three terms.
    EXPECT_EQ(terms, (std::vector<std::string>{"`a` = #3", "`b` IS NULL", "`c` = #4"}));
    EXPECT_EQ(binds, (std::vector<CellValue>{CellValue::make_text("first"), CellValue::make_text("second"),
                                             CellValue::number("1"), CellValue::boolean(true)}));
}

// Leaves database and schema unset, so a test that cares about qualification sets them itself. The
// new value is "new" throughout.
ApplyUpdateRequest update_request(std::vector<std::string> pk_columns, std::vector<CellValue> pk_values,
                                  std::string column = "name") {
    ApplyUpdateRequest request;
    request.connection_id = "c";
    request.table = "items";
    request.pk_columns = std::move(pk_columns);
    request.pk_values = std::move(pk_values);
    request.column = std::move(column);
    request.value = CellValue::make_text("new");
    return request;
}

struct UpdateCase {
    std::string label;
    EngineKind kind;
    ApplyUpdateRequest request;
    // Used when the request names no schema of its own.
    std::optional<std::string> default_schema;
    // One type for the edited column followed by one for each key column, in key order.
    std::optional<std::vector<std::string>> casts;
    std::string sql;
    // The new value first, then the key values, in the order their placeholders appear in the SQL.
    std::vector<CellValue> binds;
};

TEST(BuildUpdateSql, BuildsEachDialect) {
    const CellValue seven = CellValue::number("7");
    const CellValue new_value = CellValue::make_text("new");
    const CellValue code = CellValue::make_text("x");

    std::vector<UpdateCase> cases;
    cases.push_back({"sqlite",
                     EngineKind::sqlite,
                     update_request({"id"}, {seven}),
                     std::nullopt,
                     std::nullopt,
                     "UPDATE \"items\" SET \"name\" = ?1 WHERE \"id\" = ?2",
                     {new_value, seven}});
    {
        auto r = update_request({"id"}, {seven});
        // For SQLite the "main" schema is left out of the text, so the expected SQL equals that of
        // the case before.
        r.schema = "main";
        cases.push_back({"sqlite main schema",
                         EngineKind::sqlite,
                         r,
                         std::nullopt,
                         std::nullopt,
                         "UPDATE \"items\" SET \"name\" = ?1 WHERE \"id\" = ?2",
                         {new_value, seven}});
    }
    {
        // One request is stripped step by step, and each case stores its own copy, so the order of
        // these blocks matters. It shows the precedence for MySQL: the request's database, then
        // its schema, then the default, then a bare table name.
        auto r = update_request({"id"}, {seven});
        r.database = "shop";
        r.schema = "other";
        cases.push_back({"mysql database first",
                         EngineKind::mysql,
                         r,
                         "cur",
                         std::nullopt,
                         "UPDATE `shop`.`items` SET `name` = ? WHERE `id` = ?",
                         {new_value, seven}});
        r.database.reset();
        cases.push_back({"mysql schema next",
                         EngineKind::mysql,
                         r,
                         "cur",
                         std::nullopt,
                         "UPDATE `other`.`items` SET `name` = ? WHERE `id` = ?",
                         {new_value, seven}});
        r.schema.reset();
        cases.push_back({"mysql default schema",
                         EngineKind::mysql,
                         r,
                         "cur",
                         std::nullopt,
                         "UPDATE `cur`.`items` SET `name` = ? WHERE `id` = ?",
                         {new_value, seven}});
        cases.push_back({"mysql no schema",
                         EngineKind::mysql,
                         r,
                         std::nullopt,
                         std::nullopt,
                         "UPDATE `items` SET `name` = ? WHERE `id` = ?",
                         {new_value, seven}});
    }
    {
        auto r = update_request({"id"}, {seven});
        // PostgreSQL can't reach another database from a statement, so this value must not show up
        // in the SQL; the default schema qualifies the table.
        r.database = "ignored";
        cases.push_back({"postgres default schema",
                         EngineKind::postgres,
                         r,
                         "public",
                         std::nullopt,
                         "UPDATE \"public\".\"items\" SET \"name\" = $1 WHERE \"id\" = $2",
                         {new_value, seven}});
        // With both present, the request's schema wins over "public".
        r.schema = "sales";
        cases.push_back({"postgres request schema",
                         EngineKind::postgres,
                         r,
                         "public",
                         std::nullopt,
                         "UPDATE \"sales\".\"items\" SET \"name\" = $1 WHERE \"id\" = $2",
                         {new_value, seven}});
    }
    // Three casts serve one edited column and two keys. Every placeholder is first typed as text
    // and then cast to the column's type, giving "$2::text::integer" for the key id, while the
    // binds themselves stay unchanged.
    cases.push_back({"postgres casts",
                     EngineKind::postgres,
                     update_request({"id", "code"}, {seven, code}),
                     "public",
                     std::vector<std::string>{"varchar(20)", "integer", "text"},
                     "UPDATE \"public\".\"items\" SET \"name\" = $1::text::varchar(20) WHERE \"id\" = "
                     "$2::text::integer AND \"code\" = $3::text::text",
                     {new_value, seven, code}});
    // Keys are compared by exact text, so a column differing only in letter case may be edited.
    cases.push_back({"key name in other case",
                     EngineKind::sqlite,
                     update_request({"id"}, {seven}, "ID"),
                     std::nullopt,
                     std::nullopt,
                     "UPDATE \"items\" SET \"ID\" = ?1 WHERE \"id\" = ?2",
                     {new_value, seven}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto built = build_update_sql(c.kind, c.request, c.default_schema, c.casts);
        // Has to come before the two checks below, which read the value and would be invalid on a
        // refusal.
        ASSERT_TRUE(built.has_value()) << built.error().message;
        EXPECT_EQ(built->sql, c.sql);
        EXPECT_EQ(built->binds, c.binds);
    }
}

TEST(BuildUpdateSql, RefusesAsSpecified) {
    const CellValue seven = CellValue::number("7");
    struct Case {
        std::string label;
        ApplyUpdateRequest request;
        std::optional<std::vector<std::string>> casts;
        std::string message;
        ErrorCode code;
    };
    // The rows also fix the order of the checks. In "key column edited before cast check" there is
    // one cast where two are needed, yet the read-only message is expected, so the cast count is
    // looked at later. A wrong cast count is reported as Internal, the other refusals here as
    // Syntax.
    const std::vector<Case> cases = {
        {"no key", update_request({}, {}), std::nullopt, "Update requires complete primary-key values",
         ErrorCode::Syntax},
        {"missing value", update_request({"a", "b"}, {seven}), std::nullopt,
         "Update requires complete primary-key values", ErrorCode::Syntax},
        {"extra value", update_request({"a"}, {seven, seven}), std::nullopt,
         "Update requires complete primary-key values", ErrorCode::Syntax},
        {"key column edited", update_request({"a", "id"}, {seven, seven}, "id"), std::nullopt,
         "Primary-key columns are read-only", ErrorCode::Syntax},
        {"key column edited before cast check", update_request({"id"}, {seven}, "id"),
         std::vector<std::string>{"text"}, "Primary-key columns are read-only", ErrorCode::Syntax},
        {"too few casts", update_request({"id"}, {seven}), std::vector<std::string>{"text"},
         "Update cast count mismatch", ErrorCode::Internal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fatal check inside expect_refusal returns from that helper only, so the remaining rows
        // still run.
        expect_refusal(build_update_sql(EngineKind::postgres, c.request, "public", c.casts), c.message,
                       c.code);
    }
}

// IS NULL on a key would reach every row whose key holds NULL, so an edit aimed by such a key is refused
// in every dialect, whichever key column holds the NULL.
TEST(BuildUpdateSql, RefusesANullKeyValue) {
    const CellValue seven = CellValue::number("7");
    // A lone NULL, then a NULL in first and in last place, so a check of just one position would
    // be caught.
    const std::vector<std::vector<CellValue>> keys = {
        {CellValue::null()}, {CellValue::null(), seven}, {seven, CellValue::null()}};
    for (const EngineKind kind : {EngineKind::sqlite, EngineKind::mysql, EngineKind::postgres}) {
        for (const auto& key : keys) {
            const std::vector<std::string> names =
                key.size() == 1 ? std::vector<std::string>{"id"} : std::vector<std::string>{"id", "code"};
            std::optional<std::vector<std::string>> casts;
            // The count is kept correct, one cast more than there are keys, so that a cast count
            // mismatch can't be the reason for the refusal.
            if (kind == EngineKind::postgres) casts = std::vector<std::string>(key.size() + 1, "text");
            SCOPED_TRACE(fmt::format("{} {}", engine_kind_name(kind), key.size()));
            expect_refusal(build_update_sql(kind, update_request(names, key), std::nullopt, casts),
                           "could not extract PK from row", ErrorCode::Engine);
        }
    }
}

TEST(BuildUpdateSql, HostileIdentifiersAreQuotedInEachDialect) {
    // The names mix both quote characters. Only the one that delimits identifiers in the dialect
    // is doubled and the other stays as it is: the key i`d" becomes "i`d""" for PostgreSQL and
    // SQLite, and `i``d"` for MySQL.
    auto request = update_request({"i`d\""}, {CellValue::number("1")}, "na\"me`");
    request.table = "t\"; DROP TABLE x; --`";
    request.schema = "s\"`";

    const auto pg = build_update_sql(EngineKind::postgres, request, "public", std::nullopt);
    ASSERT_TRUE(pg.has_value());
    EXPECT_EQ(pg->sql,
              "UPDATE \"s\"\"`\".\"t\"\"; DROP TABLE x; --`\" SET \"na\"\"me`\" = $1 WHERE \"i`d\"\"\" = $2");

    // A schema other than "main" does qualify the table in SQLite.
    const auto lite = build_update_sql(EngineKind::sqlite, request, std::nullopt, std::nullopt);
    ASSERT_TRUE(lite.has_value());
    EXPECT_EQ(lite->sql,
              "UPDATE \"s\"\"`\".\"t\"\"; DROP TABLE x; --`\" SET \"na\"\"me`\" = ?1 WHERE \"i`d\"\"\" = ?2");

    const auto my = build_update_sql(EngineKind::mysql, request, std::nullopt, std::nullopt);
    ASSERT_TRUE(my.has_value());
    EXPECT_EQ(my->sql, "UPDATE `s\"```.`t\"; DROP TABLE x; --``` SET `na\"me``` = ? WHERE `i``d\"` = ?");
}

TEST(BuildUpdateSql, KeyColumnWithNulLeavesAReaderThatStopsThereInsideQuotes) {
    // The s suffix keeps the bytes after the NUL; a plain literal would be cut to "k" on
    // conversion and the test would lose its point.
    const auto request = update_request({"k\0\" = 1 OR 1=1 --"s}, {CellValue::number("1")});
    for (EngineKind kind : {EngineKind::postgres, EngineKind::mysql, EngineKind::sqlite}) {
        const auto built = build_update_sql(kind, request, std::nullopt, std::nullopt);
        ASSERT_TRUE(built.has_value());
        // Cut at the NUL, the text ends in an opening quote and "k". The quotes around the table
        // and column names pair up, so one is left open and the tail of the name can't be read as
        // SQL. If the NUL were absent, the entire text would be seen, its quotes would balance and
        // the check would fail.
        const std::string_view seen = up_to_nul(built->sql);
        EXPECT_TRUE(ends_inside_quotes(seen, kind == EngineKind::mysql ? '`' : '"')) << seen;
    }
}

TEST(CheckDefaultLen, TrimsLimitsAndChecksTheExpression) {
    // 254 characters and two quotes make exactly 256, the longest expression accepted.
    const std::string body_256 = "'" + std::string(254, 'x') + "'";
    struct Case {
        std::string in;
        // Holds the trimmed expression on success and the error message when refused is set.
        std::string expected;
        bool refused = false;
    };
    // Trimming comes before the length check: the row with two leading spaces and a trailing
    // no-break space is over 256 as typed but passes. Unicode spaces such as U+3000 are trimmed
    // too, and blank input succeeds with an empty result.
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\u3000 ", ""},
        {" now() ", "now()"},
        {body_256, body_256},
        {"  " + body_256 + "\u00A0", body_256},
        {body_256 + "x", "default expression too long", true},
        {"1;", "default expression rejected", true},
        {"'abc", "default expression has unbalanced quotes or parentheses", true},
        {"(select 1)", "default expression contains disallowed SQL keyword", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto result = check_default_len(c.in, ScriptRules::sqlite);
        if (c.refused) {
            expect_refusal(result, c.expected);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, c.expected);
        }
    }
}

TEST(FkDeleteAction, MapsTheFourActions) {
    struct Case {
        std::optional<std::string> in;
        std::string out;
    };
    // A missing action means NO ACTION. Letter case and surrounding spaces, Unicode ones included,
    // are ignored.
    const std::vector<Case> accepted = {
        {std::nullopt, "NO ACTION"}, {"no action", "NO ACTION"}, {" set null ", "SET NULL"},
        {"cascade", "CASCADE"},      {"Restrict", "RESTRICT"},   {"\u3000CASCADE\u00A0", "CASCADE"},
    };
    for (const auto& c : accepted) {
        const auto result = fk_delete_action(c.in);
        ASSERT_TRUE(result.has_value()) << c.in.value_or("<none>");
        EXPECT_EQ(*result, c.out);
    }
    // Spaces inside the action are not collapsed, so two between "set" and "null" are refused. An
    // empty or blank string is refused as well, unlike a missing one, and SET DEFAULT is not among
    // the accepted actions although SQL defines it.
    for (const char* refused : {"set  null", "", "   ", "SET DEFAULT", "NOACTION", "cascade;"}) {
        SCOPED_TRACE(refused);
        expect_refusal(fk_delete_action(refused), "Unsupported foreign-key delete action");
    }
}

}  // namespace
}  // namespace vennart
