/*
 * Holds two texts built into the program: a script that gives a page the window.__VENNART__
 * object, and a plain index page that loads it. In the page, invoke posts JSON to /ipc/ and listen
 * receives events over a WebSocket at /events, both sending the token found when the script
 * loaded. The two functions at the end hand the texts out.
 */
#include "platform/bridge_page.hpp"

namespace vennart {

namespace {

// A token from the shell wins over one in the fragment, and session storage is read only when
// neither is there, as after a reload. A response that is not ok makes invoke throw the parsed
// body, or null when it is empty, not an Error object. The socket opens with the first listen call
// and, once closed, is tried again after a second while listeners remain. Its token travels in the
// query because browsers let no script set headers on a WebSocket.
constexpr std::string_view kBridgeScript = R"JS("use strict";
(() => {
  // The token proves to the host that a call comes from the page it served. No served file carries it:
  // the shell hands it to the page (window.__VENNART_TOKEN__ in the window, the launch address's
  // fragment in a browser), and session storage, which is kept per origin and port, keeps it for a
  // reload.
  const storageKey = "vennart.token";
  const fromShell = () => {
    const given = window.__VENNART_TOKEN__;
    try { delete window.__VENNART_TOKEN__; } catch (e) { window.__VENNART_TOKEN__ = undefined; }
    return typeof given === "string" && given !== "" ? given : null;
  };
  const fromFragment = () => {
    if (!location.hash.startsWith("#")) return null;
    const params = new URLSearchParams(location.hash.slice(1));
    const given = params.get("token");
    if (given === null) return null;
    params.delete("token");
    const rest = params.toString();
    // Out of the address bar and the history, so that it is neither shown nor copied with the address.
    history.replaceState(history.state, "",
                         location.pathname + location.search + (rest === "" ? "" : "#" + rest));
    return given === "" ? null : given;
  };
  let token = fromShell() ?? fromFragment();
  try {
    if (token !== null) {
      sessionStorage.setItem(storageKey, token);
    } else {
      token = sessionStorage.getItem(storageKey);
    }
  } catch (e) {
    // No session storage: the token lives in this page only.
  }
  const post = async (name, args) => {
    const response = await fetch("/ipc/" + encodeURIComponent(name), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Vennart-Token": token ?? "" },
      body: JSON.stringify(args === undefined || args === null ? {} : args),
      credentials: "omit",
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
    socket = new WebSocket(scheme + location.host + "/events?token=" + encodeURIComponent(token ?? ""));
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

// The script address must match the path under which the bridge script is served. Loaded in the
// head without defer, it runs before the body is parsed, so the page's later scripts find the
// object in place.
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

// The view points at a constant, so it stays valid for the whole run.
std::string_view bridge_script() {
    return kBridgeScript;
}

// The path is compared exactly, so "/index.html?x" gives nothing; the page is copied into each
// result.
std::optional<ServedFile> builtin_page(std::string_view path) {
    if (path == "/" || path == "/index.html")
        return ServedFile{"text/html; charset=utf-8", std::string(kIndexHtml)};
    return std::nullopt;
}

}  // namespace vennart
