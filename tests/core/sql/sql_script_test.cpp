/*
 * Checks how SQL text is cut into statements under generic, MySQL, PostgreSQL and SQLite rules,
 * and how a single statement is read for its words. The cutting tests use either split_sql_script
 * on a whole script or SqlScriptSplitter, which is fed pieces, drained with next() until it yields
 * nothing, then told to finish() and drained once more. The whole-script result is the reference
 * for the piecewise one, so both routes must agree. The remaining tests are tables of input and
 * expected answer for statement_words and is_transaction_control_statement.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sql/sql_script.hpp"

namespace vennart {
namespace {

using D = ScriptRules;

// Drops the end offsets, so the table below compares statement text alone; offsets have their own
// test.
std::vector<std::string> texts(std::string_view script, ScriptRules dialect) {
    std::vector<std::string> out;
    for (auto& s : split_sql_script(script, dialect)) out.push_back(s.text);
    return out;
}

TEST(SplitSqlScript, StatementsPerDialect) {
    struct Case {
        D dialect;
        std::string script;
        std::vector<std::string> statements;
    };
    // Line comments are cut out but their newline stays, so "select 1 -- cut ; here\n + 2;" gives
    // "select 1 \n + 2". Block comments inside a statement are kept, while a plain comment
    // standing alone yields no statement. Some scripts differ only in rule set: "[a;b]" splits
    // under generic and holds together under sqlite. In a SQLite trigger, the END of a CASE must
    // not count as the END of the body, or the script would be cut before "delete from u".
    const std::vector<Case> cases = {
        {D::generic, "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {D::generic,
         "select ';'; select \"a;b\"; select `c;d`",
         {"select ';'", "select \"a;b\"", "select `c;d`"}},
        {D::generic, "select 'it''s;'; x", {"select 'it''s;'", "x"}},
        {D::generic, "select 1 /* ; */; select 2 -- ;\n; ", {"select 1 /* ; */", "select 2"}},
        {D::generic, "select 1 -- cut ; here\n + 2;", {"select 1 \n + 2"}},
        {D::generic, "-- only\n/* comments */ ;; \n", {}},
        {D::generic, "select 1;;;select 2;", {"select 1", "select 2"}},
        {D::generic, "select 'open ; string", {"select 'open ; string"}},
        {D::generic, "select 1 # not a comment; x", {"select 1 # not a comment", "x"}},
        {D::generic, "select $$a;b$$", {"select $$a", "b$$"}},
        {D::generic, "select [a;b]", {"select [a", "b]"}},
        // MySQL: backslashes in strings and double-quoted runs, DELIMITER, "#", "-- " and executed comments.
        {D::mysql, "select 'a\\';b'; select 2", {"select 'a\\';b'", "select 2"}},
        {D::mysql, "select \"a\\\";b\"; x", {"select \"a\\\";b\"", "x"}},
        {D::mysql, "select `a\\`; x", {"select `a\\`", "x"}},
        {D::mysql,
         "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\nDELIMITER ;\nSELECT 3; SELECT "
         "4;",
         {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "SELECT 3", "SELECT 4"}},
        {D::mysql, "delimiter\t//\nselect 1; select 2//", {"select 1; select 2"}},
        {D::mysql, "select 1 delimiter $$; select 2", {"select 1 delimiter $$", "select 2"}},
        {D::mysql, "select 5 --1; select 6 -- c;\n;", {"select 5 --1", "select 6"}},
        {D::mysql, "select 1 # c;\n+ 1; select 2 #", {"select 1 \n+ 1", "select 2"}},
        {D::mysql, "/*!40101 SET NAMES utf8 */;\n/* plain */;\n", {"/*!40101 SET NAMES utf8 */"}},
        {D::mysql, "/*+ hint */;", {"/*+ hint */"}},
        // PostgreSQL: dollar quotes, escape strings, nested comments.
        {D::postgres,
         "create function f() returns int as $$ begin; return 1; end $$ language plpgsql; select 1",
         {"create function f() returns int as $$ begin; return 1; end $$ language plpgsql", "select 1"}},
        {D::postgres,
         "do $body$ x; $inner$ y; $inner$ $body$; z",
         {"do $body$ x; $inner$ y; $inner$ $body$", "z"}},
        {D::postgres, "select $1; select a$b$c; select $$", {"select $1", "select a$b$c", "select $$"}},
        {D::postgres, "select $2x$ ; y", {"select $2x$", "y"}},
        {D::postgres, "select E'a\\';b'; select e'\\\\'; z", {"select E'a\\';b'", "select e'\\\\'", "z"}},
        {D::postgres, "select xe'a\\'; z", {"select xe'a\\'", "z"}},
        {D::postgres, "select 'a\\'; z", {"select 'a\\'", "z"}},
        {D::postgres, "select 1 /* a /* b; */ c; */; select 2", {"select 1 /* a /* b; */ c; */", "select 2"}},
        {D::generic, "select 1 /* a /* b */ c; */; select 2", {"select 1 /* a /* b */ c", "*/", "select 2"}},
        {D::postgres, "select 1 # x", {"select 1 # x"}},
        {D::postgres,
         "\\restrict k1\nSET a = 1;\nselect '\\x' \\\\;\n\\unrestrict k1\n",
         {"SET a = 1", "select '\\x' \\\\"}},
        {D::generic, "\\restrict k1\nSET a = 1;", {"\\restrict k1\nSET a = 1"}},
        // SQLite: brackets and trigger bodies.
        {D::sqlite, "select [a;b] from t; x", {"select [a;b] from t", "x"}},
        {D::sqlite,
         "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; INSERT INTO u VALUES (2); END; "
         "SELECT 1;",
         {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; INSERT INTO u VALUES (2); END",
          "SELECT 1"}},
        {D::sqlite,
         "create temp trigger tr before delete on t begin select case when 1 then 2 else 3 end; delete from "
         "u; "
         "end; select 2",
         {"create temp trigger tr before delete on t begin select case when 1 then 2 else 3 end; delete from "
          "u; "
          "end",
          "select 2"}},
        {D::sqlite,
         "create temporary trigger tr after update on t begin select 1; end;",
         {"create temporary trigger tr after update on t begin select 1; end"}},
        {D::sqlite,
         "create table t (a); begin; select 1; end;",
         {"create table t (a)", "begin", "select 1", "end"}},
        {D::sqlite,
         "create trigger \"x;y\" after insert on t begin select 1; end;",
         {"create trigger \"x;y\" after insert on t begin select 1; end"}},
    };
    // The loop goes on after a mismatch, so the streamed script is what tells failing rows apart.
    for (const auto& c : cases) EXPECT_EQ(texts(c.script, c.dialect), c.statements) << c.script;
}

