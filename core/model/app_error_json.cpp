#include <boost/json.hpp>

#include "core/model/app_error.hpp"
#include "core/model/json_write.hpp"
#include "core/model/wire.hpp"

namespace vennart {

namespace {

// Database and system messages may carry text in another encoding; the rejection must stay valid JSON
// text, as the answers written by JsonWriter do.
boost::json::value text_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return boost::json::string(repair_utf8(*text));
}

const auto error_fields = std::tuple{
    wire::out("code", &AppError::code),
    wire::out("message", &AppError::message),
    wire::out_null("engine_code", &AppError::engine_code),
    wire::out_null("hint", &AppError::hint),
};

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

std::string wire::Type<AppError>::ts(TypeScript& t) {
    return declare_record(t, "AppError", error_fields);
}

void wire::Type<AppError>::write(JsonWriter& w, const AppError& error) {
    write_record(w, error, error_fields);
}

}  // namespace vennart
