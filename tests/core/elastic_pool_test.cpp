// The pool for blocking work: a thread per job up to the cap, idle threads end, shutdown drops waiting jobs.
// Runs under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime/elastic_pool.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

using namespace std::chrono_literals;

using test::eventually;

// Every job blocks on the same future, so the number started equals the number of threads in use.
// With cap 200 all 100 jobs run at once; with cap 10 only 10 of 40 do, and the other 30 follow
// after the release.
TEST(ElasticPool, BlockedJobsEachGetAThreadUpToTheCap) {
    struct Case {
        std::size_t cap;
        int jobs;
    };
    for (const auto& c : {Case{200, 100}, Case{10, 40}}) {
        ElasticPool pool(c.cap, 60s);
        std::promise<void> release;
        const auto released = release.get_future().share();
        std::atomic<int> started{0};
        std::atomic<int> finished{0};
        std::atomic<bool> on_pool{true};
        for (int i = 0; i < c.jobs; ++i) {
            pool.post([&, released] {
                if (!pool.running_in_this_thread()) on_pool = false;
                ++started;
                released.wait();
                ++finished;
            });
        }
        const int running = std::min<int>(c.jobs, static_cast<int>(c.cap));
        EXPECT_TRUE(eventually([&] { return started.load() == running; })) << c.cap;
        // Reaching the expected count does not show that it stops there. The pause gives a thread
        // beyond the cap time to start and be counted.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(started.load(), running) << c.cap;
        EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(running)) << c.cap;
        release.set_value();
        EXPECT_TRUE(eventually([&] { return finished.load() == c.jobs; })) << c.cap;
        EXPECT_TRUE(on_pool.load());
        EXPECT_FALSE(pool.running_in_this_thread());
    }
}

TEST(ElasticPool, IdleThreadsEndAndNewWorkStartsThemAgain) {
    ElasticPool pool(8, 50ms);
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) pool.post([&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return ran.load() == 4; }));
    // Waiting for zero threads makes sure the next job cannot reuse an old one.
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
    pool.post([&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return ran.load() == 5; }));
}

TEST(ElasticPool, ShutdownLetsRunningJobsEndAndDropsWaitingOnes) {
    // With one thread, the second job has to wait behind the first.
    ElasticPool pool(1, 60s);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first_started{false};
    std::atomic<bool> first_done{false};
    std::atomic<bool> second_ran{false};
    auto second_owned = std::make_shared<int>(0);
    // The queued job holds the only owning pointer, so this one expires exactly when the job
    // itself is destroyed, not merely skipped.
    std::weak_ptr<int> second_state = second_owned;
    pool.post([&, released] {
        first_started = true;
        released.wait();
        first_done = true;
    });
    pool.post([&, owned = std::move(second_owned)] { second_ran = true; });
    ASSERT_TRUE(eventually([&] { return first_started.load(); }));
    // Shutdown waits for the running job, which in turn waits for the release below. Called on
    // this thread, it would never return.
    std::thread stopper([&] { pool.shutdown(); });
    // Shutdown should have begun before the first job is released; otherwise the freed thread
    // could pick up the second.
    std::this_thread::sleep_for(50ms);
    release.set_value();
    stopper.join();
    EXPECT_TRUE(first_done.load());
    EXPECT_FALSE(second_ran.load());
    EXPECT_TRUE(second_state.expired());
    pool.post([&] { second_ran = true; });
    EXPECT_FALSE(second_ran.load());
}

}  // namespace
}  // namespace vennart
