// Reading a command's arguments from the call's JSON object, with the shell's refusal texts.
//
// Each parameter travels under its lower-camel-case key. A required key that is missing is refused with
// "invalid args `KEY` for command `NAME`: command NAME missing required key KEY"; a value the reader refuses
// with the same frame around the reader's message. An optional key that is missing or null is not given.
// Keys a command does not read are ignored.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/json/value.hpp>

#include "app/ipc/reply.hpp"
#include "core/model/json_read.hpp"

namespace vennart::ipc {

template <class T>
using ArgResult = std::expected<T, Reply>;

class Args {
  public:
    Args(std::string_view command, const boost::json::value& value, bool bytes_payload = false);

    std::string_view command() const { return command_; }

    // `read` is a reader of core/model/json_read.hpp: value -> Decoded<T>.
    template <class Read>
    auto required(std::string_view key, Read read) const {
        using T = typename std::invoke_result_t<Read, const boost::json::value&>::value_type;
        using Out = ArgResult<T>;
        if (bytes_payload_) return Out(std::unexpect, bytes_refusal(key));
        const boost::json::value* v = find(key);
        if (v == nullptr) return Out(std::unexpect, missing(key));
        auto decoded = read(*v);
        if (!decoded) return Out(std::unexpect, invalid(key, decoded.error().message));
        return Out(std::move(*decoded));
    }

    template <class Read>
    auto optional(std::string_view key, Read read) const {
        using T = typename std::invoke_result_t<Read, const boost::json::value&>::value_type;
        using Out = ArgResult<std::optional<T>>;
        if (bytes_payload_) return Out(std::unexpect, bytes_refusal(key));
        const boost::json::value* v = find(key);
        if (v == nullptr || v->is_null()) return Out(std::optional<T>{});
        auto decoded = read(*v);
        if (!decoded) return Out(std::unexpect, invalid(key, decoded.error().message));
        return Out(std::optional<T>(std::move(*decoded)));
    }

    // The member under `key`, or nullptr.
    const boost::json::value* find(std::string_view key) const;

    // "invalid args `KEY` for command `NAME`: MESSAGE"
    Reply invalid(std::string_view key, std::string_view message) const;
    // The invalid-args refusal around "command NAME missing required key KEY".
    Reply missing(std::string_view key) const;

  private:
    Reply bytes_refusal(std::string_view key) const;

    std::string_view command_;
    const boost::json::object* object_ = nullptr;
    bool bytes_payload_ = false;
};

}  // namespace vennart::ipc
