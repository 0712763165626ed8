// Values read from and bound to a real PostgreSQL server: every cell shows the value the server holds,
// binds are checked against the parameter type the server inferred.
#include "core/engines/postgres/pg_values.hpp"
#include "tests/core/engines/postgres/pg_test_support.hpp"

namespace vennart {
namespace {

using namespace pgtest;

// One query of a single cell and what it must read as. An empty type_name or an unset type_kind
// skips that column check, and text is ignored for Bool cells.
struct ValueCase {
    std::string sql;
    CellKind kind;
    std::string text;
    std::string type_name = {};
    std::optional<TypeKind> type_kind = {};
};

// Runs each query on one connection and compares the first cell, then the column's type where the
// case names one. Queries cast literals on the server, so the expected text depends on the
// server's value and the engine's formatting, not on stored rows.
TEST(PgValues, EachTypeShowsTheServersValue) {
    auto engine = connect();
    Scratch scratch(*engine);
    // The enum lives in the scratch schema and is dropped with it. The query below qualifies the
    // name, yet the reported type name is expected to be the bare "mood".
    ASSERT_TRUE(engine->execute_statement(fmt::format("CREATE TYPE {}.mood AS ENUM ('happy', 'sad')", scratch.name())));
    // Fractions of a second are written with three digits or six: .12 becomes .120 and .5 becomes
    // .500, while .123456 stays whole and a zero fraction is left out. A timestamptz is shifted to
    // UTC, so 03:04:05+05:30 becomes 21:34:05 of the day before. Floats are written without an
    // exponent, so 1e21 is a one with 21 zeros. Infinity reads "inf" for floats but stays
    // "Infinity" for numeric.
    const std::vector<ValueCase> cases = {
        {"SELECT 12.340::numeric", CellKind::Number, "12.340", "numeric", TypeKind::Number},
        {"SELECT 'NaN'::numeric", CellKind::Number, "NaN"},
        {"SELECT 'Infinity'::numeric", CellKind::Number, "Infinity"},
        {"SELECT '-Infinity'::numeric", CellKind::Number, "-Infinity"},
        {"SELECT 1234567890123456789012345678901234567890::numeric", CellKind::Number,
         "1234567890123456789012345678901234567890"},
        {"SELECT -0.000001::numeric(20,8)", CellKind::Number, "-0.00000100"},
        {"SELECT 0.1::float4", CellKind::Number, "0.1", "float4", TypeKind::Number},
        {"SELECT 0.1::float8", CellKind::Number, "0.1"},
        {"SELECT 1e21::float8", CellKind::Number, "1000000000000000000000"},
        {"SELECT 1e-5::float8", CellKind::Number, "0.00001"},
        {"SELECT 'Infinity'::float8", CellKind::Number, "inf"},
        {"SELECT '-Infinity'::float4", CellKind::Number, "-inf"},
        {"SELECT 'NaN'::float8", CellKind::Number, "NaN"},
        {"SELECT 9223372036854775807::int8", CellKind::Number, "9223372036854775807", "int8", TypeKind::Number},
        {"SELECT true", CellKind::Bool, "", "bool", TypeKind::Bool},
        {"SELECT '2024-01-02 03:04:05+00'::timestamptz", CellKind::Time, "2024-01-02T03:04:05+00:00", "timestamptz",
         TypeKind::Time},
        {"SELECT '2024-01-02 03:04:05.12+00'::timestamptz", CellKind::Time, "2024-01-02T03:04:05.120+00:00"},
        {"SELECT '2024-01-02 03:04:05.123456+00'::timestamptz", CellKind::Time, "2024-01-02T03:04:05.123456+00:00"},
        {"SELECT '2024-01-02 03:04:05+05:30'::timestamptz", CellKind::Time, "2024-01-01T21:34:05+00:00"},
        {"SELECT 'infinity'::timestamptz", CellKind::Time, "infinity"},
        {"SELECT '2024-01-02 03:04:05.5'::timestamp", CellKind::Time, "2024-01-02 03:04:05.500"},
        {"SELECT '2024-01-02 03:04:05'::timestamp", CellKind::Time, "2024-01-02 03:04:05"},
        // Years before 1 AD and after 9999 in the form the server reads back.
        {"SELECT '0001-01-02 03:04:05 BC'::timestamp", CellKind::Time, "0001-01-02 03:04:05 BC"},
        {"SELECT '2024-01-02'::date", CellKind::Time, "2024-01-02"},
        {"SELECT '0002-01-01 BC'::date", CellKind::Time, "0002-01-01 BC"},
        {"SELECT '0001-01-01 BC'::date", CellKind::Time, "0001-01-01 BC"},
        {"SELECT '10000-01-01'::date", CellKind::Time, "10000-01-01"},
        {"SELECT '0044-03-15 12:00:00+00 BC'::timestamptz", CellKind::Time, "0044-03-15T12:00:00+00:00 BC"},
        {"SELECT '{\"b\": 1, \"a\": [1, 2]}'::jsonb", CellKind::Json, "{\"a\": [1, 2], \"b\": 1}", "jsonb",
         TypeKind::Json},
        {"SELECT 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", CellKind::Text, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
         "uuid", TypeKind::Text},
        // Present values of the types without a decoder of their own are their server text, never NULL.
        {"SELECT '03:04:05.25'::time", CellKind::Time, "03:04:05.25", "time", TypeKind::Time},
        {"SELECT '03:04:05+02'::timetz", CellKind::Time, "03:04:05+02"},
        // Types whose names hold a number word are no numbers.
        {"SELECT '1 day 2 hours'::interval", CellKind::Text, "1 day 02:00:00", "interval", TypeKind::Other},
        {"SELECT '(1,2)'::point", CellKind::Text, "(1,2)", "point", TypeKind::Other},
        {"SELECT '[1,3)'::int4range", CellKind::Text, "[1,3)", "int4range", TypeKind::Other},
        {"SELECT ARRAY['1 day'::interval]", CellKind::Text, "{\"1 day\"}", "_interval", TypeKind::Other},
        {"SELECT 12.5::money", CellKind::Text, "$12.50", "money", TypeKind::Other},
        {"SELECT 42::oid", CellKind::Number, "42", "oid", TypeKind::Number},
        {"SELECT 'a'::\"char\"", CellKind::Text, "a", "char"},
        {"SELECT '10.1.2.3/8'::inet", CellKind::Text, "10.1.2.3/8", "inet", TypeKind::Other},
        {"SELECT '10.0.0.0/8'::cidr", CellKind::Text, "10.0.0.0/8", "cidr"},
        {fmt::format("SELECT 'sad'::{}.mood", scratch.name()), CellKind::Text, "sad", "mood", TypeKind::Other},
        {"SELECT '<a>x</a>'::xml", CellKind::Text, "<a>x</a>", "xml"},
        {"SELECT ARRAY[1, 2, NULL]", CellKind::Text, "{1,2,NULL}", "_int4", TypeKind::Number},
        {"SELECT ROW(1, 'x y')", CellKind::Text, "(1,\"x y\")", "record"},
        {"SELECT NULL::int4", CellKind::Null, ""},
    };
    for (const ValueCase& c : cases) {
        // Names the query in each failure message, since all cases share the same assertion lines.
        SCOPED_TRACE(c.sql);
        auto got = collect(*engine, c.sql);
        // The ASSERT checks leave the whole test, so a failed query skips the remaining cases; a
        // wrong value only fails an EXPECT and the loop goes on.
        ASSERT_TRUE(got) << got.error().message;
        ASSERT_EQ(got->rows.size(), 1u);
        const CellValue& cell = got->rows[0].at(0);
        EXPECT_EQ(cell.kind, c.kind);
        // A boolean carries its value in flag rather than in text, and the one Bool case selects
        // true.
        if (c.kind == CellKind::Bool) {
            EXPECT_TRUE(cell.flag);
        } else {
            EXPECT_EQ(cell.text, c.text);
        }
        if (!c.type_name.empty()) {
            EXPECT_EQ(got->columns.at(0).type_name, c.type_name);
        }
        if (c.type_kind) {
            EXPECT_EQ(got->columns.at(0).type_kind, *c.type_kind);
        }
    }
}

// A preview limit shortens the bytes delivered but not the reported length, so a reader can tell a
// cut value from a whole one by comparing the decoded size with len.
TEST(PgValues, BinaryValuesArePreviewedOnPagesAndWholeOtherwise) {
    auto engine = connect();
    // The repeated pair gives 2000 hex digits, which decode to 1000 bytes of 0xab.
    const std::string sql = "SELECT decode(repeat('ab', 1000), 'hex')";
    auto previewed = collect(*engine, request(sql), QueryOptions{.preview_chars = 1024});
    ASSERT_TRUE(previewed) << previewed.error().message;
    const CellValue& cut = previewed->rows.at(0).at(0);
    EXPECT_EQ(cut.kind, CellKind::Bytes);
    EXPECT_EQ(cut.len, 1000u);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(base64_decode(cut.text, bytes));
    // The limit of 1024 leaves 256 bytes, a quarter of it, although the cell's text is base64.
    EXPECT_EQ(bytes, std::vector<unsigned char>(256, 0xab));

    auto whole = collect(*engine, sql);
    ASSERT_TRUE(whole) << whole.error().message;
    // The vector still holds the 256 preview bytes here, so the comparison with exactly 1000 also
    // needs base64_decode to replace the old content instead of appending to it.
    ASSERT_TRUE(base64_decode(whole->rows.at(0).at(0).text, bytes));
    EXPECT_EQ(bytes, std::vector<unsigned char>(1000, 0xab));
    EXPECT_EQ(whole->rows.at(0).at(0).len, 1000u);
}

// Sends each value as the parameter of a cast to the case's type and reads the result back as
// text. The same value can therefore succeed for one type and be refused for another: true binds
// to int8 as 1 but is refused for int4.
TEST(PgValues, BindsFollowTheParameterTypeTheServerInferred) {
    auto engine = connect();
    struct BindCase {
        CellValue value;
        std::string type;
        // The value read back as text, or the start of the refusal after "filter bind failed: ".
        std::string expected;
        bool refused = false;
    };
    const auto text = [](std::string t) { return CellValue::make_text(std::move(t)); };
    const auto number = [](std::string t) { return CellValue::number(std::move(t)); };
    // Text is converted by the target type. Surrounding blanks are dropped for bool, int4 and
    // float4, so " 7 " binds as 7. Any letter case of "yes" is true, and "maybe" binds as false
    // instead of being refused. Text that is not JSON becomes a JSON string for jsonb. "AQI="
    // decodes to the two bytes 01 02, so a stated length of 5 is refused as incomplete.
    const std::vector<BindCase> cases = {
        {CellValue::boolean(true), "bool", "true"},
        {CellValue::boolean(true), "text", "true"},
        {CellValue::boolean(true), "int8", "1"},
        {CellValue::boolean(true), "int4", "cannot bind bool to postgres type int4", true},
        {number("42"), "int4", "42"},
        {number("70000"), "int2", "value 70000 is out of range for postgres type int2", true},
        {number("4.2"), "float8", "4.2"},
        {number("4.2"), "int4", "cannot bind f64 to postgres type int4", true},
        {number("42"), "bool", "cannot bind i64 to postgres type bool", true},
        // Exact numerics stay exact, beyond 64 bits and with their scale.
        {number("12345678901234567890.50"), "numeric", "12345678901234567890.50"},
        {number("42"), "text", "42"},
        {text("Yes "), "bool", "true"},
        {text("maybe"), "bool", "false"},
        {text(" 7 "), "int4", "7"},
        {text("abc"), "int4", "cannot bind text filter value to postgres type int4 (value='abc')", true},
        {text("{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}"), "uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {text("nope"), "uuid", "invalid uuid filter value 'nope': ", true},
        {text(" 1.5"), "float4", "1.5"},
        {text("not json"), "jsonb", "\"not json\""},
        {text("{\"a\":1}"), "json", "{\"a\":1}"},
        {text("12.5"), "numeric",
         "cannot bind text '12.5' to postgres numeric without cast; use a Number CellValue", true},
        {text("2024-01-02T03:04:05"), "timestamp", "2024-01-02 03:04:05"},
        {text("2024-01-02"), "date", "2024-01-02"},
        {text("2024-01-02"), "timestamptz",
         "cannot bind text filter value to postgres type timestamptz (value='2024-01-02')", true},
        {CellValue::bytes_encoded("AQI=", 2), "bytea", "\\x0102"},
        {CellValue::bytes_encoded("AQI=", 5), "bytea", "binary value holds 2 of its 5 bytes", true},
        {CellValue::bytes_encoded("A*I=", 2), "bytea", "binary value is not valid base64", true},
        {CellValue::null(), "int4", ""},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.type + " <- " + c.value.text);
        // The inner cast makes the server infer the parameter's type from the case. The outer cast
        // to text gives every type the same comparable form, such as \x0102 for bytea.
        auto got = collect(*engine, fmt::format("SELECT ($1::{})::text", c.type), {c.value});
        if (c.refused) {
            // A refused bind must come back as an error with code Syntax. The message is searched
            // for both parts instead of compared whole, which lets the uuid case stop at the colon
            // before the parser's own reason.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().code, ErrorCode::Syntax);
            EXPECT_NE(got.error().message.find("filter bind failed: "), std::string::npos) << got.error().message;
            EXPECT_NE(got.error().message.find(c.expected), std::string::npos) << got.error().message;
            continue;
        }
        ASSERT_TRUE(got) << got.error().message;
        const CellValue& cell = got->rows.at(0).at(0);
        // Casting a NULL int4 to text is still NULL, so this case is judged by the cell's kind and
        // its empty expected text is not used.
        if (c.value.is_null()) {
            EXPECT_TRUE(cell.is_null());
        } else {
            EXPECT_EQ(cell.text, c.expected);
        }
    }
}

// Calls the text converters directly, without a server, which reaches calendar edges that depend
// on the offset in the text. An offset is subtracted to get UTC: 00:30 at -01 is 01:30.
TEST(PgValues, DateAndTimeTextsOfTheIsoForm) {
    EXPECT_EQ(pg_timestamptz_text("2024-03-01 00:30:00-01"), "2024-03-01T01:30:00+00:00");
    // The shift crosses back over midnight into February, which has 29 days in 2024.
    EXPECT_EQ(pg_timestamptz_text("2024-03-01 00:30:00+01"), "2024-02-29T23:30:00+00:00");
    // Offsets may carry seconds: midnight less 05:53:28 is 18:06:32 on the day before, here also
    // in the year before.
    EXPECT_EQ(pg_timestamptz_text("1900-01-01 00:00:00+05:53:28"), "1899-12-31T18:06:32+00:00");
    EXPECT_EQ(pg_timestamptz_text("0001-01-01 00:00:00+00 BC"), "0001-01-01T00:00:00+00:00 BC");
    // There is no year zero, so one hour before 00:30 on the first day of year 1 lies in 1 BC. The
    // next check crosses the same border in the other direction.
    EXPECT_EQ(pg_timestamptz_text("0001-01-01 00:30:00+01"), "0001-12-31T23:30:00+00:00 BC");
    EXPECT_EQ(pg_timestamptz_text("0001-12-31 23:30:00-01 BC"), "0001-01-01T00:30:00+00:00");
    // A timestamp without a zone is not shifted and keeps the blank between date and time; only
    // its fraction is brought to three or six digits.
    EXPECT_EQ(pg_timestamp_text("2024-01-02 03:04:05.000001"), "2024-01-02 03:04:05.000001");
    EXPECT_EQ(pg_timestamp_text("2024-01-02 03:04:05.5"), "2024-01-02 03:04:05.500");
    EXPECT_EQ(pg_timestamp_text("0002-01-02 03:04:05 BC"), "0002-01-02 03:04:05 BC");
    // The hour added for -01 carries into a five-digit year, and .25 is padded to .250.
    EXPECT_EQ(pg_timestamptz_text("9999-12-31 23:30:00.25-01"), "10000-01-01T00:30:00.250+00:00");
    // The longest text there is: a ten-digit year after the shift to UTC.
    EXPECT_EQ(pg_timestamptz_text("999999999-12-31 23:59:59.999999-01"),
              "1000000000-01-01T00:59:59.999999+00:00");
    // Dates with more than four year digits or with a BC suffix pass through unchanged.
    EXPECT_EQ(pg_date_text("294276-12-31"), "294276-12-31");
    EXPECT_EQ(pg_date_text("4713-01-01 BC"), "4713-01-01 BC");
    // A date that is not in ISO order gives a false result rather than a guess at the order of its
    // parts.
    EXPECT_FALSE(pg_date_text("31.12.2024"));
    // The exponent is written out in full: a one and 100 zeros make 101 characters.
    EXPECT_EQ(pg_float_text("1e+100", false).size(), 101u);
}

}  // namespace
}  // namespace vennart
