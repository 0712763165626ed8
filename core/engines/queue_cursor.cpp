#include "core/engines/queue_cursor.hpp"

#include <algorithm>
#include <utility>

#include "core/engines/page_builder.hpp"

namespace vennart {

Result<std::unique_ptr<QueueCursor>> QueueCursor::open(std::shared_ptr<PageQueue> queue,
                                                       const CancellationToken& cancel) {
    auto columns = queue->wait_for_columns(cancel);
    if (!columns) {
        queue->abandon();
        return std::unexpected(std::move(columns.error()));
    }
    // Published under the same lock as the columns, so they are there once the columns are.
    auto origins = queue->column_origins();
    return std::make_unique<QueueCursor>(std::move(queue), std::move(*columns), std::move(origins));
}

QueueCursor::QueueCursor(std::shared_ptr<PageQueue> queue, std::vector<ColumnMeta> columns,
                         std::vector<std::optional<ColumnOrigin>> origins)
    : queue_(std::move(queue)), columns_(std::move(columns)), origins_(std::move(origins)) {}

QueueCursor::~QueueCursor() {
    if (queue_) queue_->abandon();
}

Result<CursorPage> QueueCursor::next_page(std::uint32_t /*page_index*/, std::uint32_t row_limit,
                                          CancellationToken cancel) {
    if (!held_) {
        auto page = queue_->read_page(cancel);
        if (!page) return page;
        held_ = std::move(*page);
    } else if (cancel.is_cancelled()) {
        return std::unexpected(query_cancelled());
    }
    const std::size_t limit = std::max<std::size_t>(row_limit, 1);
    CursorPage& held = *held_;
    if (held.rows.size() <= limit) {
        CursorPage out = std::move(held);
        held_.reset();
        return out;
    }
    CursorPage part;
    copy_rows_part(held.rows, held.cell_truncations, held.full_values, 0, limit, part);
    part.row_offset = held.row_offset;
    part.duration_ms = held.duration_ms;
    part.rows_affected = std::exchange(held.rows_affected, std::nullopt);
    part.notices = std::move(held.notices);
    held.notices.clear();

    CursorPage rest;
    copy_rows_part(held.rows, held.cell_truncations, held.full_values, limit, held.rows.size(), rest);
    held.rows = std::move(rest.rows);
    held.cell_truncations = std::move(rest.cell_truncations);
    held.full_values = std::move(rest.full_values);
    held.row_offset += limit;
    return part;
}

}  // namespace vennart
