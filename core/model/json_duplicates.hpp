// Refusing JSON objects that give a key twice: a parsed value keeps only one of the repeated members, so
// a reader that must refuse duplicates asks the text first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/json_read.hpp"

namespace vennart::json_read {

// "duplicate field `{name}`"
DecodeError duplicate_field(std::string_view name);

// The first key that one object of the JSON text gives twice, as the keys from the outermost object down
// to it (array positions left out); none when no object repeats a key before the text ends or stops
// being JSON.
std::optional<std::vector<std::string>> find_duplicate_key(std::string_view text);

}  // namespace vennart::json_read
