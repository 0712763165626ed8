// MySQL values: type codes and kinds, binds, cell texts, error mapping; and every column type MariaDB can
// answer, read through the engine.
#include "core/engines/mysql/mysql_values.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"

namespace vennart {
namespace {

using namespace mytest;

// Checks how MySQL type codes, column type texts, server errors, bind values and cells are turned
// into the engine's own types, and how statement texts are sorted by their effect. Most tests walk
// a table of cases through conversion functions that need no server. Two tests go through a live
// connection: values travel from SQL text or binds through the server and come back through
// collect as typed columns and cells. Those two depend on the read path, since a read through a
// server cursor can report another type than a direct one.
TEST(MysqlValues, ProtocolTypesAfterTheBinaryAdjustment) {
    struct Case {
        unsigned int code;
        unsigned int charset;
        std::string name;
        TypeKind kind;
    };
    // For string and blob codes the charset decides between text and bytes: 252 is TEXT with 45
    // but BLOB with 63, and 254 is CHAR or BINARY in the same way. The code comes first, though: 9
    // with 63 is still a number and 17 with 63 still a time. An unlisted code such as 200 gives
    // UNKNOWN and Other instead of an error.
    const std::vector<Case> cases = {
        {246, 33, "DECIMAL", TypeKind::Number},   {9, 63, "INT", TypeKind::Number},
        {13, 63, "YEAR", TypeKind::Number},       {6, 63, "NULL", TypeKind::Null},
        {17, 63, "TIMESTAMP", TypeKind::Time},    {19, 63, "TIME", TypeKind::Time},
        {16, 63, "BIT", TypeKind::Bytes},         {245, 45, "JSON", TypeKind::Json},
        {247, 45, "ENUM", TypeKind::Text},        {248, 45, "SET", TypeKind::Text},
        {255, 63, "GEOMETRY", TypeKind::Bytes},   {15, 63, "VARBINARY", TypeKind::Bytes},
        {15, 45, "VARCHAR", TypeKind::Text},      {249, 45, "TINYTEXT", TypeKind::Text},
        {250, 63, "MEDIUMBLOB", TypeKind::Bytes}, {251, 45, "LONGTEXT", TypeKind::Text},
        {252, 45, "TEXT", TypeKind::Text},        {252, 63, "BLOB", TypeKind::Bytes},
        {253, 63, "VARBINARY", TypeKind::Bytes},  {254, 63, "BINARY", TypeKind::Bytes},
        {254, 45, "CHAR", TypeKind::Text},        {20, 63, "TYPED_ARRAY", TypeKind::Other},
        {200, 63, "UNKNOWN", TypeKind::Other},
    };
    for (const Case& c : cases) {
        // Name and kind must come out of one lookup over both inputs. The failure text prints code
        // and charset together because 15, 252 and 254 each stand in the table twice.
        const MysqlAdjustedType type = mysql_adjusted_type(c.code, c.charset);
        EXPECT_EQ(type.name, c.name) << c.code << "/" << c.charset;
        EXPECT_EQ(type.kind, c.kind) << c.code << "/" << c.charset;
    }
}

TEST(MysqlValues, ColumnTypeTexts) {
    struct Case {
        std::string text;
        std::string base;
        TypeKind kind;
        bool spatial;
    };
    // The base name is the first word, trimmed, in lower case and cut before any bracket, so "
    // DECIMAL(10,2) " gives decimal. The kind has to follow that word as a whole: point and
    // multipoint contain "int", and enum('int','x') names it in its values, yet none of them is a
    // number. An empty text gives an empty base and Other.
    const std::vector<Case> cases = {
        {"VARCHAR(255)", "varchar", TypeKind::Text, false},
        {"int unsigned", "int", TypeKind::Number, false},
        {"  DECIMAL(10,2) ", "decimal", TypeKind::Number, false},
        {"", "", TypeKind::Other, false},
        {"tinyint(1)", "tinyint", TypeKind::Number, false},
        {"point", "point", TypeKind::Bytes, true},
        {"multipoint", "multipoint", TypeKind::Bytes, true},
        {"geometry", "geometry", TypeKind::Bytes, true},
        {"polygon", "polygon", TypeKind::Bytes, true},
        {"bit(3)", "bit", TypeKind::Bytes, false},
        {"varbinary(16)", "varbinary", TypeKind::Bytes, false},
        {"enum('int','x')", "enum", TypeKind::Text, false},
        {"year", "year", TypeKind::Number, false},
        {"datetime(6)", "datetime", TypeKind::Time, false},
        {"json", "json", TypeKind::Json, false},
        {"longtext", "longtext", TypeKind::Text, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mysql_parse_column_type(c.text), c.base) << c.text;
        EXPECT_EQ(mysql_type_kind_of_column_type(c.text), c.kind) << c.text;
        // The spatial check takes the parsed base name, while the kind lookup above takes the raw
        // column text and does its own parsing.
        EXPECT_EQ(mysql_spatial_type_name(mysql_parse_column_type(c.text)), c.spatial) << c.text;
    }
    // System schemas are matched in any letter case, but the name is not trimmed: a leading space
    // makes " sys" an ordinary name.
    EXPECT_TRUE(is_mysql_system_schema("MYSQL"));
    EXPECT_TRUE(is_mysql_system_schema("Information_Schema"));
    EXPECT_FALSE(is_mysql_system_schema(" sys"));
}

TEST(MysqlValues, ErrorMapping) {
    struct Case {
        std::optional<unsigned int> code;
        std::string text;
        bool cancel_fired;
        ErrorCode expected;
        std::optional<std::string> engine_code;
    };
    // A known server code outranks the wording. 1969 and 3024 also say "interrupted" but are
    // time-outs, and 1234 stays Syntax although its text contains "cancel". Only without a code
    // does the text decide, as with "operation cancelled" or "read timeout". Denials split by code
    // too: 1142 and 1045 are Auth, 1227 is Permission.
    const std::vector<Case> cases = {
        {1046, "No database selected", false, ErrorCode::Syntax, "1046"},
        {std::nullopt, "no database selected here", false, ErrorCode::Syntax, std::nullopt},
        // The server's own time limits are time-outs; a stop is a cancel only when our token fired.
        {1969, "Query execution was interrupted (max_statement_time exceeded)", false, ErrorCode::Timeout,
         "1969"},
        {3024, "Query execution was interrupted, maximum statement execution time exceeded", false,
         ErrorCode::Timeout, "3024"},
        {1317, "Query execution was interrupted", false, ErrorCode::Cancelled, "1317"},
        {std::nullopt, "query execution was interrupted", false, ErrorCode::Cancelled, std::nullopt},
        {std::nullopt, "operation cancelled", false, ErrorCode::Cancelled, std::nullopt},
        {1064, "You have an error in your SQL", false, ErrorCode::Syntax, "1064"},
        {1234, "recursive cancel: bad syntax", false, ErrorCode::Syntax, "1234"},
        {1142, "SELECT command denied to user", false, ErrorCode::Auth, "1142"},
        {1045, "Access denied for user", false, ErrorCode::Auth, "1045"},
        {1227, "denied; you need the SUPER privilege", false, ErrorCode::Permission, "1227"},
        {std::nullopt, "Lost connection: read timeout", false, ErrorCode::Timeout, std::nullopt},
        {1146, "Table 'x.y' doesn't exist", false, ErrorCode::Engine, "1146"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const AppError error =
            mysql_error_to_engine_error(MysqlFailure{.server_code = c.code, .text = c.text});
        EXPECT_EQ(error.code, c.expected);
        // The engine code is the server's number as decimal text. It stays unset when the failure
        // had none, so callers can tell a server error from a client one.
        EXPECT_EQ(error.engine_code, c.engine_code);
    }
    // The text is just "x", which proves that the message and the hint are chosen by code 1046 and
    // that the server's words are replaced.
    const AppError no_db = mysql_error_to_engine_error(MysqlFailure{.server_code = 1046, .text = "x"});
    EXPECT_EQ(no_db.message,
              "No database selected. Pick a database in the schema pane, or set a default database on the "
              "connection.");
    EXPECT_EQ(no_db.hint, "Select a database in SCHEMA, or edit the connection and set Database.");
    // The second argument says that our own cancellation fired. The server's text then gives way
    // to the fixed message.
    const AppError ours = mysql_error_to_engine_error(MysqlFailure{.server_code = 1317, .text = "x"}, true);
    EXPECT_EQ(ours.message, "query cancelled");
    EXPECT_EQ(ours.code, ErrorCode::Cancelled);
}

TEST(MysqlValues, BindsKeepTheirValues) {
    struct Case {
        CellValue value;
        enum_field_types type;
        bool is_unsigned;
    };
    // Integers travel as 64-bit values as long as they fit. -9223372036854775808 is the lowest
    // signed value, and 18446744073709551615 fits only when unsigned, so it alone carries the
    // flag. One step below the signed range the type changes to decimal. A number with an
    // exponent, with trailing letters or with no digits goes as a plain string.
    const std::vector<Case> cases = {
        {CellValue::null(), MYSQL_TYPE_NULL, false},
        {CellValue::boolean(true), MYSQL_TYPE_LONGLONG, false},
        {CellValue::number("-9223372036854775808"), MYSQL_TYPE_LONGLONG, false},
        {CellValue::number("18446744073709551615"), MYSQL_TYPE_LONGLONG, true},
        // Beyond 64 bits, or with a fraction: exact decimal text, never a double.
        {CellValue::number("-9223372036854775809"), MYSQL_TYPE_NEWDECIMAL, false},
        {CellValue::number("12345678901234567890.0123456789"), MYSQL_TYPE_NEWDECIMAL, false},
        {CellValue::number("1.5e3"), MYSQL_TYPE_STRING, false},
        {CellValue::number("12abc"), MYSQL_TYPE_STRING, false},
        {CellValue::number(""), MYSQL_TYPE_STRING, false},
        {CellValue::make_text("x"), MYSQL_TYPE_STRING, false},
        {CellValue::time("2024-02-29"), MYSQL_TYPE_STRING, false},
        {CellValue::json("{}"), MYSQL_TYPE_STRING, false},
        {CellValue::bytes_encoded("AAE=", 2), MYSQL_TYPE_BLOB, false},
    };
    std::vector<CellValue> binds;
    for (const Case& c : cases) binds.push_back(c.value);
    // All values are bound in one call, so position i in the parameters belongs to case i. The
    // assertion must stop the test on failure, because the loop below reads through the result.
    auto params = MysqlParams::from_binds(binds);
    ASSERT_TRUE(params) << params.error().message;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(params->type_at(i), cases[i].type) << i;
        EXPECT_EQ(params->unsigned_at(i), cases[i].is_unsigned) << i;
    }
    // Two ways to be refused: text that is not Base64, and text that decodes to 2 bytes while the
    // cell claims 300. The second is what a shortened preview looks like, and binding it would
    // store a cut value as if it were whole. The same text with length 2 is accepted above.
    for (const CellValue& bad :
         {CellValue::bytes_encoded("not base64!", 8), CellValue::bytes_encoded("AAE=", 300)}) {
        auto refused = MysqlParams::from_binds({bad});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::Syntax);
    }
}

TEST(MysqlValues, CellTexts) {
    // With the flag set, the value is written at float precision. Widened to double, 0.1f is about
    // 0.10000000149, and those extra digits must not reach the cell.
    EXPECT_EQ(mysql_float_text(0.1f, true), "0.1");
    // Very large and very small values are written out in full, without an exponent: 1e20 becomes
    // a 1 with twenty zeros, and -2.5e-7 below becomes -0.00000025.
    EXPECT_EQ(mysql_float_text(1e20, false), "100000000000000000000");
    EXPECT_EQ(mysql_float_text(-2.5e-7, false), "-0.00000025");
    // Zeroing the struct matters: the formatter reads fields that the test does not set, such as
    // the fraction of a second.
    MYSQL_TIME t{};
    t.neg = 1;
    t.day = 1;
    t.hour = 2;
    t.minute = 3;
    t.second = 4;
    // Days are folded into the hours: 1 day and 2 hours give 24 + 2 = 26. The sign comes from the
    // neg field, not from any of the parts.
    EXPECT_EQ(mysql_time_text(t), "-26:03:04");
    MYSQL_TIME d{};
    d.year = 2024;
    d.month = 2;
    d.day = 29;
    // The second argument asks for the date alone. Without it the time is written even when it is
    // midnight, as the next line shows.
    EXPECT_EQ(mysql_datetime_text(d, true), "2024-02-29");
    EXPECT_EQ(mysql_datetime_text(d, false), "2024-02-29 00:00:00");
    // The fraction counts microseconds and is padded to six digits, so 5 becomes .000005. When it
    // is zero, as above, no fraction is written at all.
    d.second_part = 5;
    EXPECT_EQ(mysql_datetime_text(d, false), "2024-02-29 00:00:00.000005");
}

TEST(MysqlValues, EveryColumnTypeThroughTheServer) {
    auto engine = connect();
    struct Case {
        std::string expression;
        std::string type_name;
        TypeKind kind;
        CellValue cell;
    };
    const std::string blob(1000, 'z');
    // Each expression is the only column of its own query. The same bits come back differently by
    // context: cast to UNSIGNED, b'101' is the number 5, while the bare literal is one byte, 05,
    // which is BQ== in Base64. JSON_OBJECT arrives as VARCHAR, so it is read as text and not as
    // Json.
    const std::vector<Case> cases = {
        {"CAST(b'101' AS UNSIGNED)", "INT", TypeKind::Number, CellValue::number("5")},
        {"b'00000101'", "VARBINARY", TypeKind::Bytes, CellValue::bytes_encoded("BQ==", 1)},
        {"CAST(18446744073709551615 AS UNSIGNED)", "BIGINT", TypeKind::Number,
         CellValue::number("18446744073709551615")},
        {"CAST('-26:03:04' AS TIME)", "TIME", TypeKind::Time, CellValue::time("-26:03:04")},
        {"CAST('2024-02-29' AS DATE)", "DATE", TypeKind::Time, CellValue::time("2024-02-29")},
        {"CAST('2024-02-29 00:00:00.000005' AS DATETIME(6))", "DATETIME", TypeKind::Time,
         CellValue::time("2024-02-29 00:00:00.000005")},
        {"CAST('12345678901234567890.0123456789' AS DECIMAL(30,10))", "DECIMAL", TypeKind::Number,
         CellValue::number("12345678901234567890.0123456789")},
        {"CAST(0.1 AS FLOAT)", "FLOAT", TypeKind::Number, CellValue::number("0.1")},
        {"CAST(0.1 AS DOUBLE)", "DOUBLE", TypeKind::Number, CellValue::number("0.1")},
        {"CAST('héllo' AS CHAR)", "VARCHAR", TypeKind::Text, CellValue::make_text("héllo")},
        {"CAST('abc' AS BINARY)", "VARBINARY", TypeKind::Bytes, CellValue::bytes_encoded("YWJj", 3)},
        // Read through a server cursor, the result comes from a table the server made of it, where a column
        // of NULLs is an empty binary string.
        {"NULL", "BINARY", TypeKind::Bytes, CellValue::null()},
        {"JSON_OBJECT('a', 1)", "VARCHAR", TypeKind::Text, CellValue::make_text("{\"a\": 1}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        auto got = collect(*engine, "SELECT " + c.expression);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->columns.at(0).type_name, c.type_name);
        EXPECT_EQ(got->columns.at(0).type_kind, c.kind);
        // The whole cell is compared, kind and text and length, so a right text under a wrong kind
        // still fails.
        EXPECT_EQ(got->rows.at(0).at(0), c.cell);
    }
    // Read as the server sends it, a column of NULLs has a type of its own.
    ASSERT_TRUE(engine->begin());
    // Inside the open transaction the same query is not read through a cursor. The type name is
    // therefore NULL here, where the table of cases above expects BINARY.
    auto nulls = collect(*engine, "SELECT NULL");
    // Rolling back comes before the check of the answer, so a failed read does not leave the
    // transaction open on this connection.
    ASSERT_TRUE(engine->rollback());
    ASSERT_TRUE(nulls) << nulls.error().message;
    EXPECT_EQ(nulls->columns.at(0).type_name, "NULL");
    EXPECT_EQ(nulls->columns.at(0).type_kind, TypeKind::Null);

    // Table columns: YEAR, ENUM and SET, BIT, GEOMETRY, and a long blob, with NOT NULL read from the flags.
    Scratch scratch;
    // The reference points into scratch, which must stay alive for as long as db is used.
    auto& db = *scratch.engine;
    ASSERT_TRUE(
        db.execute_statement("CREATE TABLE v (y YEAR NOT NULL, e ENUM('a','b'), s SET('x','y'), bits "
                             "BIT(12), g GEOMETRY, bl LONGBLOB)"));
    // The values are picked so that each column has one recognisable form: a set with both
    // members, twelve bits that fill more than one byte, and a blob longer than the interactive
    // preview.
    ASSERT_TRUE(
        db.execute_statement("INSERT INTO v VALUES (2024, 'b', 'x,y', b'101000000001', "
                             "ST_GeomFromText('POINT(1 2)'), REPEAT('z', 1000))"));
    auto got = collect(db, "SELECT * FROM v");
    ASSERT_TRUE(got) << got.error().message;
    const auto& cols = got->columns;
    EXPECT_EQ(cols[0].type_name, "YEAR");
    // Only y was declared NOT NULL, so the first two columns together show that the flag is read
    // per column.
    EXPECT_EQ(cols[0].nullable, false);
    EXPECT_EQ(cols[1].nullable, true);
    EXPECT_EQ(cols[3].type_name, "BIT");
    EXPECT_EQ(cols[4].type_name, "GEOMETRY");
    // The server reports every blob column as BLOB.
    EXPECT_EQ(cols[5].type_name, "BLOB");
    const Row& row = got->rows.at(0);
    EXPECT_EQ(row[0], CellValue::number("2024"));
    EXPECT_EQ(row[1], CellValue::make_text("b"));
    EXPECT_EQ(row[2], CellValue::make_text("x,y"));
    // The twelve bits 101000000001 are padded on the left to two bytes, 0A 01, which is CgE= in
    // Base64. The length counts bytes, not bits.
    EXPECT_EQ(row[3], CellValue::bytes_encoded("CgE=", 2));
    // Only the kind is checked here; the bytes of the geometry value are left open.
    EXPECT_EQ(row[4].kind, CellKind::Bytes);
    // A read without a preview (exports, backups) carries the whole blob; an interactive one its start.
    EXPECT_EQ(row[5], CellValue::bytes_encoded(base64_encode(std::vector<unsigned char>(1000, 'z')), 1000));
    // This is the same blob, now read with a preview limit, which cuts the cell while it is being
    // read.
    auto interactive =
        collect(db, request("SELECT bl FROM v"), QueryOptions{.preview_chars = kInteractivePreviewChars});
    ASSERT_TRUE(interactive) << interactive.error().message;
    // The preview keeps the first 256 bytes, yet the cell still states the full length of 1000.
    // That difference is what marks the cell as cut, and a bind with such a mismatch is refused.
    const std::vector<unsigned char> first(256, 'z');
    EXPECT_EQ(interactive->rows.at(0).at(0), CellValue::bytes_encoded(base64_encode(first), 1000));
}

TEST(MysqlValues, BindsOfEachKindRoundTrip) {
    auto engine = connect();
    // A zero byte and 255 are included because code that treats the value as a C string or as text
    // would lose or change them.
    const std::vector<unsigned char> raw = {0, 1, 2, 255};
    // The eight placeholders are filled in order by the eight values. The casts give the server a
    // definite type where the bind travels as text, and DECIMAL(30,10) has just enough room for
    // the 20 digits before and the 10 after the point.
    auto got = collect(
        *engine,
        "SELECT ? IS NULL, ?, ?, CAST(? AS DECIMAL(30,10)), ?, HEX(?), CAST(? AS DATE), JSON_VALID(?)",
        {CellValue::null(), CellValue::boolean(true), CellValue::number("18446744073709551615"),
         CellValue::number("12345678901234567890.0123456789"), CellValue::make_text("it's"),
         CellValue::bytes(raw), CellValue::time("2024-02-29"), CellValue::json("{\"a\":1}")});
    ASSERT_TRUE(got) << got.error().message;
    const Row& row = got->rows.at(0);
    EXPECT_EQ(row[0].text, "1");
    EXPECT_EQ(row[1].text, "1");
    // The largest unsigned 64-bit value would come back negative if it were bound as signed, and
    // rounded if it went through a double.
    EXPECT_EQ(row[2].text, "18446744073709551615");
    EXPECT_EQ(row[3].text, "12345678901234567890.0123456789");
    EXPECT_EQ(row[4].text, "it's");
    // HEX is applied by the server, so this shows the bytes it received and not merely what the
    // client decoded again.
    EXPECT_EQ(row[5].text, "000102FF");
    EXPECT_EQ(row[6], CellValue::time("2024-02-29"));
    EXPECT_EQ(row[7].text, "1");
}

TEST(MysqlStatements, RowReturningWordsAndImplicitCommits) {
    struct Case {
        std::string sql;
        bool streaming;
        bool in_transaction;
        bool commits;
    };
    // The two row checks differ: VALUES (1) returns rows only for the streaming one, DESC followed
    // by a tab only for the other. Both go by the start of the text, so SHOWCASE passes as SHOW
    // while SEL is too short. For implicit commits, leading comments are skipped and the version
    // digits of executable comments are ignored. CREATE TEMPORARY TABLE does not commit, but START
    // TRANSACTION does.
    const std::vector<Case> cases = {
        {"  select 1", true, true, false},
        {"VALUES (1)", true, false, false},
        {"DESC\tt", false, true, false},
        {"DESC t", true, true, false},
        {"SHOWCASE", true, true, false},
        {"/* c */ CREATE TABLE t (a int)", false, false, true},
        {"create temporary table t (a int)", false, false, false},
        {"-- note\nDROP TABLE t", false, false, true},
        // Executable comments are statement text; an optimizer hint is a comment.
        {"/*! CREATE TABLE t (a int) */", false, false, true},
        {"/*!50100 DROP TABLE t*/", false, false, true},
        {"/*M!100100 ALTER TABLE t ADD b int */", false, false, true},
        {"/*!40101 SET @x = 1 */", false, false, false},
        {"/*+ hint */ INSERT INTO t VALUES (1)", false, false, false},
        {"start transaction", false, false, true},
        {"TRUNCATE t", false, false, true},
        {"INSERT INTO t VALUES (1)", false, false, false},
        {"SEL", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mysql_returns_rows_streaming(c.sql), c.streaming) << c.sql;
        EXPECT_EQ(mysql_returns_rows_in_transaction(c.sql), c.in_transaction) << c.sql;
        EXPECT_EQ(mysql_commits_implicitly(c.sql), c.commits) << c.sql;
    }
    // Leading spaces, lower case and a WITH clause do not keep a statement from being read through
    // a cursor.
    for (const char* sql : {" select 1", "WITH a AS (SELECT 1) SELECT * FROM a", "values (1)"}) {
        EXPECT_TRUE(mysql_reads_through_cursor(sql)) << sql;
    }
    // These go the direct way even though several return rows. A leading comment is enough to rule
    // the cursor out, unlike in the commit check above, which looks past it.
    for (const char* sql : {"EXPLAIN SELECT 1", "SHOW TABLES", "DESC t", "/* c */ SELECT 1", "CALL p()"}) {
        EXPECT_FALSE(mysql_reads_through_cursor(sql)) << sql;
    }
}

}  // namespace
}  // namespace vennart