TEST(SplitSqlScript, EndOffsetsCountFromTheTrueStartIncludingAByteOrderMark) {
    const auto plain = split_sql_script("SELECT 1; SELECT 2", D::generic);
    ASSERT_EQ(plain.size(), 2u);
    // The offset is one past the terminator: "SELECT 1;" is 9 bytes. The second statement has no
    // semicolon, so it ends at the script's size, 18.
    EXPECT_EQ(plain[0].end, 9u);
    EXPECT_EQ(plain[1].end, 18u);

    const auto marked = split_sql_script("\xEF\xBB\xBFSELECT 1;\nSELECT 2", D::postgres);
    ASSERT_EQ(marked.size(), 2u);
    // The mark is left out of the text but its 3 bytes count: 3 + 9 = 12. The newline and the 8
    // bytes of "SELECT 2" then lead to 21.
    EXPECT_EQ(marked[0], (ScriptStatement{"SELECT 1", 12}));
    EXPECT_EQ(marked[1], (ScriptStatement{"SELECT 2", 21}));

    const auto delimited = split_sql_script("DELIMITER $$\nselect 1$$ select 2$$", D::mysql);
    ASSERT_EQ(delimited.size(), 2u);
    // The DELIMITER line takes 13 bytes and "select 1$$" another 10, so both bytes of the custom
    // delimiter are included. " select 2$$" adds 11 more, giving 34.
    EXPECT_EQ(delimited[0].end, 23u);
    EXPECT_EQ(delimited[1].end, 34u);
}

