// The IPC host with the real dispatcher, over real HTTP on an ephemeral port.
// Runs under ThreadSanitizer.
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

void replace_body(std::vector<CommandEntry>& commands, std::string_view name, ipc::CommandBody body) {
    for (auto& c : commands) {
        if (c.name == name) {
            c.body = std::move(body);
            return;
        }
    }
    FAIL() << "no command " << name;
}

std::string json_text(std::string_view s) {
    return boost::json::serialize(boost::json::value(boost::json::string(s)));
}

class HostTest : public ::testing::Test {
  protected:
    void start(std::vector<CommandEntry> commands = ipc::standard_commands(), HttpHostOptions options = {}) {
        runtime_ = std::make_unique<Runtime>(2, 8);
        config_ = std::make_shared<const AppConfig>(generate_context());
        CommandContext context{nullptr, std::make_shared<PendingUpdate>(), events_, config_};
        dispatcher_ = std::make_unique<ipc::Dispatcher>(context, runtime_->blocking(), std::move(commands));
        if (options.content_security_policy.empty())
            options.content_security_policy = config_->content_security_policy;
        auto* dispatcher = dispatcher_.get();
        auto host = HttpHost::start(
            runtime_->io(), std::move(options),
            [dispatcher](IpcInvocation& call) { return dispatcher->invoke(call); }, *events_);
        ASSERT_TRUE(host.has_value()) << host.error().message;
        host_ = std::move(*host);
        port_ = host_->port();
        token_ = host_->token();
    }

    void TearDown() override {
        if (host_) host_->stop();
        if (runtime_) runtime_->shutdown();
    }

    Response call(const std::string& command, const std::string& body = "{}") {
        return ipc_call(port_, token_, command, body);
    }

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
    ASSERT_EQ(token_.size(), 64u);
    EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
    HttpHostOptions other_options;
    other_options.content_security_policy = "default-src 'self'";
    auto other = HttpHost::start(
        runtime_->io(), other_options, [](IpcInvocation&) { return false; }, *events_);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE((*other)->token(), token_);
    (*other)->stop();
}

TEST_F(HostTest, UnknownNamesAreRejectedWithTheNameAsSent) {
    start();
    struct Case {
        std::string sent;  // as it appears in the path
        std::string name;  // as the caller meant it
    };
    const std::vector<Case> cases = {
        {"Schema_get", "Schema_get"},   {"schema_get%20", "schema_get "},
        {"abcdefg", "abcdefg"},         {"query_persist_clear_history_", "query_persist_clear_history_"},
        {"schema%2Fget", "schema/get"}, {"", ""},
    };
    for (const auto& c : cases) {
        const Response res = call(c.sent, R"({"connectionId":"c"})");
        EXPECT_EQ(res.result_int(), 400) << c.name;
        EXPECT_EQ(res.body(), json_text("Command " + c.name + " not found")) << c.name;
    }
}

TEST_F(HostTest, ArgumentRefusalsUseTheShellTexts) {
    start();
    struct Case {
        std::string command;
        std::string body;
        std::string text;
    };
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
    };
    for (const auto& c : cases) {
        const Response res = call(c.command, c.body);
        EXPECT_EQ(res.result_int(), 400) << c.command << " " << c.body;
        EXPECT_EQ(res.body(), json_text(c.text)) << c.command << " " << c.body;
    }
}

TEST_F(HostTest, ExtraMembersAreIgnoredAndUnbuiltCommandsAnswerTheErrorObject) {
    start();
    Response res = call("schema_get", R"({"connectionId":"c","state":{"x":1}})");
    EXPECT_EQ(res.result_int(), 400);
    EXPECT_EQ(
        res.body(),
        R"({"code":"Internal","engine_code":null,"hint":null,"message":"not implemented: schema_get"})");
    EXPECT_EQ(res[http::field::content_type], "application/json");

    // A command without keys ignores whatever it is sent.
    res = call("query_persist_get_settings", R"({"anything":[1,2,3]})");
    EXPECT_EQ(res.body(), R"({"code":"Internal","engine_code":null,"hint":null,"message":"not implemented: )"
                          R"(query_persist_get_settings"})");
}

