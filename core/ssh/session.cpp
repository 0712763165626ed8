#include "core/ssh/session.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/model/cell_value.hpp"
#include "core/model/json_write.hpp"
#include "core/os/env.hpp"
#include "core/os/handles.hpp"
#include "core/ssh/hop.hpp"
#include "core/ssh/known_hosts.hpp"
#include "core/ssh/ppk_key.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectLimit = std::chrono::seconds(10);
// libssh's own limit for each blocking exchange after the handshake (the logins): the inactivity limit.
constexpr long kInactivitySeconds = 300;
// How long the goodbye may wait for what the session still has to send.
constexpr int kDisconnectFlushMs = 1000;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 60));
}

AppError connect_timeout() {
    return ssh_context_error("host connect timeout");
}

// Name resolution that gives up at the deadline. A lookup that cannot be cancelled keeps its request
// block, which is then left to it.
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

enum class Resolved : std::uint8_t { ok, timed_out };

std::expected<std::pair<Resolved, addrinfo*>, std::string> resolve(std::string_view host, std::uint16_t port,
                                                                   Clock::time_point deadline) {
    auto lookup = std::make_unique<Lookup>();
    lookup->host = host;
    lookup->service = std::to_string(port);
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[1] = {&lookup->request};
    if (int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rc != 0) {
        return std::unexpected(fmt::format("Failed to resolve hostname {} ({})", host, ::gai_strerror(rc)));
    }
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const int left = remaining_ms(deadline);
        if (left == 0) {
            if (::gai_cancel(&lookup->request) == EAI_NOTCANCELED) (void)lookup.release();
            return std::pair{Resolved::timed_out, nullptr};
        }
        timespec wait{.tv_sec = left / 1000, .tv_nsec = static_cast<long>(left % 1000) * 1000000};
        const gaicb* pending[1] = {&lookup->request};
        (void)::gai_suspend(pending, 1, &wait);
    }
    if (int rc = ::gai_error(&lookup->request); rc != 0) {
        return std::unexpected(fmt::format("Failed to resolve hostname {} ({})", host, ::gai_strerror(rc)));
    }
    return std::pair{Resolved::ok, lookup->request.ar_result};
}

struct AddrInfoFree {
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

}  // namespace

std::expected<std::optional<UniqueFd>, TcpFailure> tcp_connect_within(
    std::string_view host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
    auto resolved = resolve(host, port, deadline);
    if (!resolved) return std::unexpected(TcpFailure{.resolving = true, .text = std::move(resolved.error())});
    if (resolved->first == Resolved::timed_out) return std::optional<UniqueFd>();
    std::unique_ptr<addrinfo, AddrInfoFree> addresses(resolved->second);
    std::string last_error = "no address";
    for (addrinfo* ai = addresses.get(); ai != nullptr; ai = ai->ai_next) {
        UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd.valid()) {
            last_error = std::strerror(errno);
            continue;
        }
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                last_error = std::strerror(errno);
                continue;
            }
            pollfd p{.fd = fd.get(), .events = POLLOUT, .revents = 0};
            int ready = 0;
            do {
                ready = ::poll(&p, 1, remaining_ms(deadline));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) return std::optional<UniqueFd>();
            int error = 0;
            socklen_t len = sizeof error;
            if (ready < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
            if (error != 0) {
                last_error = std::strerror(error);
                continue;
            }
        }
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return std::optional<UniqueFd>(std::move(fd));
    }
    return std::unexpected(TcpFailure{.resolving = false, .text = std::move(last_error)});
}

namespace {

// The algorithms offered, most preferred first; names libssh does not know are left out by it.
void set_algorithms(ssh_session s) {
    const auto set = [s](ssh_options_e option, const char* list) {
        if (ssh_options_set(s, option, list) != SSH_OK) {
            spdlog::debug("ssh: algorithm list not taken ({}): {}", list, ssh_get_error(s));
        }
    };
    set(SSH_OPTIONS_KEY_EXCHANGE,
        "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
        "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256");
    set(SSH_OPTIONS_HOSTKEYS,
        "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,"
        "ssh-rsa");
    const char* ciphers =
        "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
    set(SSH_OPTIONS_CIPHERS_C_S, ciphers);
    set(SSH_OPTIONS_CIPHERS_S_C, ciphers);
    const char* macs =
        "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
    set(SSH_OPTIONS_HMAC_C_S, macs);
    set(SSH_OPTIONS_HMAC_S_C, macs);
    set(SSH_OPTIONS_COMPRESSION_C_S, "none,zlib,zlib@openssh.com");
    set(SSH_OPTIONS_COMPRESSION_S_C, "none,zlib,zlib@openssh.com");
}

Status set_options(ssh_session s, std::string_view host, std::uint16_t port) {
    const std::string host_text(host);
    const unsigned int port_number = port;
    const bool no = false;
    const long timeout = kInactivitySeconds;
    const std::uint64_t rekey_bytes = 1ULL << 30;
    const std::uint32_t rekey_seconds = 3600;
    // Neither ~/.ssh/config nor /etc/ssh/ssh_config takes part, and libssh's own known-hosts files are not
    // read: the host key is checked by verify_host_key alone.
    if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_HOST, host_text.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PORT, &port_number) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) != SSH_OK) {
        return std::unexpected(ssh_context_error(ssh_get_error(s)));
    }
    set_algorithms(s);
    return {};
}

