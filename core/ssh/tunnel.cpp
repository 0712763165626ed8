#include "core/ssh/tunnel.hpp"

namespace vennart {

Result<TunnelStart> start_ssh_tunnel(const std::filesystem::path&, const ConnectionProfile& profile) {
    if (!profile.ssh || !profile.ssh->enabled) return TunnelStart{.profile = profile, .tunnel = nullptr};
    if (profile.engine == EngineKind::sqlite) {
        return std::unexpected(
            with_hint(make_error(ErrorCode::Syntax, "ssh tunnel is not used for sqlite file connections"),
                      "ssh handshake"));
    }
    return std::unexpected(with_hint(
        make_error(ErrorCode::Connect, "SSH hop failed: SSH tunnels are not available in this build"),
        "ssh handshake"));
}

}  // namespace vennart
