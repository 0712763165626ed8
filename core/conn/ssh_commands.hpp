// The SSH commands of the connection editor: testing a hop on its own, and trusting a host key that a hop
// reported as unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "core/conn/app_state.hpp"
#include "core/model/json_read.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"
#include "core/ssh/hop_probe.hpp"

namespace vennart {

struct SshTestRequest {
    std::optional<std::string> profile_id;
    std::optional<SshConfig> ssh;
    std::optional<SecretText> password;
    std::optional<SecretText> passphrase;
};

struct SshTrustHostKeyRequest {
    std::string host;
    std::optional<std::uint16_t> port;
    std::string fingerprint_sha256;
};

json_read::Decoded<SshTestRequest> read_ssh_test_request(const boost::json::value& v);
json_read::Decoded<SshTrustHostKeyRequest> read_ssh_trust_host_key_request(const boost::json::value& v);

// A saved profile's hop (its stored secrets), or the hop the request describes with the request's
// secrets. The unsaved form reads a stored secret only where its reference is the SSH account of a saved
// profile whose hop goes to the same host, port and user, so that no request sends a stored secret
// anywhere its profile does not.
Result<SshTestResult> ssh_test(AppState& state, SshTestRequest request);

// Appends the pending key to the data folder's known_hosts; answers nothing.
Status ssh_trust_host_key(AppState& state, SshTrustHostKeyRequest request);

}  // namespace vennart
