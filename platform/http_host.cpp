#include "platform/http_host.hpp"

#include <fcntl.h>

#include <deque>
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
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>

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
constexpr std::string_view kCookieName = "vennart_token";
constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::size_t kHeaderLimit = 64 * 1024;
// Events queued for a listener that does not read; beyond this new events are dropped for it.
constexpr std::size_t kEventQueueLimit = 4096;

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

// One connected /events listener. Its queue is touched only on the socket's strand.
struct EventSocket : std::enable_shared_from_this<EventSocket> {
    struct Pending {
        std::shared_ptr<const std::string> message;
        EventHub::Delivered delivered;  // reported once the write has ended either way
    };

    explicit EventSocket(beast::tcp_stream stream) : ws(std::move(stream)) {}

    void enqueue(std::shared_ptr<const std::string> message, EventHub::Delivered delivered) {
        if (closed || queue.size() >= kEventQueueLimit) {
            delivered();
            return;
        }
        queue.push_back({std::move(message), std::move(delivered)});
        if (!writing) write_next();
    }

    void write_next() {
        writing = true;
        ws.text(true);
        ws.async_write(asio::buffer(*queue.front().message),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                           const auto delivered = std::move(self->queue.front().delivered);
                           self->queue.pop_front();
                           delivered();
                           if (ec) {
                               self->closed = true;
                               for (auto& left : self->queue) left.delivered();
                               self->queue.clear();
                           }
                           if (self->queue.empty()) {
                               self->writing = false;
                           } else {
                               self->write_next();
                           }
                       });
    }

    websocket::stream<beast::tcp_stream> ws;
    // Guarded by the socket's strand: queue, writing, closed.
    std::deque<Pending> queue;
    bool writing = false;
    bool closed = false;
};

struct IpcAnswer {
    bool resolved = false;
    std::string json;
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

    // --- checks -------------------------------------------------------------------------------------

    bool host_and_origin_ok(const Request& req) const {
        const auto host = req.find(http::field::host);
        if (host == req.end() || host->value() != host_header) return false;
        const auto [first, last] = req.equal_range(http::field::origin);
        for (auto it = first; it != last; ++it) {
            if (it->value() != origin) return false;
        }
        return true;
    }

    bool header_token_ok(const Request& req) const {
        const auto it = req.find(kTokenHeader);
        return it != req.end() && token_matches(token, it->value());
    }

    bool cookie_token_ok(const Request& req) const {
        bool ok = false;
        for (const auto& field : req) {
            if (field.name() != http::field::cookie) continue;
            std::string_view rest = field.value();
            while (!rest.empty()) {
                const auto semi = rest.find(';');
                std::string_view item = rest.substr(0, semi);
                rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
                while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
                while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
                const auto eq = item.find('=');
                if (eq == std::string_view::npos || item.substr(0, eq) != kCookieName) continue;
                if (token_matches(token, item.substr(eq + 1))) ok = true;
            }
        }
        return ok;
    }

    // --- responses ----------------------------------------------------------------------------------

    Response respond(const Request& req, http::status status, std::string content_type,
                     std::string body) const {
        Response res{status, req.version()};
        res.set(http::field::content_type, content_type);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        // The start address carries the token in its query: never hand it on to another site.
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
                call.resolver = IpcResolver([slot](bool resolved, std::string json) {
                    Handler h = std::move(**slot);
                    slot->reset();
                    auto ex = asio::get_associated_executor(h);
                    asio::post(ex,
                               [h = std::move(h), answer = IpcAnswer{resolved, std::move(json)}]() mutable {
                                   std::move(h)(std::move(answer));
                               });
                });
                if (body.empty()) {
                    call.args = boost::json::object();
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
            asio::co_spawn(ex, serve(beast::tcp_stream(std::move(socket))), asio::detached);
        }
    }

