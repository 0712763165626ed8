#include "platform/http_host.hpp"

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>

#include "core/model/json_duplicates.hpp"
#include "core/model/json_write.hpp"
#include "core/text/hex.hpp"
#include "platform/session_token.hpp"

namespace vennart {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTokenHeader = "X-Vennart-Token";
constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::size_t kHeaderLimit = 64 * 1024;
// A request's header must be whole this long after its first byte (after the accept, for a connection's
// first request), so that a caller that opens connections and sends nothing holds none for long.
constexpr std::chrono::seconds kHeaderTimeout{5};
// How long a kept-alive connection may wait for its next request.
constexpr std::chrono::seconds kIdleTimeout{30};
// Reading a request body and writing an answer.
constexpr std::chrono::seconds kTransferTimeout{60};
// Events queued for a listener whose socket takes no more; one more drops the listener.
constexpr std::size_t kEventQueueLimit = 1024;
// The answer to a connection over the cap when no connection can make room for it.
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 6\r\n"
    "Connection: close\r\n\r\n\"busy\"";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

std::shared_ptr<spdlog::logger> host_log() {
    static auto log = spdlog::default_logger()->clone("qorvex_lib::http");
    return log;
}

// Percent-decoding of one path segment or query component; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

struct Target {
    std::string_view path;  // still percent-encoded
    std::string_view query;
};

Target split_target(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

// The decoded value of the first `name` parameter of a query string.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq), true);
        if (!key || *key != name) continue;
        if (eq == std::string_view::npos) return std::string();
        return percent_decode(pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

void set_cloexec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// One connected /events listener. Touched only on the socket's strand.
//
// An event counts as delivered once the socket has taken its bytes. A listener that does not keep up
// (a write stalled for `EventHub::kDeliveryWait`, or `kEventQueueLimit` events waiting) is dropped: its
// socket is closed and everything it still held counts as delivered, so that nobody waits for it.
struct EventSocket : std::enable_shared_from_this<EventSocket> {
    struct Pending {
        std::shared_ptr<const std::string> message;
        EventHub::Delivered delivered;  // reported once the write has ended either way
    };

    explicit EventSocket(beast::tcp_stream stream) : ws(std::move(stream)), stall(ws.get_executor()) {}

    void enqueue(std::shared_ptr<const std::string> message, EventHub::Delivered delivered) {
        if (closed) {
            delivered();
            return;
        }
        if (queue.size() >= kEventQueueLimit) {
            delivered();
            drop();
            return;
        }
        queue.push_back({std::move(message), std::move(delivered)});
        if (!writing) write_next();
    }

    void write_next() {
        writing = true;
        stall.expires_after(EventHub::kDeliveryWait);
        stall.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->drop();
        });
        ws.text(true);
        ws.async_write(asio::buffer(*queue.front().message),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                           self->stall.cancel();
                           // A drop has already reported the message in flight and emptied the queue.
                           if (!self->queue.empty()) {
                               const auto delivered = std::move(self->queue.front().delivered);
                               self->queue.pop_front();
                               delivered();
                           }
                           if (ec) self->drop();
                           if (self->queue.empty()) {
                               self->writing = false;
                           } else {
                               self->write_next();
                           }
                       });
    }

    // Closing the socket ends the write in flight and the read loop, which unsubscribes the listener.
    void drop() {
        if (closed) return;
        closed = true;
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        for (auto& left : queue) left.delivered();
        queue.clear();
    }

    websocket::stream<beast::tcp_stream> ws;
    // Guarded by the socket's strand: stall, queue, writing, closed.
    asio::steady_timer stall;
    std::deque<Pending> queue;
    bool writing = false;
    bool closed = false;
};

// One accepted connection as the connection cap sees it. Guarded by the host's `slots_mutex`.
struct ConnectionSlot {
    // Closes the connection on its own strand.
    std::function<void()> close;
    // Still counted in the host's `open_connections`.
    bool counted = true;
    // It has not presented the token yet (it sent nothing, or asked only for the page's files): the first
    // to go when the cap is reached, so that no caller without the token can keep one with it out.
    bool unproven = true;
    std::list<std::shared_ptr<ConnectionSlot>>::iterator position;
};

struct IpcAnswer {
    bool resolved = false;
    std::string json;
    // The events emitted before the answer was made; they go out before it.
    EventHub::Mark events = 0;
};

}  // namespace