Result<HostKey> server_host_key(ssh_session s) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK) {
        return std::unexpected(ssh_context_error(fmt::format("encode host key: {}", ssh_get_error(s))));
    }
    SshKeyPtr key(raw);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK || base64 == nullptr) {
        return std::unexpected(ssh_context_error("encode host key: the key cannot be exported"));
    }
    std::vector<unsigned char> bytes;
    const bool decoded = base64_decode(base64, bytes);
    ssh_string_free_char(base64);
    if (!decoded) return std::unexpected(ssh_context_error("encode host key: the key cannot be exported"));
    auto host_key = HostKey::from_blob(std::move(bytes));
    if (!host_key) return std::unexpected(ssh_context_error("encode host key: the key cannot be exported"));
    return std::move(*host_key);
}

Status login_result(ssh_session s, int rc) {
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) return std::unexpected(ssh_context_error(ssh_get_error(s)));
    return std::unexpected(ssh_context_error("authentication failed"));
}

bool is_encrypted_key_text(std::string_view text) {
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) return true;
    if (text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) return true;
    const std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const std::size_t at = text.find(begin);
    if (at == std::string_view::npos) return false;
    std::string body;
    for (char c : text.substr(at + begin.size(), 400)) {
        if (c == '-') break;
        if (c != '\n' && c != '\r') body += c;
    }
    body.resize(body.size() / 4 * 4);
    std::vector<unsigned char> bytes;
    if (!base64_decode(body, bytes)) return false;
    // "openssh-key-v1\0", then the cipher's name: "none" for a plain key.
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return raw.size() >= 23 && raw.substr(19, 4) != "none";
}

// Asks the agent at the socket how many identities it holds (request 11, answer 12).
std::expected<std::uint32_t, std::string> agent_identity_count(int fd) {
    const unsigned char request[5] = {0, 0, 0, 1, 11};
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    unsigned char head[9];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
        if (n == 0) return std::unexpected(std::string("the agent closed the connection"));
        got += static_cast<std::size_t>(n);
    }
    if (head[4] != 12) return std::unexpected(fmt::format("unexpected agent answer {}", head[4]));
    return (std::uint32_t{head[5]} << 24) | (std::uint32_t{head[6]} << 16) | (std::uint32_t{head[7]} << 8) |
           std::uint32_t{head[8]};
}

Status authenticate_agent(ssh_session s, std::string_view username) {
    const auto socket_path = env_text("SSH_AUTH_SOCK");
    if (!socket_path)
        return std::unexpected(ssh_context_error("ssh-agent unavailable: SSH_AUTH_SOCK is not set"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path->empty() || socket_path->size() >= sizeof address.sun_path) {
        return std::unexpected(
            ssh_context_error("ssh-agent unavailable: SSH_AUTH_SOCK is not a socket path"));
    }
    std::memcpy(address.sun_path, socket_path->data(), socket_path->size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(
            ssh_context_error(fmt::format("ssh-agent unavailable: {}", std::strerror(errno))));
    }
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto count = agent_identity_count(fd.get());
    if (!count)
        return std::unexpected(ssh_context_error(fmt::format("ssh-agent identities: {}", count.error())));
    if (*count == 0) return std::unexpected(ssh_context_error("ssh-agent has no identities"));
    fd.reset();
    // libssh signs through the same agent and offers its identities in the agent's order.
    if (ssh_options_set(s, SSH_OPTIONS_IDENTITY_AGENT, socket_path->c_str()) != SSH_OK) {
        return std::unexpected(ssh_context_error(ssh_get_error(s)));
    }
    const std::string user(username);
    return login_result(s, ssh_userauth_agent(s, user.c_str()));
}

}  // namespace

void SshSessionFree::operator()(ssh_session session) const {
    if (ssh_is_connected(session) != 0) ssh_silent_disconnect(session);
    ssh_free(session);
    struct stat st {};
    if (socket >= 0 && ::fstat(socket, &st) == 0 && st.st_ino == socket_inode) ::close(socket);
}

