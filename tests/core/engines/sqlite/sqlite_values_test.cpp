/*
 * Exercises the conversions between SQLite's values and the program's cells, first as plain
 * functions and then through a live engine. Declared column types, reals, text bytes, binds and
 * error messages are checked against tables of inputs and expected results that need no database.
 * The connection tests open paths in temporary folders of their own, while the last group uses the
 * shared fixture to see how stored data and failures come back. Several failures are provoked
 * through both execute_statement and execute, as a caller can meet them on either route.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "tests/core/engines/sqlite/sqlite_test_support.hpp"

namespace vennart {
namespace {

using sqlite_test::SqliteFixture;
using sqlite_test::TempFolder;

TEST(SqliteColumnType, DeclaredTypesMapToKinds) {
    struct Case {
        std::string declared;
        std::string name;
        TypeKind kind;
    };
    // The declared text comes back unchanged as the name, except that an empty declaration is
    // named BLOB. Some words count only as a whole: "string" is Text while "strings" falls through
    // to Other. A length or precision in brackets does not change the kind.
    const std::vector<Case> cases = {
        {"varchar(20)", "varchar(20)", TypeKind::Text},
        {"string", "string", TypeKind::Text},
        {"CLOB", "CLOB", TypeKind::Text},
        // "INT" anywhere wins over every later rule; TINYTEXT holds no "INT".
        {"POINT", "POINT", TypeKind::Number},
        {"TINYINT", "TINYINT", TypeKind::Number},
        {"TINYTEXT", "TINYTEXT", TypeKind::Text},
        {"INTEGER", "INTEGER", TypeKind::Number},
        {"VARBINARY", "VARBINARY", TypeKind::Bytes},
        {"double precision", "double precision", TypeKind::Number},
        {"DECIMAL(10,2)", "DECIMAL(10,2)", TypeKind::Number},
        {"BOOLEAN", "BOOLEAN", TypeKind::Bool},
        {"DATETIME", "DATETIME", TypeKind::Time},
        {"JSONB", "JSONB", TypeKind::Json},
        {"", "BLOB", TypeKind::Bytes},
        {"GEOMETRY", "GEOMETRY", TypeKind::Other},
        {"strings", "strings", TypeKind::Other},
    };
    for (const auto& c : cases) {
        const auto [name, kind] = sqlite_column_type(c.declared);
        EXPECT_EQ(name, c.name) << c.declared;
        EXPECT_EQ(kind, c.kind) << c.declared;
    }
}

TEST(SqliteValues, RealTextsArePositionalAndShortest) {
    // Texts never use an exponent, so 5e-324 needs 323 zeros after the point before its 5, and the
    // largest double is its 17 shortest digits followed by 292 zeros, 309 digits in all.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already ...992
    // before it is formatted.
    const std::vector<std::pair<double, std::string>> cases = {
        {2.0, "2"},
        {1e21, "1000000000000000000000"},
        {-0.0, "-0"},
        {1e-7, "0.0000001"},
        {0.1, "0.1"},
        {-1.5, "-1.5"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        // Large values: the shortest digits padded with zeros, not the double's exact digits.
        {1e23, "100000000000000000000000"},
        {-1e23, "-100000000000000000000000"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {123456789012345678901234.0, "123456789012345690000000"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {2.5e-5, "0.000025"},
        {123.456, "123.456"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_sqlite_real(value), text) << text;
        // Every text reads back as the same double.
        if (std::isfinite(value)) {
            // Minus zero compares equal to zero, so its sign is held by the text comparison above
            // and not by this one. Infinities are left out of the read-back.
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        }
    }
}

TEST(SqliteValues, InvalidUtf8BecomesReplacementCharacters) {
    // The literals are split because a hex escape takes in every hex digit after it: written in
    // one piece, the b would become part of the \xFF escape.
    EXPECT_EQ(decode_utf8_lossy("a\xFF"
                                "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A cut-off sequence is one replacement; the byte that breaks it starts afresh.
    EXPECT_EQ(decode_utf8_lossy("\xE2\x82"
                                "A"),
              "\xEF\xBF\xBD"
              "A");
    // ED A0 80 would encode a surrogate, which UTF-8 forbids. A0 may not follow ED, so the
    // sequence breaks at once and each of the three bytes becomes its own replacement character.
    EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // Valid two-byte and four-byte characters must pass through unchanged.
    EXPECT_EQ(decode_utf8_lossy("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(SqliteValues, NumberBindsTakeTheirStorageClass) {
    struct Case {
        std::string text;
        SqliteValue value;
    };
    // Text that is a whole number within 64 bits binds as an integer, other numeric text as a
    // double, and the rest stays text. 12345678901234567890 is above the integer maximum of
    // 9223372036854775807 and so becomes a double, while 1e400 overflows to infinity. The entire
    // text must be a number, so a trailing "abc", a bare exponent or a leading space leaves it as
    // text.
    const std::vector<Case> cases = {
        {"42", std::int64_t{42}},
        {"+7", std::int64_t{7}},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"4.5e3", 4500.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"12345678901234567890", 12345678901234567890.0},
        {"-Infinity", -std::numeric_limits<double>::infinity()},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"12abc", std::string("12abc")},
        {"-", std::string("-")},
        {"1e", std::string("1e")},
        {" 1", std::string(" 1")},
    };
    for (const auto& c : cases) {
        auto value = cell_to_sqlite_value(CellValue::number(c.text));
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }
    // NaN is not equal even to itself, so it cannot sit in the table above and is checked by type
    // and isnan.
    auto nan = cell_to_sqlite_value(CellValue::number("NaN"));
    ASSERT_TRUE(nan && std::holds_alternative<double>(*nan));
    EXPECT_TRUE(std::isnan(std::get<double>(*nan)));
}

// A cell whose text does not hold all the bytes its length claims must not be written back,
// because a shortened value would replace the full one. The bind and the SQL literal are both held
// to this, so neither route can let a preview through.
TEST(SqliteValues, CutOrUndecodableBinaryValuesAreRefused) {
    // With 300 bytes the cell keeps only the first 256 but still records the length 300, and that
    // difference is what shows it was cut.
    const std::vector<unsigned char> long_value(300, 0x5A);
    const std::vector<CellValue> refused = {
        CellValue::bytes(long_value),         // a 256-byte preview of 300 bytes
        CellValue::bytes_encoded("AQID", 9),  // len says more than the text holds
        CellValue::bytes_encoded("not base64!", 8),
    };
    for (const auto& cell : refused) {
        auto bind = cell_to_sqlite_value(cell);
        ASSERT_FALSE(bind.has_value()) << cell.text;
        EXPECT_EQ(bind.error().code, ErrorCode::Syntax);
        auto literal = sqlite_cell_literal(cell);
        ASSERT_FALSE(literal.has_value()) << cell.text;
        EXPECT_EQ(literal.error().code, ErrorCode::Syntax);
    }
    // Two bytes fit the cell completely, so the bind gives back exactly the same bytes.
    const std::vector<unsigned char> whole = {0x01, 0xAB};
    auto bind = cell_to_sqlite_value(CellValue::bytes(whole));
    ASSERT_TRUE(bind.has_value());
    EXPECT_EQ(std::get<SqliteBlob>(*bind).bytes, whole);
}

TEST(SqliteErrors, MessagesAreClassifiedByTheirWords) {
    struct Case {
        std::string message;
        ErrorCode code;
    };
    // Each message is paired with the same SQLITE_ERROR code below, so only the wording can decide
    // the class. "interrupted" is a plain Engine error here; telling a timeout from a cancellation
    // needs the token, which sqlite_query_error receives.
    const std::vector<Case> cases = {
        {"near \"SELEC\": syntax error", ErrorCode::Syntax},
        {"attempt to write a readonly database", ErrorCode::Permission},
        {"access denied", ErrorCode::Permission},
        {"no such table: t", ErrorCode::Engine},
        {"interrupted", ErrorCode::Engine},
    };
    for (const auto& c : cases) {
        const AppError e = sqlite_error_to_engine_error({SQLITE_ERROR, c.message});
        EXPECT_EQ(e.code, c.code) << c.message;
        EXPECT_EQ(e.message, c.message);
        EXPECT_FALSE(e.engine_code || e.hint);
    }
    // SQLite reports a timeout and a cancellation with the same SQLITE_INTERRUPT code. The token
    // tells them apart: if it has fired the query was cancelled, otherwise the time limit ended
    // it.
    CancellationToken live;
    CancellationToken fired;
    fired.cancel();
    EXPECT_EQ(sqlite_query_error({SQLITE_INTERRUPT, "interrupted"}, live), statement_timeout_error());
    EXPECT_EQ(sqlite_query_error({SQLITE_INTERRUPT, "interrupted"}, fired), query_cancelled());
    // A column named timeout is no time limit.
    EXPECT_EQ(sqlite_query_error({SQLITE_ERROR, "no such column: timeout"}, live).code, ErrorCode::Engine);
}

TEST(SqliteConnect, CreatesMissingFoldersAndReadsTheVersion) {
    TempFolder folder;
    // Neither a nor b exists yet, so connect has to create both before SQLite can create the file.
    const auto path = folder.path() / "a" / "b" / "c.db";
    auto engine = SqliteEngine::connect(path.string());
    ASSERT_TRUE(engine.has_value()) << engine.error().message;
    EXPECT_TRUE(std::filesystem::exists(path));
    // SQLite runs inside the process, so the server version is that of the linked library.
    EXPECT_EQ((*engine)->server_version(), sqlite3_libversion());
    EXPECT_EQ((*engine)->kind(), EngineKind::sqlite);
    EXPECT_FALSE((*engine)->flavor().has_value());
    EXPECT_FALSE((*engine)->in_transaction());
    EXPECT_TRUE((*engine)->ping().has_value());
}

TEST(SqliteConnect, OpenFailuresNameThePath) {
    TempFolder folder;
    // A folder cannot be opened as a database file.
    auto opened = open_sqlite_connection(folder.path().string());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "unable to open database file: " + folder.path().string());
    EXPECT_EQ(opened.error().code, ErrorCode::Engine);

    // The explicit length of 4 keeps the zero byte in the string; built from the pointer alone it
    // would end after "ab". Positions count from 0, which puts the zero byte at 2.
    auto nul = open_sqlite_connection(std::string("ab\0c", 4));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().message, "nul byte found in provided data at position: 2");
}

using SqliteErrorPaths = SqliteFixture;

TEST_F(SqliteErrorPaths, MisspeltKeywordIsSyntaxWithOffset) {
    // The misspelt word starts the statement, hence offset 0. The statement route is held to the
    // full message, the query route below only to carrying an offset.
    auto statement = engine->execute_statement("SELEC 1");
    ASSERT_FALSE(statement.has_value());
    EXPECT_EQ(statement.error().code, ErrorCode::Syntax);
    EXPECT_EQ(statement.error().message, "near \"SELEC\": syntax error in SELEC 1 at offset 0");

    auto query = all_pages(request("SELEC 1"));
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().code, ErrorCode::Syntax);
    EXPECT_NE(query.error().message.find(" at offset "), std::string::npos);
}

TEST_F(SqliteErrorPaths, WriteToReadOnlyFileIsPermission) {
    exec("CREATE TABLE t(a INTEGER)");
    exec("INSERT INTO t VALUES (1)");
    // The URI form opens the fixture's file a second time with mode=ro. Connecting still succeeds,
    // so the refusal appears only when a statement tries to write.
    auto read_only = SqliteEngine::connect("file:" + db_path + "?mode=ro");
    ASSERT_TRUE(read_only.has_value()) << read_only.error().message;

    auto statement = (*read_only)->execute_statement("UPDATE t SET a = 2");
    ASSERT_FALSE(statement.has_value());
    EXPECT_EQ(statement.error().code, ErrorCode::Permission);
    EXPECT_EQ(statement.error().message, "attempt to write a readonly database");

    CancellationToken token;
    // The refusal comes from execute itself, before any page is asked for.
    auto query = (*read_only)->execute(request("UPDATE t SET a = 3"), {}, token);
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().code, ErrorCode::Permission);
    // Read through the fixture's writable engine, the value is still 1, so neither refused UPDATE
    // reached the file.
    EXPECT_EQ(single("SELECT a FROM t"), "1");
}

TEST_F(SqliteErrorPaths, ParameterCountMismatches) {
    struct Case {
        std::size_t values;
        std::string message;
    };
    // With too many values the message gives one more than needed, 2 + 1 = 3, however many were
    // passed, so five values also read "Got 3". With too few it gives the real count.
    const std::vector<Case> cases = {
        {3, "Wrong number of parameters passed to query. Got 3, needed 2"},
        {5, "Wrong number of parameters passed to query. Got 3, needed 2"},
        {1, "Wrong number of parameters passed to query. Got 1, needed 2"},
    };
    for (const auto& c : cases) {
        std::vector<CellValue> binds(c.values, CellValue::number("1"));
        auto pages = all_pages(request("SELECT ?1, ?2", binds));
        ASSERT_FALSE(pages.has_value()) << c.values;
        EXPECT_EQ(pages.error().message, c.message);
        EXPECT_EQ(pages.error().code, ErrorCode::Engine);
    }
    exec("CREATE TABLE t(a)");
    // execute_statement is given no binds, so any placeholder in its SQL is a mismatch, here 0
    // against 1.
    auto statement = engine->execute_statement("INSERT INTO t VALUES (?1)");
    ASSERT_FALSE(statement.has_value());
    EXPECT_EQ(statement.error().message, "Wrong number of parameters passed to query. Got 0, needed 1");
}

TEST_F(SqliteErrorPaths, ValuesComeBackByStorageClass) {
    // Columns declared without a type leave values unconverted, so each one comes back in the
    // storage class it was inserted with.
    exec("CREATE TABLE v(i, r, t, b, n)");
    exec("INSERT INTO v VALUES (-42, 2.0, 'x' || char(233), randomblob(300), NULL)");
    // The second row holds the edge cases: 9e999 is beyond a double and is stored as infinity, the
    // cast puts a byte that is not UTF-8 into a TEXT value, and X'' is a blob of no bytes.
    exec("INSERT INTO v VALUES (1, 9e999, CAST(X'61FF62' AS TEXT), X'', NULL)");
    auto pages = all_pages(request("SELECT i, r, t, b, n FROM v ORDER BY rowid"));
    ASSERT_TRUE(pages.has_value()) << pages.error().message;
    const auto& rows = pages->front().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], CellValue::number("-42"));
    EXPECT_EQ(rows[0][1], CellValue::number("2"));
    EXPECT_EQ(rows[0][2], CellValue::make_text("x\xC3\xA9"));
    EXPECT_EQ(rows[0][3].kind, CellKind::Bytes);
    EXPECT_EQ(rows[0][3].len, 300u);
    // A read without a preview carries the whole binary value; an interactive page only its start.
    std::vector<unsigned char> whole;
    ASSERT_TRUE(base64_decode(rows[0][3].text, whole));
    EXPECT_EQ(whole.size(), 300u);
    // The limit of 1024 characters does not widen a binary preview, which stops at 256 bytes,
    // while len still reports all 300.
    auto previewed =
        all_pages(request("SELECT b FROM v ORDER BY rowid"), QueryOptions{.preview_chars = 1024});
    ASSERT_TRUE(previewed.has_value()) << previewed.error().message;
    std::vector<unsigned char> preview;
    ASSERT_TRUE(base64_decode(previewed->front().rows[0][0].text, preview));
    EXPECT_EQ(preview.size(), 256u);
    EXPECT_EQ(previewed->front().rows[0][0].len, 300u);
    EXPECT_TRUE(rows[0][4].is_null());
    EXPECT_EQ(rows[1][1], CellValue::number("inf"));
    EXPECT_EQ(rows[1][2], CellValue::make_text("a\xEF\xBF\xBD"
                                               "b"));
    // An empty blob remains a Bytes cell of length 0 and must not turn into Null.
    EXPECT_EQ(rows[1][3], CellValue::bytes_encoded("", 0));
}

TEST_F(SqliteErrorPaths, LargeRealsComeBackWithTheirShortestDigits) {
    // Here the literal is parsed by SQLite and the result formatted on its way through a cursor,
    // so the digits are checked over the whole path and not only in the formatting function.
    EXPECT_EQ(single("SELECT 1e23"), "100000000000000000000000");
    EXPECT_EQ(single("SELECT 1.7976931348623157e308"), "17976931348623157" + std::string(292, '0'));
}

}  // namespace
}  // namespace vennart
