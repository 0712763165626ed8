// Opening, closing, reconnecting and testing a SQLite connection, and its transactions, through the host.
#include "app_test_support.hpp"

namespace vennart::test {
namespace {

class ConnectionCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto bus = keyring_bus();
        if (!bus) GTEST_SKIP();
        const fs::path ready = box_.out / "ready.json";
        program_ = box_.launch(box_.env(*bus), {"--ready-file", ready.string()});
        ASSERT_TRUE(program_->wait_for_file(ready)) << program_->err();
        endpoint_ = read_endpoint(ready);
    }

    Response call(const std::string& command, const std::string& args = "{}") {
        return ipc_call(endpoint_.port, endpoint_.token, command, args);
    }

    boost::json::object resolved(const std::string& command, const std::string& args) {
        auto res = call(command, args);
        EXPECT_EQ(res.result_int(), 200) << command << ": " << res.body();
        return res.result_int() == 200 ? json_of(res).as_object() : boost::json::object{};
    }

    // The rejection's message, or the shell's text when it was not rejected with an error object.
    std::string rejected(const std::string& command, const std::string& args) {
        auto res = call(command, args);
        EXPECT_EQ(res.result_int(), 400) << command << ": " << res.body();
        auto body = json_of(res);
        if (body.is_string()) return std::string(body.as_string());
        if (!body.is_object()) return res.body();
        return std::string(body.as_object().at("message").as_string());
    }

    std::string save_sqlite_profile() {
        const std::string path = (box_.work / "app.db").string();
        auto saved =
            resolved("connection_upsert",
                     R"({"request":{"name":"app","engine":"sqlite","sqlite_path":")" + path + R"("}})");
        return std::string(saved.at("id").as_string());
    }

    Sandbox box_;
    std::unique_ptr<Program> program_;
    Endpoint endpoint_;
};

TEST_F(ConnectionCommands, OpenTransactionsCloseAndReconnect) {
    const std::string profile = save_sqlite_profile();
    const std::string open_args = R"({"id":")" + profile + R"(","password":null})";

    auto info = resolved("connection_open", open_args);
    ASSERT_FALSE(info.empty());
    const std::string id(info.at("connection_id").as_string());
    std::vector<std::string> keys;
    for (const auto& member : info) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"connection_id", "profile_id", "engine", "server_version",
                                              "database", "in_transaction", "latency_ms"}));
    EXPECT_EQ(info.at("engine").as_string(), "sqlite");
    EXPECT_EQ(info.at("database").as_string(), (box_.work / "app.db").string());
    EXPECT_FALSE(info.at("in_transaction").as_bool());
    EXPECT_EQ(resolved("connection_open", open_args).at("connection_id").as_string(), id);

    const std::string tx = R"({"connectionId":")" + id + R"("})";
    EXPECT_TRUE(resolved("connection_tx_begin", tx).at("in_transaction").as_bool());
    EXPECT_EQ(rejected("connection_tx_begin", tx), "already in a transaction");
    EXPECT_FALSE(resolved("connection_tx_commit", tx).at("in_transaction").as_bool());
    EXPECT_EQ(rejected("connection_tx_commit", tx), "not in a transaction");

    // The test answers and leaves the open connection as it was.
    auto tested = resolved("connection_test", R"({"id":")" + profile + R"("})");
    EXPECT_TRUE(tested.at("ok").as_bool());
    EXPECT_EQ(tested.at("server_version"), info.at("server_version"));
    EXPECT_FALSE(tested.contains("tunnel"));
    EXPECT_EQ(resolved("connection_open", open_args).at("connection_id").as_string(), id);

    auto again = resolved("connection_reconnect", R"({"id":")" + id + R"("})");
    const std::string new_id(again.at("connection_id").as_string());
    EXPECT_NE(new_id, id);
    EXPECT_EQ(rejected("connection_tx_begin", tx), "connection not open");

    EXPECT_EQ(call("connection_close", R"({"id":")" + new_id + R"("})").body(), "null");
    EXPECT_EQ(call("connection_close", R"({"id":"never-opened"})").body(), "null");
    EXPECT_EQ(rejected("connection_tx_begin", R"({"connectionId":")" + new_id + R"("})"),
              "connection not open");
    EXPECT_EQ(rejected("connection_reconnect", R"({"id":")" + new_id + R"("})"), "connection not open");
    EXPECT_EQ(rejected("connection_open", R"({"id":"no-such-profile"})"), "profile not found");
    EXPECT_EQ(
        rejected("connection_open", "{}"),
        "invalid args `id` for command `connection_open`: command connection_open missing required key id");
}

}  // namespace
}  // namespace vennart::test