struct HttpHost::Impl : std::enable_shared_from_this<HttpHost::Impl> {
    Impl(asio::io_context& io_, HttpHostOptions options_, IpcHandler handler_, EventHub& events_)
        : io(io_),
          options(std::move(options_)),
          ipc_handler(std::move(handler_)),
          events(events_),
          acceptor(asio::make_strand(io_)) {}

    asio::io_context& io;
    HttpHostOptions options;
    IpcHandler ipc_handler;
    EventHub& events;
    tcp::acceptor acceptor;
    std::string token;
    std::uint16_t port = 0;
    std::string host_header;  // "127.0.0.1:PORT"
    std::string origin;       // "http://127.0.0.1:PORT"

    // Guards open_connections and unproven (and every ConnectionSlot's fields but `close`).
    std::mutex slots_mutex;
    std::size_t open_connections = 0;
    // Connections that have not presented the token, oldest first.
    std::list<std::shared_ptr<ConnectionSlot>> unproven;

    // --- checks -------------------------------------------------------------------------------------

    // One Host naming our address and port, and no Origin but our own: anything else is a request meant
    // for, or sent by, someone else.
    http::status caller_refusal(const Request& req) const {
        const auto [host_first, host_last] = req.equal_range(http::field::host);
        if (std::distance(host_first, host_last) > 1) return http::status::bad_request;
        if (host_first == host_last || host_first->value() != host_header) return http::status::forbidden;
        const auto [first, last] = req.equal_range(http::field::origin);
        for (auto it = first; it != last; ++it) {
            if (it->value() != origin) return http::status::forbidden;
        }
        return http::status::ok;
    }

    bool header_token_ok(const Request& req) const {
        const auto it = req.find(kTokenHeader);
        return it != req.end() && token_matches(token, it->value());
    }

    // Files go only to our own page or to the user's own navigation: a page of another origin (another
    // port on 127.0.0.1 included) may not load them as scripts or read them.
    static bool same_origin_fetch(const Request& req) {
        const auto [first, last] = req.equal_range("Sec-Fetch-Site");
        for (auto it = first; it != last; ++it) {
            if (it->value() != "same-origin" && it->value() != "none") return false;
        }
        return true;
    }

    // --- the connection cap -------------------------------------------------------------------------

    // Counts a new connection in. At the cap, the oldest connection that has not presented the token makes
    // room (closed here); when there is none, the new one is refused (nullptr).
    std::shared_ptr<ConnectionSlot> admit(std::function<void()> close) {
        std::shared_ptr<ConnectionSlot> evicted;
        auto slot = std::make_shared<ConnectionSlot>();
        slot->close = std::move(close);
        {
            std::lock_guard lock(slots_mutex);
            if (open_connections >= options.max_connections) {
                if (unproven.empty()) return nullptr;
                evicted = unproven.front();
                unproven.pop_front();
                evicted->unproven = false;
                evicted->counted = false;
                --open_connections;
            }
            ++open_connections;
            slot->position = unproven.insert(unproven.end(), slot);
        }
        if (evicted) evicted->close();
        return slot;
    }

    void proven(ConnectionSlot& slot) {
        std::lock_guard lock(slots_mutex);
        if (!slot.unproven) return;
        slot.unproven = false;
        unproven.erase(slot.position);
    }

    void release(ConnectionSlot& slot) {
        std::lock_guard lock(slots_mutex);
        if (slot.unproven) unproven.erase(slot.position);
        slot.unproven = false;
        if (slot.counted) --open_connections;
        slot.counted = false;
    }

    // --- responses ----------------------------------------------------------------------------------

    Response respond(const Request& req, http::status status, std::string content_type,
                     std::string body) const {
        Response res{status, req.version()};
        res.set(http::field::content_type, content_type);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Cross-Origin-Resource-Policy", "same-origin");
        res.set("Referrer-Policy", "no-referrer");
        res.body() = std::move(body);
        res.prepare_payload();
        return res;
    }

    Response refusal(const Request& req, http::status status, std::string_view text) const {
        return respond(req, status, "application/json", json_string(text));
    }

    Response page(const Request& req, ServedFile file) const {
        Response res = respond(req, http::status::ok, std::move(file.content_type), std::move(file.body));
        res.set("Content-Security-Policy", options.content_security_policy);
        if (req.method() == http::verb::head) {
            const auto size = res.body().size();
            res.body().clear();
            res.content_length(size);
        }
        return res;
    }

    // --- IPC ----------------------------------------------------------------------------------------