TEST_F(HostTest, BuildInfoAnswersTheBuildConstants) {
    start();
    const Response res = call("app_build_info", R"({"unused":true})");
    ASSERT_EQ(res.result_int(), 200);
    const auto info = json_of(res).as_object();
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info.at("version").as_string(), "0.15.27");
    const std::string commit(info.at("git_commit").as_string());
    EXPECT_EQ(commit.size(), 12u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string date(info.at("build_date").as_string());
    ASSERT_EQ(date.size(), 20u);
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date.back(), 'Z');
    // Members in their fixed order.
    EXPECT_TRUE(res.body().starts_with(R"({"version":"0.15.27","git_commit":")")) << res.body();
}

TEST_F(HostTest, ChangelogWithoutAnAddressAnswersItsFailureForm) {
    if (std::string_view(build::changelog_url).size() > 0)
        GTEST_SKIP() << "this build sets a changelog address";
    start();
    const Response res = call("app_open_changelog");
    ASSERT_EQ(res.result_int(), 400);
    const auto error = json_of(res).as_object();
    EXPECT_EQ(error.at("code").as_string(), "Internal");
    EXPECT_EQ(error.at("engine_code").as_string(), "update");
    EXPECT_TRUE(error.at("hint").is_null());
    EXPECT_TRUE(std::string(error.at("message").as_string()).starts_with("Could not open the changelog: "));
}

TEST_F(HostTest, TaskCommandsAnswerFromThePoolAndTheMainRoadFromTheReceivingThread) {
    auto commands = ipc::standard_commands();
    const auto where = [this](const CommandContext&, const Args&) {
        return ipc::resolve_json(fmt::format(R"({{"pool":{},"io":{}}})",
                                             runtime_->blocking().get_executor().running_in_this_thread(),
                                             runtime_->io().get_executor().running_in_this_thread()));
    };
    replace_body(commands, "connection_list", where);
    replace_body(commands, "app_restart", where);
    start(std::move(commands));
    EXPECT_EQ(call("connection_list").body(), R"({"pool":true,"io":false})");
    EXPECT_EQ(call("app_restart").body(), R"({"pool":false,"io":true})");
}

