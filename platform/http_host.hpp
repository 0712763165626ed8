// The loopback HTTP host that stands in for the desktop shell: it serves the page and its bridge script,
// carries IPC calls (POST /ipc/<command>) to the dispatcher and events to /events listeners.
//
// Who may call: only the page we served. Every request must name our address in one `Host` header and,
// when it sends `Origin`, our own origin (403 otherwise); IPC calls carry the launch token in
// `X-Vennart-Token`, the events socket in `?token=` or that header (401 otherwise). A refused request runs
// nothing. No cookie and no served file carries the token (any other server on 127.0.0.1 would receive
// our cookies, and any page may load a script): the page gets it from the launch address's fragment or
// from the shell. Files are answered only to same-origin requests and the user's own navigation
// (`Sec-Fetch-Site`), with `Cross-Origin-Resource-Policy: same-origin`. The token, request bodies and
// query strings never reach a log.
//
// Staying responsive: a request's header has a few seconds to arrive, a kept-alive connection may idle
// for half a minute, and at most `max_connections` connections are open; at the cap the oldest one that
// has not presented the token makes room, or, when every one has, the newcomer is answered 503 and closed.
// A connection without the token is closed after any refusal; it stays open only for the page's files.
// A call itself runs as long as it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "core/model/app_error.hpp"
#include "platform/bridge_page.hpp"
#include "platform/events.hpp"
#include "platform/ipc_invocation.hpp"

namespace vennart {

struct HttpHostOptions {
    // 0 picks an ephemeral port.
    std::uint16_t port = 0;
    // Sent as the Content-Security-Policy header of every served file.
    std::string content_security_policy;
    // Larger IPC bodies are answered 413 without being read.
    std::size_t body_limit = 64 * 1024 * 1024;
    // Connections open at once, event sockets included.
    std::size_t max_connections = 256;
    // The page files by path; the bridge script is served by the host itself.
    std::function<std::optional<ServedFile>(std::string_view path)> pages = builtin_page;
};

class HttpHost {
  public:
    // Binds 127.0.0.1 and starts accepting on `io`'s threads. `handler` and `events` must outlive `io`'s run.
    static Result<std::unique_ptr<HttpHost>> start(boost::asio::io_context& io, HttpHostOptions options,
                                                   IpcHandler handler, EventHub& events);
    ~HttpHost();
    HttpHost(const HttpHost&) = delete;
    HttpHost& operator=(const HttpHost&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT/"
    std::string url() const;
    // The address that opens the page with this launch's token: "http://127.0.0.1:PORT/#token=TOKEN".
    // It carries the secret: hand it to the browser, never to a log.
    std::string launch_url() const;
    const std::string& token() const;

    // Stops accepting; connections already open end with the io_context.
    void stop();

    struct Impl;

  private:
    explicit HttpHost(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace vennart
