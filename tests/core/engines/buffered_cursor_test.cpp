// Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include "core/engines/buffered_cursor.hpp"

namespace vennart {
namespace {

// Row i holds one text cell, the number i padded with spaces to the given length: with 60 bytes,
// row 3 is "3" and 59 spaces. A number longer than that is kept whole, so cells still identify
// their rows.
std::vector<Row> numbered_rows(std::size_t count, std::size_t bytes = 1) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = std::to_string(i);
        text.resize(std::max(bytes, text.size()), ' ');
        rows.push_back(Row{CellValue::make_text(std::move(text))});
    }
    return rows;
}

// A limit of zero is treated as one, so each call makes progress and a caller looping until
// exhaustion comes to an end.
TEST(BufferedCursor, RowLimitZeroGivesOneRowPagesThenAnEmptyExhaustedPage) {
    BufferedCursor cursor({.rows = numbered_rows(10), .rows_affected = 7, .duration_ms = 42});
    CancellationToken token;
    for (std::uint32_t i = 0; i < 10; ++i) {
        auto page = cursor.next_page(i, 0, token);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->rows.size(), 1u);
        EXPECT_EQ(page->row_offset, i);
        EXPECT_EQ(page->rows[0][0].text, std::to_string(i));
        // The page holding the last row already says it is exhausted; no further empty page is
        // needed to find out.
        EXPECT_EQ(page->exhausted, i == 9);
        EXPECT_EQ(page->duration_ms, 42u);
    }
    // Asking past the end is no error. The empty page starts at row 10, just after the last row,
    // and carries the affected count, which a final page with rows in it does not.
    auto last = cursor.next_page(10, 0, token);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->rows.empty());
    EXPECT_TRUE(last->exhausted);
    EXPECT_EQ(last->row_offset, 10u);
    EXPECT_EQ(last->rows_affected, 7u);
}

TEST(BufferedCursor, RowsAffectedOnlyOnThePageStartingAtZero) {
    BufferedCursor cursor({.rows = numbered_rows(3), .rows_affected = 3});
    CancellationToken token;
    auto first = cursor.next_page(0, 2, token);
    // Two of the three rows went to the first page, so this one starts at row 2 and leaves the
    // count out.
    auto second = cursor.next_page(1, 2, token);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->rows.size(), 2u);
    EXPECT_EQ(first->rows_affected, 3u);
    EXPECT_EQ(second->rows.size(), 1u);
    EXPECT_EQ(second->rows_affected, std::nullopt);
    EXPECT_TRUE(second->exhausted);
}

// A page takes rows until the budget is reached, so its last row may overshoot. Two 60-byte rows
// make 120 against a budget of 100: after the first there is still room, after the second there is
// none. A 500-byte row fills a page alone.
TEST(BufferedCursor, ByteBudgetEndsPagesEarlyButAlwaysTakesARow) {
    struct Case {
        const char* name;
        std::size_t row_bytes;
        std::size_t row_count;
        std::uint32_t row_limit;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"60-byte rows, budget 100", 60, 5, 1000, {2, 2, 1}},
        {"rows larger than the budget", 500, 3, 1000, {1, 1, 1}},
        {"row limit below the budget", 10, 5, 2, {2, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BufferedCursor cursor({.rows = numbered_rows(c.row_count, c.row_bytes), .page_bytes = 100});
        CancellationToken token;
        std::vector<std::size_t> sizes;
        // Each page must start where the previous ones ended, so no row is skipped or repeated.
        std::uint64_t expected_offset = 0;
        for (std::uint32_t i = 0;; ++i) {
            auto page = cursor.next_page(i, c.row_limit, token);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->row_offset, expected_offset);
            expected_offset += page->rows.size();
            sizes.push_back(page->rows.size());
            if (page->exhausted) break;
        }
        EXPECT_EQ(sizes, c.expected);
    }
}

TEST(BufferedCursor, TruncationsAndFullValuesAreRebasedToThePage) {
    BufferedCursor cursor({
        .rows = numbered_rows(8),
        .cell_truncations = {{.row = 5, .col = 2, .len = 2000}, {.row = 1, .col = 0, .len = std::nullopt}},
        .full_values = {{.value = CellValue::make_text("full"), .row = 5, .col = 2}},
    });
    CancellationToken token;
    // Rows 0 to 3 go with this page, and with them the truncation recorded for row 1.
    ASSERT_TRUE(cursor.next_page(0, 4, token));
    auto page = cursor.next_page(1, 4, token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->row_offset, 4u);
    // Row 5 of the result is row 5 - 4 = 1 of this page; the column stays as it is.
    EXPECT_EQ(page->cell_truncations, (std::vector<CellTruncation>{{.row = 1, .col = 2, .len = 2000}}));
    EXPECT_EQ(page->full_values,
              (std::vector<FullValue>{{.value = CellValue::make_text("full"), .row = 1, .col = 2}}));
}

TEST(BufferedCursor, TruncatedShowsOnlyOnTheExhaustedPage) {
    BufferedCursor cursor({.rows = numbered_rows(3), .truncated = true});
    CancellationToken token;
    auto first = cursor.next_page(0, 2, token);
    auto second = cursor.next_page(1, 2, token);
    // Three rows in pages of two give 2, 1 and 0 rows. The empty third page counts as exhausted
    // too, so it repeats the flag.
    auto after = cursor.next_page(2, 2, token);
    ASSERT_TRUE(first && second && after);
    EXPECT_FALSE(first->truncated);
    EXPECT_TRUE(second->truncated);
    EXPECT_TRUE(after->truncated);
}

TEST(BufferedCursor, CancelledTokenFailsAndKeepsThePosition) {
    BufferedCursor cursor({.rows = numbered_rows(3)});
    CancellationToken cancelled;
    cancelled.cancel();
    auto failed = cursor.next_page(0, 1, cancelled);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), query_cancelled());
    // The same page number is asked for again and still starts at row 0, so the cancelled call
    // consumed nothing.
    auto page = cursor.next_page(0, 1, CancellationToken{});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->row_offset, 0u);
}

}  // namespace
}  // namespace vennart
