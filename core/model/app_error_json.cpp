#include <boost/json.hpp>

#include "core/model/app_error.hpp"
#include "core/model/json_write.hpp"

namespace vennart {

namespace {

// Database and system messages may carry text in another encoding; the rejection must stay valid JSON
// text, as the answers written by JsonWriter do.
boost::json::value text_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return boost::json::string(repair_utf8(*text));
}

void string_or_null(JsonWriter& w, const std::optional<std::string>& text) {
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

}  // namespace

boost::json::value app_error_to_json(AppError error) {
    boost::json::object obj;
    obj.reserve(4);
    obj.emplace("code", error_code_name(error.code));
    obj.emplace("engine_code", text_or_null(error.engine_code));
    obj.emplace("hint", text_or_null(error.hint));
    obj.emplace("message", repair_utf8(error.message));
    return obj;
}

void ser_app_error(JsonWriter& w, const AppError& error) {
    w.begin_object().key("code").string(error_code_name(error.code)).key("message").string(error.message);
    w.key("engine_code");
    string_or_null(w, error.engine_code);
    w.key("hint");
    string_or_null(w, error.hint);
    w.end_object();
}

}  // namespace vennart
