#include "platform/bridge_page.hpp"

#include "core/model/json_write.hpp"

namespace vennart {

namespace {

constexpr std::string_view kBridgeBody = R"JS(
  const post = async (name, args) => {
    const response = await fetch("/ipc/" + encodeURIComponent(name), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Vennart-Token": token },
      body: JSON.stringify(args === undefined || args === null ? {} : args),
      credentials: "same-origin",
      cache: "no-store",
    });
    const text = await response.text();
    let value = null;
    if (text !== "") {
      try { value = JSON.parse(text); } catch (e) { value = text; }
    }
    if (response.ok) return value;
    throw value;
  };
  const listeners = new Map();
  let socket = null;
  const connect = () => {
    if (socket !== null) return;
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/events");
    socket.onmessage = (message) => {
      let event;
      try { event = JSON.parse(message.data); } catch (e) { return; }
      for (const callback of listeners.get(event.event) || []) callback(event.payload);
    };
    socket.onclose = () => {
      socket = null;
      if (listeners.size > 0) setTimeout(connect, 1000);
    };
  };
  const listen = (event, callback) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    connect();
    return () => {
      const set = listeners.get(event);
      if (set === undefined) return;
      set.delete(callback);
      if (set.size === 0) listeners.delete(event);
    };
  };
  Object.defineProperty(window, "__VENNART__", {
    value: Object.freeze({ invoke: (name, args, options) => post(name, args), listen }),
    writable: false,
    configurable: false,
  });
})();
)JS";

constexpr std::string_view kIndexHtml = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Vennart</title>
<script src="/__vennart/bridge.js"></script>
</head>
<body>
<p>Vennart is running. The front end is not part of this build; the bridge is available as
<code>window.__VENNART__</code>.</p>
</body>
</html>
)HTML";

}  // namespace

std::string bridge_script(std::string_view token) {
    std::string out = "\"use strict\";\n(() => {\n  const token = ";
    append_json_string(out, token);
    out += ";";
    out += kBridgeBody;
    return out;
}

std::optional<ServedFile> builtin_page(std::string_view path) {
    if (path == "/" || path == "/index.html")
        return ServedFile{"text/html; charset=utf-8", std::string(kIndexHtml)};
    return std::nullopt;
}

}  // namespace vennart
