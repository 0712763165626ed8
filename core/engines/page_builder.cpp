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
      write_json(options.write_json),
      page_size(page_size) {
    start_page(nullptr);
}

void PageBuilder::start_page(const PageCells* previous) {
    rows = PageCells();
    if (write_json) rows.write_json();
    // Pages of one result are alike: the next one gets the room the last one needed, so that its buffers
    // are allocated once rather than grown step by step.
    if (previous) {
        rows.reserve_like(*previous);
    } else {
        rows.reserve_rows(std::min(page_size, kReservedRows));
    }
}

bool PageBuilder::page_full() const {
    if (rows.size() >= std::max<std::size_t>(page_size, 1)) return true;
    return page_bytes && bytes_in_page() >= *page_bytes;
}

std::optional<CursorPage> PageBuilder::end_row() {
    rows.end_row();
    if (!page_full()) return std::nullopt;
    return take_page();
}

std::optional<CursorPage> PageBuilder::add_row(std::span<const CellValue> row) {
    for (const CellValue& cell : row) rows.add(cell);
    return end_row();
}

CursorPage PageBuilder::take_page() {
    CursorPage page;
    page.rows = std::move(rows);
    page.cell_truncations = std::move(cell_truncations);
    page.full_values = std::move(full_values);
    cell_truncations.clear();
    full_values.clear();
    start_page(&page.rows);
    return page;
}

void copy_rows_part(const PageCells& rows, const std::vector<CellTruncation>& cell_truncations,
                    const std::vector<FullValue>& full_values, std::size_t start, std::size_t end,
                    CursorPage& out) {
    out.rows = rows.slice(start, end);
    const auto in_part = [&](std::uint32_t r) { return r >= start && r < end; };
    for (const auto& cut : cell_truncations) {
        if (!in_part(cut.row)) continue;
        out.cell_truncations.push_back(
            {.row = static_cast<std::uint32_t>(cut.row - start), .col = cut.col, .len = cut.len});
    }
    for (const auto& full : full_values) {
        if (!in_part(full.row)) continue;
        out.full_values.push_back(
            {.value = full.value, .row = static_cast<std::uint32_t>(full.row - start), .col = full.col});
    }
}

}  // namespace vennart
