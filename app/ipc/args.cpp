#include "app/ipc/args.hpp"

#include <fmt/format.h>

namespace vennart::ipc {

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

namespace {

json_read::Decoded<bool> any_record(const boost::json::value& v, std::string_view record) {
    if (v.is_object() || v.is_array()) return true;
    return std::unexpected(json_read::invalid_type(v, fmt::format("struct {}", record)));
}

json_read::Decoded<bool> any_list(const boost::json::value& v) {
    if (v.is_array()) return true;
    return std::unexpected(json_read::invalid_type(v, "a sequence"));
}

}  // namespace

Reply not_built_yet(const Args& args, std::span<const ArgSpec> keys) {
    for (const ArgSpec& spec : keys) {
        const auto record = [&](const boost::json::value& v) { return any_record(v, spec.record); };
        std::optional<Reply> refused;
        switch (spec.kind) {
            case ArgKind::text:
                if (auto r = args.required(spec.key, json_read::read_string); !r) refused = r.error();
                break;
            case ArgKind::optional_text:
                if (auto r = args.optional(spec.key, json_read::read_string); !r) refused = r.error();
                break;
            case ArgKind::record:
                if (auto r = args.required(spec.key, record); !r) refused = r.error();
                break;
            case ArgKind::optional_record:
                if (auto r = args.optional(spec.key, record); !r) refused = r.error();
                break;
            case ArgKind::list:
                if (auto r = args.required(spec.key, any_list); !r) refused = r.error();
                break;
        }
        if (refused) return std::move(*refused);
    }
    return reject_error(make_error(ErrorCode::Internal, fmt::format("not implemented: {}", args.command())));
}

}  // namespace vennart::ipc
