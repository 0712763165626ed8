// The application window: GTK 3 with a WebKitGTK view on the embedded front end.
//
// The page is loaded from the custom scheme "vennart://app/", an origin that stays the same from one launch
// to the next, so that the page's local storage (its settings) survives a restart. It reaches the back end
// through a WebKit script message handler instead of the loopback host: no token and no socket are
// involved, and only pages of that origin in this view can post to the handler. The page finds the same
// `window.__VENNART__` as in a browser (`invoke`, `listen`), plus `dialog.open` and `dialog.save`, GTK's
// file chooser.
//
// Threads: everything here runs on the main thread inside `run_window`; IPC answers and events arrive on
// any thread and are handed to the main loop.
#pragma once

#include <filesystem>
#include <string>

#include "platform/events.hpp"
#include "platform/ipc_invocation.hpp"

namespace vennart {

struct WindowOptions {
    std::string title;
    int width = 1200;
    int height = 760;
    int min_width = 900;
    int min_height = 600;
    // Sent with every file of the page.
    std::string content_security_policy;
    // The webview's own storage (local storage, caches), kept between launches.
    std::filesystem::path storage_dir;
    // Let WebKit's WebDriver drive the window (the `--automation` switch WebKitWebDriver starts us with).
    bool automation = false;
};

// Opens the display; false when there is none (the program then stays headless). Main thread, once.
bool window_display_available();

// Shows the window and runs the main loop until the window is closed or SIGINT or SIGTERM arrives (the
// main thread takes them while the window runs; they close it). `handler` and `events` must outlive the
// call.
void run_window(const WindowOptions& options, IpcHandler handler, EventHub& events);

}  // namespace vennart
