#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/engines/dialect.hpp"
#include "core/sql/sql_checks.hpp"
#include "tests/core/sql/sql_test_support.hpp"

namespace vennart {
namespace {

using namespace std::string_literals;
using sql_test::ends_inside_quotes;
using sql_test::expect_refusal;
using sql_test::read_quoted;
using sql_test::up_to_nul;

constexpr EngineKind kAllKinds[] = {EngineKind::postgres, EngineKind::mysql, EngineKind::sqlite};

char quote_char(EngineKind kind) {
    return kind == EngineKind::mysql ? '`' : '"';
}

TEST(QuoteIdent, QuotesPerEngineDoublingTheQuoteInside) {
    struct Case {
        EngineKind kind;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {EngineKind::postgres, "users", "\"users\""},
        {EngineKind::sqlite, "users", "\"users\""},
        {EngineKind::mysql, "users", "`users`"},
        {EngineKind::postgres, "a\"b", "\"a\"\"b\""},
        {EngineKind::sqlite, "a\"b", "\"a\"\"b\""},
        {EngineKind::mysql, "a`b", "`a``b`"},
        {EngineKind::mysql, "a\"b", "`a\"b`"},
        {EngineKind::postgres, "a`b", "\"a`b\""},
        {EngineKind::postgres, " spaced ", "\" spaced \""},
        {EngineKind::mysql, "", "``"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_ident(c.kind, c.in), c.out) << c.in;
    EXPECT_EQ(quote_double("a\"b`c"), "\"a\"\"b`c\"");
}

TEST(QuoteIdent, HostileNamesStayInsideOneQuotedName) {
    const std::vector<std::string> names = {
        "x\"; DROP TABLE t; --",
        "x`; DROP TABLE t; --",
        "\"",
        "``",
        "\"\"\"",
        "a\\",
        "a\\\"",
        "trailing\"",
        "a\0\" OR 1=1 --"s,
        "\0"s,
    };
    for (EngineKind kind : kAllKinds) {
        for (const std::string& name : names) {
            const std::string quoted = quote_ident(kind, name);
            EXPECT_EQ(read_quoted(quoted, quote_char(kind)), name) << quoted;
            const std::string doubled = quote_double(name);
            EXPECT_EQ(read_quoted(doubled, '"'), name) << doubled;
        }
    }
}

// libsqlite3 and libpq read text up to a NUL: what such a reader sees of a quoted name holding a NUL must
// end inside the quotes, so it fails as an unterminated name instead of running the rest as SQL.
TEST(QuoteIdent, NameWithNulCutAtTheNulEndsInsideTheQuotes) {
    const std::string name = "a\0\" OR 1=1 --"s;
    for (EngineKind kind : kAllKinds) {
        const std::string sql = "SELECT * FROM " + quote_ident(kind, name) + " WHERE 1=0";
        const std::string_view seen = up_to_nul(sql);
        EXPECT_TRUE(ends_inside_quotes(seen, quote_char(kind))) << seen;
    }
}

TEST(QualifyTable, LeavesOutEmptySchemasAndSqliteMain) {
    struct Case {
        EngineKind kind;
        std::optional<std::string> schema;
        std::string out;
    };
    const std::vector<Case> cases = {
        {EngineKind::sqlite, "main", "\"t\""},
        {EngineKind::sqlite, "MAIN", "\"MAIN\".\"t\""},
        {EngineKind::sqlite, "aux", "\"aux\".\"t\""},
        {EngineKind::postgres, "main", "\"main\".\"t\""},
        {EngineKind::mysql, "main", "`main`.`t`"},
        {EngineKind::postgres, "public", "\"public\".\"t\""},
        {EngineKind::postgres, "", "\"t\""},
        {EngineKind::mysql, "", "`t`"},
        {EngineKind::sqlite, "", "\"t\""},
        {EngineKind::postgres, std::nullopt, "\"t\""},
        {EngineKind::mysql, std::nullopt, "`t`"},
        {EngineKind::postgres, "s\".x", "\"s\"\".x\".\"t\""},
        {EngineKind::mysql, "s`.x", "`s``.x`.`t`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qualify_table(c.kind, c.schema, "t"), c.out) << c.schema.value_or("<none>");
    }
}

struct NameCase {
    std::string in;
    // The answer, or the refusal text when `refused`.
    std::string expected;
    bool refused = false;
};

TEST(ValidateIdentifier, TrimsAndRefusesAsSpecified) {
    const std::vector<NameCase> cases = {
        {"users", "users"},
        {"  users  ", "users"},
        {"\tusers\t", "users"},
        {"\u00A0users\u3000", "users"},
        {"first name", "first name"},
        {"a-b", "a-b"},
        {"we\"ird`na'me", "we\"ird`na'me"},
        {"a\u00A0b", "a\u00A0b"},
        {std::string(128, 'a'), std::string(128, 'a')},
        {"  " + std::string(128, 'a') + "  ", std::string(128, 'a')},
        {"", "name is required", true},
        {"   ", "name is required", true},
        {"\u3000\n", "name is required", true},
        {std::string(129, 'a'), "name too long", true},
        {"a;b", "name rejected", true},
        {"a--b", "name rejected", true},
        {"a/*b", "name rejected", true},
        {"a*/b", "name rejected", true},
        {"a\tb", "name rejected", true},
        {"a\0b"s, "name rejected", true},
        {"a\x1F"
         "b",
         "name rejected", true},
        {"a\x7F"
         "b",
         "name rejected", true},
        {"a\u0085b", "name rejected", true},
        {"a\u009Fb", "name rejected", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto result = validate_identifier(c.in);
        if (c.refused) {
            expect_refusal(result, c.expected);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, c.expected);
        }
    }
}

TEST(ValidateIdentifier, LengthIsMeasuredInBytes) {
    std::string two_byte_64;
    for (int i = 0; i < 64; ++i) two_byte_64 += "\u00E9";
    EXPECT_TRUE(validate_identifier(two_byte_64).has_value());
    expect_refusal(validate_identifier(two_byte_64 + "x"), "name too long");
}

TEST(ValidateAndQuoteNames, QuotesTrimmedNamesOrAnswersTheFirstRefusal) {
    const std::vector<std::string> good = {"a", " b ", "c\"d"};
    const auto quoted = validate_and_quote_names(good);
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(*quoted, (std::vector<std::string>{"\"a\"", "\"b\"", "\"c\"\"d\""}));

    const std::vector<std::string> bad = {"a", " ", "x;y"};
    expect_refusal(validate_and_quote_names(bad), "name is required");
    EXPECT_EQ(validate_and_quote_names(std::vector<std::string>{})->size(), 0u);
}

TEST(ValidateTypeName, AcceptsCommonTypesAndRefusesAsSpecified) {
    const std::vector<NameCase> cases = {
        {"numeric(10,2)", "numeric(10,2)"},
        {"numeric(10, 2)", "numeric(10, 2)"},
        {"varchar(255)", "varchar(255)"},
        {"character varying(20)", "character varying(20)"},
        {"integer[]", "integer[]"},
        {"text COLLATE \"C\"", "text COLLATE \"C\""},
        {"timestamp(3) with time zone", "timestamp(3) with time zone"},
        {"public.my_type", "public.my_type"},
        {"enum('a','b')", "enum('a','b')"},
        {"  int\t", "int"},
        {"", "type name is required", true},
        {" \u3000 ", "type name is required", true},
        {std::string(129, 'a'), "type name too long", true},
        {"int;", "type name contains unsupported characters", true},
        {"in\tt", "type name contains unsupported characters", true},
        {"int`", "type name contains unsupported characters", true},
        {"entier\u00E9", "type name contains unsupported characters", true},
        {"int/2", "type name contains unsupported characters", true},
        {"int--x", "type name rejected", true},
        {"numeric(10", "type name has unbalanced quotes or parentheses", true},
        {"enum('a)", "type name has unbalanced quotes or parentheses", true},
        {"varchar(select)", "type name contains disallowed SQL keyword", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto result = validate_type_name(c.in);
        if (c.refused) {
            expect_refusal(result, c.expected);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, c.expected);
        }
    }
}

TEST(CheckSqlFragment, AcceptsPlainExpressionsAndRefusesAsSpecified) {
    struct Case {
        std::string text;
        // Empty when accepted; otherwise the refusal after the label.
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"now()", ""},
        {"'it''s'", ""},
        {"\"a\"\"b\"", ""},
        {"nextval('seq'::regclass)", ""},
        {"'DROP TABLE x'", ""},
        {"\"select\"", ""},
        {"UPDATED", ""},
        {"CREATED_AT", ""},
        {"updated_at + 1", ""},
        {"dropped", ""},
        {"\u00E9_select", ""},
        {"(1 + (2))", ""},
        {"1;", "rejected"},
        {"1 -- note", "rejected"},
        {"'a;b'", "rejected"},
        {"/* x */ 1", "rejected"},
        {"'a*/'", "rejected"},
        {"(", "has unbalanced quotes or parentheses"},
        {"f(1))", "has unbalanced quotes or parentheses"},
        {")(", "has unbalanced quotes or parentheses"},
        {"'abc", "has unbalanced quotes or parentheses"},
        {"\"abc", "has unbalanced quotes or parentheses"},
        {"'it''s", "has unbalanced quotes or parentheses"},
        {"'(' || ')'", ""},
        {"(select", "has unbalanced quotes or parentheses"},
        {"(select 1)", "contains disallowed SQL keyword"},
        {"update", "contains disallowed SQL keyword"},
        {"1 UNION 2", "contains disallowed SQL keyword"},
        {"'a'drop", "contains disallowed SQL keyword"},
        {"x.do", "contains disallowed SQL keyword"},
        {"\u00E9select", "contains disallowed SQL keyword"},
        {"pg_sleep(1)||Truncate", "contains disallowed SQL keyword"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = check_sql_fragment(c.text, "default expression");
        if (c.refusal.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message;
        } else {
            expect_refusal(result, "default expression " + c.refusal);
        }
    }
    expect_refusal(check_sql_fragment("x;", "type name"), "type name rejected");
}

// One expression as the engine reads it: quoting that another engine reads differently cannot end a
// string early, and nothing may follow the expression as a further clause.
TEST(CheckSqlFragment, ReadsTheTextByTheEnginesOwnRules) {
    struct Case {
        std::optional<EngineKind> engine;
        std::string text;
        // Empty when accepted; otherwise the refusal after the label.
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {EngineKind::mysql, R"('\'' , DROP COLUMN vb , ADD COLUMN z2 VARCHAR(5) DEFAULT '\'')", "rejected"},
        {EngineKind::mysql, R"('\'' , ADD COLUMN z2 VARCHAR(5) DEFAULT '\'')", "rejected"},
        {EngineKind::mysql, R"("\"" , ADD COLUMN z2 INT DEFAULT "\"")", "rejected"},
        // The session may read backslashes either way: only text that is one string under both passes.
        {EngineKind::mysql, R"('it\'s')", "has unbalanced quotes or parentheses"},
        {EngineKind::mysql, R"('a\\b')", ""},
        {EngineKind::mysql, "'it''s'", ""},
        {EngineKind::mysql, "1 # note", "rejected"},
        {EngineKind::mysql, "`a`", ""},
        {EngineKind::postgres, R"(E'\'' , ADD COLUMN z2 int DEFAULT E'\'')", "rejected"},
        {EngineKind::postgres, R"(E'it\'s')", ""},
        {EngineKind::postgres, "$$'$$ || 'x'", ""},
        {EngineKind::postgres, "$q$ drop $q$", ""},
        {EngineKind::postgres, "$$x$$ , ADD COLUMN z2 int", "rejected"},
        {EngineKind::postgres, "$$x", "has unbalanced quotes or parentheses"},
        {EngineKind::sqlite, "[a,b]", ""},
        {EngineKind::sqlite, "[a", "has unbalanced quotes or parentheses"},
        {std::nullopt, "now(), 1", "rejected"},
        {std::nullopt, "coalesce(a, b)", ""},
        {std::nullopt, "'a,b'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rules = c.engine ? std::optional(sql_dialect(*c.engine).script_rules()) : std::nullopt;
        const auto result = check_sql_fragment(c.text, "default expression", rules);
        if (c.refusal.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message;
        } else {
            expect_refusal(result, "default expression " + c.refusal);
        }
    }
    // A type name holds one type: a comma only inside its parentheses.
    ASSERT_TRUE(validate_type_name("DECIMAL(10,2)").has_value());
    ASSERT_TRUE(validate_type_name("ENUM('a','b')").has_value());
    expect_refusal(validate_type_name("INT, ADD COLUMN z2 INT"), "type name rejected");
}

TEST(IsDisallowedKeyword, MatchesWholeWordsInAnyLetterCase) {
    for (const char* word :
         {"do",     "call",   "copy",    "drop",    "exec",     "load",   "alter",  "grant",  "merge",
          "union",  "attach", "create",  "delete",  "detach",   "insert", "pragma", "revoke", "select",
          "update", "vacuum", "execute", "replace", "truncate", "UpDaTe", "SELECT"}) {
        EXPECT_TRUE(is_disallowed_keyword(word)) << word;
    }
    for (const char* word : {"", "UPDATED", "CREATED_AT", "DOS", "SELECT ", "sel", "now"}) {
        EXPECT_FALSE(is_disallowed_keyword(word)) << word;
    }
}

TEST(SqlValueLiteral, KeepsNumbersUnquotedAndQuotesEverythingElse) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"42", "42"},
        {"-3.5", "-3.5"},
        {"+7", "+7"},
        {"12.", "12."},
        {".5", ".5"},
        {"1e10", "1e10"},
        {"1.e5", "1.e5"},
        {"6.02E+23", "6.02E+23"},
        {"-1e-5", "-1e-5"},
        {" 42 ", "42"},
        {"\u00A0-3.5\u3000", "-3.5"},
        {std::string(64, '9'), std::string(64, '9')},
        {"-" + std::string(63, '1'), "-" + std::string(63, '1')},
        {std::string(65, '9'), "'" + std::string(65, '9') + "'"},
        {"1.2.3", "'1.2.3'"},
        {".", "'.'"},
        {"+", "'+'"},
        {"-", "'-'"},
        {"e5", "'e5'"},
        {".e5", "'.e5'"},
        {"1e", "'1e'"},
        {"1e+", "'1e+'"},
        {"0x1F", "'0x1F'"},
        {"1,000", "'1,000'"},
        {"1 2", "'1 2'"},
        {"NaN", "'NaN'"},
        {"", "''"},
        {"   ", "''"},
        {" padded text ", "'padded text'"},
        {"it's", "'it''s'"},
    };
    for (EngineKind kind : kAllKinds) {
        for (const auto& c : cases) EXPECT_EQ(sql_value_literal(kind, c.in), c.out) << c.in;
    }
    EXPECT_EQ(sql_value_literal(EngineKind::mysql, "a\\b"), "'a\\\\b'");
    EXPECT_EQ(sql_value_literal(EngineKind::postgres, "a\\b"), "'a\\b'");
    EXPECT_EQ(sql_value_literal(EngineKind::sqlite, "a\\b"), "'a\\b'");
}

TEST(SqlStringLiteral, EscapesPerDialect) {
    EXPECT_EQ(sql_string_literal(EngineKind::mysql, "a\\'b"), "a\\\\''b");
    EXPECT_EQ(sql_string_literal(EngineKind::postgres, "a\\'b"), "a\\''b");
    EXPECT_EQ(sql_string_literal(EngineKind::sqlite, "a\\'b"), "a\\''b");
    EXPECT_EQ(sql_string_literal(EngineKind::sqlite, " keep "), " keep ");
}

TEST(SqlValueLiteral, HostileTextsStayInsideOneLiteral) {
    const std::vector<std::string> texts = {
        "'", "\\", "\\'", "'; DROP TABLE t; --", "\\'; DROP TABLE t; --", "a\0'b"s, "x\\",
    };
    for (EngineKind kind : kAllKinds) {
        for (const std::string& text : texts) {
            const std::string literal = sql_value_literal(kind, text);
            EXPECT_EQ(read_quoted(literal, '\'', kind == EngineKind::mysql), text) << literal;
        }
    }
}

}  // namespace
}  // namespace vennart
