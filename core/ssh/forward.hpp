// The local end of a tunnel: a listener on 127.0.0.1 whose connections are carried through the SSH session
// to the target host and port ("direct-tcpip" channels), bytes copied both ways with half-close kept.
//
// One thread per tunnel drives the listener, the session and every relay, so the session is only ever
// used by that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/model/app_error.hpp"
#include "core/os/handles.hpp"
#include "core/ssh/session.hpp"

namespace vennart {

struct ForwardTarget {
    std::string host;
    std::uint16_t port = 0;
};

// A bound and listening socket on 127.0.0.1 with an ephemeral port (SO_REUSEADDR, backlog 128); the
// failure text is the system's.
std::expected<UniqueFd, std::string> listen_loopback_ephemeral();
// The port a bound socket listens on.
std::expected<std::uint16_t, std::string> local_port_of(int fd);

class Forwarder {
  public:
    // Takes the session (logged in) and the listener and starts the loop's thread. `running` is cleared
    // when the loop ends: on `stop`, when accepting fails, or when the session ends.
    Forwarder(SshSessionPtr session, UniqueFd listener, ForwardTarget target,
              std::shared_ptr<std::atomic<bool>> running);
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;
    // Stops the loop: the listener closes, the session is disconnected, and every relay ends with it.
    ~Forwarder();

  private:
    UniqueFd wake_;
    std::thread thread_;
};

}  // namespace vennart
