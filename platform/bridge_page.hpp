// The files the host serves itself: the bridge script (with this launch's token) and, until the embedded
// front end exists, a minimal start page that loads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vennart {

struct ServedFile {
    std::string content_type;
    std::string body;
};

// The path the bridge script is served under; a page loads it with <script src="...">.
inline constexpr std::string_view kBridgeScriptPath = "/__vennart/bridge.js";

// Defines `window.__VENNART__` with `invoke(name, args)` (POST /ipc/<name> with the token header; resolves
// with the answer's JSON, rejects with the rejection's JSON) and `listen(event, callback)` over /events.
std::string bridge_script(std::string_view token);

// The minimal start page served at "/" and "/index.html".
std::optional<ServedFile> builtin_page(std::string_view path);

}  // namespace vennart
