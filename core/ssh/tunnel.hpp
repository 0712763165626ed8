// The SSH hop as opening a connection sees it: a running tunnel's handle and the step that starts one.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Without an enabled `ssh` part: an unchanged copy and no tunnel. With one: the hop's own failure, code
// `Connect` and hint "ssh handshake" (a SQLite profile is refused with `Syntax`). The data folder holds the
// hop's `known_hosts` file and askpass helper.
Result<TunnelStart> start_ssh_tunnel(const std::filesystem::path& data_dir, const ConnectionProfile& profile);

}  // namespace vennart
