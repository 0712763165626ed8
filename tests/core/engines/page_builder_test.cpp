// Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include "core/engines/page_builder.hpp"
#include "core/engines/text_preview.hpp"

namespace vennart {
namespace {

// Checks how rows are gathered into pages and when a page is cut, by row count or by byte budget.
// Rows enter whole through add_row or cell by cell through end_row, and either call hands back a
// page once it is full. What is left at the end must be fetched with take_page, and the records of
// shortened cells travel with the page that holds their rows.
Row text_row(std::size_t bytes) {
    return Row{CellValue::make_text(std::string(bytes, 'x'))};
}

// Feeds rows through a builder the way a producer does and answers the row counts of the pages cut.
std::vector<std::size_t> page_sizes(PageBuilder& builder, const std::vector<Row>& rows) {
    std::vector<std::size_t> sizes;
    for (const auto& row : rows)
        if (auto page = builder.add_row(row)) sizes.push_back(page->rows.size());
    // The last rows may not have filled a page, so they are taken by hand. The check for emptiness
    // keeps an extra empty page out when the rows divide evenly, as with four rows in pages of
    // two.
    if (!builder.rows.empty()) sizes.push_back(builder.take_page().rows.size());
    return sizes;
}

TEST(PageBuilder, CutsPagesByRowCountAndByteBudget) {
    struct Case {
        const char* name;
        std::size_t page_size;
        std::optional<std::size_t> page_bytes;
        std::vector<Row> rows;
        std::vector<std::size_t> expected;
    };
    // The budget is tested after a row is added, so the last row may overshoot it. With a budget
    // of 100, the first row of 60 stays below and the second brings the page to 120, which ends it
    // at two rows. In the same way a row of 10 and one of 500 share a page.
    const std::vector<Case> cases = {
        {"row count", 3, std::nullopt, std::vector<Row>(7, text_row(10)), {3, 3, 1}},
        {"page size 0 taken as 1", 0, std::nullopt, std::vector<Row>(3, text_row(10)), {1, 1, 1}},
        {"budget 100, rows of 60 bytes", 1000, 100, std::vector<Row>(5, text_row(60)), {2, 2, 1}},
        {"row larger than the budget stands alone",
         1000,
         100,
         {text_row(10), text_row(500), text_row(10)},
         {2, 1}},
        {"reaching the budget exactly ends the page", 1000, 20, std::vector<Row>(4, text_row(10)), {2, 2}},
        // Null and Bool count 1; Bytes counts its Base64 text (8 characters for 6 bytes), not its length.
        {"row size by cell kind",
         1000,
         10,
         std::vector<Row>(
             2, Row{CellValue::null(), CellValue::boolean(true), CellValue::bytes_encoded("AAAAAAAA", 6)}),
         {1, 1}},
        {"row size one below the budget",
         1000,
         11,
         std::vector<Row>(
             2, Row{CellValue::null(), CellValue::boolean(true), CellValue::bytes_encoded("AAAAAAAA", 6)}),
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageBuilder builder(QueryOptions{.page_bytes = c.page_bytes}, c.page_size);
        EXPECT_EQ(page_sizes(builder, c.rows), c.expected);
    }
}

TEST(PageBuilder, PageTakesTheCutsOfItsRowsAndTheNextStartsAfresh) {
    PageBuilder builder(QueryOptions{.preview_chars = 2, .keep_full_values = true}, 2);
    std::vector<CursorPage> pages;
    // With two rows to a page, the second end_row hands out the first page, and the third row
    // waits for take_page.
    for (int i = 0; i < 3; ++i) {
        builder.rows.add_text(CellKind::Number, "1");
        // The text has 9 characters and the limit is 2, so each row records one cut with length 9.
        truncate_text_preview(builder, 1, "long text", CellKind::Text);
        if (auto page = builder.end_row()) pages.push_back(std::move(*page));
    }
    pages.push_back(builder.take_page());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].rows.size(), 2u);
    EXPECT_EQ(pages[0].cell_truncations,
              (std::vector<CellTruncation>{{.row = 0, .col = 1, .len = 9}, {.row = 1, .col = 1, .len = 9}}));
    EXPECT_EQ(pages[0].full_values.size(), 2u);
    // Row numbers count from the start of the page, so the third row overall is row 0 here.
    EXPECT_EQ(pages[1].cell_truncations, (std::vector<CellTruncation>{{.row = 0, .col = 1, .len = 9}}));
    ASSERT_EQ(pages[1].full_values.size(), 1u);
    EXPECT_EQ(pages[1].full_values[0].row, 0u);
    // Taking a page must also clear the cut records and the byte count, or they would leak into
    // the next page.
    EXPECT_TRUE(builder.rows.empty());
    EXPECT_TRUE(builder.cell_truncations.empty());
    EXPECT_EQ(builder.bytes_in_page(), 0u);
}

}  // namespace
}  // namespace vennart
