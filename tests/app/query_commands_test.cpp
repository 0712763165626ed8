// Running, paging, cancelling and disposing queries on a SQLite connection through the built program.
#include <chrono>
#include <future>
#include <regex>

#include <boost/json/serialize.hpp>

#include "app/ipc/command_table.hpp"
#include "app_test_support.hpp"
#include "core/engines/sqlite/sqlite_engine.hpp"
#include "core/profile/ids.hpp"
#include "platform/secret_store.hpp"
#include "tests/support/waiting.hpp"

namespace vennart::test {
namespace {

using Clock = std::chrono::steady_clock;

// Counts without end; the aggregate never produces its row, so the statement runs until stopped.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// Exercises the life of a query on a SQLite file: started, announced by an event, read page by
// page, cancelled and disposed. The fixture launches the program, fills a table with 2,500 rows
// and sends its statements with pages of 1,000; later commands refer to a query by its id alone.
// Most tests go through the sockets, where answers and events arrive separately, while the last
// one calls the body of query_execute in this process to see the order directly. Key lists are
// compared in the order they were written, so a reordered answer also fails.
std::vector<std::string> keys_of(const boost::json::object& o) {
    std::vector<std::string> keys;
    for (const auto& member : o) keys.emplace_back(member.key());
    return keys;
}

// The table's 2,500 rows are chosen against the page size of 1,000: a full read gives pages of
// 1,000, 1,000 and 500.
class QueryCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        auto opened = open_sqlite(box_.work / "app.db");
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());

        for (const char* sql : {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)",
                                "INSERT INTO t(name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                "FROM n WHERE i < 2500) "
                                "SELECT 'row ' || i FROM n"}) {
            auto done = execute(sql);
            ASSERT_EQ(done.result_int(), 200) << sql << ": " << done.body();
        }
    }

    // The query id is optional. A test that must cancel or probe a query while execute is still
    // blocked has to supply one, since a generated id is known only from the answer.
    Response execute(const std::string& sql, std::optional<std::string> query_id = std::nullopt) {
        boost::json::object args{
            {"request", {{"connection_id", connection_}, {"sql", sql}, {"max_rows_page", 1000}}}};
        if (query_id) args["queryId"] = *query_id;
        return call("query_execute", args);
    }

    Response by_id(const std::string& command, const std::string& query_id) {
        return call(command, {{"queryId", query_id}});
    }

    // The rejection's error object.
    static boost::json::object rejection(const Response& res) {
        EXPECT_EQ(res.result_int(), 400) << res.body();
        auto body = json_of(res);
        return body.is_object() ? body.as_object() : boost::json::object{};
    }

    std::string connection_;
};

