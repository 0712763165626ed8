// The JSON of a result page as its producer writes it beside the cells, against the bytes the page writer
// answered before pages owned their cells (tests/fixtures/result_page_golden.json, written by that writer
// from the same cells): every cell kind, texts cut by characters, a server-cut column, invalid UTF-8, NUL
// and control characters.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/engines/page_builder.hpp"
#include "core/engines/queue_cursor.hpp"
#include "core/engines/text_preview.hpp"
#include "core/model/records.hpp"

namespace vennart {
namespace {

using namespace std::string_view_literals;

std::string golden() {
    std::ifstream in(VENNART_TEST_FIXTURES "/result_page_golden.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Five rows of five columns, built as a producer builds them; column 4 is never cut and column 2 was cut
// by the server.
CursorPage golden_page(bool write_json) {
    QueryOptions options{.preview_chars = 8,
                         .page_bytes = std::nullopt,
                         .full_columns = {4},
                         .server_cut_columns = {2},
                         .keep_full_values = true,
                         .write_json = write_json};
    PageBuilder b(options, 100);
    const auto text = [&](std::size_t col, std::string_view s) { truncate_text_preview(b, col, s, CellKind::Text); };
    const auto json = [&](std::size_t col, std::string_view s) { truncate_text_preview(b, col, s, CellKind::Json); };
    const unsigned char four[] = {0xde, 0xad, 0xbe, 0xef};
    std::vector<unsigned char> big(300);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);

    b.add_row(Row{CellValue::null(), CellValue::boolean(true), CellValue::boolean(false), CellValue::number("-12.5"),
                  CellValue::time("2024-01-02 03:04:05")});
    text(0, "plain");
    text(1, "q\"b\\n\nt\t\x01\x7f");
    text(2, "a\0b"sv);
    text(3, "\xff\xc3(x\xe2\x82");
    json(4, "{\"a\":[1,2]}");
    b.end_row();
    text(0, "abcdefghij");
    text(1, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
    text(2, "0123456789");
    json(3, "[1,2,3,4,5,6]");
    text(4, "\x01\x1f\x7f\"\\ \xc3\xa9 full column, never cut");
    b.end_row();
    b.rows.add_bytes(four);
    b.rows.add_bytes({});
    b.rows.add_bytes(big);
    text(3, "\xf0\x9f\x98\x80\xf0\x9f\x98\x80 \r\b\f/");
    b.rows.add_text(CellKind::Number, "100000000000000000000000");
    b.end_row();
    text(0, "ab\xed\xa0\x80"
            "cdefghijk");
    b.rows.add_null();
    b.rows.add_text(CellKind::Text, "");
    b.rows.add_text(CellKind::Json, "");
    b.rows.add_text(CellKind::Number, "0");
    b.end_row();
    return b.take_page();
}

std::string page_json(CursorPage page) {
    ResultPage out{.query_id = "q",
                   .page_index = 3,
                   .columns = {},
                   .rows = std::move(page.rows),
                   .row_offset = 7,
                   .truncated = false,
                   .exhausted = true,
                   .duration_ms = 5,
                   .rows_affected = std::nullopt,
                   .notices = {},
                   .cell_truncations = std::move(page.cell_truncations)};
    std::string text;
    JsonWriter w(text);
    wire::Type<ResultPage>::write(w, out);
    return text;
}

TEST(PageJson, ProducerTextAndCellsWriteTheBytesOfThePageWriter) {
    const std::string expected = golden();
    ASSERT_FALSE(expected.empty());

    CursorPage written = golden_page(true);
    ASSERT_TRUE(written.rows.json().has_value());
    EXPECT_EQ(written.full_values.size(), 6u);
    EXPECT_EQ(page_json(std::move(written)), expected);

    // Without the producer's text the page is written from its cells.
    CursorPage cells = golden_page(false);
    ASSERT_FALSE(cells.rows.json().has_value());
    EXPECT_EQ(page_json(std::move(cells)), expected);

    // Cells copied out and added back, as a JSON request's rows are read.
    CursorPage copied = golden_page(false);
    copied.rows = PageCells(copied.rows.to_rows());
    EXPECT_EQ(page_json(std::move(copied)), expected);
}

// A page cut in parts (a cursor asked for fewer rows than the producer put in a page) carries the parts of
// the producer's text: together they hold the same rows as the page written whole.
TEST(PageJson, PartsOfAPageKeepTheirRowsText) {
    const CursorPage whole = golden_page(true);
    for (std::size_t cut = 0; cut <= whole.rows.size(); ++cut) {
        const PageCells head = whole.rows.slice(0, cut);
        const PageCells tail = whole.rows.slice(cut, whole.rows.size());
        std::string joined(head.json().value_or(""));
        if (!joined.empty() && !tail.empty()) joined += ',';
        joined += tail.json().value_or("");
        EXPECT_EQ(joined, *whole.rows.json()) << "cut at " << cut;
        EXPECT_EQ(head, PageCells(whole.rows.to_rows()).slice(0, cut)) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace vennart
