/*
 * Compares the CSV built from result pages with exact expected text, from the header through
 * quoting and refused rows. Small helpers build columns, pages and text cells, and
 * csv_from_result_pages joins the pages in order under a single header. Two separate rules shape a
 * field: the optional formula guard puts an apostrophe before risky text, and quoting then wraps
 * fields that hold a comma, a quote or a line break. A row whose width differs from the header is
 * refused with an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/export/csv_writer.hpp"

namespace vennart {
namespace {

// Every column is declared as text, so when the guard skips a number cell it must be going by the
// kind of the cell and not by the column's type.
std::vector<ColumnMeta> columns(std::vector<std::string> names) {
    std::vector<ColumnMeta> out;
    for (auto& name : names)
        out.push_back({.name = std::move(name), .type_name = "text", .type_kind = TypeKind::Text});
    return out;
}

ResultPage page(std::vector<Row> rows) {
    ResultPage p;
    p.rows = std::move(rows);
    return p;
}

CellValue text(std::string v) {
    return CellValue::make_text(std::move(v));
}

TEST(CsvFromResultPages, WritesHeaderAndRows) {
    std::vector<unsigned char> long_bytes(3000, 0xAB);
    // The cell keeps only the start of the 3000 bytes, so the expected CSV carries its shortened
    // base64 together with the full length.
    const CellValue bytes = CellValue::bytes(long_bytes);
    struct Case {
        std::string label;
        std::vector<std::string> header;
        std::vector<ResultPage> pages;
        bool guard;
        std::string csv;
    };
    // The guard comes before quoting: a lone CR first gains an apostrophe and is then quoted for
    // the CR it still holds. Number cells keep a leading minus or plus, while text, time and JSON
    // cells are guarded. A null is normally an empty field, but as the only field of a record it
    // is written as two quotes, because otherwise the record would be a blank line.
    const std::vector<Case> cases = {
        {"no pages: the header alone", {"a", "b"}, {}, true, "a,b\n"},
        {"comma quoted, null empty",
         {"a", "b"},
         {page({{text("x,y"), CellValue::null()}})},
         true,
         "a,b\n\"x,y\",\n"},
        {"quotes doubled, CR and LF quoted",
         {"q", "cr", "lf"},
         {page({{text("say \"hi\""), text("a\rb"), text("a\nb")}})},
         false,
         "q,cr,lf\n\"say \"\"hi\"\"\",\"a\rb\",\"a\nb\"\n"},
        {"a record of one empty field is written as two quotes",
         {"a"},
         {page({{CellValue::null()}})},
         true,
         "a\n\"\"\n"},
        {"pages and rows in order; header names quoted too",
         {"x,1"},
         {page({{text("1")}, {text("2")}}), page({}), page({{text("3")}})},
         true,
         "\"x,1\"\n1\n2\n3\n"},
        {"guard on text kinds only",
         {"t", "n", "tn", "time", "json", "b"},
         {page({{text("=SUM(A1)"), CellValue::number("-5"), text("-5"), CellValue::time("+1"),
                 CellValue::json("@x"), CellValue::boolean(true)},
                {text("\tx"), CellValue::number("+1"), text("\r"), CellValue::time("a-b"),
                 CellValue::json(""), CellValue::boolean(false)}})},
         true,
         "t,n,tn,time,json,b\n'=SUM(A1),-5,'-5,'+1,'@x,true\n'\tx,+1,\"'\r\",a-b,,false\n"},
        {"guard off", {"t", "tn"}, {page({{text("=SUM(A1)"), text("-5")}})}, false, "t,tn\n=SUM(A1),-5\n"},
        {"bytes: the kept base64 and the full length",
         {"b"},
         {page({{bytes}})},
         true,
         "b\nbase64:" + bytes.text + ";len=3000\n"},
        {"guarded text that needs quotes", {"a"}, {page({{text("=1,2")}})}, true, "a\n\"'=1,2\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto csv = csv_from_result_pages(columns(c.header), c.pages, c.guard);
        ASSERT_TRUE(csv.has_value()) << csv.error().message;
        EXPECT_EQ(*csv, c.csv);
    }
}

// A field is quoted wherever in it the character falls, and not for bytes that only resemble one.
TEST(CsvFromResultPages, QuotesWhereverTheCharacterFalls) {
    // The plain bytes include the direct neighbours of the special ones in ASCII, + and - around
    // the comma and ! and # around the quote, as well as bytes above 0x7F. None of them may cause
    // quoting. The literal is split so that the letters are not read as part of the \x01 escape.
    const std::string plain = "\xc3\xa9+-!#\x7f\xff\x01" "abcdefghijklmnop";
    const auto csv_of = [](const std::string& field) {
        auto csv = csv_from_result_pages(columns({"a"}), {page({{text(field)}})}, false);
        EXPECT_TRUE(csv.has_value());
        return csv.value_or("");
    };
    EXPECT_EQ(csv_of(plain), "a\n" + plain + "\n");
    for (const char special : {',', '"', '\r', '\n'}) {
        for (std::size_t at = 0; at < plain.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "character " << int(special) << " at " << at);
            std::string field = plain;
            // Replacing one byte may break the two-byte character at the start; the writer is
            // expected to copy the remaining byte unchanged.
            field[at] = special;
            std::string quoted = "\"";
            // Builds the expected field separately from the writer: an opening quote, each inner
            // quote doubled, and the closing quote added in the comparison below.
            for (const char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            EXPECT_EQ(csv_of(field), "a\n" + quoted + "\"\n");
        }
    }
}

TEST(CsvFromResultPages, RefusesARowOfAnotherWidth) {
    struct Case {
        std::vector<std::string> header;
        Row row;
        std::string message;
    };
    // The header counts as the first record, so the very first row is already measured against it,
    // and the message names the header's width as that of the previous record. An empty header
    // therefore refuses a row of one field.
    const std::vector<Case> cases = {
        {{"a", "b"},
         {text("1"), text("2"), text("3")},
         "CSV error: found record with 3 fields, but the previous record has 2 fields"},
        {{"a", "b"},
         {text("1")},
         "CSV error: found record with 1 fields, but the previous record has 2 fields"},
        {{}, {text("1")}, "CSV error: found record with 1 fields, but the previous record has 0 fields"},
    };
    for (const Case& c : cases) {
        auto csv = csv_from_result_pages(columns(c.header), {page({{c.row}}), page({})}, true);
        ASSERT_FALSE(csv.has_value()) << c.message;
        EXPECT_EQ(csv.error().code, ErrorCode::Internal);
        EXPECT_EQ(csv.error().message, c.message);
        EXPECT_FALSE(csv.error().hint.has_value());
    }
}

TEST(CsvFormulaGuard, PrefixesOnlyDangerousFirstCharacters) {
    for (const char* risky : {"=1", "+1", "-1", "@a", "\tx", "\rx"}) {
        EXPECT_EQ(csv_formula_guard(risky), std::string("'") + risky);
    }
    // Only the first character decides, so " =1" and "\n=" pass although an equals sign follows.
    // Empty text has no first character to test, and text that already starts with an apostrophe
    // does not gain a second one.
    for (const char* safe : {"", "1", "a=1", " =1", "'=1", "\n="}) EXPECT_EQ(csv_formula_guard(safe), safe);
}

}  // namespace
}  // namespace vennart
