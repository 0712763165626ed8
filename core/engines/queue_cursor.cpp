#include "core/engines/queue_cursor.hpp"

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

Result<CursorPage> QueueCursor::next_page(std::uint32_t /*page_index*/, std::uint32_t /*row_limit*/,
                                          CancellationToken cancel) {
    return queue_->read_page(cancel);
}

}  // namespace vennart
