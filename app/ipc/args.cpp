/*
 * Finds arguments in the call's JSON object and words the refusals, which all pass through
 * `invalid` for the same frame.
 */
#include "app/ipc/args.hpp"

#include <fmt/format.h>

namespace vennart::ipc {

// A value that is not an object leaves `object_` null, so required keys are refused as missing and
// optional ones count as not given. The name and the value are only referred to and must outlive
// this object.
Args::Args(std::string_view command, const boost::json::value& value, bool bytes_payload)
    : command_(command), object_(value.if_object()), bytes_payload_(bytes_payload) {}

const boost::json::value* Args::find(std::string_view key) const {
    if (object_ == nullptr) return nullptr;
    return object_->if_contains(key);
}

Reply Args::invalid(std::string_view key, std::string_view message) const {
    return reject_text(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message));
}

Reply Args::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

Reply Args::bytes_refusal(std::string_view key) const {
    return invalid(key,
                   fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                               command_, key));
}

}  // namespace vennart::ipc
