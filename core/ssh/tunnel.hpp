// The SSH hop as the connection road sees it: a running tunnel's handle and the step that starts one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/conn/profiles.hpp"
#include "core/model/app_error.hpp"

namespace vennart {

// One running local forward. Releasing the last reference stops the tunnel.
class TunnelHandle {
  public:
    virtual ~TunnelHandle() = default;
    virtual const std::string& tunnel_id() const = 0;
    virtual std::uint16_t local_port() const = 0;
    // Whether the tunnel still forwards; never waits.
    virtual bool alive() = 0;
};

using TunnelRef = std::shared_ptr<TunnelHandle>;

struct TunnelStart {
    // The profile to connect with: redirected to the tunnel's local end when a tunnel runs.
    ConnectionProfile profile;
    TunnelRef tunnel;
};

struct AppState;

// Without an enabled `ssh` part: an unchanged copy and no tunnel. With one: the hop's own failure, code
// `Connect` and hint "ssh handshake" (a SQLite profile is refused with `Syntax`).
Result<TunnelStart> start_ssh_tunnel(AppState& state, const ConnectionProfile& profile);

}  // namespace vennart
