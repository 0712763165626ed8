// The accumulator every producer fills cell by cell and cuts into pages.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engines/contract.hpp"

namespace vennart {

// Owned by one producer; not shared between threads.
//
// A producer appends the cells of a row to `rows` (text through truncate_text_preview), then calls
// end_row(), which answers the finished page once the row filled it by count or reached the byte budget.
struct PageBuilder {
    // Options copied from the run's QueryOptions; `page_size` is the number of rows of a full page.
    PageBuilder(const QueryOptions& options, std::size_t page_size);

    std::optional<std::size_t> preview_chars;
    std::optional<std::size_t> page_bytes;
    std::vector<std::size_t> full_columns;
    std::vector<std::size_t> server_cut_columns;
    bool keep_full_values = false;
    bool write_json = false;
    // The page being built: its closed rows and the open row.
    PageCells rows;
    std::vector<CellTruncation> cell_truncations;
    std::vector<FullValue> full_values;
    std::size_t page_size = 0;

    // The index within the page of the row being built.
    std::uint32_t current_row() const { return static_cast<std::uint32_t>(rows.size()); }
    // Running size of the closed rows by the page byte budget's measure.
    std::uint64_t bytes_in_page() const { return rows.budget_bytes(); }

    // Closes the open row; answers the finished page when the row filled it by count or reached the byte
    // budget.
    std::optional<CursorPage> end_row();
    // Appends a whole converted row and closes it, as end_row() does.
    std::optional<CursorPage> add_row(std::span<const CellValue> row);

    // Takes the rows, truncations and full values held into a page (possibly empty) and starts afresh.
    // Producers call it when the rows end. The page's other fields are left for the producer to fill.
    CursorPage take_page();

  private:
    bool page_full() const;
    void start_page(const PageCells* previous);
};

// Counts the rows a cursor has handed out, so that each page it hands out says where its rows start.
class RowOffsets {
  public:
    CursorPage stamp(CursorPage page) {
        page.row_offset = delivered_;
        delivered_ += page.rows.size();
        return page;
    }

  private:
    std::uint64_t delivered_ = 0;
};

// Fills `out` with rows [start, end) of a result or page and the truncation records and full values that
// fall among them, their rows counted from `start`.
void copy_rows_part(const PageCells& rows, const std::vector<CellTruncation>& cell_truncations,
                    const std::vector<FullValue>& full_values, std::size_t start, std::size_t end,
                    CursorPage& out);

}  // namespace vennart
