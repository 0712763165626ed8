// The accumulator every producer fills row by row and cuts into pages.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engines/contract.hpp"

namespace vennart {

// Owned by one producer; not shared between threads.
struct PageBuilder {
    // Options copied from the run's QueryOptions; `page_size` is the number of rows of a full page.
    PageBuilder(const QueryOptions& options, std::size_t page_size);

    std::optional<std::size_t> preview_chars;
    std::optional<std::size_t> page_bytes;
    std::vector<std::size_t> full_columns;
    std::vector<std::size_t> server_cut_columns;
    bool keep_full_values = false;
    // The rows of the page being built; the index of the row being built is `rows.size()`.
    std::vector<Row> rows;
    std::vector<CellTruncation> cell_truncations;
    std::vector<FullValue> full_values;
    std::uint64_t bytes_in_page = 0;
    std::size_t page_size = 0;

    // Appends a converted row (its text cells already previewed); answers the finished page when the row
    // filled it by count or reached the byte budget.
    std::optional<CursorPage> add_row(Row row);

    // Takes the rows, truncations and full values held into a page (possibly empty) and starts afresh.
    // Producers call it when the rows end. The page's other fields are left for the producer to fill.
    CursorPage take_page();

  private:
    bool page_full() const;
};

}  // namespace vennart
