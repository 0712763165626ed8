// Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/engines/page_queue.hpp"
#include "core/engines/queue_cursor.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

using namespace std::chrono_literals;

// Checks how result pages pass from a producer thread to a reader through a bounded queue. The
// producer announces the columns, pushes pages and ends with finish or a failure; the starting
// side waits for the columns in QueueCursor::open and then reads page by page. Both sides share
// the queue and a cancellation token, and either the token or an abandoned queue releases a
// blocked producer. Pages already queued are still delivered before the end or the failure.
const std::vector<ColumnMeta> kColumns = {
    {.name = "id", .type_name = "INTEGER", .type_kind = TypeKind::Number}};

// The offset is also the page's only cell, so a reader can check the order and the content of a
// page from one number.
CursorPage page_at(std::uint64_t offset) {
    CursorPage page;
    page.row_offset = offset;
    page.rows.add_row(Row{CellValue::number(std::to_string(offset))});
    return page;
}

AppError engine_failure() {
    return make_error(ErrorCode::Engine, "no such table: t");
}

// "Wakes at once" is checked as "wakes at all": the waits have no timeout of their own, so a missed wake-up
// shows as a wait that outlasts this generous deadline.
constexpr auto kWakeBound = test::kGenerousDeadline;

TEST(PageQueue, StartingSideGetsColumnsFailureOrEmptyList) {
    CancellationToken token;
    {
        PageQueue queue;
        queue.set_columns(kColumns);
        queue.store_failure(engine_failure());
        // The columns win; the failure stays for the reader.
        EXPECT_EQ(queue.wait_for_columns(token), kColumns);
        EXPECT_EQ(queue.read_page(token).error(), engine_failure());
    }
    {
        PageQueue queue;
        queue.store_failure(engine_failure());
        EXPECT_EQ(queue.wait_for_columns(token).error(), engine_failure());
    }
    {
        PageQueue queue;
        // Ending without ever naming columns answers an empty list. Otherwise the starting side
        // would wait for columns that never come.
        queue.finish();
        EXPECT_EQ(queue.wait_for_columns(token), std::vector<ColumnMeta>{});
    }
}

TEST(PageQueue, StartingSideWaitsForAProducerOnAnotherThread) {
    CancellationToken token;
    for (bool fails : {false, true}) {
        auto queue = std::make_shared<PageQueue>();
        // The short sleep gives the opening side time to be waiting already, so the wake-up is
        // tested and not just the stored state. The thread holds its own share of the queue.
        std::thread producer([queue, fails] {
            std::this_thread::sleep_for(20ms);
            if (fails) {
                queue->store_failure(engine_failure());
            } else {
                queue->set_columns(kColumns);
                queue->finish();
            }
        });
        auto cursor = QueueCursor::open(queue, token);
        // The thread is joined before the first assertion that can leave the test, because
        // destroying a joinable std::thread ends the whole process.
        producer.join();
        if (fails) {
            ASSERT_FALSE(cursor);
            EXPECT_EQ(cursor.error(), engine_failure());
            // A failed open also gives the queue up, so a producer that is still running learns
            // that nobody will read.
            EXPECT_TRUE(queue->abandoned());
        } else {
            ASSERT_TRUE(cursor);
            EXPECT_EQ((*cursor)->columns(), kColumns);
        }
    }
}

// A result cut by an error never looks complete: every read after the pages answers the error again.
TEST(PageQueue, PagesPushedBeforeAFailureComeFirstThenTheFailureOnEveryRead) {
    PageQueue queue;
    CancellationToken token;
    queue.set_columns(kColumns);
    queue.push(page_at(0));
    queue.push(page_at(1));
    queue.store_failure(engine_failure());
    // A second end is dropped: a producer reports one failure.
    queue.store_failure(make_error(ErrorCode::Internal, "later"));
    // The failure is already stored at this point, yet both pages come out first and in the order
    // they were pushed.
    EXPECT_EQ(queue.read_page(token)->row_offset, 0u);
    EXPECT_EQ(queue.read_page(token)->row_offset, 1u);
    // Reading the failure does not use it up, and the first one stored is kept: "later" never
    // shows.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.read_page(token).error(), engine_failure()) << i;

    PageQueue failed_start;
    failed_start.store_failure(engine_failure());
    EXPECT_EQ(failed_start.wait_for_columns(token).error(), engine_failure());
    EXPECT_EQ(failed_start.read_page(token).error(), engine_failure());
}

