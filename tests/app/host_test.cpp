// The IPC host with the real dispatcher, over real HTTP on an ephemeral port.
// Runs under ThreadSanitizer.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <boost/beast/websocket.hpp>
#include <boost/json/serialize.hpp>

#include "app/build_info.hpp"
#include "app/config.hpp"
#include "app/ipc/dispatcher.hpp"
#include "app_test_support.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/http_host.hpp"

namespace vennart::test {
namespace {

using ipc::Args;
using ipc::CommandContext;
using ipc::CommandEntry;
using ipc::Reply;

// Swaps only the body, so everything else the entry holds, such as which threads it runs on, stays
// as the standard table has it. The first match wins. Call this before start(), which moves the
// table into the dispatcher.
void replace_body(std::vector<CommandEntry>& commands, std::string_view name, ipc::CommandBody body) {
    for (auto& c : commands) {
        if (c.name == name) {
            c.body = std::move(body);
            return;
        }
    }
    // FAIL() returns from the function it stands in, which is why this one returns void. The
    // calling test carries on with the failure recorded.
    FAIL() << "no command " << name;
}

// Quotes and escapes the text the way the host does, so a whole body can be compared byte for
// byte: the text string "x" becomes "string \"x\"", outer quotes included.
std::string json_text(std::string_view s) {
    return boost::json::serialize(boost::json::value(boost::json::string(s)));
}

// A test calls start() before anything that uses the host; until then port_ is 0 and token_ is
// empty. Member order matters: members are destroyed from the last to the first, so the host goes
// before the dispatcher, runtime and event hub it refers to.
class HostTest : public ::testing::Test {
  protected:
    // Builds the parts in the order they depend on each other: runtime, config, dispatcher, host.
    // A test passes its own command table to replace bodies, or its own options to set limits.
    void start(std::vector<CommandEntry> commands = ipc::standard_commands(), HttpHostOptions options = {}) {
        runtime_ = std::make_unique<Runtime>(2, 8);
        config_ = std::make_shared<const AppConfig>(generate_context());
        CommandContext context{nullptr, std::make_shared<PendingUpdate>(), events_, config_};
        dispatcher_ = std::make_unique<ipc::Dispatcher>(context, *runtime_, std::move(commands));
        // A policy the test has set is kept. An empty one is filled from the config, which is also
        // what the file test compares the served header with.
        if (options.content_security_policy.empty())
            options.content_security_policy = config_->content_security_policy;
        // The handler holds a plain pointer, so the dispatcher has to outlive the host. TearDown
        // and the member order see to that.
        auto* dispatcher = dispatcher_.get();
        auto host = HttpHost::start(
            runtime_->io(), std::move(options),
            [dispatcher](IpcInvocation& call) { return dispatcher->invoke(call); }, *events_);
        // A failed assertion returns from start() only. host_ then stays null, which TearDown
        // allows for.
        ASSERT_TRUE(host.has_value()) << host.error().message;
        host_ = std::move(*host);
        // The port and token are read once, after the host is up. They do not change afterwards,
        // so threads of a test may read them without a lock.
        port_ = host_->port();
        token_ = host_->token();
    }

    // The host runs on the runtime's io context, so it is stopped before the runtime shuts down.
    // The null checks cover a test that skipped before start() or whose start failed.
    void TearDown() override {
        if (host_) host_->stop();
        if (runtime_) runtime_->shutdown();
    }

    // Sends with the host's real token, so tests that need a missing or wrong token build their
    // requests themselves. It changes nothing in the fixture, and several threads may call it at
    // once.
    Response call(const std::string& command, const std::string& body = "{}") {
        return ipc_call(port_, token_, command, body);
    }

