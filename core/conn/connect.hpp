// The connect step: a saved profile and the secrets read for it become a live engine and the partly filled
// record of the new connection. Pinging, timing, naming and registering the connection are the caller's.
#pragma once

#include "core/engines/contract.hpp"
#include "core/profile/connection_records.hpp"
#include "core/profile/profiles.hpp"

namespace vennart {

struct ConnectedEngine {
    EngineHandle engine;
    // `connection_id` empty, `latency_ms` and `tunnel` absent.
    ConnectionInfo info;
};

// Takes the secrets over: they are wiped when the step ends, on every path.
Result<ConnectedEngine> connect_engine(ConnectSecrets secrets, const ConnectionProfile& profile);

}  // namespace vennart