Result<SshSessionPtr> open_ssh_session(std::string_view host, std::uint16_t port,
                                       const std::filesystem::path& data_dir) {
    const auto deadline = Clock::now() + kConnectLimit;
    auto fd = tcp_connect_within(host, port, deadline);
    if (!fd) {
        const TcpFailure& failure = fd.error();
        return std::unexpected(ssh_context_error(
            failure.resolving
                ? failure.text
                : fmt::format("Failed to connect to {} port {}: {}", host, port, failure.text)));
    }
    if (!*fd) return std::unexpected(connect_timeout());

    SshSessionPtr session(ssh_new());
    if (!session) return std::unexpected(ssh_context_error("cannot create an SSH session"));
    ssh_session s = session.get();
    if (auto ok = set_options(s, host, port); !ok) return std::unexpected(std::move(ok.error()));
    const socket_t raw_fd = (*fd)->get();
    struct stat st {};
    if (::fstat(raw_fd, &st) != 0 || ssh_options_set(s, SSH_OPTIONS_FD, &raw_fd) != SSH_OK) {
        return std::unexpected(ssh_context_error(ssh_get_error(s)));
    }
    // The session's owner closes the socket from here on, after the session.
    session.get_deleter() = SshSessionFree{.socket = (*fd)->release(), .socket_inode = st.st_ino};

    ssh_set_blocking(s, 0);
    int rc = SSH_AGAIN;
    while ((rc = ssh_connect(s)) == SSH_AGAIN) {
        const int left = remaining_ms(deadline);
        if (left == 0) return std::unexpected(connect_timeout());
        pollfd p{.fd = raw_fd, .events = POLLIN, .revents = 0};
        // Short waits: libssh may also be waiting to write the rest of a message.
        (void)::poll(&p, 1, std::min(left, 50));
    }
    if (rc != SSH_OK) {
        if (Clock::now() >= deadline) return std::unexpected(connect_timeout());
        return std::unexpected(ssh_context_error(ssh_get_error(s)));
    }
    auto key = server_host_key(s);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto trusted = verify_host_key(host, port, *key, data_dir, home_dir()); !trusted) {
        return std::unexpected(std::move(trusted.error()));
    }
    ssh_set_blocking(s, 1);
    return session;
}

std::expected<SshKeyPtr, std::string> load_private_key(const std::filesystem::path& path,
                                                       const SecretText* passphrase) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::unexpected(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    std::string read = std::move(buffer).str();
    SecretText text = SecretText::adopt(read);
    if (!is_valid_utf8(text.view())) return std::unexpected(std::string("the key file is not UTF-8 text"));

    SecretText converted;
    const char* key_text = text.c_str();
    // Never none: without a passphrase OpenSSL's PEM reader would ask for one on the terminal.
    const char* key_passphrase = passphrase != nullptr ? passphrase->c_str() : "";
    if (is_ppk_text(text.view())) {
        auto openssh = ppk_to_openssh(text.view(), passphrase);
        if (!openssh) return std::unexpected(std::move(openssh.error()));
        converted = std::move(*openssh);
        key_text = converted.c_str();
    }
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_base64(key_text, key_passphrase, nullptr, nullptr, &raw) == SSH_OK) {
        return SshKeyPtr(raw);
    }
    if (is_encrypted_key_text(text.view())) {
        if (passphrase == nullptr || passphrase->empty()) {
            return std::unexpected(std::string("the key is encrypted and no passphrase was given"));
        }
        return std::unexpected(std::string("wrong passphrase, or the key is damaged"));
    }
    return std::unexpected(
        std::string("not a private key in a supported format (OpenSSH, PKCS#8, PEM or PuTTY)"));
}

Status authenticate_ssh(ssh_session session, std::string_view username, SshAuth auth,
                        const std::optional<std::string>& private_key_path, const SecretText* password,
                        const SecretText* passphrase) {
    const std::string user(username);
    switch (auth) {
        case SshAuth::password:
            if (password == nullptr) return std::unexpected(ssh_context_error("password missing in secrets"));
            return login_result(session, ssh_userauth_password(session, user.c_str(), password->c_str()));
        case SshAuth::key: {
            if (!private_key_path || private_key_path->empty()) {
                return std::unexpected(ssh_context_error("key auth requires private_key_path"));
            }
            auto key = load_private_key(*private_key_path, passphrase);
            if (!key)
                return std::unexpected(ssh_context_error(fmt::format("load private key: {}", key.error())));
            // libssh picks the RSA signature hash from the server's announced algorithms.
            return login_result(session, ssh_userauth_publickey(session, user.c_str(), key->get()));
        }
        case SshAuth::agent:
            return authenticate_agent(session, username);
    }
    return std::unexpected(ssh_context_error("authentication failed"));
}

void disconnect_ssh(ssh_session session) {
    if (ssh_is_connected(session) == 0) return;
    // libssh writes to the socket only once a poll has seen it writable since its last write, and closes
    // the socket right after queueing the goodbye. So what is queued goes out first, then one poll marks
    // the socket writable, and the goodbye is written at once instead of being dropped with the socket.
    (void)ssh_blocking_flush(session, kDisconnectFlushMs);
    if (ssh_event poll = ssh_event_new()) {
        if (ssh_event_add_session(poll, session) == SSH_OK) {
            (void)ssh_event_dopoll(poll, 0);
            ssh_event_remove_session(poll, session);
        }
        ssh_event_free(poll);
    }
    ssh_disconnect(session);
}

}  // namespace vennart