// A script fed in pieces of any size splits exactly as when it is given whole, so no construct depends on
// where a read ended.
TEST(SplitSqlScript, PiecewiseFeedingMatchesWholeInputAndFuzzStaysInBounds) {
    // Mostly characters that open, close or escape something, so even short random scripts run
    // into half-open quotes and comments.
    const std::string alphabet = ";'\"`$[]-#/*!+\\\n \tEeDdxab1";
    // Sequences that single random characters would rarely spell, such as a trigger header or a
    // byte order mark in mid-script.
    const std::vector<std::string> words = {
        "DELIMITER ", "delimiter $$\n",          "$$",    "$t$", "/*", "*/",          "--", "-- ",
        "E'",         "create trigger t begin ", "case ", "end", ";",  "\xEF\xBB\xBF"};
    // The fixed seed and plain % on the generator's output give the same scripts on each run and
    // platform, which a standard distribution object would not guarantee.
    std::mt19937 random(20241217);
    for (int round = 0; round < 3000; ++round) {
        std::string script;
        // Counts picks, not bytes: 0 to 79 of them, and a word adds several bytes at once. Zero
        // gives the empty script.
        const int length = static_cast<int>(random() % 80);
        for (int i = 0; i < length; ++i) {
            if (random() % 4 == 0) {
                script += words[random() % words.size()];
            } else {
                script += alphabet[random() % alphabet.size()];
            }
        }
        for (D dialect : {D::generic, D::postgres, D::mysql, D::sqlite}) {
            const auto whole = split_sql_script(script, dialect);
            // Starting at 0 and demanding a strictly greater end means that each statement must
            // use up at least one byte and that none may be reported twice.
            std::size_t last_end = 0;
            for (const auto& statement : whole) {
                EXPECT_FALSE(statement.text.empty());
                EXPECT_GT(statement.end, last_end) << script;
                EXPECT_LE(statement.end, script.size()) << script;
                last_end = statement.end;
            }
            SqlScriptSplitter splitter(dialect);
            std::vector<ScriptStatement> pieces;
            for (std::size_t at = 0; at < script.size();) {
                const std::size_t n = 1 + random() % 7;
                splitter.feed(std::string_view(script).substr(at, n));
                at += n;
                while (auto s = splitter.next()) pieces.push_back(std::move(*s));
            }
            // A last statement without a terminator can't be known to be complete until the input
            // is declared over, hence the second drain after this call.
            splitter.finish();
            while (auto s = splitter.next()) pieces.push_back(std::move(*s));
            // Stops the test at the first difference, so the output shows one script and its rule
            // set instead of thousands of follow-up failures.
            ASSERT_EQ(pieces, whole) << "dialect " << static_cast<int>(dialect) << ": " << script;
        }
    }
}

TEST(SplitSqlScript, AHugeStatementFedInSmallPiecesStaysLinear) {
    // One 8 MiB string literal fed 4 KiB at a time, reading more whenever the splitter asks for it.
    const std::string script = "INSERT INTO t VALUES ('" + std::string(8 << 20, 'x') + "');\nSELECT 1;";
    SqlScriptSplitter splitter(D::mysql);
    std::vector<ScriptStatement> found;
    for (std::size_t at = 0; at < script.size();) {
        // The read size follows what the splitter reports, so a growing report means larger and
        // fewer reads. The floor of 4096 keeps at moving when the report is 0; without it the loop
        // would never end.
        const std::size_t n = std::max<std::size_t>(4096, splitter.unsettled());
        splitter.feed(std::string_view(script).substr(at, n));
        at += n;
        while (auto s = splitter.next()) found.push_back(std::move(*s));
    }
    splitter.finish();
    while (auto s = splitter.next()) found.push_back(std::move(*s));
    ASSERT_EQ(found.size(), 2u);
    // The 11 bytes left out are the semicolon, the newline and the 9 bytes of "SELECT 1;".
    EXPECT_EQ(found[0].text.size(), script.size() - 11);
    EXPECT_EQ(found[1], (ScriptStatement{"SELECT 1", script.size()}));
}

TEST(StatementWords, WordsQuotedRunsAndComments) {
    // Unquoted words come back in lower case, but only ASCII letters are folded: "Ünï_1" keeps its
    // capital. A quoted run of any style shown here, brackets included, becomes a single "'"
    // whatever it holds, so a quoted 'stdin' can't be mistaken for the keyword. Punctuation is
    // dropped, and an unclosed comment swallows the rest.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"COPY public.\"t\" FROM stdin;", {"copy", "public", "'", "from", "stdin"}},
        {"/* c */ COPY t FROM STDIN", {"copy", "t", "from", "stdin"}},
        {"copy t from 'stdin'", {"copy", "t", "from", "'"}},
        {"-- x\nselect [a b], `q``r`, Ünï_1", {"select", "'", "'", "Ünï_1"}},
        {"a/*open", {"a"}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(statement_words(text), words) << text;
}

TEST(IsTransactionControlStatement, FirstWordAfterBlockComments) {
    // Matching ignores letter case and looks at the leading letters only: "begin2" counts because
    // the digit ends the word, while "beginning" is a different word. A leading line comment is
    // not skipped, so "-- c\nbegin" answers false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"BEGIN", true},
        {"  /* c */ begin;", true},
        {"/*/ begin", true},
        {"start transaction", true},
        {"COMMIT", true},
        {"end", true},
        {"rollback to x", true},
        {"savepoint s", true},
        {"release s", true},
        {"-- c\nbegin", false},
        {"select 1", false},
        {"begin2", true},
        {"beginning", false},
        {"/* open begin", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_transaction_control_statement(text), expected) << text;
}

}  // namespace
}  // namespace vennart
