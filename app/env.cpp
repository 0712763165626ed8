/*
 * Reads environment variables, treating one that is not valid UTF-8 the same as one that is unset.
 */
#include "app/env.hpp"

#include <cstdlib>

#include "core/model/json_write.hpp"

namespace vennart {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    // The null test comes first, so an unset variable's pointer is never read.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool env_flag(const char* first, const char* second) {
    const auto is_on = [](const char* name) {
        const auto v = env_text(name);
        // Only the exact text "1" turns a flag on; "true", "01" and an empty value leave it off.
        return v && *v == "1";
    };
    return is_on(first) || is_on(second);
}

}  // namespace vennart