    // Exists before start(), and the host takes it by reference. Tests emit through it directly to
    // reach the connected listeners.
    std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
    std::shared_ptr<const AppConfig> config_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<ipc::Dispatcher> dispatcher_;
    std::unique_ptr<HttpHost> host_;
    std::uint16_t port_ = 0;
    std::string token_;
};

TEST_F(HostTest, ReadyToServeWithAFreshTokenOnLoopback) {
    start();
    EXPECT_NE(port_, 0);
    EXPECT_EQ(host_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/");
    // 64 lower-case hexadecimal digits, which is 32 bytes written out.
    ASSERT_EQ(token_.size(), 64u);
    EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
    HttpHostOptions other_options;
    other_options.content_security_policy = "default-src 'self'";
    // A second host on the same runtime, alive at the same time, shows that the token belongs to
    // the host and is not a constant. TearDown knows only host_, so this one has to be stopped in
    // the test itself.
    auto other = HttpHost::start(
        runtime_->io(), other_options, [](IpcInvocation&) { return false; }, *events_);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE((*other)->token(), token_);
    (*other)->stop();
}

// Names are matched exactly after percent-decoding. The refusal repeats the decoded name: a path
// ending in schema%2Fget is answered with "Command schema/get not found".
TEST_F(HostTest, UnknownNamesAreRejectedWithTheNameAsSent) {
    start();
    struct Case {
        std::string sent;  // as it appears in the path
        std::string name;  // as the caller meant it
    };
    // Near misses of real names: another case, a trailing space, a trailing underscore, an encoded
    // slash. The empty name leaves two spaces in a row in the answer, "Command  not found".
    const std::vector<Case> cases = {
        {"Schema_get", "Schema_get"},   {"schema_get%20", "schema_get "},
        {"abcdefg", "abcdefg"},         {"query_persist_clear_history_", "query_persist_clear_history_"},
        {"schema%2Fget", "schema/get"}, {"", ""},
    };
    for (const auto& c : cases) {
        // The body carries the argument schema_get would need, so the refusal can only be about
        // the name.
        const Response res = call(c.sent, R"({"connectionId":"c"})");
        EXPECT_EQ(res.result_int(), 400) << c.name;
        EXPECT_EQ(res.body(), json_text("Command " + c.name + " not found")) << c.name;
    }
}

// Compares whole messages, since a caller may show or match them. Changing a word in the argument
// decoder means changing it here too.
TEST_F(HostTest, ArgumentRefusalsUseTheShellTexts) {
    start();
    struct Case {
        std::string command;
        std::string body;
        std::string text;
    };
    // An empty body is treated like {}: both report the missing key. A body that is not JSON gets
    // a different text, because it counts as a bytes payload.
    const std::vector<Case> cases = {
        {"schema_get", "{}",
         "invalid args `connectionId` for command `schema_get`: command schema_get missing required key "
         "connectionId"},
        {"schema_get", "",
         "invalid args `connectionId` for command `schema_get`: command schema_get missing required key "
         "connectionId"},
        {"schema_get", R"({"connectionId":5})",
         "invalid args `connectionId` for command `schema_get`: invalid type: integer `5`, expected a "
         "string"},
        {"schema_get", R"({"connectionId":null})",
         "invalid args `connectionId` for command `schema_get`: invalid type: null, expected a string"},
        // Keys are decoded in order; an optional key may be missing.
        {"get_table_details", R"({"connectionId":"c"})",
         "invalid args `table` for command `get_table_details`: command get_table_details missing required "
         "key "
         "table"},
        {"connection_open", R"({"id":"p","password":7})",
         "invalid args `password` for command `connection_open`: invalid type: integer `7`, expected a "
         "string"},
        {"query_execute", R"({"request":"x"})",
         "invalid args `request` for command `query_execute`: invalid type: string \"x\", expected struct "
         "ExecuteRequest"},
        {"schema_get", "not json",
         "invalid args `connectionId` for command `schema_get`: command schema_get expected a value for key "
         "connectionId but the IPC call used a bytes payload"},
        // A key given twice is refused wherever it stands, before anything runs: the argument it sits in
        // is named.
        {"connection_upsert", R"({"request":{"id":"p","name":"one","name":"two","engine":"sqlite"}})",
         "invalid args `request` for command `connection_upsert`: duplicate field `name`"},
        {"connection_upsert",
         R"({"request":{"id":"p","name":"n","engine":"postgres","ssh":{"enabled":true,"enabled":false}}})",
         "invalid args `request` for command `connection_upsert`: duplicate field `enabled`"},
        {"schema_get", R"({"connectionId":"a","connectionId":"b"})",
         "invalid args `connectionId` for command `schema_get`: duplicate field `connectionId`"},
        {"query_execute", R"({"request":{"sql":"x","params":[{"a":1},{"b":1,"b":2}]}})",
         "invalid args `request` for command `query_execute`: duplicate field `b`"},
    };
    for (const auto& c : cases) {
        const Response res = call(c.command, c.body);
        EXPECT_EQ(res.result_int(), 400) << c.command << " " << c.body;
        // Refused arguments are answered with a bare JSON string. A refusal by the command itself
        // is an object with a code, as the next test shows.
        EXPECT_EQ(res.body(), json_text(c.text)) << c.command << " " << c.body;
    }
}

// The arguments decode although "x" and "state" are unknown, so the command runs and refuses the
// blank path on its own. That is why the answer is the error object and not an "invalid args"
// string.
TEST_F(HostTest, ExtraMembersAreIgnoredAndRefusalsAnswerTheErrorObject) {
    start();
    const Response res =
        call("import_sql_start", R"({"request":{"connection_id":"c","path":" ","x":2},"state":{"x":1}})");
    EXPECT_EQ(res.result_int(), 400);
    // Compared as text, so the order of the members and the explicit nulls are part of what is
    // checked.
    EXPECT_EQ(res.body(),
              R"({"code":"Syntax","engine_code":null,"hint":null,"message":"sql dump path required"})");
    EXPECT_EQ(res[http::field::content_type], "application/json");
}

TEST_F(HostTest, BuildInfoAnswersTheBuildConstants) {
    start();
    const Response res = call("app_build_info", R"({"unused":true})");
    ASSERT_EQ(res.result_int(), 200);
    const auto info = json_of(res).as_object();
    ASSERT_EQ(info.size(), 3u);
    // Has to be changed together with the version of the build, here and in the prefix check at
    // the end of this test.
    EXPECT_EQ(info.at("version").as_string(), "0.15.27");
    const std::string commit(info.at("git_commit").as_string());
    EXPECT_EQ(commit.size(), 12u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string date(info.at("build_date").as_string());
    // The length fits the form YYYY-MM-DDThh:mm:ssZ: ten for the day, the T, eight for the time
    // and the Z make 20. It is an ASSERT because date[10] below needs a string that long.
    ASSERT_EQ(date.size(), 20u);
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date.back(), 'Z');
    // Members in their fixed order.
    EXPECT_TRUE(res.body().starts_with(R"({"version":"0.15.27","git_commit":")")) << res.body();
}

TEST_F(HostTest, ChangelogWithoutAnAddressAnswersItsFailureForm) {
    // Decided before start(), so a skipped test brings up no host and leaves TearDown nothing to
    // stop.
    if (std::string_view(build::changelog_url).size() > 0)
        GTEST_SKIP() << "this build sets a changelog address";
    start();
    const Response res = call("app_open_changelog");
    ASSERT_EQ(res.result_int(), 400);
    const auto error = json_of(res).as_object();
    EXPECT_EQ(error.at("code").as_string(), "Internal");
    EXPECT_EQ(error.at("engine_code").as_string(), "update");
    EXPECT_TRUE(error.at("hint").is_null());
    // Only the start of the message is fixed; the reason after the colon is left open.
    EXPECT_TRUE(std::string(error.at("message").as_string()).starts_with("Could not open the changelog: "));
}

// Three bodies are replaced by a probe that reports which of the runtime's executors owns the
// current thread. Since replace_body leaves the rest of each entry alone, the answers show where
// the standard table sends these commands.
TEST_F(HostTest, EachCommandAnswersFromTheThreadsItsEntryNames) {
    auto commands = ipc::standard_commands();
    // The probe reads runtime_ when it is called, not when it is made, so it can be put in the
    // table before start() creates the runtime. The doubled braces are literal braces to fmt, and
    // its bools print as true and false, which is valid JSON.
    const auto where = [this](const CommandContext&, const Args&) {
        return ipc::resolve_json(fmt::format(R"({{"blocking":{},"quick":{},"io":{}}})",
                                             runtime_->blocking().running_in_this_thread(),
                                             runtime_->quick().get_executor().running_in_this_thread(),
                                             runtime_->io().get_executor().running_in_this_thread()));
    };
    replace_body(commands, "connection_upsert", where);
    replace_body(commands, "connection_list", where);
    replace_body(commands, "app_restart", where);
    start(std::move(commands));
    // One command for each place: blocking pool, quick pool, io threads. Exactly one flag may be
    // true in each answer, so a pool that shared its threads with another would show up.
    EXPECT_EQ(call("connection_upsert").body(), R"({"blocking":true,"quick":false,"io":false})");
    EXPECT_EQ(call("connection_list").body(), R"({"blocking":false,"quick":true,"io":false})");
    EXPECT_EQ(call("app_restart").body(), R"({"blocking":false,"quick":false,"io":true})");
}

TEST_F(HostTest, RefusedRequestsRunNothing) {
    auto commands = ipc::standard_commands();
    // Atomic because the body runs on the runtime's threads while the test thread reads the count.
    std::atomic<int> runs{0};
    replace_body(commands, "connection_list", [&runs](const CommandContext&, const Args&) {
        ++runs;
        return ipc::resolve_null();
    });
    start(std::move(commands));
    const std::string own_host = "127.0.0.1:" + std::to_string(port_);
    // As long as a real token, so it is refused for its content and not for its length. The short
    // one below covers the length.
    const std::string wrong_token(64, 'a');
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string host;
        unsigned status;
    };
    // A missing or wrong token gives 401. With the right token, a foreign Host or Origin still
    // gives 403, and a second Host header gives 400. The cookie case shows that the token counts
    // only where a page has to add it on purpose, not where a browser attaches it unasked.
    const std::vector<Case> cases = {
        {"no token", {}, "", 401},
        {"wrong token", {{"X-Vennart-Token", wrong_token}}, "", 401},
        {"short token", {{"X-Vennart-Token", token_.substr(0, 63)}}, "", 401},
        {"token only as cookie", {{"Cookie", "vennart_token=" + token_}}, "", 401},
        {"foreign host", {{"X-Vennart-Token", token_}}, "localhost:" + std::to_string(port_), 403},
        {"other port", {{"X-Vennart-Token", token_}}, "127.0.0.1:1", 403},
        {"foreign origin", {{"X-Vennart-Token", token_}, {"Origin", "http://evil.example"}}, "", 403},
        {"null origin", {{"X-Vennart-Token", token_}, {"Origin", "null"}}, "", 403},
        {"two hosts", {{"X-Vennart-Token", token_}, {"Host", "127.0.0.1:" + std::to_string(port_)}}, "", 400},
    };
    for (const auto& c : cases) {
        const Response res =
            http_request(port_, HttpCall{http::verb::post, "/ipc/connection_list", "{}", c.headers, c.host});
        EXPECT_EQ(res.result_int(), c.status) << c.what;
    }
    // The statuses alone would not show this: a body could have run before its answer was replaced
    // by a refusal.
    EXPECT_EQ(runs.load(), 0);

    // The counterpart to the refusals: the same command with the right token, host and origin does
    // run, once. Without it a counter that was never wired up would pass the check above.
    const Response own =
        http_request(port_, HttpCall{http::verb::post,
                                     "/ipc/connection_list",
                                     "{}",
                                     {{"X-Vennart-Token", token_}, {"Origin", "http://" + own_host}},
                                     own_host});
    EXPECT_EQ(own.result_int(), 200);
    EXPECT_EQ(own.body(), "null");
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(HostTest, CallsRunAtOnceAndAnswerInTheOrderTheyFinish) {
    auto commands = ipc::standard_commands();
    // A promise cannot be copied, so the body holds it through a shared pointer and can itself be
    // copied.
    auto released = std::make_shared<std::promise<void>>();
    auto release_seen = released->get_future().share();
    std::atomic<int> quick{0};
    // One body plays both parts. A call with "wait" blocks until a call without it has run, and so
    // can answer "first" only if the two overlap. Were calls run one after another, the waiting
    // call would give up after 20 seconds and answer "timed out".
    replace_body(
        commands, "query_execute", [released, release_seen, &quick](const CommandContext&, const Args& args) {
            if (args.find("wait") != nullptr) {
                const bool ok = release_seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
                return ipc::resolve_json(ok ? "\"first\"" : "\"timed out\"");
            }
            // Setting a promise twice throws, so only the call that finds the count at 0 does it.
            // The 40 later calls find 1 or more and go straight to their answer.
            if (quick.fetch_add(1) == 0) released->set_value();
            return ipc::resolve_json("\"second\"");
        });
    start(std::move(commands));

    std::atomic<bool> first_done{false};
    // It does not matter which call reaches the host first. If the second gets there early, the
    // promise is already set and the waiting call returns at once.
    std::thread first([&] {
        EXPECT_EQ(call("query_execute", R"({"wait":true})").body(), "\"first\"");
        first_done = true;
    });
    // The second call answers while the first is still waiting for it.
    EXPECT_EQ(call("query_execute").body(), "\"second\"");
    first.join();
    EXPECT_TRUE(first_done.load());

    // Many connections at once.
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    // More callers than the runtime has threads, so calls have to queue for a thread without being
    // lost or refused.
    for (int i = 0; i < 40; ++i) {
        callers.emplace_back([&] {
            if (call("query_execute").result_int() == 200) ++answered;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(answered.load(), 40);
}

TEST_F(HostTest, ConnectionsStayOpenAndBodiesAreLimited) {
    HttpHostOptions options;
    // Small enough that a short body passes and 2000 bytes do not.
    options.body_limit = 1024;
    start(ipc::standard_commands(), std::move(options));

    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    // Kept across all answers on this stream, because a read may take in bytes that belong to the
    // next message.
    boost::beast::flat_buffer buffer;
    const auto send = [&](std::string body, bool chunked) {
        http::request<http::string_body> req{http::verb::post, "/ipc/app_build_info", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        req.set("X-Vennart-Token", token_);
        req.body() = std::move(body);
        if (chunked) {
            req.chunked(true);
        } else {
            // Sets Content-Length from the body, so the host knows the size before the body
            // arrives.
            req.prepare_payload();
        }
        http::write(stream, req);
        Response res;
        http::read(stream, buffer, res);
        return res;
    };
    // The requests share one socket, so the second can succeed only if the host really kept the
    // connection open after the first.
    Response res = send("{}", false);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_TRUE(res.keep_alive());
    res = send(R"({"a":1})", false);
    EXPECT_EQ(res.result_int(), 200);
    // 2000 declared bytes are over the limit of 1024. The answer also says that the connection
    // ends, so nothing more is sent on this stream.
    res = send(std::string(2000, ' '), false);
    EXPECT_EQ(res.result_int(), 413);
    EXPECT_FALSE(res.keep_alive());

    // A body without a declared length is cut off at the limit as well.
    boost::asio::io_context io2;
    // A new connection, since the refusal above ended the first one.
    boost::beast::tcp_stream stream2(io2);
    stream2.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{http::verb::post, "/ipc/app_build_info", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set("X-Vennart-Token", token_);
    // 4000 bytes sent in chunks, with no Content-Length: the host can find out that they pass 1024
    // only by counting as they arrive.
    req.body() = std::string(4000, ' ');
    req.chunked(true);
    http::write(stream2, req);
    boost::beast::flat_buffer buffer2;
    Response chunked;
    http::read(stream2, buffer2, chunked);
    EXPECT_EQ(chunked.result_int(), 413) << chunked.body();
}

// Files are served without a token, since a page has to load before it can hold one. What guards
// them is the Sec-Fetch-Site header, and no file may give the token away.
TEST_F(HostTest, FilesGoOnlyToOurOwnPageAndNoneCarriesTheToken) {
    start();
    const auto get = [this](const std::string& target,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
        return http_request(port_, HttpCall{http::verb::get, target, "", std::move(headers), ""});
    };
    // Looks in the body and in the value of each header, so a token placed in a cookie or a
    // redirect would be found too.
    const auto carries_token = [this](const Response& res) {
        if (res.body().find(token_) != std::string::npos) return true;
        for (const auto& field : res) {
            if (std::string_view(field.value()).find(token_) != std::string_view::npos) return true;
        }
        return false;
    };

    struct Case {
        std::string target;
        std::string fetch_site;  // the Sec-Fetch-Site header, none when empty
        unsigned status;
    };
    // A request without the header is allowed, as from a client that does not send it; "none" is
    // what a browser sends for an address the user typed. The target with the token in its query
    // checks that the host does not echo it back.
    const std::vector<Case> cases = {
        {"/", "", 200},
        {"/", "none", 200},
        {"/?token=" + token_, "", 200},
        {"/__vennart/bridge.js", "same-origin", 200},
        {"/__vennart/bridge.js", "", 200},
        // Another port on 127.0.0.1 is the same site, not the same origin.
        {"/__vennart/bridge.js", "same-site", 403},
        {"/__vennart/bridge.js", "cross-site", 403},
        {"/", "cross-site", 403},
        {"/missing.js", "same-origin", 404},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.fetch_site.empty()) headers.emplace_back("Sec-Fetch-Site", c.fetch_site);
        const Response res = get(c.target, headers);
        EXPECT_EQ(res.result_int(), c.status) << c.target << " " << c.fetch_site;
        EXPECT_FALSE(carries_token(res)) << c.target << " " << c.fetch_site;
        EXPECT_EQ(res[http::field::set_cookie], "") << c.target;
        // Expected on refusals as well as on files, unlike the content policy below, which is
        // checked only for a 200.
        EXPECT_EQ(res["Cross-Origin-Resource-Policy"], "same-origin") << c.target;
        if (res.result_int() == 200) {
            EXPECT_EQ(res["Content-Security-Policy"], config_->content_security_policy) << c.target;
        }
    }
    const Response index = get("/");
    // The page loads the script, and the script knows the token's header and the session storage.
    // Together they let the page make calls without the host writing the token into either.
    EXPECT_NE(index.body().find("/__vennart/bridge.js"), std::string::npos);
    const Response script = get("/__vennart/bridge.js");
    EXPECT_NE(script.body().find("X-Vennart-Token"), std::string::npos);
    EXPECT_NE(script.body().find("sessionStorage"), std::string::npos);
    // The token stands in the fragment, the part after #, which browsers do not send to the
    // server. It therefore stays out of the request line.
    EXPECT_EQ(host_->launch_url(), "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_);
}

TEST_F(HostTest, EventsReachConnectedListeners) {
    start();
    namespace websocket = boost::beast::websocket;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Returns the io context together with the stream, because the stream refers to it and must
    // not outlive it. In the pair the stream comes second and is released first.
    const auto connect = [this](const std::string& target, const Headers& headers) {
        auto io = std::make_shared<boost::asio::io_context>();
        auto ws = std::make_shared<websocket::stream<boost::beast::tcp_stream>>(*io);
        boost::beast::get_lowest_layer(*ws).connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
        // The handshake call takes only a host and a target; the decorator is how further headers
        // get into the upgrade request.
        ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        ws->handshake("127.0.0.1:" + std::to_string(port_), target);
        return std::pair{io, ws};
    };

    // A refused upgrade makes handshake() throw. The four cases are no token, a wrong one, the
    // right one only in a cookie, and the right one from a foreign origin.
    EXPECT_THROW(connect("/events", {}), boost::system::system_error);
    EXPECT_THROW(connect("/events?token=" + std::string(64, '1'), {}), boost::system::system_error);
    EXPECT_THROW(connect("/events", {{"Cookie", "vennart_token=" + token_}}), boost::system::system_error);
    EXPECT_THROW(connect("/events?token=" + token_, {{"Origin", "http://127.0.0.1:1"}}),
                 boost::system::system_error);

    // The token is accepted in the header or in the query. The query form is there for browsers,
    // whose WebSocket interface cannot set headers.
    for (const auto& [target, headers] : std::vector<std::pair<std::string, Headers>>{
             {"/events", {{"X-Vennart-Token", token_}}}, {"/events?token=" + token_, {}}}) {
        auto [io, ws] = connect(target, headers);
        // The listener is registered just after the handshake: emit until the first event arrives.
        std::atomic<bool> received{false};
        // Runs beside the blocking read and stops once the read has returned, or after 500 rounds,
        // which is at least five seconds.
        std::thread emitter([&] {
            for (int i = 0; i < 500 && !received; ++i) {
                events_->emit("job_progress", R"({"job_id":"j1","rows_done":3})");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        boost::beast::flat_buffer buffer;
        ws->read(buffer);
        received = true;
        emitter.join();
        EXPECT_TRUE(ws->got_text());
        // The host wraps each event: the name goes under "event" and the emitted JSON is placed
        // under "payload" as it is, not as a quoted string.
        EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()),
                  R"({"event":"job_progress","payload":{"job_id":"j1","rows_done":3}})");
        ws->close(websocket::close_code::normal);
    }
}

// A connection of the test's own that makes calls one after another on one socket.
class KeptAliveClient {
  public:
    // Throws when the connection cannot be made; only call() reports failure through its result.
    explicit KeptAliveClient(std::uint16_t port) : port_(port), stream_(io_) {
        stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }

    // The answer's status, or 0 when the connection failed.
    unsigned call(const std::string& token, const std::string& command) {
        http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        req.set("X-Vennart-Token", token);
        req.body() = "{}";
        req.prepare_payload();
        boost::system::error_code ec;
        // The overloads with an error code are used so that a connection closed by the host
        // becomes the result 0 and not an exception. After a failed write the read is skipped.
        http::write(stream_, req, ec);
        Response res;
        if (!ec) http::read(stream_, buffer_, res, ec);
        return ec ? 0 : res.result_int();
    }

  private:
    std::uint16_t port_;
    // Declared before the stream, which is built from it and has to be destroyed before it.
    boost::asio::io_context io_;
    boost::beast::tcp_stream stream_;
    // A member and not a local, so bytes read past the end of one answer are still there for the
    // next call.
    boost::beast::flat_buffer buffer_;
};

// Plain sockets that connect and then say nothing, as many as asked.
std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle_connections(boost::asio::io_context& io,
                                                                            std::uint16_t port, int count) {
    // The connections last as long as the returned vector, so the caller has to keep it. It must
    // also go before the io context the sockets were made from.
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
        boost::system::error_code ec;
        socket->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
        if (ec) {
            // Stops at the first failure and returns what it has. The caller compares the size
            // with the count it asked for.
            ADD_FAILURE() << "connection " << i << ": " << ec.message();
            break;
        }
        sockets.push_back(std::move(socket));
    }
    return sockets;
}

// Lowers this process's open-file limit while it lives, so that a flood of connections would run the host
// out of descriptors long before the machine's generous limit does.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        // Only the soft limit is lowered, and never above the hard one, which the system would
        // refuse. The hard limit stays as it was, so the destructor can raise the soft limit again
        // without privileges. With 2600 asked for and a hard limit of 1024, the result is 1024.
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would put the saved limit back a second time, perhaps while the other object still
    // needs the lowered one.
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

// The test's sockets and the host's ends of them are in one process and draw on the same limit.
// 2000 of the 2600 descriptors go to the flood's own side, which leaves 600 for the host and
// everything else.
TEST_F(HostTest, IdleConnectionsDoNotStarveNewOrEstablishedCallers) {
    // The flood's own 2000 sockets, the host's cap and some room; without the cap the host's side of the
    // flood would take every descriptor left.
    DescriptorLimit limit(2000 + 600);
    start();
    // One caller connects and uses its token before the flood and another connects after it, to
    // show that neither established nor new callers lose their place to silent connections.
    KeptAliveClient before(port_);
    ASSERT_EQ(before.call(token_, "app_build_info"), 200u);

    boost::asio::io_context io;
    auto flood = idle_connections(io, port_, 2000);
    ASSERT_EQ(flood.size(), 2000u);

    EXPECT_EQ(call("app_build_info").result_int(), 200);
    EXPECT_EQ(before.call(token_, "app_build_info"), 200u);
    KeptAliveClient after(port_);
    EXPECT_EQ(after.call(token_, "app_build_info"), 200u);
    EXPECT_EQ(before.call(token_, "app_build_info"), 200u);
}

TEST_F(HostTest, AtTheCapNewcomersAreTurnedAwayAndCallersKeepWorking) {
    HttpHostOptions options;
    options.max_connections = 4;
    start(ipc::standard_commands(), std::move(options));
    std::vector<std::unique_ptr<KeptAliveClient>> callers;
    for (int i = 0; i < 4; ++i) {
        callers.push_back(std::make_unique<KeptAliveClient>(port_));
        // A call with the token is made on each connection straight away, so that it counts as a
        // caller's and does not have to make room for others.
        ASSERT_EQ(callers.back()->call(token_, "app_build_info"), 200u);
    }
    // The fifth connection has the right token too, yet it is told "busy" in a proper answer. No
    // earlier caller is dropped for it, as the last line checks.
    const Response turned_away = call("app_build_info");
    EXPECT_EQ(turned_away.result_int(), 503);
    EXPECT_EQ(turned_away.body(), "\"busy\"");
    for (auto& caller : callers) EXPECT_EQ(caller->call(token_, "app_build_info"), 200u);
}

// A caller without the token gets its answer and no place: a refused request ends its connection, and
// a connection that fetched only the page's files is the first to make room for a caller with the token.
TEST_F(HostTest, ConnectionsWithoutTheTokenHoldNoPlace) {
    HttpHostOptions options;
    // Fewer places than the strangers below take up: five refused connections and four that fetch
    // a file. If any of them kept its place, a caller further down would be turned away.
    options.max_connections = 4;
    start(ipc::standard_commands(), std::move(options));
    boost::asio::io_context io;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    // Sends one request on a new connection and reads its answer, leaving the connection as the host left
    // it.
    const auto request = [&](const std::string& head) {
        // The socket is handed back and not closed here, so that a connection that ends was ended
        // by the host.
        auto socket = std::make_unique<boost::asio::ip::tcp::socket>(io);
        socket->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
        boost::asio::write(*socket, boost::asio::buffer(head));
        boost::beast::flat_buffer buffer;
        Response res;
        boost::system::error_code ec;
        http::read(*socket, buffer, res, ec);
        EXPECT_FALSE(ec) << head << ": " << ec.message();
        return std::pair{std::move(socket), res.result_int()};
    };

    // Holds our ends open to the end of the test. Otherwise places could come free merely because
    // the strangers had hung up.
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> strangers;
    // Five ways to be refused: an unknown file, a call without a token, a listener without a
    // token, a foreign Host, and a token of the right length but the wrong value.
    for (const std::string& head : std::vector<std::string>{
             "GET /x HTTP/1.1\r\n" + host + "\r\n",
             "POST /ipc/app_build_info HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}",
             "GET /events HTTP/1.1\r\n" + host + "\r\n", "GET / HTTP/1.1\r\nHost: example.org\r\n\r\n",
             "POST /ipc/app_build_info HTTP/1.1\r\n" + host + "X-Vennart-Token: " + std::string(64, '0') +
                 "\r\nContent-Length: 2\r\n\r\n{}"}) {
        auto [socket, status] = request(head);
        EXPECT_GE(status, 400u) << head;
        // The host closes right after its answer; twenty seconds leave room for a loaded machine.
        const timeval limit{20, 0};
        ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 0;
        boost::system::error_code ec;
        // The answer has been read already, so the next thing on the socket has to be the end of
        // the stream. A further byte or a reset fails the check below.
        socket->read_some(boost::asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, boost::asio::error::eof) << head;
        strangers.push_back(std::move(socket));
    }
    // The page's own files carry no token; their connections stay open, as a browser keeps them.
    for (int i = 0; i < 4; ++i) {
        auto [socket, status] = request("GET /__vennart/bridge.js HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_EQ(status, 200u);
        strangers.push_back(std::move(socket));
    }
    std::vector<std::unique_ptr<KeptAliveClient>> callers;
    for (int i = 0; i < 4; ++i) {
        callers.push_back(std::make_unique<KeptAliveClient>(port_));
        EXPECT_EQ(callers.back()->call(token_, "app_build_info"), 200u) << "caller " << i;
    }
    // Four callers with the token fill the cap.
    EXPECT_EQ(call("app_build_info").result_int(), 503);
    for (auto& caller : callers) EXPECT_EQ(caller->call(token_, "app_build_info"), 200u);
}

TEST_F(HostTest, ConnectionsThatSendNoWholeHeaderAreClosed) {
    start();
    // One connection that says nothing, and one whose header stops before the blank line that
    // would end it. The second shows that sending a few bytes does not buy a connection unlimited
    // time.
    for (const std::string sent : {"", "POST /ipc/app_build_info HTTP/1.1\r\nHost: 127.0.0.1"}) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
        boost::asio::write(socket, boost::asio::buffer(sent));
        // Generous: the host allows a few seconds; a socket still open after a minute was never closed.
        const timeval limit{60, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 0;
        boost::system::error_code ec;
        // Reads a single byte, so the host has to close without sending anything: even an error
        // answer would give a byte instead of the end of the stream.
        socket.read_some(boost::asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, boost::asio::error::eof) << "after sending \"" << sent << "\": " << ec.message();
    }
}

TEST_F(HostTest, AListenerThatNeverReadsIsDroppedAndHoldsNoAnswer) {
    auto commands = ipc::standard_commands();
    // Each call emits an event large enough that a listener that never reads fills its socket soon.
    const std::string payload = R"({"pad":")" + std::string(64 * 1024, 'x') + R"("})";
    // The event is emitted inside the call, before its answer. If emitting waited for the slow
    // listener, the delay would show up in the time the call takes.
    replace_body(commands, "job_get_progress", [this, payload](const CommandContext&, const Args&) {
        events_->emit("job_progress", payload);
        return ipc::resolve_null();
    });
    start(std::move(commands));

    namespace websocket = boost::beast::websocket;
    // Opens the socket before connecting so that the receive buffer can be set first; TCP settles
    // its window scaling while connecting. A size of 0 keeps the system's default.
    const auto listener = [this](boost::asio::io_context& io, int receive_buffer) {
        auto ws = std::make_unique<websocket::stream<boost::beast::tcp_stream>>(io);
        auto& socket = boost::beast::get_lowest_layer(*ws).socket();
        socket.open(boost::asio::ip::tcp::v4());
        if (receive_buffer > 0)
            socket.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
        socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
        ws->handshake("127.0.0.1:" + std::to_string(port_), "/events?token=" + token_);
        return ws;
    };
    boost::asio::io_context io;
    // Connects before the healthy listener, with a small buffer, and is not read from until the
    // calls are over.
    auto stuck = listener(io, 4096);
    auto healthy = listener(io, 0);
    // The listeners are registered just after their handshakes: one event through the healthy one shows
    // both are in place.
    std::atomic<int> received{0};
    // Keeps the healthy listener's socket drained from its own thread. The loop ends only on a
    // read error, which the shutdown at the end of the test brings about.
    std::thread reader([&] {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (!ec) {
            healthy->read(buffer, ec);
            if (!ec) ++received;
            // Without this the buffer would keep every message and grow by 64 KiB with each event.
            buffer.clear();
        }
    });
    for (int i = 0; i < 500 && received == 0; ++i) {
        events_->emit("job_progress", "{}");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(received.load(), 0);

    // Far more than the stuck socket's buffers hold. Were each answer to wait for it, the calls would take
    // a second apiece once those buffers are full.
    constexpr int kCalls = 300;
    // Events received so far came from the warm-up loop, so the later counts are measured from
    // here.
    const int before = received.load();
    const auto started = std::chrono::steady_clock::now();
    // 300 events of 64 KiB come to about 19 MB for each listener.
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(call("job_get_progress").result_int(), 200) << i;
    const auto took = std::chrono::steady_clock::now() - started;
    // 300 / 4 allows the time of 75 full waits for all the calls together. A few waits before the
    // stuck listener is dropped fit in; one wait for each call would not.
    EXPECT_LT(took, EventHub::kDeliveryWait * kCalls / 4);

    // The healthy listener has every event; the stuck one was closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Answers do not wait for delivery, so the last events may still be on their way when the last
    // call returns. The loop ends as soon as all have arrived and gives up after a minute.
    while (received.load() < before + kCalls && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(received.load(), before + kCalls);
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    int stuck_received = 0;
    // What the system had already buffered for the stuck listener can still be read. The error
    // after it shows that the host has closed the connection; had it stayed open, this loop would
    // wait for more.
    while (!ec) {
        stuck->read(buffer, ec);
        if (!ec) ++stuck_received;
        buffer.clear();
    }
    // Fewer than the healthy listener got, so events were discarded and not held for the one that
    // did not read.
    EXPECT_LT(stuck_received, before + kCalls);
    // Wakes the reader from its blocking read with an error. It has to come before the join, which
    // would otherwise wait for a thread that has no reason to end.
    boost::beast::get_lowest_layer(*healthy).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                               ec);
    reader.join();
}

}  // namespace
}  // namespace vennart::test
