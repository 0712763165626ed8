// The files the host serves itself: the bridge script and, until the embedded front end exists, a minimal
// start page that loads it. Neither carries the launch token.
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
// with the answer's JSON, rejects with the rejection's JSON) and `listen(event, callback)` over
// /events?token=. The token comes from `window.__VENNART_TOKEN__` when the shell set it before the page's
// scripts ran, else from the launch address's fragment ("#token=…", then removed from the address bar),
// else from session storage, where the first two put it for a reload.
std::string_view bridge_script();

// The minimal start page served at "/" and "/index.html".
std::optional<ServedFile> builtin_page(std::string_view path);

}  // namespace vennart
