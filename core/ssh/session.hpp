// One SSH session of a hop: connecting with the host-key check, and the user's login.
//
// libssh is not thread-safe per session: a session is used by one thread at a time (the caller that
// connects and logs in, then the tunnel's own thread).
#pragma once

#include <libssh/libssh.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/os/handles.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"

namespace vennart {

// Disconnects (when connected) and frees the session, then closes the TCP socket it was given: libssh
// leaves a socket handed to it open.
struct SshSessionFree {
    int socket = -1;
    // The socket's inode, so that a socket libssh did close is never closed again under a reused number.
    ino_t socket_inode = 0;
    void operator()(ssh_session session) const;
};
using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionFree>;

struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;

struct TcpFailure {
    // True when the name did not resolve (the text says why); else the text is the system's error.
    bool resolving = false;
    std::string text;
};

// A TCP connection (no-delay set) to the first of the host's addresses that answers, tried in turn, name
// resolution included in the deadline; none when the deadline passed first.
std::expected<std::optional<UniqueFd>, TcpFailure> tcp_connect_within(
    std::string_view host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

// TCP connect, version and key exchange and the host-key check, all within 10 s; the host key is checked
// before anything else is sent. Refusals of the host key keep their own engine code and hint.
Result<SshSessionPtr> open_ssh_session(std::string_view host, std::uint16_t port,
                                       const std::filesystem::path& data_dir);

// Logs the user in by one method; no method falls back to another. Secret texts never reach an error.
Status authenticate_ssh(ssh_session session, std::string_view username, SshAuth auth,
                        const std::optional<std::string>& private_key_path, const SecretText* password,
                        const SecretText* passphrase);

// A private key file (OpenSSH, PKCS#8, PEM, PuTTY) decoded with its passphrase; the failure text is the
// reader's, without the passphrase.
std::expected<SshKeyPtr, std::string> load_private_key(const std::filesystem::path& path,
                                                       const SecretText* passphrase);

// Tells the server the session ends by the application's choice and closes it.
void disconnect_ssh(ssh_session session);

}  // namespace vennart
