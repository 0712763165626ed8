#include "core/engines/page_builder.hpp"

#include <algorithm>

namespace vennart {

namespace {

// Room reserved up front whatever the page size, so a huge page size costs nothing before rows arrive.
constexpr std::size_t kReservedRows = 1024;

}  // namespace

PageBuilder::PageBuilder(const QueryOptions& options, std::size_t page_size)
    : preview_chars(options.preview_chars),
      page_bytes(options.page_bytes),
      full_columns(options.full_columns),
      server_cut_columns(options.server_cut_columns),
      keep_full_values(options.keep_full_values),
      page_size(page_size) {
    rows.reserve(std::min(page_size, kReservedRows));
}

bool PageBuilder::page_full() const {
    if (rows.size() >= std::max<std::size_t>(page_size, 1)) return true;
    return page_bytes && bytes_in_page >= *page_bytes;
}

std::optional<CursorPage> PageBuilder::add_row(Row row) {
    bytes_in_page += row_size(row);
    rows.push_back(std::move(row));
    if (!page_full()) return std::nullopt;
    return take_page();
}

CursorPage PageBuilder::take_page() {
    CursorPage page;
    page.rows = std::move(rows);
    page.cell_truncations = std::move(cell_truncations);
    page.full_values = std::move(full_values);
    rows.clear();
    cell_truncations.clear();
    full_values.clear();
    bytes_in_page = 0;
    rows.reserve(std::min(page_size, kReservedRows));
    return page;
}

}  // namespace vennart
