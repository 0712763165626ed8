// The dispatcher on its own: the command table, the roads and failures of command bodies.
#include <future>
#include <set>

#include "app/ipc/dispatcher.hpp"
#include "app_test_support.hpp"

namespace vennart::test {
namespace {

using ipc::Args;
using ipc::CommandContext;
using ipc::CommandEntry;

// `future` is initialised from `promise`, so the promise must stay declared first. The pair holds
// whether the call was resolved, then its JSON text; a second set_value on the same promise would
// throw.
struct Answer {
    std::promise<std::pair<bool, std::string>> promise;
    std::future<std::pair<bool, std::string>> future = promise.get_future();
};

// The callback owns a share of the Answer, so it stays alive whichever side finishes first. `args`
// must be valid JSON, because parse throws on anything else.
IpcInvocation invocation(std::string command, std::shared_ptr<Answer> answer, std::string args = "{}") {
    IpcInvocation call;
    call.command = std::move(command);
    call.args = boost::json::parse(args);
    call.resolver = IpcResolver([answer](bool resolved, std::string json) {
        answer->promise.set_value({resolved, std::move(json)});
    });
    return call;
}

TEST(CommandTable, HoldsTheSeventyFourCommandsOnTheirRoads) {
    const auto commands = ipc::standard_commands();
    ASSERT_EQ(commands.size(), 74u);
    std::set<std::string_view> names;
    std::set<std::string_view> main_road;
    for (const auto& c : commands) {
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
        // The bounds match two names in the table: `ssh_test` has 8 characters and
        // `query_persist_clear_history` has 27.
        EXPECT_GE(c.name.size(), 8u) << c.name;
        EXPECT_LE(c.name.size(), 27u) << c.name;
        if (c.runs_on == ipc::RunsOn::main_thread) main_road.insert(c.name);
    }
    EXPECT_EQ(main_road, (std::set<std::string_view>{"app_build_info", "app_restart", "app_open_changelog"}));
    EXPECT_TRUE(names.contains("ssh_test"));
    EXPECT_TRUE(names.contains("query_persist_clear_history"));
}

TEST(Dispatcher, MainRoadAnswersBeforeInvokeReturnsAndTasksAnswerLater) {
    Runtime runtime(1, 2);
    auto commands = ipc::standard_commands();
    std::promise<void> go;
    // A shared_future can be copied into the replacement body, which then blocks its worker until
    // the test sets `go`.
    auto go_seen = go.get_future().share();
    for (auto& c : commands) {
        if (c.name == "connection_list") {
            c.body = [go_seen](const CommandContext&, const Args&) {
                go_seen.wait();
                return ipc::resolve_json("1");
            };
        }
    }
    ipc::Dispatcher dispatcher(CommandContext{}, runtime, std::move(commands));

    auto info = std::make_shared<Answer>();
    auto call = invocation("app_build_info", info);
    EXPECT_TRUE(dispatcher.invoke(call));
    // A zero wait succeeds only if the answer was already there when invoke returned, which is
    // what sets the main road apart.
    ASSERT_EQ(info->future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(info->future.get().first);

    auto listed = std::make_shared<Answer>();
    auto task = invocation("connection_list", listed);
    EXPECT_TRUE(dispatcher.invoke(task));
    // Still waiting for `go`: invoke returned without running it.
    EXPECT_EQ(listed->future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Must come before shutdown, as the body of connection_list is still blocked on this promise;
    // get() then waits for the worker's answer.
    go.set_value();
    EXPECT_EQ(listed->future.get(), (std::pair<bool, std::string>{true, "1"}));
    runtime.shutdown();
}

TEST(Dispatcher, LeavesUnknownNamesToTheCaller) {
    Runtime runtime(1, 1);
    ipc::Dispatcher dispatcher(CommandContext{}, runtime);
    // Near misses of `schema_get`: one letter short, the same length with a wrong last letter, and
    // upper case. The last two fall outside the table's name lengths, at 1 and 200 characters.
    for (const std::string& name :
         std::vector<std::string>{"schema_ge", "schema_gex", "SCHEMA_GET", "x", std::string(200, 'a')}) {
        auto answer = std::make_shared<Answer>();
        auto call = invocation(name, answer);
        EXPECT_FALSE(dispatcher.invoke(call)) << name;
        // After a false return the command name is still readable and the resolver is unanswered,
        // so the caller can deal with the call itself.
        EXPECT_FALSE(call.resolver.answered()) << name;
        EXPECT_EQ(call.command, name);
    }
    EXPECT_NE(dispatcher.find("schema_get"), nullptr);
    runtime.shutdown();
}

TEST(Dispatcher, AThrowingBodyIsRejectedAsInternal) {
    Runtime runtime(1, 1);
    auto commands = ipc::standard_commands();
    for (auto& c : commands) {
        if (c.name == "job_cancel") {
            // The return type is spelled out because a body that just throws would otherwise
            // deduce void.
            c.body = [](const CommandContext&, const Args&) -> ipc::Reply {
                throw std::runtime_error("disk on fire");
            };
        }
    }
    ipc::Dispatcher dispatcher(CommandContext{}, runtime, std::move(commands));
    auto answer = std::make_shared<Answer>();
    auto call = invocation("job_cancel", answer, R"({"jobId":"j"})");
    ASSERT_TRUE(dispatcher.invoke(call));
    const auto [resolved, json] = answer->future.get();
    EXPECT_FALSE(resolved);
    EXPECT_EQ(json, R"({"code":"Internal","engine_code":null,"hint":null,"message":"disk on fire"})");
    runtime.shutdown();
}

TEST(IpcResolver, AnswersOnceAndRejectsWhenDroppedUnanswered) {
    std::vector<std::pair<bool, std::string>> seen;
    {
        IpcResolver resolver([&seen](bool ok, std::string json) { seen.emplace_back(ok, std::move(json)); });
        // Copies share one answer state, so the first answer through either object wins and the
        // later reject is ignored.
        IpcResolver copy = resolver;
        copy.resolve("1");
        resolver.reject("2");
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<bool, std::string>{true, "1"}));

    seen.clear();
    {
        IpcResolver lost([&seen](bool ok, std::string json) { seen.emplace_back(ok, std::move(json)); });
    }
    // Leaving the scope without an answer runs the callback with false, so a waiting caller still
    // hears back.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].first);
}

}  // namespace
}  // namespace vennart::test