TEST(PageQueue, ExhaustedPageCarriesTheTimeSinceTheStart) {
    PageQueue queue;
    // The clock starts when the queue is made, not at the first page, so this sleep has to show up
    // in the duration.
    std::this_thread::sleep_for(30ms);
    queue.finish();
    auto page = queue.read_page(CancellationToken{});
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->exhausted);
    EXPECT_GE(page->duration_ms, 30u);
}

TEST(PageQueue, ManyPagesArriveInOrderThroughABoundedProducer) {
    constexpr std::uint64_t kPages = 2000;
    auto queue = std::make_shared<PageQueue>();
    CancellationToken token;
    std::atomic<std::size_t> most_queued{0};
    std::thread producer([queue, token, &most_queued] {
        queue->set_columns(kColumns);
        for (std::uint64_t i = 0; i < kPages; ++i) {
            if (!queue->push_page_bounded(page_at(i), token)) return;
            // The fill level is taken right after each push, when the queue is likely to be
            // fullest. Only this thread writes the maximum, so the separate load and store lose
            // nothing.
            most_queued = std::max(most_queued.load(), queue->queued_pages());
        }
        queue->finish();
    });
    auto cursor = QueueCursor::open(queue, token);
    ASSERT_TRUE(cursor);
    std::uint64_t expected = 0;
    for (std::uint32_t i = 0;; ++i) {
        auto page = (*cursor)->next_page(i, 1000, token);
        ASSERT_TRUE(page) << page.error().message;
        // The exhausted page marks the end and carries no row to compare, so the loop must leave
        // before the checks below.
        if (page->exhausted) break;
        ASSERT_EQ(page->row_offset, expected);
        ASSERT_EQ(page->rows[0][0].text, std::to_string(expected));
        ++expected;
    }
    producer.join();
    EXPECT_EQ(expected, kPages);
    EXPECT_LE(most_queued.load(), PageQueue::kMaxQueuedPages);
}