    asio::awaitable<void> serve(beast::tcp_stream stream) {
        auto self = shared_from_this();
        beast::flat_buffer buffer;
        for (;;) {
            auto parser = std::make_unique<http::request_parser<http::string_body>>();
            parser->header_limit(kHeaderLimit);
            // The body limit is set once the request is known to be an authorised IPC call, so that the
            // answer to a refused request is its refusal, not 413.
            parser->body_limit(boost::none);
            auto [ec, n] = co_await http::async_read_header(stream, buffer, *parser, kAwait);
            if (ec) {
                if (ec != http::error::end_of_stream && ec != asio::error::eof &&
                    ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
                    Request bare;
                    bare.version(11);
                    Response res = refusal(bare,
                                           ec == http::error::header_limit
                                               ? http::status::request_header_fields_too_large
                                               : http::status::bad_request,
                                           "malformed request");
                    res.keep_alive(false);
                    co_await http::async_write(stream, res, kAwait);
                }
                stream.socket().shutdown(tcp::socket::shutdown_both, ec);
                co_return;
            }

            const Request& req = parser->get();
            const Target target = split_target(req.target());

            if (target.path == "/events" && websocket::is_upgrade(req) && host_and_origin_ok(req) &&
                (cookie_token_ok(req) || token_in_query(target.query))) {
                co_await run_event_socket(std::move(stream), parser->release());
                co_return;
            }

            bool close_after = !req.keep_alive();
            Response res;
            if (!host_and_origin_ok(req)) {
                res = refusal(req, http::status::forbidden, "forbidden");
                close_after = close_after || !parser->is_done();
            } else if (target.path.starts_with(kIpcPrefix)) {
                auto [answer, close] = co_await handle_ipc(stream, buffer, *parser, target);
                res = std::move(answer);
                close_after = close_after || close;
            } else {
                res = handle_page(req, target);
                close_after = close_after || !parser->is_done();
            }

            res.keep_alive(!close_after);
            auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
            if (wec || close_after) {
                stream.socket().shutdown(tcp::socket::shutdown_send, wec);
                co_return;
            }
        }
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
        IpcAnswer answer =
            co_await async_invoke(std::move(*command), std::move(req.body()), asio::use_awaitable);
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
            if (!cookie_token_ok(req) && !token_in_query(target.query)) {
                return refusal(req, http::status::unauthorized, "unauthorized");
            }
            return refusal(req, http::status::upgrade_required, "the events stream is a WebSocket");
        }
        if (target.path == "/") {
            if (auto given = query_param(target.query, "token")) {
                if (!token_matches(token, *given))
                    return refusal(req, http::status::unauthorized, "unauthorized");
                Response res = respond(req, http::status::see_other, "text/plain; charset=utf-8", "");
                res.set(http::field::location, "/");
                res.set(http::field::set_cookie,
                        fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookieName, token));
                return res;
            }
        }
        if (!cookie_token_ok(req)) return refusal(req, http::status::unauthorized, "unauthorized");
        auto path = percent_decode(target.path, false);
        if (!path) return refusal(req, http::status::bad_request, "malformed path");
        if (*path == kBridgeScriptPath) {
            return page(req, ServedFile{"text/javascript; charset=utf-8", bridge_script(token)});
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
        socket->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        auto [ec] = co_await socket->ws.async_accept(req, kAwait);
        if (ec) co_return;
        // Small events must leave at once: held back by Nagle they could trail the answer that follows them.
        boost::system::error_code nodelay_ec;
        beast::get_lowest_layer(socket->ws).socket().set_option(tcp::no_delay(true), nodelay_ec);
        const auto id =
            events.subscribe([weak = std::weak_ptr<EventSocket>(socket), io_ex = io.get_executor()](
                                 std::shared_ptr<const std::string> message, EventHub::Delivered delivered) {
                auto s = weak.lock();
                if (!s) {
                    delivered();
                    return;
                }
                // An emit from the host's own threads must not wait for a write that needs such a thread.
                if (io_ex.running_in_this_thread()) delivered();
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
        socket->closed = true;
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