    template <class Token>
    auto async_invoke(std::string command, std::string body, Token&& completion) {
        return asio::async_initiate<Token, void(IpcAnswer)>(
            [this](auto completion_handler, std::string command, std::string body) {
                using Handler = decltype(completion_handler);
                auto slot = std::make_shared<std::optional<Handler>>(std::move(completion_handler));
                IpcInvocation call;
                call.command = std::move(command);
                // The mark is taken on the thread that answers, after whatever the command emitted.
                call.resolver = IpcResolver([slot, &hub = events](bool resolved, std::string json) {
                    Handler h = std::move(**slot);
                    slot->reset();
                    auto ex = asio::get_associated_executor(h);
                    asio::post(ex, [h = std::move(h),
                                    answer = IpcAnswer{resolved, std::move(json), hub.mark()}]() mutable {
                        std::move(h)(std::move(answer));
                    });
                });
                if (body.empty()) {
                    call.args = boost::json::object();
                } else if (auto duplicate = json_read::find_duplicate_key(body)) {
                    call.args = boost::json::object();
                    call.duplicate_key = std::move(duplicate);
                } else {
                    boost::system::error_code ec;
                    call.args = boost::json::parse(body, ec);
                    if (ec) {
                        call.args = boost::json::object();
                        call.bytes_payload = true;
                    }
                }
                bool handled = false;
                try {
                    handled = ipc_handler(call);
                } catch (const std::exception& e) {
                    // The dispatcher answers failures itself; this only guards the host's own thread.
                    call.resolver.reject(json_string(e.what()));
                    return;
                }
                if (!handled)
                    call.resolver.reject(json_string(fmt::format("Command {} not found", call.command)));
            },
            completion, std::move(command), std::move(body));
    }

