/*
 * Hands out a finished in-memory result page by page. Each call starts at position_, copies rows
 * up to the row limit or the byte budget, and moves position_ past them, so rows are read forward
 * once.
 */
#include "core/engines/buffered_cursor.hpp"

#include "core/engines/page_builder.hpp"

#include <algorithm>

namespace vennart {

Result<CursorPage> BufferedCursor::next_page(std::uint32_t /*page_index*/, std::uint32_t row_limit,
                                             CancellationToken cancel) {
    if (cancel.is_cancelled()) return std::unexpected(query_cancelled());

    const std::size_t count = result_.rows.size();
    CursorPage page;
    page.row_offset = position_;
    page.duration_ms = result_.duration_ms;
    // Whichever page is read first carries them, an empty result's exhausted page included.
    page.notices = std::exchange(result_.notices, {});
    if (position_ >= count) {
        page.exhausted = true;
        page.truncated = result_.truncated;
        page.rows_affected = result_.rows_affected;
        return page;
    }

    const std::size_t start = position_;
    std::size_t end = std::min(count, start + std::max<std::size_t>(1, row_limit));
    if (result_.page_bytes) {
        std::uint64_t sum = 0;
        for (std::size_t k = start; k < end; ++k) {
            sum += result_.rows.row_size(k);
            // The row that reaches the budget is still included, so a page never comes out empty:
            // with a budget of 100, rows of 40 and 70 bytes go out together.
            if (sum >= *result_.page_bytes) {
                end = k + 1;
                break;
            }
        }
    }

    copy_rows_part(result_.rows, result_.cell_truncations, result_.full_values, start, end, page);
    position_ = end;
    page.exhausted = end >= count;
    // A cut result is reported only once its last row is out.
    page.truncated = page.exhausted && result_.truncated;
    if (start == 0) page.rows_affected = result_.rows_affected;
    return page;
}

}  // namespace vennart
