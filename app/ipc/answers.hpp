// How a command's success value is written as its answer, chosen by the type the command's function gives
// back (command_table.hpp): every value the boundary describes (core/model/wire.hpp) is written by its own
// field table, a text as a JSON string, a count as a number; nothing answers as null.
#pragma once

#include <optional>
#include <string>

#include "core/model/wire.hpp"

namespace vennart::ipc {

template <wire::Described T>
std::string answer_json(const T& value) {
    return wire::json_of(value);
}

template <class T>
std::string answer_json(const std::optional<T>& value) {
    if (!value) return "null";
    return answer_json(*value);
}

}  // namespace vennart::ipc
