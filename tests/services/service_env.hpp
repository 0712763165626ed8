/*
 * Collects environment variables into a map for the service tests, or returns one error text that
 * names all the missing ones, so a caller must check the result before using the map.
 */
#pragma once

#include <cstdlib>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

namespace vennart {

// Settings of the running test services, read from the variables scripts/test-services writes to DIR/env.
using ServiceEnv = std::map<std::string, std::string, std::less<>>;

inline std::expected<ServiceEnv, std::string> load_service_env(std::initializer_list<const char*> names) {
    ServiceEnv env;
    std::string missing;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // A variable set to an empty text counts as missing too.
        if (value == nullptr || *value == '\0') {
            // Missing A and B give "A, B".
            missing += missing.empty() ? name : std::string(", ") + name;
        } else {
            env.emplace(name, value);
        }
    }
    if (!missing.empty()) {
        return std::unexpected("test services are not running: run scripts/test\n(unset: " + missing + ")");
    }
    return env;
}

}  // namespace vennart