TEST_F(QueryCommands, ExecuteAnnouncesEditabilityThenPagesToTheEnd) {
    EventListener events(endpoint_.port, endpoint_.token);
    // The listener is registered just after the handshake: run until a first event shows it is.
    std::optional<boost::json::object> warm;
    // Each round sends a quick query and waits 50 ms for its event. Events sent before the
    // listener was registered are lost, so several rounds may be needed.
    for (int i = 0; i < 100 && !warm; ++i) {
        ASSERT_EQ(execute("SELECT 1").result_int(), 200);
        warm = events.next(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(warm) << "no query_editability event arrived";
    // Throws away the events of the warm-up queries until 100 ms pass without one. A leftover
    // would make the checks below take an old event for a new one.
    while (events.next(std::chrono::milliseconds(100))) {
    }

    // The event and the answer travel on different sockets; the event must still be first, every time: it is
    // already waiting the moment the answer has been read.
    for (int i = 0; i < 20; ++i) {
        auto quick = execute("SELECT 1");
        // Read straight after the answer and before any assertion, because each delay would give a
        // late event time to arrive and hide a wrong order.
        const bool event_first = events.waiting() > 0;
        ASSERT_EQ(quick.result_int(), 200) << quick.body();
        EXPECT_TRUE(event_first) << "run " << i << ": the answer arrived before its query_editability event";
        // Takes the event out, so that the next round starts with none waiting.
        auto event = events.next(kGenerousDeadline);
        ASSERT_TRUE(event) << "run " << i;
        EXPECT_EQ(event->at("payload").at("query_id"), json_of(quick).at("query_id")) << "run " << i;
    }

    auto answer = execute("SELECT * FROM t");
    EXPECT_GT(events.waiting(), 0u) << "the answer arrived before its query_editability event";
    ASSERT_EQ(answer.result_int(), 200) << answer.body();
    const auto response = json_of(answer).as_object();
    EXPECT_EQ(keys_of(response), (std::vector<std::string>{"query_id", "meta", "first_page"}));
    const std::string id(response.at("query_id").as_string());
    // The generated id must be a lower-case version 4 UUID: the third group starts with 4, and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    const auto& first = response.at("first_page").as_object();
    EXPECT_EQ(first.at("rows").as_array().size(), 1000u);
    EXPECT_FALSE(first.at("exhausted").as_bool());

    auto event = events.next(kGenerousDeadline);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->at("event").as_string(), "query_editability");
    const auto& payload = event->at("payload").as_object();
    EXPECT_EQ(keys_of(payload),
              (std::vector<std::string>{"query_id", "updatable", "base_table", "pk_columns", "column_map"}));
    EXPECT_EQ(payload.at("query_id").as_string(), id);
    EXPECT_TRUE(payload.at("updatable").as_bool());
    EXPECT_EQ(boost::json::serialize(payload.at("base_table")), R"({"schema":"main","name":"t"})");
    EXPECT_EQ(
        boost::json::serialize(payload.at("column_map")),
        R"([{"result_index":0,"column":"id","writable":true},{"result_index":1,"column":"name","writable":true}])");
    // A client that missed the event can ask for the same data: the stored copy equals the
    // payload.
    auto stored = by_id("query_get_editability", id);
    ASSERT_EQ(stored.result_int(), 200);
    EXPECT_EQ(json_of(stored), payload);

    for (const auto& [rows, exhausted] :
         std::vector<std::pair<std::size_t, bool>>{{1000, false}, {500, true}}) {
        // The first page came with the answer, so two are left, and the short one with 500 rows is
        // marked as the last.
        auto page = by_id("query_fetch_page", id);
        ASSERT_EQ(page.result_int(), 200) << page.body();
        const auto body = json_of(page).as_object();
        EXPECT_EQ(body.at("rows").as_array().size(), rows);
        EXPECT_EQ(body.at("exhausted").as_bool(), exhausted);
    }
    // Once the last page is handed out, a further fetch is an error and not another empty page.
    auto after = rejection(by_id("query_fetch_page", id));
    EXPECT_EQ(after.at("message").as_string(), "query not found or already finished");
    EXPECT_EQ(after.at("code").as_string(), "Engine");

    EXPECT_EQ(by_id("query_dispose", id).body(), "null");
    // Disposing also forgets the editability, which was still answered above.
    EXPECT_EQ(by_id("query_get_editability", id).body(), "null");
}

TEST_F(QueryCommands, ClientIdsAreNormalisedCheckedAndFreedByDispose) {
    const std::string id = "3c6e9f2a-5b8d-4e1f-a4c7-0d3f6a9c2e5b";
    // The first spelling has braces and capitals, yet the answer and the later commands use the
    // plain lower-case form. Both rounds mean the same id, so the second succeeds only because the
    // first was disposed.
    for (const std::string& spelling : {std::string("{3C6E9F2A-5B8D-4E1F-A4C7-0D3F6A9C2E5B}"), id}) {
        auto answer = execute("SELECT * FROM t", spelling);
        ASSERT_EQ(answer.result_int(), 200) << answer.body();
        EXPECT_EQ(json_of(answer).at("query_id").as_string(), id);
        // Until disposed the id is taken.
        auto reused = rejection(execute("SELECT 1", id));
        EXPECT_EQ(reused.at("message").as_string(), "Query id already used");
        EXPECT_EQ(reused.at("code").as_string(), "Syntax");
        EXPECT_EQ(by_id("query_dispose", id).body(), "null");
    }
    // An id that is not a UUID is refused before the statement is run.
    auto invalid = rejection(execute("SELECT 1", "abc"));
    EXPECT_EQ(invalid.at("message").as_string(), "Invalid query id");
    EXPECT_EQ(invalid.at("code").as_string(), "Syntax");
    // Cancel and dispose answer null even for an id that no query ever had, so a client may send
    // them without knowing whether the query still exists.
    EXPECT_EQ(by_id("query_cancel", "never-used").body(), "null");
    EXPECT_EQ(by_id("query_dispose", "never-used").body(), "null");
}

TEST_F(QueryCommands, CancelReachesAQueryBeforeAndWhileItStarts) {
    const std::string early = "8b1d4f7a-2c5e-4b8d-9f1a-4c7e0b3d6f9a";
    // The cancel comes before the query exists and has to be remembered: the execute that later
    // brings this id is stopped.
    EXPECT_EQ(by_id("query_cancel", early).body(), "null");
    auto stopped = rejection(execute("SELECT * FROM t", early));
    EXPECT_EQ(stopped.at("message").as_string(), "query cancelled");
    EXPECT_EQ(stopped.at("code").as_string(), "Cancelled");

    const std::string running = "2f5a8c1e-4d7b-4a0c-8e3f-6b9d2a5c8f1e";
    // The statement never yields a first page, so this call can end only by the cancel; it waits
    // on another thread.
    auto answer = std::async(std::launch::async, [&] { return execute(kEndless, running); });
    // Registered and still reading its first page: a fetch finds no cursor yet.
    ASSERT_TRUE(test::eventually([&] {
        auto probe = json_of(by_id("query_fetch_page", running));
        return probe.is_object() && probe.as_object().contains("message") &&
               probe.at("message").as_string() == "query cursor disposed";
    })) << "the query never started";
    EXPECT_EQ(by_id("query_cancel", running).body(), "null");
    ASSERT_EQ(answer.wait_for(test::kGenerousDeadline), std::future_status::ready);
    auto result = rejection(answer.get());
    EXPECT_EQ(result.at("message").as_string(), "query cancelled");
    EXPECT_EQ(result.at("code").as_string(), "Cancelled");
}

// Checks that statements that never finish do not use up whatever serves the other commands. A
// cancel that had to queue behind them could never stop them.
TEST_F(QueryCommands, AHundredSlowQueriesLeaveCancelAndTheQuickCommandsAnswering) {
    constexpr int kSlow = 100;
    std::vector<std::string> ids;
    std::vector<std::future<Response>> answers;
    for (int i = 0; i < kSlow; ++i) {
        ids.push_back(new_uuid_v4());
        // The id is copied into the task. A reference into the vector would dangle as soon as a
        // later push_back moves its elements.
        answers.push_back(
            std::async(std::launch::async, [this, id = ids.back()] { return execute(kEndless, id); }));
    }
    // Every one registered and still reading its first page.
    const auto give_up = Clock::now() + std::chrono::seconds(120);
    for (const auto& id : ids) {
        // The deadline is shared by all hundred queries, not given to each, so the whole wait
        // stays near two minutes at worst.
        for (;;) {
            auto probe = json_of(by_id("query_fetch_page", id));
            if (probe.is_object() && probe.as_object().contains("message") &&
                probe.at("message").as_string() == "query cursor disposed")
                break;
            ASSERT_LT(Clock::now(), give_up) << "query " << id << " never started";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Each of these answers in milliseconds unless it queues behind the slow ones, which took two minutes
    // when it did. The bound is generous because a hundred spinning queries share two loaded cores here.
    constexpr auto kBound = std::chrono::seconds(10);
    // The dispose uses an id no query has, so it measures only how quickly the command is served.
    for (const auto& [command, args] : std::vector<std::pair<std::string, boost::json::object>>{
             {"app_build_info", {}},
             {"connection_list", {}},
             {"query_dispose", {{"queryId", new_uuid_v4()}}}}) {
        const auto sent = Clock::now();
        EXPECT_EQ(call(command, args).result_int(), 200) << command;
        EXPECT_LT(Clock::now() - sent, kBound) << command;
    }
    // The cancelled query is taken from the middle, number 50, so neither the first nor the last
    // one started is favoured.
    const int chosen = kSlow / 2;
    const auto cancelled_at = Clock::now();
    EXPECT_EQ(by_id("query_cancel", ids[chosen]).body(), "null");
    // The bound counts from just before the cancel was sent. Missing it is recorded without ending
    // the test, and the longer wait below then tells a slow cancel from one that never works.
    EXPECT_EQ(answers[chosen].wait_until(cancelled_at + kBound), std::future_status::ready)
        << "the cancelled query had not ended within the bound";
    ASSERT_EQ(answers[chosen].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(rejection(answers[chosen].get()).at("message").as_string(), "query cancelled");

    for (int i = 0; i < kSlow; ++i) {
        if (i == chosen) continue;
        // Disposing a running query stops it too, and its execute then answers Cancelled. All are
        // disposed before the first wait, so the remaining ones are not left spinning meanwhile.
        EXPECT_EQ(by_id("query_dispose", ids[i]).body(), "null");
    }
    for (int i = 0; i < kSlow; ++i) {
        if (i == chosen) continue;
        ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(60)), std::future_status::ready) << i;
        EXPECT_EQ(rejection(answers[i].get()).at("code").as_string(), "Cancelled") << i;
    }
}

// The command body on its own, so that the order of event and answer is its own, not the sockets'.
TEST(QueryExecuteCommand, EmitsTheEditabilityBeforeAnsweringAndOnlyOnSuccess) {
    TempDir dir;
    const std::string db = (dir / "data.db").string();
    // The state is built by hand with one SQLite profile, so the command runs without the program
    // or its sockets.
    auto state = std::make_shared<AppState>(
        dir.path(), dir / "connections.json",
        std::vector<ConnectionProfile>{
            {.id = "p1", .name = "p", .engine = EngineKind::sqlite, .sqlite_path = db}},
        dir / "query", keyring_secret_store());
    auto engine = SqliteEngine::connect(db);
    ASSERT_TRUE(engine) << engine.error().message;
    auto open = std::make_shared<OpenConnection>();
    open->info.connection_id = "c1";
    open->info.profile_id = "p1";
    open->engine = *engine;
    // Puts an open connection into the state directly under the id c1, which the requests below
    // name, in place of opening one by command.
    state->connections.insert("c1", open);

    auto events = std::make_shared<EventHub>();
    std::vector<std::string> seen;  // written only on this thread, inside the command
    // Each message is stored and reported as delivered at once, on the calling thread, so nothing
    // is still under way when the command returns.
    events->subscribe([&seen](std::shared_ptr<const std::string> message, EventHub::Delivered delivered) {
        seen.push_back(*message);
        delivered();
    });
    const ipc::CommandContext context{state, std::make_shared<PendingUpdate>(), events, nullptr};
    ipc::CommandBody body;
    for (auto& entry : ipc::query_commands())
        if (entry.name == "query_execute") body = entry.body;
    // Stops here if the command table has no entry of that name, since calling an empty body would
    // throw.
    ASSERT_TRUE(body);
    const auto run = [&](const std::string& args) {
        const boost::json::value value = boost::json::parse(args);
        return body(context, ipc::Args("query_execute", value));
    };

    const std::string id = "4d2f6b8a-1c3e-4f5a-9b7d-3e5f7a9c1b2d";
    auto reply = run(R"({"request":{"connection_id":"c1","sql":"SELECT 1"},"queryId":")" + id + R"("})");
    ASSERT_TRUE(reply.resolved) << reply.json;
    // The event is already recorded when the body returns its reply, so it was sent first.
    ASSERT_EQ(seen.size(), 1u);
    // A SELECT without a table is still announced, as not updatable and with a reason, so clients
    // get an event for read-only results as well.
    EXPECT_EQ(seen[0], R"({"event":"query_editability","payload":{"query_id":")" + id +
                           R"(","updatable":false,"reason":"not_select","pk_columns":[],"column_map":[]}})");

    // The three requests fail for different reasons: a malformed query id, a connection that is
    // not open, and SQL that does not parse.
    for (const std::string& failing :
         {std::string(R"({"request":{"connection_id":"c1","sql":"SELECT 1"},"queryId":"abc"})"),
          std::string(R"({"request":{"connection_id":"c2","sql":"SELECT 1"}})"),
          std::string(R"({"request":{"connection_id":"c1","sql":"SELEC"}})")}) {
        EXPECT_FALSE(run(failing).resolved) << failing;
    }
    // The count is still that of the one success, so no failure announced a query that has no
    // result.
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace vennart::test
