// The application configuration the shell is built from. Made once at start-up on a thread of its own and
// never changed afterwards.
#pragma once

#include <string>
#include <vector>

namespace vennart {

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    // Sent with every served file.
    std::string content_security_policy;
    // The update manifest's address (empty when the build sets none) and the release-signing key.
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;
};

// The page's own origin is the host's IPC origin, so 'self' in connect-src covers the IPC calls and the
// events socket.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self' ipc:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'none'";

AppConfig generate_context();

}  // namespace vennart