    // --- connections --------------------------------------------------------------------------------

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), kAwait);
            if (!acceptor.is_open()) co_return;
            if (ec) {
                // Out of descriptors or a transient failure: wait a little rather than spin.
                asio::steady_timer pause(io, std::chrono::milliseconds(50));
                co_await pause.async_wait(kAwait);
                continue;
            }
            set_cloexec(socket.native_handle());
            auto ex = socket.get_executor();
            auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
            auto slot = admit([ex, weak = std::weak_ptr<beast::tcp_stream>(stream)] {
                asio::post(ex, [weak] {
                    if (auto s = weak.lock()) {
                        boost::system::error_code ignored;
                        s->socket().close(ignored);
                    }
                });
            });
            if (!slot) {
                asio::co_spawn(ex, refuse_busy(std::move(stream)), asio::detached);
                continue;
            }
            asio::co_spawn(ex, serve(std::move(stream), std::move(slot)), asio::detached);
        }
    }

    static asio::awaitable<void> refuse_busy(std::shared_ptr<beast::tcp_stream> stream) {
        stream->expires_after(std::chrono::seconds(1));
        co_await asio::async_write(*stream, asio::buffer(kBusyAnswer), kAwait);
        boost::system::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    asio::awaitable<void> serve(std::shared_ptr<beast::tcp_stream> stream_owner,
                                std::shared_ptr<ConnectionSlot> slot) {
        auto self = shared_from_this();
        struct Release {
            Impl& host;
            ConnectionSlot& slot;
            ~Release() { host.release(slot); }
        } release{*this, *slot};
        beast::tcp_stream& stream = *stream_owner;
        beast::flat_buffer buffer;
        // Set once a request has carried the token; until then the connection holds no place of its own.
        bool authenticated = false;
        stream.expires_after(kHeaderTimeout);
        for (bool first = true;; first = false) {
            if (!first) {
                // Between requests a kept-alive connection may idle; its next header then has its own
                // time-out from the first byte on.
                if (buffer.size() == 0) {
                    stream.expires_after(kIdleTimeout);
                    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kAwait);
                    if (ec) co_return;
                    buffer.commit(n);
                }
                stream.expires_after(kHeaderTimeout);
            }
            auto parser = std::make_unique<http::request_parser<http::string_body>>();
            parser->header_limit(kHeaderLimit);
            // The body limit is set once the request is known to be an authorised IPC call, so that the
            // answer to a refused request is its refusal, not 413.
            parser->body_limit(boost::none);
            auto [ec, n] = co_await http::async_read_header(stream, buffer, *parser, kAwait);
            if (ec) {
                if (ec != http::error::end_of_stream && ec != asio::error::eof &&
                    ec != asio::error::connection_reset && ec != asio::error::operation_aborted &&
                    ec != asio::error::bad_descriptor && ec != beast::error::timeout) {
                    Request bare;
                    bare.version(11);
                    Response res = refusal(bare,
                                           ec == http::error::header_limit
                                               ? http::status::request_header_fields_too_large
                                               : http::status::bad_request,
                                           "malformed request");
                    res.keep_alive(false);
                    stream.expires_after(kTransferTimeout);
                    co_await http::async_write(stream, res, kAwait);
                }
                stream.socket().shutdown(tcp::socket::shutdown_both, ec);
                co_return;
            }
            const Request& req = parser->get();
            const Target target = split_target(req.target());
            const http::status refused = caller_refusal(req);
            if (!authenticated && refused == http::status::ok &&
                (header_token_ok(req) || (target.path == "/events" && token_in_query(target.query)))) {
                authenticated = true;
                proven(*slot);
            }

            if (target.path == "/events" && websocket::is_upgrade(req) && refused == http::status::ok &&
                (header_token_ok(req) || token_in_query(target.query))) {
                co_await run_event_socket(std::move(stream), parser->release());
                co_return;
            }

            bool close_after = !req.keep_alive();
            Response res;
            if (refused != http::status::ok) {
                res = refusal(req, refused,
                              refused == http::status::forbidden ? "forbidden" : "malformed request");
                close_after = close_after || !parser->is_done();
            } else if (target.path.starts_with(kIpcPrefix)) {
                auto [answer, close] = co_await handle_ipc(stream, buffer, *parser, target);
                res = std::move(answer);
                close_after = close_after || close;
            } else {
                res = handle_page(req, target);
                close_after = close_after || !parser->is_done();
            }

            // A caller without the token keeps its connection only while it asks for the page's files.
            if (!authenticated && res.result_int() >= 400) close_after = true;
            res.keep_alive(!close_after);
            stream.expires_after(kTransferTimeout);
            auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
            if (wec || close_after) {
                stream.socket().shutdown(tcp::socket::shutdown_send, wec);
                co_return;
            }
        }
    }

    // Waits until the events emitted before an answer have gone out, at most `kDeliveryWait` (by then a
    // listener that holds them up has been dropped). Holds no thread while it waits.
    asio::awaitable<void> events_delivered(EventHub::Mark mark) {
        auto ex = co_await asio::this_coro::executor;
        auto timer = std::make_shared<asio::steady_timer>(ex, EventHub::kDeliveryWait);
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        events.when_delivered(mark, [ex, timer, delivered] {
            delivered->store(true);
            // Runs after this coroutine has begun its wait: both are on the connection's strand.
            asio::post(ex, [timer] { timer->cancel(); });
        });
        if (!delivered->load()) co_await timer->async_wait(kAwait);
    }

    bool token_in_query(std::string_view query) const {
        const auto given = query_param(query, "token");
        return given && token_matches(token, *given);
    }

    // Answers the response and whether the connection must close (a body left unread).
    asio::awaitable<std::pair<Response, bool>> handle_ipc(beast::tcp_stream& stream,
                                                          beast::flat_buffer& buffer,
                                                          http::request_parser<http::string_body>& parser,
                                                          const Target& target) {
        const Request& head = parser.get();
        if (head.method() != http::verb::post) {
            Response res = refusal(head, http::status::method_not_allowed, "IPC calls use POST");
            res.set(http::field::allow, "POST");
            co_return std::pair{std::move(res), !parser.is_done()};
        }
        if (!header_token_ok(head)) {
            co_return std::pair{refusal(head, http::status::unauthorized, "unauthorized"), !parser.is_done()};
        }
        const auto declared = parser.content_length();
        if (declared && *declared > options.body_limit) {
            co_return std::pair{refusal(head, http::status::payload_too_large, "request body too large"),
                                true};
        }
        auto command = percent_decode(target.path.substr(kIpcPrefix.size()), false);
        if (!command) {
            co_return std::pair{refusal(head, http::status::bad_request, "malformed command name"),
                                !parser.is_done()};
        }
        if (!parser.is_done()) {
            parser.body_limit(options.body_limit);
            stream.expires_after(kTransferTimeout);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
            if (ec == http::error::body_limit) {
                co_return std::pair{
                    refusal(parser.get(), http::status::payload_too_large, "request body too large"), true};
            }
            if (ec) {
                co_return std::pair{refusal(parser.get(), http::status::bad_request, "malformed request"),
                                    true};
            }
        }
        Request req = parser.release();
        host_log()->debug("ipc call {}", repair_utf8(*command));
        // A call may run for minutes (a slow query): only reading and writing are timed.
        stream.expires_never();
        IpcAnswer answer =
            co_await async_invoke(std::move(*command), std::move(req.body()), asio::use_awaitable);
        co_await events_delivered(answer.events);
        co_return std::pair{respond(req, answer.resolved ? http::status::ok : http::status::bad_request,
                                    "application/json", std::move(answer.json)),
                            false};
    }

    Response handle_page(const Request& req, const Target& target) {
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            Response res = refusal(req, http::status::method_not_allowed, "method not allowed");
            res.set(http::field::allow, "GET, HEAD");
            return res;
        }
        if (target.path == "/events") {
            // A plain request, or an upgrade without a valid token.
            if (!header_token_ok(req) && !token_in_query(target.query)) {
                return refusal(req, http::status::unauthorized, "unauthorized");
            }
            return refusal(req, http::status::upgrade_required, "the events stream is a WebSocket");
        }
        if (!same_origin_fetch(req)) return refusal(req, http::status::forbidden, "forbidden");
        auto path = percent_decode(target.path, false);
        if (!path) return refusal(req, http::status::bad_request, "malformed path");
        if (*path == kBridgeScriptPath) {
            return page(req, ServedFile{"text/javascript; charset=utf-8", std::string(bridge_script())});
        }
        if (options.pages) {
            if (auto file = options.pages(*path)) return page(req, std::move(*file));
        }
        return refusal(req, http::status::not_found, "not found");
    }

    asio::awaitable<void> run_event_socket(beast::tcp_stream stream, Request req) {
        auto self = shared_from_this();
        stream.expires_never();
        auto socket = std::make_shared<EventSocket>(std::move(stream));
        // The socket's own pings notice a listener that is gone; a slow one is dropped by its writes.
        socket->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        auto [ec] = co_await socket->ws.async_accept(req, kAwait);
        if (ec) co_return;
        // Small events must leave at once: held back by Nagle they could trail the answer that follows them.
        boost::system::error_code nodelay_ec;
        beast::get_lowest_layer(socket->ws).socket().set_option(tcp::no_delay(true), nodelay_ec);
        const auto id =
            events.subscribe([weak = std::weak_ptr<EventSocket>(socket)](
                                 std::shared_ptr<const std::string> message, EventHub::Delivered delivered) {
                auto s = weak.lock();
                if (!s) {
                    delivered();
                    return;
                }
                auto ex = s->ws.get_executor();
                asio::post(ex, [s = std::move(s), message = std::move(message),
                                delivered = std::move(delivered)]() mutable {
                    s->enqueue(std::move(message), std::move(delivered));
                });
            });
        // Incoming messages mean nothing; reading keeps the socket answering pings and notices the close.
        beast::flat_buffer incoming;
        for (;;) {
            auto [rec, n] = co_await socket->ws.async_read(incoming, kAwait);
            if (rec) break;
            incoming.consume(n);
        }
        events.unsubscribe(id);
        socket->drop();
    }
};

