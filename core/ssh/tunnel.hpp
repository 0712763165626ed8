// The SSH hop as opening a connection sees it: a running tunnel's handle and the step that starts one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/model/app_error.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"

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

// Without an enabled `ssh` part: an unchanged copy and no tunnel. With one: checks the hop, reads its
// secrets, connects and logs in, and listens on 127.0.0.1 for the engine; the copy points there (host
// "127.0.0.1", the local port, no socket). Failures are the hop's own (code `Connect`, hint "ssh
// handshake"; a SQLite profile is refused with `Syntax`). The data folder holds the hop's known_hosts file
// and the legacy askpass helper. With the mock switch on, nothing is contacted (see start_mock_tunnel).
Result<TunnelStart> start_ssh_tunnel(SecretStore& keyring, const std::filesystem::path& data_dir,
                                     const ConnectionProfile& profile);

// A stand-in tunnel for tests of the layers above: a port on 127.0.0.1 reserved and released at once (so
// nothing listens there) and a `sleep 3600` child that marks the tunnel alive until the handle goes.
Result<TunnelRef> start_mock_tunnel();

}  // namespace vennart
