/*
 * Reads environment variables as checked text, and finds the home folder with the account database
 * as fallback.
 */
#include "core/os/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/model/json_write.hpp"

namespace vennart {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool env_flag(const char* first, const char* second) {
    const auto is_on = [](const char* name) {
        const auto v = env_text(name);
        return v && *v == "1";
    };
    return is_on(first) || is_on(second);
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::filesystem::path(home);
    // The strings in entry point into this buffer, so the path is built before it goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the account has no entry; only found tells the two apart.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace vennart