HttpHost::HttpHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpHost::~HttpHost() {
    stop();
}

Result<std::unique_ptr<HttpHost>> HttpHost::start(asio::io_context& io, HttpHostOptions options,
                                                  IpcHandler handler, EventHub& events) {
    auto token = make_session_token();
    if (!token) return std::unexpected(token.error());
    auto impl = std::make_shared<Impl>(io, std::move(options), std::move(handler), events);
    impl->token = std::move(*token);

    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) set_cloexec(impl->acceptor.native_handle());
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail(ErrorCode::Internal,
                    fmt::format("listen on 127.0.0.1:{}: {}", impl->options.port, ec.message()));
    impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec) return fail(ErrorCode::Internal, fmt::format("listen on 127.0.0.1: {}", ec.message()));
    impl->host_header = fmt::format("127.0.0.1:{}", impl->port);
    impl->origin = fmt::format("http://127.0.0.1:{}", impl->port);

    asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
    return std::unique_ptr<HttpHost>(new HttpHost(std::move(impl)));
}

std::uint16_t HttpHost::port() const {
    return impl_->port;
}

std::string HttpHost::url() const {
    return fmt::format("http://127.0.0.1:{}/", impl_->port);
}

std::string HttpHost::launch_url() const {
    return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, impl_->token);
}

const std::string& HttpHost::token() const {
    return impl_->token;
}

void HttpHost::stop() {
    if (!impl_) return;
    // Closing from any thread: hand it to the acceptor's executor so it never races the accept loop.
    asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
        boost::system::error_code ec;
        impl->acceptor.close(ec);
    });
}

}  // namespace vennart
