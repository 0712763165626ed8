// When EventHub reports the events before a mark as delivered.
// Runs under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/events.hpp"

namespace vennart {
namespace {

using std::chrono::milliseconds;

// The hub and whatever the listener under test keeps or starts.
struct Scene {
    EventHub hub;
    std::uint64_t id = 0;
    // A std::thread that is still joinable when destroyed ends the process, so a test that starts
    // threads here has to join them before the Scene goes out of scope.
    std::vector<std::thread> threads;
    // Declared after the hub, so completions still held here are destroyed before the hub is.
    std::vector<EventHub::Delivered> kept;
};

// Whether `when_delivered` has called back within `limit`.
bool delivered_within(EventHub& hub, EventHub::Mark mark, milliseconds limit) {
    // The callback shares ownership of the promise because it can run after this function has
    // timed out and returned. A reference to a local promise would dangle then.
    auto done = std::make_shared<std::promise<void>>();
    auto seen = done->get_future();
    hub.when_delivered(mark, [done] { done->set_value(); });
    // With a limit of zero this only looks at the future's present state, so the result is true
    // just when the callback has already run.
    return seen.wait_for(limit) == std::future_status::ready;
}

TEST(EventHub, EmitWaitsForNobodyAndTheMarkForEveryListener) {
    struct Case {
        const char* name;
        // Gets the completion by value, so a case is free to call it, copy it to a thread, store
        // it or let it go.
        std::function<void(Scene&, EventHub::Delivered)> act;
        // False means the mark has to stay pending until the test itself calls the stored
        // completion.
        bool reports;
    };
    const std::vector<Case> cases = {
        {"reports at once", [](Scene&, EventHub::Delivered delivered) { delivered(); }, true},
        {"reports late from another thread",
         [](Scene& run, EventHub::Delivered delivered) {
             // The thread holds its own copy of the completion, which therefore outlives the
             // listener call. The sleep lets the emit return and the mark be taken before the
             // report comes.
             run.threads.emplace_back([delivered] {
                 std::this_thread::sleep_for(milliseconds(200));
                 delivered();
             });
         },
         true},
        {"unsubscribes itself, then reports",
         [](Scene& run, EventHub::Delivered delivered) {
             // Runs inside the hub's own call to this listener, so the hub has to accept an
             // unsubscribe in the middle of a delivery and still count the report that follows.
             run.hub.unsubscribe(run.id);
             delivered();
         },
         true},
        {"loses its completion without calling it", [](Scene&, EventHub::Delivered) {}, true},
        {"keeps its completion",
         [](Scene& run, EventHub::Delivered delivered) { run.kept.push_back(delivered); }, false},
    };
    for (const auto& c : cases) {
        Scene run;
        std::atomic<bool> prompt_called{false};
        // A well-behaved listener beside the one under test.
        run.hub.subscribe(
            [&prompt_called](std::shared_ptr<const std::string>, EventHub::Delivered delivered) {
                prompt_called = true;
                delivered();
            });
        // The id is stored before the first emit, because the self-unsubscribing case reads it
        // from inside the listener. The captured references stay valid since the threads are
        // joined within the same loop pass.
        run.id =
            run.hub.subscribe([&](std::shared_ptr<const std::string> message, EventHub::Delivered delivered) {
                // The payload text is placed in the message as a JSON object, not as a quoted
                // string: the name job_progress and the payload {"job_id":"j"} give exactly this
                // text.
                EXPECT_EQ(*message, R"({"event":"job_progress","payload":{"job_id":"j"}})") << c.name;
                c.act(run, std::move(delivered));
            });

        run.hub.emit("job_progress", R"({"job_id":"j"})");
        // Checked with no wait in between, so it holds only if emit ran the listener before
        // returning.
        EXPECT_TRUE(prompt_called) << c.name;
        const auto mark = run.hub.mark();
        // One event on a fresh hub gives the mark 1.
        EXPECT_EQ(mark, 1u) << c.name;
        if (c.reports) {
            // The ten seconds are a ceiling for slow machines. The wait ends as soon as the
            // callback runs.
            EXPECT_TRUE(delivered_within(run.hub, mark, milliseconds(10000))) << c.name;
        } else {
            // A timeout is the expected result here, so this wait runs its full length and is kept
            // short.
            EXPECT_FALSE(delivered_within(run.hub, mark, milliseconds(100))) << c.name;
            // The report that was held back releases the mark.
            auto done = std::make_shared<std::promise<void>>();
            auto seen = done->get_future();
            run.hub.when_delivered(mark, [done] { done->set_value(); });
            for (auto& delivered : run.kept) delivered();
            EXPECT_EQ(seen.wait_for(milliseconds(10000)), std::future_status::ready) << c.name;
        }
        for (auto& t : run.threads) t.join();
    }
}

TEST(EventHub, AMarkWaitsForEveryEarlierEventOnly) {
    EventHub hub;
    std::vector<EventHub::Delivered> kept;
    hub.subscribe([&kept](std::shared_ptr<const std::string>, EventHub::Delivered delivered) {
        kept.push_back(std::move(delivered));
    });
    // Nothing has been emitted yet, so there is nothing to wait for and the callback has to come
    // at once.
    EXPECT_TRUE(delivered_within(hub, hub.mark(), milliseconds(0)));
    hub.emit("job_progress", "{}");
    const auto first = hub.mark();
    hub.emit("job_finished", "{}");
    const auto second = hub.mark();
    // Fatal on purpose, since the lines below index both entries.
    ASSERT_EQ(kept.size(), 2u);

    // The later event going out first does not release a mark that waits for the earlier one too.
    kept[1]();
    EXPECT_FALSE(delivered_within(hub, first, milliseconds(50)));
    EXPECT_FALSE(delivered_within(hub, second, milliseconds(50)));
    // The second event was already reported, so this one report completes both marks.
    kept[0]();
    EXPECT_TRUE(delivered_within(hub, first, milliseconds(0)));
    EXPECT_TRUE(delivered_within(hub, second, milliseconds(0)));
}

TEST(EventHub, AnUnsubscribedListenerIsNotWaitedFor) {
    EventHub hub;
    std::vector<EventHub::Delivered> kept;
    const auto id = hub.subscribe([&kept](std::shared_ptr<const std::string>, EventHub::Delivered delivered) {
        kept.push_back(std::move(delivered));
    });
    // Comes before the emit, so the event finds no listener and its mark is met without any
    // report.
    hub.unsubscribe(id);
    hub.emit("job_finished", "{}");
    EXPECT_TRUE(kept.empty());
    EXPECT_TRUE(delivered_within(hub, hub.mark(), milliseconds(0)));
}

}  // namespace
}  // namespace vennart
