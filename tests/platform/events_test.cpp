// How long EventHub::emit holds its caller for the listeners' delivery reports.
// Runs under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/events.hpp"

namespace vennart {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The hub and whatever the listener under test keeps or starts.
struct Scene {
    EventHub hub;
    std::uint64_t id = 0;
    std::vector<std::thread> threads;
    std::vector<EventHub::Delivered> kept;
    std::atomic<bool> reported{false};
};

TEST(EventHub, EmitWaitsForEveryListenerWithinTheBound) {
    struct Case {
        const char* name;
        std::function<void(Scene&, EventHub::Delivered)> act;
        bool waits_full_bound;
    };
    const std::vector<Case> cases = {
        {"reports at once",
         [](Scene& run, EventHub::Delivered delivered) {
             run.reported = true;
             delivered();
         },
         false},
        {"reports late from another thread",
         [](Scene& run, EventHub::Delivered delivered) {
             run.threads.emplace_back([&run, delivered] {
                 std::this_thread::sleep_for(milliseconds(200));
                 run.reported = true;
                 delivered();
             });
         },
         false},
        {"unsubscribes itself, then reports",
         [](Scene& run, EventHub::Delivered delivered) {
             run.hub.unsubscribe(run.id);
             run.reported = true;
             delivered();
         },
         false},
        {"loses its completion without calling it",
         [](Scene& run, EventHub::Delivered) { run.reported = true; }, false},
        {"never reports", [](Scene& run, EventHub::Delivered delivered) { run.kept.push_back(delivered); },
         true},
    };
    for (const auto& c : cases) {
        Scene run;
        std::atomic<bool> prompt_reported{false};
        // A well-behaved listener beside the one under test: one slow listener must not hide the other.
        run.hub.subscribe(
            [&prompt_reported](std::shared_ptr<const std::string>, EventHub::Delivered delivered) {
                prompt_reported = true;
                delivered();
            });
        run.id =
            run.hub.subscribe([&](std::shared_ptr<const std::string> message, EventHub::Delivered delivered) {
                EXPECT_EQ(*message, R"({"event":"job_progress","payload":{"job_id":"j"}})") << c.name;
                c.act(run, std::move(delivered));
            });

        const auto started = Clock::now();
        run.hub.emit("job_progress", R"({"job_id":"j"})");
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);

        EXPECT_TRUE(prompt_reported) << c.name;
        if (c.waits_full_bound) {
            EXPECT_GE(took, EventHub::kDeliveryWait - milliseconds(20)) << c.name;
            EXPECT_LT(took, EventHub::kDeliveryWait * 5) << c.name;
            // A report after emit gave up is harmless.
            for (auto& delivered : run.kept) delivered();
        } else {
            EXPECT_TRUE(run.reported) << c.name;
            EXPECT_LT(took, EventHub::kDeliveryWait / 2) << c.name;
        }
        for (auto& t : run.threads) t.join();
    }
}

TEST(EventHub, AnUnsubscribedListenerIsNotWaitedFor) {
    EventHub hub;
    std::vector<EventHub::Delivered> kept;
    const auto id = hub.subscribe([&kept](std::shared_ptr<const std::string>, EventHub::Delivered delivered) {
        kept.push_back(std::move(delivered));
    });
    hub.unsubscribe(id);
    const auto started = Clock::now();
    hub.emit("job_finished", "{}");
    EXPECT_LT(Clock::now() - started, EventHub::kDeliveryWait / 2);
    EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace vennart
