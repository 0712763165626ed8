#include "core/engines/queue_cursor.hpp"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "core/runtime/freed_memory.hpp"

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

namespace {

// Producers whose thread has not been joined yet, and the page bytes read from producers since freed memory
// was last handed back.
std::atomic<std::size_t> live_producers{0};
std::atomic<std::uint64_t> pages_bytes{0};

// Each producer builds its pages in its own thread's allocator arena, and the reader frees them in another
// thread; the allocator keeps what was freed in every arena for reuse, so a hundred results read at once
// would leave the process as large as that moment. Once the last producer is gone nothing of theirs is in
// use: when enough went through them, the free memory goes back to the system (not after every small
// result, whose pages the next one reuses).
void producer_ended() {
    if (live_producers.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (release_freed_memory(pages_bytes.load(std::memory_order_relaxed)))
        pages_bytes.store(0, std::memory_order_relaxed);
}

class ThreadCursor final : public ResultCursor {
  public:
    ThreadCursor(std::unique_ptr<QueueCursor> queue_cursor, CancellationToken stop, std::thread thread)
        : queue_cursor_(std::move(queue_cursor)), stop_(std::move(stop)), thread_(std::move(thread)) {}
    ThreadCursor(const ThreadCursor&) = delete;
    ThreadCursor& operator=(const ThreadCursor&) = delete;
    ~ThreadCursor() override {
        queue_cursor_.reset();
        stop_.cancel();
        if (thread_.joinable()) {
            thread_.join();
            producer_ended();
        }
    }

    const std::vector<ColumnMeta>& columns() const override { return queue_cursor_->columns(); }
    std::vector<std::optional<ColumnOrigin>> column_origins() const override {
        return queue_cursor_->column_origins();
    }
    Result<CursorPage> next_page(std::uint32_t page_index, std::uint32_t row_limit,
                                 CancellationToken cancel) override {
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        auto page = queue_cursor_->next_page(page_index, row_limit, std::move(cancel));
        if (page) pages_bytes.fetch_add(page->rows.budget_bytes(), std::memory_order_relaxed);
        return page;
    }

  private:
    std::unique_ptr<QueueCursor> queue_cursor_;
    CancellationToken stop_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ResultCursor>> start_producer_thread(std::shared_ptr<PageQueue> queue,
                                                            CancellationToken stop,
                                                            const CancellationToken& cancel,
                                                            std::move_only_function<void()> producer) {
    std::thread thread;
    try {
        thread = std::thread(std::move(producer));
    } catch (const std::system_error& e) {
        return std::unexpected(make_error(ErrorCode::Internal, e.what()));
    }
    live_producers.fetch_add(1, std::memory_order_acq_rel);
    auto opened = QueueCursor::open(std::move(queue), cancel);
    if (!opened) {
        stop.cancel();
        thread.join();
        producer_ended();
        return std::unexpected(std::move(opened.error()));
    }
    return std::make_unique<ThreadCursor>(std::move(*opened), std::move(stop), std::move(thread));
}

}  // namespace vennart
