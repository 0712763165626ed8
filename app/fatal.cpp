#include "app/fatal.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/logging.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

std::string fatal_startup_message(std::string_view failure) {
    const std::string_view trimmed = trim_unicode(failure);
    if (trimmed.empty()) return "Vennart could not start. Unlock your login keyring and reopen the app.";
    const std::string lower = ascii_lowercase(trimmed);
    if (lower.find("keyring") != std::string::npos) {
        return fmt::format(
            "Vennart could not access the system keyring: {}. Unlock your login keyring and reopen "
            "the app.",
            trimmed);
    }
    return fmt::format("Vennart could not start: {}", trimmed);
}

void show_fatal_startup_error(std::string_view failure) {
    const std::string message = fatal_startup_message(failure);
    try {
        app_log()->error("{}", message);
        app_log()->flush();
    } catch (...) {
        // A message that cannot be logged is simply not logged.
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    // No clean-up of static objects: run-time threads may already exist when the shell fails to build.
    ::_exit(1);
}

}  // namespace vennart
