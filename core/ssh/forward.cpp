/*
 * Relays local TCP connections through one SSH session, each over its own forwarding channel, on a
 * single background thread. Forwarder hands the session and the listener to a Loop, whose run()
 * polls, accepts connections, moves bytes both ways, drops finished relays and sends keep-alives.
 * Poll callbacks only raise flags; the work is done afterwards, in the loop itself. The loop ends
 * when the eventfd is written, the session dies or accepting fails, and it then clears the shared
 * running flag and tears everything down. Destroying the Forwarder writes the eventfd and joins
 * the thread.
 */
#include "core/ssh/forward.hpp"

#include <arpa/inet.h>
// ssh_send_keepalive is declared with the server API and serves clients as well.
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 65536;
constexpr auto kKeepAliveInterval = std::chrono::seconds(30);
constexpr int kUnansweredKeepAlives = 3;

struct ChannelFree {
    void operator()(ssh_channel channel) const {
        // Closing sends an end-of-file; for a channel the server refused to open it names a channel the
        // server does not know, and the server ends the whole session for it.
        if (ssh_channel_is_open(channel) != 0) ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

struct EventFree {
    void operator()(ssh_event event) const { ssh_event_free(event); }
};

// One accepted local connection and its channel.
struct Relay {
    UniqueFd local;
    ChannelPtr channel;
    std::string peer_address;
    std::uint16_t peer_port = 0;
    // Until the channel is open no events are registered for the local socket, so early client
    // bytes wait in the kernel.
    bool open = false;
    // The local side has sent its last byte; data from the server can still flow to it.
    bool local_ended = false;
    bool eof_sent = false;
    // Marks the relay for removal. It stays in the list until run() has stepped the others, so
    // stepping never erases the element being visited.
    bool done = false;
    // Bytes read but not yet taken by the other side.
    std::vector<char> to_channel;
    // Offset of the first byte still to be sent. The vector is cleared and the offset reset
    // together, so an empty vector means nothing is pending.
    std::size_t to_channel_at = 0;
    std::vector<char> to_local;
    std::size_t to_local_at = 0;
    // The poll events registered for `local` (0: not registered).
    short registered = 0;
};

// Leaves relays_ and the descriptors alone, because it is called from inside ssh_event_dopoll,
// while libssh is working through its poll set.
int note_activity(socket_t, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return 0;
}

// After construction the object is used by the forwarder's thread alone, so its members need no
// lock. Only the running flag and the wake descriptor are shared with other threads.
class Loop {
  public:
    Loop(SshSessionPtr session, UniqueFd listener, ForwardTarget target,
         std::shared_ptr<std::atomic<bool>> running, int wake)
        : session_(std::move(session)),
          listener_(std::move(listener)),
          target_(std::move(target)),
          running_(std::move(running)),
          wake_(wake),
          event_(ssh_event_new()),
          buffer_(kReadBuffer) {}

    void run() {
        ssh_session s = session_.get();
        // One thread serves all relays, so a channel open or write that blocked would stall the
        // others.
        ssh_set_blocking(s, 0);
        if (!event_ || ssh_event_add_session(event_.get(), s) != SSH_OK ||
            ssh_event_add_fd(event_.get(), wake_, POLLIN, note_activity, &woken_) != SSH_OK ||
            ssh_event_add_fd(event_.get(), listener_.get(), POLLIN, note_activity, &own_fd_ready_) !=
                SSH_OK) {
            spdlog::warn("ssh forward: the event loop could not start");
            finish();
            return;
        }
        next_keepalive_ = Clock::now() + kKeepAliveInterval;
        while (!woken_) {
            update_registrations();
            // Cleared right before the poll, so that afterwards it speaks for this turn only.
            own_fd_ready_ = false;
            // The one-second timeout lets keep_alive() run on time even when nothing happens on
            // any descriptor.
            const int rc = ssh_event_dopoll(event_.get(), 1000);
            // SSH_OK with no local descriptor ready means the session's own socket was active,
            // which counts as a sign of life from the server. If a local descriptor fired too, the
            // source is ambiguous and the count is left as it is.
            if (rc == SSH_OK && !own_fd_ready_) unanswered_ = 0;
            if (woken_ || !session_up()) break;
            if (!accept_all()) break;
            for (auto& relay : relays_) step(relay);
            relays_.remove_if([this](Relay& relay) {
                if (!relay.done) return false;
                // Must come before the relay is destroyed: closing the socket first would leave
                // its number in the event, and a later accept could be given the same number.
                unregister(relay);
                return true;
            });
            if (!keep_alive()) break;
        }
        finish();
    }

  private:
    // The order matters. The running flag drops first, so others see the tunnel as down before the
    // teardown starts. Relays go next, since their channels belong to the session and their
    // sockets must leave the event before it is freed. The session is reset last.
    void finish() {
        running_->store(false, std::memory_order_seq_cst);
        for (auto& relay : relays_) unregister(relay);
        relays_.clear();
        // Skipped when session_up() or keep_alive() has already taken the session out of the
        // event.
        if (session_alive_ && event_) ssh_event_remove_session(event_.get(), session_.get());
        event_.reset();
        // Back to blocking mode, so the disconnect is not cut short by a socket that is briefly
        // unwritable.
        ssh_set_blocking(session_.get(), 1);
        disconnect_ssh(session_.get());
        listener_.reset();
        session_.reset();
    }

    // A session whose connection is gone ends the tunnel: a listener left open would accept connections
    // it can no longer carry, and the connection's next call would blame the database instead of the
    // tunnel. False once the session is gone.
    bool session_up() {
        if (!session_alive_) return false;
        if (ssh_is_connected(session_.get()) != 0 &&
            (ssh_get_status(session_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0) {
            return true;
        }
        spdlog::debug("ssh forward: the session ended: {}", ssh_get_error(session_.get()));
        ssh_event_remove_session(event_.get(), session_.get());
        session_alive_ = false;
        return false;
    }

    // False once the server has left too many keep-alives unanswered and the session was given up.
    bool keep_alive() {
        if (Clock::now() < next_keepalive_) return true;
        next_keepalive_ = Clock::now() + kKeepAliveInterval;
        // With a silent server, keep-alives go out at about 30, 60 and 90 seconds as the count
        // reaches 1, 2 and 3. At 120 seconds it becomes 4 and the session is given up.
        if (++unanswered_ > kUnansweredKeepAlives) {
            spdlog::debug("ssh forward: {} keep-alives unanswered, closing the session",
                          kUnansweredKeepAlives);
            ssh_event_remove_session(event_.get(), session_.get());
            session_alive_ = false;
            // Closes the socket without a disconnect message, as the server has stopped answering.
            ssh_silent_disconnect(session_.get());
            return false;
        }
        (void)ssh_send_keepalive(session_.get());
        return true;
    }

    // False when accepting failed, which ends the tunnel.
    bool accept_all() {
        // Takes every waiting connection in one go; the non-blocking listener ends the loop with
        // EAGAIN once the queue is empty.
        while (true) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd.valid()) {
                // An interrupted call or a client that gave up early is no fault of the listener.
                // Connections still queued make it readable again at the next poll.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                    return true;
                spdlog::debug("ssh forward: accept failed: {}", std::strerror(errno));
                return false;
            }
            Relay relay;
            relay.local = std::move(fd);
            // The client's address and port are passed to the server as the origin of the channel.
            // For any other address family they stay empty and 0.
            char text[INET6_ADDRSTRLEN] = {};
            if (peer.ss_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
                ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
                relay.peer_port = ntohs(in->sin_port);
            } else if (peer.ss_family == AF_INET6) {
                const auto* in = reinterpret_cast<const sockaddr_in6*>(&peer);
                ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
                relay.peer_port = ntohs(in->sin6_port);
            }
            relay.peer_address = text;
            relay.channel.reset(ssh_channel_new(session_.get()));
            if (!relay.channel) {
                spdlog::debug("ssh forward relay ended: {}", ssh_get_error(session_.get()));
                // Only this connection is dropped: its descriptor closes as the relay goes out of
                // scope, and accepting goes on.
                continue;
            }
            relays_.push_back(std::move(relay));
        }
    }

    void end(Relay& relay, std::string_view error) {
        if (!error.empty()) spdlog::debug("ssh forward relay ended: {}", error);
        relay.done = true;
    }

    // Called for each relay on every turn, ready or not, because the shared flag does not tell
    // which descriptor fired. The non-blocking calls simply return when there is nothing to do.
    void step(Relay& relay) {
        if (!relay.open) {
            const int rc = ssh_channel_open_forward(relay.channel.get(), target_.host.c_str(), target_.port,
                                                    relay.peer_address.c_str(), relay.peer_port);
            // The server has not answered the open request yet; the same call on the next turn
            // carries on with it.
            if (rc == SSH_AGAIN) return;
            if (rc != SSH_OK) return end(relay, ssh_get_error(session_.get()));
            relay.open = true;
        }
        // False means the relay is already done, so the other direction must not touch it.
        if (!pump_to_local(relay)) return;
        pump_to_channel(relay);
    }

    // Channel to local socket. False when the relay ended.
    bool pump_to_local(Relay& relay) {
        ssh_channel ch = relay.channel.get();
        // Sends what is pending before reading more, so a relay holds at most one buffer of 65536
        // bytes for a slow client. If send takes 40000 of them, the offset becomes 40000 and the
        // remaining 25536 are tried next; on EAGAIN they wait for POLLOUT.
        while (true) {
            if (relay.to_local_at < relay.to_local.size()) {
                // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, which
                // ends this relay; otherwise SIGPIPE could kill the whole process.
                const ssize_t n = ::send(relay.local.get(), relay.to_local.data() + relay.to_local_at,
                                         relay.to_local.size() - relay.to_local_at, MSG_NOSIGNAL);
                // A full socket returns true, so the opposite direction still gets its turn.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
                if (n <= 0) {
                    end(relay, n == 0 ? "local write took no bytes" : std::strerror(errno));
                    return false;
                }
                relay.to_local_at += static_cast<std::size_t>(n);
                if (relay.to_local_at < relay.to_local.size()) continue;
                relay.to_local.clear();
                relay.to_local_at = 0;
            }
            const int n = ssh_channel_read_nonblocking(ch, buffer_.data(),
                                                       static_cast<std::uint32_t>(buffer_.size()), 0);
            if (n == SSH_ERROR) {
                end(relay, ssh_get_error(session_.get()));
                return false;
            }
            if (n > 0) {
                relay.to_local.assign(buffer_.data(), buffer_.data() + n);
                continue;
            }
            if (n == SSH_EOF || ssh_channel_is_eof(ch) != 0 || ssh_channel_is_closed(ch) != 0) {
                // The server's side ended and everything it sent was delivered.
                if (!relay.local_ended && !relay.eof_sent) ssh_channel_send_eof(ch);
                end(relay, {});
                return false;
            }
            return true;
        }
    }

    // Local socket to channel.
    void pump_to_channel(Relay& relay) {
        ssh_channel ch = relay.channel.get();
        // Reads from the socket only once the previous bytes have gone out, so a closed channel
        // window holds the client back through its own TCP connection.
        while (true) {
            if (relay.to_channel_at < relay.to_channel.size()) {
                const std::size_t left = relay.to_channel.size() - relay.to_channel_at;
                const int n = ssh_channel_write(ch, relay.to_channel.data() + relay.to_channel_at,
                                                static_cast<std::uint32_t>(left));
                if (n == SSH_ERROR) return end(relay, ssh_get_error(session_.get()));
                relay.to_channel_at += static_cast<std::size_t>(n);
                // Waits for the server to widen the window.
                if (relay.to_channel_at < relay.to_channel.size()) return;
                relay.to_channel.clear();
                relay.to_channel_at = 0;
            }
            // Reached only with nothing left in to_channel, so the end-of-file cannot overtake
            // data. The relay lives on afterwards, because the server may still be sending its
            // answer.
            if (relay.local_ended) {
                if (!relay.eof_sent) {
                    ssh_channel_send_eof(ch);
                    relay.eof_sent = true;
                }
                return;
            }
            const ssize_t n = ::recv(relay.local.get(), buffer_.data(), buffer_.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            if (n < 0) return end(relay, std::strerror(errno));
            if (n == 0) {
                relay.local_ended = true;
                // Goes round once more to reach the branch above, which sends the end-of-file.
                continue;
            }
            relay.to_channel.assign(buffer_.data(), buffer_.data() + n);
        }
    }

    // Needs `local` to be still open, since the event finds the entry by descriptor number.
    // Calling it twice does no harm, because `registered` is reset.
    void unregister(Relay& relay) {
        if (relay.registered != 0) ssh_event_remove_fd(event_.get(), relay.local.get());
        relay.registered = 0;
    }

    // Asks only for events the loop can act on; a ready descriptor that nobody serves would make
    // each poll return at once and spin the thread. So POLLIN is left out while bytes wait for the
    // channel window and after the local end-of-file, and POLLOUT is set only while bytes wait for
    // the client.
    void update_registrations() {
        for (auto& relay : relays_) {
            short wanted = 0;
            if (relay.open) {
                if (relay.to_local_at < relay.to_local.size()) wanted |= POLLOUT;
                if (!relay.local_ended && relay.to_channel.empty()) wanted |= POLLIN;
            }
            if (wanted == relay.registered) continue;
            unregister(relay);
            // If adding fails, `registered` stays 0, so the next turn differs from `wanted` and
            // tries again.
            if (wanted != 0 && ssh_event_add_fd(event_.get(), relay.local.get(), wanted, note_activity,
                                                &own_fd_ready_) == SSH_OK) {
                relay.registered = wanted;
            }
        }
    }

    SshSessionPtr session_;
    UniqueFd listener_;
    ForwardTarget target_;
    std::shared_ptr<std::atomic<bool>> running_;
    // Borrowed from the Forwarder, which joins the thread before its descriptor closes.
    int wake_;
    std::unique_ptr<ssh_event_struct, EventFree> event_;
    // Scratch space shared by both directions and all relays; received bytes are copied into the
    // relay's own vector before the next read.
    std::vector<char> buffer_;
    std::list<Relay> relays_;
    // Never set back: once raised, the loop ends.
    bool woken_ = false;
    bool own_fd_ready_ = false;
    // Also tells whether the session is still registered with event_, so that it is removed only
    // once.
    bool session_alive_ = true;
    int unanswered_ = 0;
    Clock::time_point next_keepalive_;
};

}  // namespace

std::expected<UniqueFd, std::string> listen_loopback_ephemeral() {
    // The socket must be non-blocking, because accept_all() calls accept until it reports EAGAIN.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(std::string(std::strerror(errno)));
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which local_port_of() can then read back.
    address.sin_port = 0;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 128) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return fd;
}

// Expects a bound IPv4 socket and returns the port in host byte order.
std::expected<std::uint16_t, std::string> local_port_of(int fd) {
    sockaddr_in address{};
    socklen_t len = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return ntohs(address.sin_port);
}

Forwarder::Forwarder(SshSessionPtr session, UniqueFd listener, ForwardTarget target,
                     std::shared_ptr<std::atomic<bool>> running)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without a wake descriptor the thread could not be told to stop, so none is started. The flag
    // reports the failure, and the session and listener are released with the parameters.
    if (!wake_.valid()) {
        running->store(false, std::memory_order_seq_cst);
        return;
    }
    auto loop = std::make_shared<Loop>(std::move(session), std::move(listener), std::move(target),
                                       std::move(running), wake_.get());
    // The lambda's copy keeps the Loop alive after the constructor returns, until the thread is
    // finished with it.
    thread_ = std::thread([loop] { loop->run(); });
}

Forwarder::~Forwarder() {
    // Not joinable when the constructor failed to get an eventfd.
    if (thread_.joinable()) {
        // An eventfd write must be exactly eight bytes. It wakes the poll and ends the loop;
        // without it the join would last as long as the tunnel.
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
}

}  // namespace vennart
