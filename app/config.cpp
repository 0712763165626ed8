/*
 * Fills the application configuration from fixed texts and the build information.
 */
#include "app/config.hpp"

#include <string_view>

#include "app/build_info.hpp"

namespace vennart {

AppConfig generate_context() {
    AppConfig config;
    config.identifier = "com.vennart.desktop";
    config.product_name = "Vennart";
    config.version = build::version;
    config.content_security_policy = kContentSecurityPolicy;
    // An empty address leaves the list empty, so it never holds an entry with no text.
    if (std::string_view(build::update_endpoint).size() > 0)
        config.update_endpoints.push_back(build::update_endpoint);
    config.update_pubkey = build::update_pubkey;
    return config;
}

}  // namespace vennart
