/*
 * Pins the JSON that an AppError turns into, and how errors from other sources become one. The
 * same error is written by two routes that differ in key order: app_error_to_json gives the keys
 * alphabetically, and the wire writer gives code, message, engine_code and hint. Both write null
 * for an absent part instead of dropping the key. The later tests cover the helpers that build
 * errors from I/O and JSON failures or change a hint.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json.hpp>

#include "core/model/app_error.hpp"
#include "core/model/wire.hpp"
#include "core/model/json_write.hpp"

namespace vennart {
namespace {

// Boost.JSON objects keep insertion order and serialize does not sort, so the alphabetical order
// has to come from app_error_to_json itself.
std::string rejection(const AppError& e) {
    return boost::json::serialize(app_error_to_json(e));
}

std::string field_order(const AppError& e) {
    std::string out;
    JsonWriter w(out);
    wire::Type<AppError>::write(w, e);
    return out;
}

AppError classified(ErrorCode code, std::string message, std::optional<std::string> engine_code,
                    std::optional<std::string> hint) {
    AppError e = make_error(code, std::move(message));
    e.engine_code = std::move(engine_code);
    e.hint = std::move(hint);
    return e;
}

TEST(AppErrorJson, WritesBothKeyOrdersWithNullsForAbsentParts) {
    struct Case {
        AppError error;
        std::string sorted;
        std::string fields;
    };
    // In the last row the lone byte 0xff is not valid UTF-8, and both routes must replace it with
    // U+FFFD, the bytes EF BF BD. Those bytes sit in separate ordinary literals because raw
    // strings don't process escapes.
    const std::vector<Case> cases = {
        {make_error(ErrorCode::Internal, "boom"),
         R"({"code":"Internal","engine_code":null,"hint":null,"message":"boom"})",
         R"({"code":"Internal","message":"boom","engine_code":null,"hint":null})"},
        {classified(ErrorCode::Auth, "password authentication failed", "28P01", "db connect"),
         R"({"code":"Auth","engine_code":"28P01","hint":"db connect","message":"password authentication failed"})",
         R"({"code":"Auth","message":"password authentication failed","engine_code":"28P01","hint":"db connect"})"},
        {classified(ErrorCode::Connect, "SSH hop failed: \"x\"", std::nullopt, "ssh handshake"),
         R"({"code":"Connect","engine_code":null,"hint":"ssh handshake","message":"SSH hop failed: \"x\""})",
         R"({"code":"Connect","message":"SSH hop failed: \"x\"","engine_code":null,"hint":"ssh handshake"})"},
        {classified(ErrorCode::Engine, "bad \xff byte", "1064", std::nullopt),
         R"({"code":"Engine","engine_code":"1064","hint":null,"message":"bad )"
         "\xEF\xBF\xBD"
         R"( byte"})",
         R"({"code":"Engine","message":"bad )"
         "\xEF\xBF\xBD"
         R"( byte","engine_code":"1064","hint":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rejection(c.error), c.sorted);
        EXPECT_EQ(field_order(c.error), c.fields);
    }
}

TEST(AppErrorJson, EveryCodeByItsName) {
    // The loop covers just the codes listed here, so a new code needs its own row.
    const std::vector<std::pair<ErrorCode, std::string>> codes = {
        {ErrorCode::Connect, "Connect"}, {ErrorCode::Auth, "Auth"},
        {ErrorCode::Timeout, "Timeout"}, {ErrorCode::Cancelled, "Cancelled"},
        {ErrorCode::Syntax, "Syntax"},   {ErrorCode::Permission, "Permission"},
        {ErrorCode::Engine, "Engine"},   {ErrorCode::Internal, "Internal"},
    };
    for (const auto& [code, name] : codes) {
        EXPECT_EQ(app_error_to_json(make_error(code, "m")).at("code").as_string(), name);
    }
}

TEST(AppErrorJson, IoFailureBecomesInternalWithoutEngineCodeOrHint) {
    std::error_code ec;
    // This overload reports the failure through ec instead of throwing, which provides a real
    // system error to convert.
    [[maybe_unused]] const auto size = std::filesystem::file_size("/nonexistent-folder/missing-file", ec);
    ASSERT_TRUE(ec);
    const AppError e = io_failure(ec);
    EXPECT_EQ(e.code, ErrorCode::Internal);
    EXPECT_EQ(e.message, "No such file or directory");
    EXPECT_EQ(rejection(e),
              R"({"code":"Internal","engine_code":null,"hint":null,"message":"No such file or directory"})");
}

TEST(AppErrorJson, JsonFailureNamesItsPositionWhenKnown) {
    // The position is appended only when line and column are passed; without them the message
    // stays as it is.
    EXPECT_EQ(json_failure("expected value", 3, 7).message, "expected value at line 3 column 7");
    EXPECT_EQ(json_failure("EOF while parsing a value").message, "EOF while parsing a value");
    EXPECT_EQ(json_failure("expected value", 3, 7).code, ErrorCode::Internal);
}

TEST(AppErrorJson, WithHintReplacesAClassifiedHintOnly) {
    const AppError hinted =
        with_hint(classified(ErrorCode::Connect, "refused", std::nullopt, "old"), "db connect");
    EXPECT_EQ(hinted.hint, "db connect");
    EXPECT_EQ(hinted.code, ErrorCode::Connect);

    // An error made by io_failure comes back unchanged, with its hint still null, whereas the
    // classified error above had "old" replaced.
    const AppError library = io_failure("Broken pipe");
    EXPECT_EQ(with_hint(library, "keychain"), library);
    EXPECT_EQ(rejection(with_hint(library, "keychain")),
              R"({"code":"Internal","engine_code":null,"hint":null,"message":"Broken pipe"})");
}

}  // namespace
}  // namespace vennart