TEST_F(HostTest, RefusedRequestsRunNothing) {
    auto commands = ipc::standard_commands();
    std::atomic<int> runs{0};
    replace_body(commands, "connection_list", [&runs](const CommandContext&, const Args&) {
        ++runs;
        return ipc::resolve_null();
    });
    start(std::move(commands));
    const std::string own_host = "127.0.0.1:" + std::to_string(port_);
    const std::string wrong_token(64, 'a');
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string host;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"no token", {}, "", 401},
        {"wrong token", {{"X-Vennart-Token", wrong_token}}, "", 401},
        {"short token", {{"X-Vennart-Token", token_.substr(0, 63)}}, "", 401},
        {"token only as cookie", {{"Cookie", "vennart_token=" + token_}}, "", 401},
        {"foreign host", {{"X-Vennart-Token", token_}}, "localhost:" + std::to_string(port_), 403},
        {"other port", {{"X-Vennart-Token", token_}}, "127.0.0.1:1", 403},
        {"foreign origin", {{"X-Vennart-Token", token_}, {"Origin", "http://evil.example"}}, "", 403},
        {"null origin", {{"X-Vennart-Token", token_}, {"Origin", "null"}}, "", 403},
    };
    for (const auto& c : cases) {
        const Response res =
            http_request(port_, HttpCall{http::verb::post, "/ipc/connection_list", "{}", c.headers, c.host});
        EXPECT_EQ(res.result_int(), c.status) << c.what;
    }
    EXPECT_EQ(runs.load(), 0);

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
    auto released = std::make_shared<std::promise<void>>();
    auto release_seen = released->get_future().share();
    std::atomic<int> quick{0};
    replace_body(
        commands, "query_execute", [released, release_seen, &quick](const CommandContext&, const Args& args) {
            if (args.find("wait") != nullptr) {
                const bool ok = release_seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
                return ipc::resolve_json(ok ? "\"first\"" : "\"timed out\"");
            }
            if (quick.fetch_add(1) == 0) released->set_value();
            return ipc::resolve_json("\"second\"");
        });
    start(std::move(commands));

    std::atomic<bool> first_done{false};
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
    options.body_limit = 1024;
    start(ipc::standard_commands(), std::move(options));

    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    boost::beast::flat_buffer buffer;
    const auto send = [&](std::string body, bool chunked) {
        http::request<http::string_body> req{http::verb::post, "/ipc/app_build_info", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        req.set("X-Vennart-Token", token_);
        req.body() = std::move(body);
        if (chunked) {
            req.chunked(true);
        } else {
            req.prepare_payload();
        }
        http::write(stream, req);
        Response res;
        http::read(stream, buffer, res);
        return res;
    };
    Response res = send("{}", false);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_TRUE(res.keep_alive());
    res = send(R"({"a":1})", false);
    EXPECT_EQ(res.result_int(), 200);
    res = send(std::string(2000, ' '), false);
    EXPECT_EQ(res.result_int(), 413);
    EXPECT_FALSE(res.keep_alive());

    // A body without a declared length is cut off at the limit as well.
    boost::asio::io_context io2;
    boost::beast::tcp_stream stream2(io2);
    stream2.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{http::verb::post, "/ipc/app_build_info", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set("X-Vennart-Token", token_);
    req.body() = std::string(4000, ' ');
    req.chunked(true);
    http::write(stream2, req);
    boost::beast::flat_buffer buffer2;
    Response chunked;
    http::read(stream2, buffer2, chunked);
    EXPECT_EQ(chunked.result_int(), 413) << chunked.body();
}

TEST_F(HostTest, ThePageRoadGoesThroughTheCookie) {
    start();
    const auto get = [this](const std::string& target,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
        return http_request(port_, HttpCall{http::verb::get, target, "", std::move(headers), ""});
    };
    EXPECT_EQ(get("/?token=" + std::string(64, '0')).result_int(), 401);
    EXPECT_EQ(get("/").result_int(), 401);

    const Response redirect = get("/?token=" + token_);
    ASSERT_EQ(redirect.result_int(), 303);
    EXPECT_EQ(redirect[http::field::location], "/");
    const std::string cookie(redirect[http::field::set_cookie]);
    EXPECT_TRUE(cookie.starts_with("vennart_token=" + token_ + ";")) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    const std::pair<std::string, std::string> with_cookie{"Cookie", "other=1; vennart_token=" + token_};
    const Response index = get("/", {with_cookie});
    ASSERT_EQ(index.result_int(), 200);
    EXPECT_EQ(index["Content-Security-Policy"], config_->content_security_policy);
    EXPECT_NE(index.body().find("/__vennart/bridge.js"), std::string::npos);

    const Response script = get("/__vennart/bridge.js", {with_cookie});
    ASSERT_EQ(script.result_int(), 200);
    EXPECT_EQ(script["Content-Security-Policy"], config_->content_security_policy);
    EXPECT_NE(script.body().find(token_), std::string::npos);
    EXPECT_NE(script.body().find("X-Vennart-Token"), std::string::npos);

    EXPECT_EQ(get("/__vennart/bridge.js").result_int(), 401);
    EXPECT_EQ(get("/missing.js", {with_cookie}).result_int(), 404);
    EXPECT_EQ(get("/", {{"Cookie", "vennart_token=" + std::string(64, '0')}}).result_int(), 401);
}

TEST_F(HostTest, EventsReachConnectedListeners) {
    start();
    namespace websocket = boost::beast::websocket;
    const auto connect = [this](const std::string& target, const std::string& cookie) {
        auto io = std::make_shared<boost::asio::io_context>();
        auto ws = std::make_shared<websocket::stream<boost::beast::tcp_stream>>(*io);
        boost::beast::get_lowest_layer(*ws).connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
        ws->set_option(websocket::stream_base::decorator([cookie](websocket::request_type& req) {
            if (!cookie.empty()) req.set(http::field::cookie, cookie);
        }));
        ws->handshake("127.0.0.1:" + std::to_string(port_), target);
        return std::pair{io, ws};
    };

    EXPECT_THROW(connect("/events", ""), boost::system::system_error);
    EXPECT_THROW(connect("/events?token=" + std::string(64, '1'), ""), boost::system::system_error);

    for (const auto& [target, cookie] : std::vector<std::pair<std::string, std::string>>{
             {"/events", "vennart_token=" + token_}, {"/events?token=" + token_, ""}}) {
        auto [io, ws] = connect(target, cookie);
        // The listener is registered just after the handshake: emit until the first event arrives.
        std::atomic<bool> received{false};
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
        EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()),
                  R"({"event":"job_progress","payload":{"job_id":"j1","rows_done":3}})");
        ws->close(websocket::close_code::normal);
    }
}

}  // namespace
}  // namespace vennart::test
