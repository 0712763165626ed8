/*
 * Checks the steps that turn imported text or JSON into typed columns and cells: guessing a
 * column's kind from samples, naming its SQL type per engine, making a column name, converting a
 * field, spotting a field that does not fit, and writing the column list of a new table. The
 * functions are called directly on values, without files or a database, and the tests share
 * nothing but the three engine constants. Conversion and checking are separate:
 * import_cell_from_text returns a cell even for a field that does not fit, and
 * import_text_mismatch is what reports it. The guessed kinds are narrower than the accepted ones,
 * so yes and no are read as booleans in a Bool column but do not make a column Bool.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/import/import_values.hpp"

namespace vennart {
namespace {

constexpr EngineKind kPg = EngineKind::postgres;
constexpr EngineKind kMy = EngineKind::mysql;
constexpr EngineKind kLite = EngineKind::sqlite;

TEST(InferTypeKind, FirstRuleAllSamplesPassWins) {
    struct Case {
        std::vector<std::string> samples;
        TypeKind kind;
        std::string pg, my, lite;
    };
    // Empty samples are ignored, and with nothing else left the kind is Text. Bool is tried before
    // Number, so 1 and 0 give Bool. Whole numbers need to fit 64 signed bits: -9223372036854775808
    // is still BIGINT, while 9223372036854775808 is one too many and makes the column floating
    // point. Json goes by how a sample begins, so "[oops" passes. Dates stay Text.
    const std::vector<Case> cases = {
        {{}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"", ""}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"1", "0", ""}, TypeKind::Bool, "BOOLEAN", "TINYINT(1)", "INTEGER"},
        {{"TRUE", "false"}, TypeKind::Bool, "BOOLEAN", "TINYINT(1)", "INTEGER"},
        {{"yes", "no"}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"t", "f"}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"-3", "+7", "0042"}, TypeKind::Number, "BIGINT", "BIGINT", "INTEGER"},
        {{"-3", "+7", "0042", "2.5"}, TypeKind::Number, "DOUBLE PRECISION", "DOUBLE", "REAL"},
        {{"-3", "9223372036854775808"}, TypeKind::Number, "DOUBLE PRECISION", "DOUBLE", "REAL"},
        {{"-9223372036854775808"}, TypeKind::Number, "BIGINT", "BIGINT", "INTEGER"},
        {{"NaN", "inf", "-Infinity", ".5", "5.", "1e3"},
         TypeKind::Number,
         "DOUBLE PRECISION",
         "DOUBLE",
         "REAL"},
        {{"1", "2.5"}, TypeKind::Number, "DOUBLE PRECISION", "DOUBLE", "REAL"},
        {{"1", "abc"}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"+"}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"."}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{" 1"}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"1,000"}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"[1]", "{\"a\":1}", "[oops"}, TypeKind::Json, "JSONB", "JSON", "TEXT"},
        {{"[1]", "x"}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
        {{"2024-01-02"}, TypeKind::Text, "TEXT", "TEXT", "TEXT"},
    };
    for (const auto& c : cases) {
        // The first sample names the case in a failure message; an empty list has no front(), so
        // it gets a label of its own.
        const std::string label = c.samples.empty() ? "(none)" : c.samples.front();
        EXPECT_EQ(infer_type_kind(kPg, c.samples), (InferredType{c.pg, c.kind})) << label;
        EXPECT_EQ(infer_type_kind(kMy, c.samples), (InferredType{c.my, c.kind})) << label;
        EXPECT_EQ(infer_type_kind(kLite, c.samples), (InferredType{c.lite, c.kind})) << label;
    }
}

TEST(ImportSqlTypeName, EveryKindOnEveryEngine) {
    struct Case {
        TypeKind kind;
        bool integers;
        std::string pg, my, lite;
    };
    // The integers flag decides between the two Number rows. Other is given true to show that the
    // flag does not turn it into a number type. Null and Other fall back to text, and SQLite
    // stores times and JSON as text too.
    const std::vector<Case> cases = {
        {TypeKind::Bool, false, "BOOLEAN", "TINYINT(1)", "INTEGER"},
        {TypeKind::Number, true, "BIGINT", "BIGINT", "INTEGER"},
        {TypeKind::Number, false, "DOUBLE PRECISION", "DOUBLE", "REAL"},
        {TypeKind::Text, false, "TEXT", "TEXT", "TEXT"},
        {TypeKind::Bytes, false, "BYTEA", "BLOB", "BLOB"},
        {TypeKind::Time, false, "TIMESTAMP", "DATETIME", "TEXT"},
        {TypeKind::Json, false, "JSONB", "JSON", "TEXT"},
        {TypeKind::Null, false, "TEXT", "TEXT", "TEXT"},
        {TypeKind::Other, true, "TEXT", "TEXT", "TEXT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(import_sql_type_name(kPg, c.kind, c.integers), c.pg);
        EXPECT_EQ(import_sql_type_name(kMy, c.kind, c.integers), c.my);
        EXPECT_EQ(import_sql_type_name(kLite, c.kind, c.integers), c.lite);
    }
}

TEST(ImportColumnName, OneUnderscorePerCharacterAndPrefixForDigits) {
    // Replacement goes by character, not by byte: the two-byte ß gives one underscore and the two
    // characters of 日本 give two. The prefix c_ is added when the name is empty or starts with a
    // digit, so the result never does. Different sources can end up with the same name, as "a-b"
    // and "a.b" would.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2019 total", "c_2019_total"},
        {"Straße", "Stra_e"},
        {"", "c_"},
        {"_id", "_id"},
        {"CamelCase9", "CamelCase9"},
        {"a-b.c", "a_b_c"},
        {"日本", "__"},
        {"\"x\"; --", "_x_____"},
        {"9", "c_9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(import_column_name(in), out) << in;
}

TEST(ImportCellFromText, KindDecidesTheCell) {
    struct Case {
        std::string text;
        TypeKind kind;
        CellValue cell;
    };
    // Empty text is null for a Text column as well, so an empty string cannot come out of this
    // path. For Bool, any case of the accepted words counts as true, and an unknown word such as
    // "maybe" becomes false. Numbers are not trimmed or checked, so " 12" keeps its blank. Bytes
    // and Other give plain text cells.
    const std::vector<Case> cases = {
        {"", TypeKind::Bool, CellValue::null()},
        {"", TypeKind::Text, CellValue::null()},
        {"Yes", TypeKind::Bool, CellValue::boolean(true)},
        {"ON", TypeKind::Bool, CellValue::boolean(true)},
        {"1", TypeKind::Bool, CellValue::boolean(true)},
        {"T", TypeKind::Bool, CellValue::boolean(true)},
        {"no", TypeKind::Bool, CellValue::boolean(false)},
        {"0", TypeKind::Bool, CellValue::boolean(false)},
        {"maybe", TypeKind::Bool, CellValue::boolean(false)},
        {" 12", TypeKind::Number, CellValue::number(" 12")},
        {"2024-01-01", TypeKind::Time, CellValue::time("2024-01-01")},
        {"{}", TypeKind::Json, CellValue::json("{}")},
        {"abc", TypeKind::Bytes, CellValue::make_text("abc")},
        {"abc", TypeKind::Other, CellValue::make_text("abc")},
    };
    for (const auto& c : cases) EXPECT_EQ(import_cell_from_text(c.text, c.kind), c.cell) << c.text;
}

TEST(ImportTextMismatch, FieldsThatDoNotFitTheirColumn) {
    struct Case {
        std::string text;
        TypeKind kind;
        bool fits;
    };
    // This check is stricter than the conversion: "maybe" converts to false but does not fit Bool,
    // and " 12" becomes a number cell but does not fit Number. Dates are held against the
    // calendar, so 29 February passes in 2024 and fails in 2023. Text always fits, and JSON text
    // is not parsed here, so "{not json" passes as well.
    const std::vector<Case> cases = {
        {"", TypeKind::Bool, true},
        {"yes", TypeKind::Bool, true},
        {"F", TypeKind::Bool, true},
        {"Off", TypeKind::Bool, true},
        {"maybe", TypeKind::Bool, false},
        {"2", TypeKind::Bool, false},
        {"-12", TypeKind::Number, true},
        {"1.5e-3", TypeKind::Number, true},
        {"12abc", TypeKind::Number, false},
        {" 12", TypeKind::Number, false},
        {"1,5", TypeKind::Number, false},
        {"2024-02-29", TypeKind::Time, true},
        {"2023-02-29", TypeKind::Time, false},
        {"2024-13-01", TypeKind::Time, false},
        {"2024-01-02 03:04:05.123", TypeKind::Time, true},
        {"2024-01-02T03:04:05Z", TypeKind::Time, true},
        {"2024-01-02T03:04+02:00", TypeKind::Time, true},
        {"2024-01-02 25:00", TypeKind::Time, false},
        {"12:30:00", TypeKind::Time, true},
        {"yesterday", TypeKind::Time, false},
        {"anything", TypeKind::Text, true},
        {"{not json", TypeKind::Json, true},
    };
    for (const auto& c : cases) {
        // No value means the field fits; otherwise the value is the message shown for it.
        EXPECT_EQ(!import_text_mismatch(c.text, c.kind).has_value(), c.fits) << c.text;
    }
    EXPECT_EQ(import_text_mismatch("maybe", TypeKind::Bool), "'maybe' is not a true/false value");
}

TEST(ImportCellFromJson, OnlyStringsFollowTheKind) {
    struct Case {
        std::string json;
        TypeKind kind;
        CellValue cell;
    };
    // A number, boolean, object or array brings its own kind, so 12 stays a number in a Text
    // column and -12 in a Bool one. A string follows the column for Time and Json, but "12" in a
    // Number column stays text and is not converted. Objects are written compactly with sorted
    // keys.
    const std::vector<Case> cases = {
        {"null", TypeKind::Number, CellValue::null()},
        {"true", TypeKind::Text, CellValue::boolean(true)},
        {"12", TypeKind::Text, CellValue::number("12")},
        {"-12", TypeKind::Bool, CellValue::number("-12")},
        {"18446744073709551615", TypeKind::Number, CellValue::number("18446744073709551615")},
        {"2.5", TypeKind::Number, CellValue::number("2.5")},
        {"\"12\"", TypeKind::Number, CellValue::make_text("12")},
        {"\"2024-01-01\"", TypeKind::Time, CellValue::time("2024-01-01")},
        {"\"[1]\"", TypeKind::Json, CellValue::json("[1]")},
        {"{\"b\": 1, \"a\": [true, null, \"x\"]}", TypeKind::Text,
         CellValue::json("{\"a\":[true,null,\"x\"],\"b\":1}")},
        // Numbers keep the digits they were written with, however many a double holds.
        {"12345678901234567890.123456789", TypeKind::Number,
         CellValue::number("12345678901234567890.123456789")},
        {"1e400", TypeKind::Number, CellValue::number("1e400")},
        {"-0.10", TypeKind::Text, CellValue::number("-0.10")},
        {"{\"x\": 123456789012345678901234567890, \"y\": [1E+2]}", TypeKind::Json,
         CellValue::json("{\"x\":123456789012345678901234567890,\"y\":[1E+2]}")},
    };
    for (const auto& c : cases) {
        boost::system::error_code ec;
        const ExactJson parsed = parse_exact_json(c.json, ec);
        // The cell check would say nothing about a value that did not parse, so a bad literal in
        // the table stops the test here.
        ASSERT_FALSE(ec) << c.json;
        EXPECT_EQ(import_cell_from_json(parsed, c.kind), c.cell) << c.json;
    }
}

TEST(CreateTableSqlForImport, DefinitionsAndRefusals) {
    // The target is trimmed before it is quoted, so " id " becomes "id". An empty type name is
    // filled in from the kind, while a given one such as numeric(10,2) is passed on unchanged to
    // each engine.
    const std::vector<ImportColumnMap> columns = {
        {.source = "a", .target = " id ", .type_kind = TypeKind::Text, .type_name = ""},
        {.source = "b", .target = "total", .type_kind = TypeKind::Number, .type_name = "numeric(10,2)"},
    };
    EXPECT_EQ(create_table_sql_for_import(kPg, columns).value(), "\"id\" text, \"total\" numeric(10,2)");
    EXPECT_EQ(create_table_sql_for_import(kMy, columns).value(), "`id` TEXT, `total` numeric(10,2)");
    EXPECT_EQ(create_table_sql_for_import(kLite, columns).value(), "\"id\" TEXT, \"total\" numeric(10,2)");

    struct Refusal {
        std::vector<ImportColumnMap> columns;
        std::string message;
    };
    // A target of blanks alone is empty after trimming and counts as missing. Type names are
    // written into the SQL without quotes, so a text that could close the column list is refused.
    // One bad column refuses the whole definition, as the last case shows with a good column
    // before it.
    const std::vector<Refusal> refusals = {
        {{}, "create table requires at least one column"},
        {{{.source = "a", .target = "  ", .type_name = ""}}, "name is required"},
        {{{.source = "a", .target = "x; drop", .type_name = ""}}, "name rejected"},
        {{{.source = "a", .target = "x", .type_name = "int); drop table t"}},
         "type name contains unsupported characters"},
        {{{.source = "a", .target = "x", .type_name = "int"}, {.source = "b", .target = "", .type_name = ""}},
         "name is required"},
    };
    for (const auto& r : refusals) {
        const auto made = create_table_sql_for_import(kPg, r.columns);
        ASSERT_FALSE(made.has_value()) << r.message;
        EXPECT_EQ(made.error().code, ErrorCode::Syntax);
        EXPECT_EQ(made.error().message, r.message);
    }
}

}  // namespace
}  // namespace vennart
