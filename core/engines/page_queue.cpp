/*
 * Pages pass from a producer to a reader through a deque behind one mutex, while the column list
 * and the failure each have their own. A change is made under its lock or in an atomic flag, then
 * signalled on one shared condition variable, and each waiter checks its state again after waking.
 * Pages still queued are read first, then the stored failure, then an exhausted page. A
 * cancellation callback merely wakes the waiters; the waiting thread itself looks at the token and
 * answers.
 */
#include "core/engines/page_queue.hpp"

namespace vennart {

PageQueue::PageQueue() : started(std::chrono::steady_clock::now()) {}

// Call it with neither slot lock held: both are taken here, one after the other and never nested.
void PageQueue::wake_all() {
    { std::lock_guard lock(columns_mutex_); }
    { std::lock_guard lock(pages_mutex_); }
    ready_.notify_all();
}

std::optional<AppError> PageQueue::stored_failure() {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

void PageQueue::set_columns(std::vector<ColumnMeta> columns,
                            std::vector<std::optional<ColumnOrigin>> origins) {
    {
        std::lock_guard lock(columns_mutex_);
        columns_ = std::move(columns);
        origins_ = std::move(origins);
    }
    // A plain notify is enough here, because the list changed under the same mutex a waiter holds
    // while it checks.
    ready_.notify_all();
}

void PageQueue::push(CursorPage page) {
    {
        std::lock_guard lock(pages_mutex_);
        pages_.push_back(std::move(page));
    }
    ready_.notify_all();
}

bool PageQueue::push_page_bounded(CursorPage page, const CancellationToken& cancel) {
    const auto must_stop = [&] { return cancel.is_cancelled() || abandoned(); };
    const auto may_go = [&] {
        return must_stop() || pages_.size() < kMaxQueuedPages || finished_.load(std::memory_order_acquire);
    };
    bool pushed = false;
    {
        std::unique_lock lock(pages_mutex_);
        // The first try registers no callback, so a page that finds room skips that cost. With one
        // page queued the next goes straight in; with two it takes the waiting path below.
        if (may_go() && !must_stop()) {
            pages_.push_back(std::move(page));
            pushed = true;
        }
    }
    if (!pushed && !must_stop()) {
        // Registered without the pages lock held: a fired token runs the callback at once on this thread.
        auto wake = cancel.on_cancel([this] { wake_all(); });
        std::unique_lock lock(pages_mutex_);
        // The condition is checked before sleeping and after each wake-up, so room made since the
        // first try is noticed. It also turns true on a stop, hence the second look at must_stop.
        ready_.wait(lock, may_go);
        if (!must_stop()) {
            pages_.push_back(std::move(page));
            pushed = true;
        }
    }
    if (pushed) {
        ready_.notify_all();
        return true;
    }
    store_failure(query_cancelled());
    return false;
}

void PageQueue::store_failure(AppError error) {
    {
        std::lock_guard lock(failure_mutex_);
        // The flag is raised only after the error is in its slot, so a reader that sees it set
        // with acquire also finds the error.
        if (finished_.load(std::memory_order_acquire)) return;
        failure_ = std::move(error);
    }
    finished_.store(true, std::memory_order_release);
    wake_all();
}

void PageQueue::finish() {
    finished_.store(true, std::memory_order_release);
    wake_all();
}

void PageQueue::abandon() {
    abandoned_.store(true, std::memory_order_release);
    wake_all();
}

std::vector<std::optional<ColumnOrigin>> PageQueue::column_origins() const {
    std::lock_guard lock(columns_mutex_);
    return origins_;
}

std::size_t PageQueue::queued_pages() const {
    std::lock_guard lock(pages_mutex_);
    return pages_.size();
}

Result<std::vector<ColumnMeta>> PageQueue::wait_for_columns(const CancellationToken& cancel) {
    auto wake = cancel.on_cancel([this] { wake_all(); });
    std::unique_lock lock(columns_mutex_);
    for (;;) {
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        // Columns come before the failure: a query that failed after publishing them still starts,
        // and read_page then reports the error.
        if (columns_) return *columns_;
        if (auto failure = stored_failure()) return std::unexpected(std::move(*failure));
        if (finished_.load(std::memory_order_acquire)) {
            // The failure may have landed between the look above and the end flag.
            if (auto failure = stored_failure()) return std::unexpected(std::move(*failure));
            return std::vector<ColumnMeta>{};
        }
        ready_.wait(lock);
    }
}

Result<CursorPage> PageQueue::read_page(const CancellationToken& cancel) {
    // Declared before the lock so that it is released after it: unregistering waits for a running
    // callback, which itself takes the pages lock.
    auto wake = cancel.on_cancel([this] { wake_all(); });
    bool took_page = false;
    Result<CursorPage> out = [&]() -> Result<CursorPage> {
        std::unique_lock lock(pages_mutex_);
        for (;;) {
            if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
            if (!pages_.empty()) {
                CursorPage page = std::move(pages_.front());
                pages_.pop_front();
                took_page = true;
                return page;
            }
            if (auto failure = stored_failure()) return std::unexpected(std::move(*failure));
            if (finished_.load(std::memory_order_acquire)) {
                // The failure may have landed between the look above and the end flag.
                if (auto failure = stored_failure()) return std::unexpected(std::move(*failure));
                CursorPage last;
                last.exhausted = true;
                last.duration_ms =
                    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - started)
                                                   .count());
                return last;
            }
            ready_.wait(lock);
        }
    }();
    // A producer may be waiting for room.
    if (took_page) ready_.notify_all();
    return out;
}

}  // namespace vennart