// A producer whose reader never reads: it stays within the bound and ends when the reader goes away,
// either by dropping the cursor or by the query's cancellation.
TEST(PageQueue, ProducerFacingAnIdleReaderStaysWithinTheBoundAndEnds) {
    for (bool drop_cursor : {true, false}) {
        SCOPED_TRACE(drop_cursor ? "cursor dropped" : "token cancelled");
        auto queue = std::make_shared<PageQueue>();
        CancellationToken token;
        std::promise<std::uint64_t> pushed_promise;
        auto pushed = pushed_promise.get_future();
        std::thread producer([queue, token, &pushed_promise] {
            queue->set_columns(kColumns);
            std::uint64_t i = 0;
            while (queue->push_page_bounded(page_at(i), token)) ++i;
            // The count is published only after a push was refused, so the future becomes ready
            // exactly when the producer has stopped.
            pushed_promise.set_value(i);
        });
        auto cursor = QueueCursor::open(queue, token);
        ASSERT_TRUE(cursor);
        // About 100 ms of sampling gives the producer time to overshoot the bound if it could.
        for (int i = 0; i < 20; ++i) {
            EXPECT_LE(queue->queued_pages(), PageQueue::kMaxQueuedPages);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(pushed.wait_for(0ms), std::future_status::timeout);

        if (drop_cursor) {
            // This destroys the cursor while the producer is blocked. Nothing else tells the
            // producer that its reader is gone.
            cursor->reset();
        } else {
            token.cancel();
        }
        const bool ended = pushed.wait_for(kWakeBound) == std::future_status::ready;
        if (!ended) queue->abandon();  // free the thread so that the failure does not hang the run
        producer.join();
        ASSERT_TRUE(ended);
        // Only accepted pages are counted. The push that was waiting when the reader went away is
        // refused, and its page is not queued.
        EXPECT_EQ(pushed.get(), PageQueue::kMaxQueuedPages);
        EXPECT_EQ(queue->queued_pages(), PageQueue::kMaxQueuedPages);
        // The stopped producer ended the queue with the cancellation.
        if (!drop_cursor) {
            // A fresh token is needed, because the query's own has fired and could stop the read
            // itself. The two queued pages are still delivered, and only then comes the
            // cancellation.
            EXPECT_EQ(queue->read_page(CancellationToken{}).value().row_offset, 0u);
            EXPECT_EQ(queue->read_page(CancellationToken{}).value().row_offset, 1u);
            EXPECT_EQ(queue->read_page(CancellationToken{}).error(), query_cancelled());
        }
    }
}

TEST(PageQueue, ProducerWaitingForRoomResumesWhenTheReaderTakesAPage) {
    auto queue = std::make_shared<PageQueue>();
    CancellationToken token;
    // Plain push does not wait for room, so the test can fill the queue on its own thread before
    // the bounded push starts.
    queue->push(page_at(0));
    queue->push(page_at(1));
    std::promise<bool> done_promise;
    auto done = done_promise.get_future();
    std::thread producer([&] { done_promise.set_value(queue->push_page_bounded(page_at(2), token)); });
    std::this_thread::sleep_for(20ms);
    // Two pages are queued, so the third push must still be waiting. Without this check a push
    // that ignored the bound would pass.
    EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(queue->read_page(token)->row_offset, 0u);
    const bool resumed = done.wait_for(kWakeBound) == std::future_status::ready;
    // If the wake-up was missed, giving up the queue releases the push so that join can return.
    if (!resumed) queue->abandon();
    producer.join();
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(done.get());
    // One page was taken and one was added, which leaves pages 1 and 2.
    EXPECT_EQ(queue->queued_pages(), 2u);
}

TEST(PageQueue, CancellingAWaitingReaderEndsItAtOnce) {
    auto queue = std::make_shared<PageQueue>();
    // With the columns set beforehand, open returns without waiting and the test reaches the
    // blocked read.
    queue->set_columns(kColumns);
    CancellationToken query;
    auto cursor = QueueCursor::open(queue, query);
    ASSERT_TRUE(cursor);
    // The reader gets a child token, as engine calls do.
    std::promise<Result<CursorPage>> answer_promise;
    auto answer = answer_promise.get_future();
    std::thread reader([&] { answer_promise.set_value((*cursor)->next_page(0, 1000, query.child())); });
    std::this_thread::sleep_for(20ms);
    // The queue has no page and no end, so the reader has to be waiting here.
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);

    // Cancelling the parent must reach the child token the reader waits with.
    query.cancel();
    const bool ended = answer.wait_for(kWakeBound) == std::future_status::ready;
    if (!ended) queue->finish();
    reader.join();
    ASSERT_TRUE(ended);
    auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), query_cancelled());
}

TEST(PageQueue, CancellingTheStartingSideEndsItAndAbandonsTheQueue) {
    auto queue = std::make_shared<PageQueue>();
    CancellationToken token;
    // The token is captured by value, but copies share their state, so cancelling this copy ends
    // the open on the main thread.
    std::thread canceller([token] {
        std::this_thread::sleep_for(20ms);
        token.cancel();
    });
    // No producer exists in this test, so nothing but the cancellation can end the wait.
    auto cursor = QueueCursor::open(queue, token);
    canceller.join();
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error(), query_cancelled());
    EXPECT_TRUE(queue->abandoned());
}

TEST(PageQueue, FiredTokenStopsThePushEvenWithRoom) {
    PageQueue queue;
    CancellationToken token;
    token.cancel();
    // The token is looked at even though the queue is empty and has room. The page is dropped, and
    // the queue ends with the cancellation, as the read below shows.
    EXPECT_FALSE(queue.push_page_bounded(page_at(0), token));
    EXPECT_EQ(queue.queued_pages(), 0u);
    EXPECT_EQ(queue.read_page(CancellationToken{}).error(), query_cancelled());
}

}  // namespace
}  // namespace vennart
