// The hand-off between a query's producer (a thread or task apart from the reader) and its streaming cursor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/runtime/cancellation.hpp"

namespace vennart {

// Shared by one producer and one reader through a shared_ptr.
//
// Producer: set_columns once before its first page, then push (or push_page_bounded) pages in order, and
// end with store_failure or finish. Reader side: wait_for_columns to start, read_page for every page,
// abandon when the reader is gone.
class PageQueue {
  public:
    // Pages a producer lets wait for the reader before it stops to wait for room.
    static constexpr std::size_t kMaxQueuedPages = 2;

    PageQueue();
    PageQueue(const PageQueue&) = delete;
    PageQueue& operator=(const PageQueue&) = delete;

    // When the statement started; the exhausted page's duration counts from here.
    const std::chrono::steady_clock::time_point started;

    // Publishes (or replaces) the column list, with the columns' origins when the engine knows them.
    void set_columns(std::vector<ColumnMeta> columns, std::vector<std::optional<ColumnOrigin>> origins = {});
    // Appends a page without waiting.
    void push(CursorPage page);
    // Waits while kMaxQueuedPages or more pages are queued, then pushes. Answers false, without pushing,
    // when the token has fired (the queue then ends with "query cancelled") or the reader is gone; the
    // producer then stops and stores nothing more.
    bool push_page_bounded(CursorPage page, const CancellationToken& cancel);
    // Stores the producer's failure and ends the queue. Only the first end counts: a failure stored after
    // the queue ended is dropped.
    void store_failure(AppError error);
    // Ends the queue: nothing more will be added.
    void finish();
    // True once the reader is gone; a producer may poll it between rows to stop early.
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

    // The starting side: waits until the column list is published (answers a copy), a failure is stored
    // (answers it), the queue ends without columns (answers an empty list) or the token fires ("query
    // cancelled").
    Result<std::vector<ColumnMeta>> wait_for_columns(const CancellationToken& cancel);
    // The blocking reader: the oldest page, else the stored failure, else, once the queue has ended, an
    // empty exhausted page; waits otherwise. A fired token answers "query cancelled" at once. The failure
    // stays in its slot: a result cut by an error answers that error to every later read, never an end
    // that would make it look complete.
    Result<CursorPage> read_page(const CancellationToken& cancel);
    // The origins published with the column list (empty before it or when the engine gave none).
    std::vector<std::optional<ColumnOrigin>> column_origins() const;
    // Marks the reader gone and wakes a producer waiting for room.
    void abandon();

    std::size_t queued_pages() const;

  private:
    // Wakes every waiter. Passing through each slot lock first means a waiter that read the state before
    // the change is already asleep on `ready_` when the signal comes.
    void wake_all();
    // A copy of the producer's failure, if it stored one.
    std::optional<AppError> stored_failure();

    // Lock order: `columns_mutex_` or `pages_mutex_` first, `failure_mutex_` innermost; never both outer
    // ones.
    mutable std::mutex columns_mutex_;
    std::optional<std::vector<ColumnMeta>> columns_;    // guarded by columns_mutex_
    std::vector<std::optional<ColumnOrigin>> origins_;  // guarded by columns_mutex_
    mutable std::mutex pages_mutex_;
    std::deque<CursorPage> pages_;  // guarded by pages_mutex_
    std::mutex failure_mutex_;
    std::optional<AppError> failure_;  // guarded by failure_mutex_
    // Waited on with either outer lock, so it must accept different mutexes.
    std::condition_variable_any ready_;
    // Set only by the producer (release), read with acquire.
    std::atomic<bool> finished_{false};
    std::atomic<bool> abandoned_{false};
};

}  // namespace vennart
