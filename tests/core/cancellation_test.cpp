// Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "core/runtime/cancellation.hpp"

namespace vennart {
namespace {

TEST(CancellationToken, CallbackOnFiredTokenRunsAtOnce) {
    // The token is fired before anything is registered, so the callback can run only from inside
    // on_cancel itself.
    CancellationToken token;
    token.cancel();
    bool ran = false;
    auto reg = token.on_cancel([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(CancellationToken, ParentFiresChildrenButNotTheOtherWay) {
    CancellationToken parent;
    auto child = parent.child();
    auto grandchild = child.child();
    int calls = 0;
    // The callback sits two levels below the token that fires, so parent.cancel() has to pass
    // through child to reach it. The second cancel must leave calls at 1.
    auto reg = grandchild.on_cancel([&] { ++calls; });
    auto other = parent.child();
    other.cancel();
    EXPECT_FALSE(parent.is_cancelled());
    parent.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
    parent.cancel();
    EXPECT_EQ(calls, 1);
}

TEST(CancellationToken, DroppedRegistrationDoesNotRun) {
    CancellationToken token;
    bool ran = false;
    { auto reg = token.on_cancel([&] { ran = true; }); }
    token.cancel();
    EXPECT_FALSE(ran);
}

TEST(CancellationToken, WaitWakesOnCancelFromAnotherThread) {
    CancellationToken token;
    // The thread cancels its own copy of the token while the wait is on the original, so copies
    // must share one state.
    std::thread t([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        token.cancel();
    });
    EXPECT_TRUE(token.wait_for(std::chrono::seconds(5)));
    t.join();
}

}  // namespace
}  // namespace vennart
