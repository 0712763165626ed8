// Runs under ThreadSanitizer.
// The server sessions of statements outside a transaction on MariaDB: never more of them at once than the
// bound; the others wait their turn, cancellable while they wait.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "core/engines/session_slots.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"
#include "tests/support/at_once.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

using namespace mytest;

// Starts three times as many sleeping statements as the bound allows, so some have to queue, while
// a second connection samples how many the server is running.
TEST(MysqlSessions, ConcurrentStatementsShareTheBoundedSessions) {
    auto engine = connect();
    auto observer = connect();
    // The process id keeps statements of other test processes on the same server out of the count.
    const std::string marker = "bounded_" + std::to_string(::getpid());
    const auto got =
        test::run_at_once(*engine, "SELECT SLEEP(1), '" + marker + "'", kMaxServerSessions * 3, [&] {
            // The counting query holds the marker in its own text, so it has to leave out its own
            // connection.
            auto n =
                collect(*observer, "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '%" +
                                       marker + "%' AND id <> CONNECTION_ID()");
            return n ? std::stoul(n->rows.at(0).at(0).text) : 0ul;
        });
    for (const auto& one : got.outcomes) {
        ASSERT_TRUE(one) << one.error().message;
    }
    EXPECT_LE(got.most_sessions, kMaxServerSessions);
    // The upper bound alone would also hold if the statements ran one after another; two at once
    // shows that they overlap.
    EXPECT_GE(got.most_sessions, 2u);
}

TEST(MysqlSessions, AStatementWaitsForASessionAndCanBeCancelledMeanwhile) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    auto observer = connect();
    // Each cursor is kept unread to hold its session. Declared after the scratch database, the
    // cursors are destroyed before its engine is reset.
    std::vector<std::unique_ptr<ResultCursor>> open;
    for (std::size_t i = 0; i < kMaxServerSessions; ++i) {
        auto cursor =
            engine.execute(request("SELECT seq FROM seq_1_to_10000000"), QueryOptions{}, CancellationToken{});
        ASSERT_TRUE(cursor) << cursor.error().message;
        open.push_back(std::move(*cursor));
    }
    // The shared connection, the one opened ahead and the statements' own.
    const auto sessions = [&] {
        // The observer connects without the scratch database, so this filter does not count it.
        auto n = collect(*observer, "SELECT COUNT(*) FROM information_schema.processlist WHERE db = '" +
                                        scratch.name() + "'");
        return n ? std::stoul(n->rows.at(0).at(0).text) : 0ul;
    };
    CancellationToken cancel;
    auto waiting = std::async(std::launch::async,
                              [&] { return engine.execute(request("SELECT 1"), QueryOptions{}, cancel); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_LE(sessions(), kMaxServerSessions + 2);
    cancel.cancel();
    ASSERT_EQ(waiting.wait_for(test::kGenerousDeadline), std::future_status::ready);
    auto cancelled = waiting.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);

    // Cancelling the waiter gave back no session, since the open cursors still hold them all, so
    // this statement must wait too.
    auto next = std::async(std::launch::async, [&] { return collect(engine, "SELECT 2"); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Destroying one cursor frees one session. That is enough for the waiting statement only if
    // the cancelled one kept no claim on it.
    open.pop_back();
    ASSERT_EQ(next.wait_for(test::kGenerousDeadline), std::future_status::ready);
    auto got = next.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->rows.at(0).at(0).text, "2");
}

}  // namespace
}  // namespace vennart
