/*
 * Builds the replies; the body is JSON text on success and failure alike, and only the flag tells
 * them apart.
 */
#include "app/ipc/reply.hpp"

#include <boost/json/serialize.hpp>

#include "core/model/json_write.hpp"

namespace vennart::ipc {

// The text is not checked, so it must already be valid JSON.
Reply resolve_json(std::string json) {
    return Reply{true, std::move(json)};
}

Reply resolve_null() {
    return Reply{true, "null"};
}

Reply reject_error(const AppError& error) {
    return Reply{false, boost::json::serialize(app_error_to_json(error))};
}

Reply reject_text(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return Reply{false, std::move(out)};
}

}  // namespace vennart::ipc
