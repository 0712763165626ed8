// The profile commands of the connection list and editor: list, upsert, rename, duplicate, delete,
// preferences and secret reveal.
//
// Each takes the application state and its decoded request and answers its record; the IPC adapters
// decode the arguments and write the answers with the JSON functions below. `connection_upsert` and
// `connection_set_prefs` take their record under the key `request`; the other commands take plain text
// keys (`id`, `name`) that the adapter reads as JSON strings.
//
// Keyring accounts are made from the profile id alone. No request names an account: the `*_secret_ref`
// fields of a request's `ssh` are not read, and reveal, duplicate and delete touch only the id's own
// accounts, whatever a stored profile's fields say.
//
// A command that fails changes nothing anywhere: keyring writes and deletions come only after the profile
// file was saved, and when one of them fails, the accounts already changed and the file are put back.
// The commands on one profile id run one after another across their keyring and file steps
// (ProfileStore::lock_profile), so concurrent saves and deletes end in a state some serial order explains.
//
// The commands call the keyring, which blocks: run them on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/conn/app_state.hpp"
#include "core/model/app_error.hpp"
#include "core/model/json_read.hpp"
#include "core/profile/connection_records.hpp"
#include "core/profile/profiles.hpp"
#include "core/profile/secrets.hpp"

namespace vennart {

struct SshSecretsWrite {
    std::optional<SecretText> password;
    std::optional<SecretText> passphrase;
    bool clear_password = false;
    bool clear_passphrase = false;
};

struct ConnectionUpsertRequest {
    std::optional<std::string> id;
    std::string name;
    EngineKind engine = EngineKind::sqlite;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> socket;
    std::optional<std::string> sqlite_path;
    std::optional<std::string> database;
    std::optional<std::string> username;
    std::optional<SslMode> ssl_mode;
    std::optional<std::string> ssl_root_cert_path;
    std::optional<std::string> ssl_client_identity_path;
    std::optional<SecretText> ssl_client_identity_passphrase;
    bool clear_ssl_client_identity_passphrase = false;
    bool read_only_pref = false;
    std::optional<bool> pinned;
    std::optional<std::string> color_tag;
    bool clear_color_tag = false;
    std::optional<SecretText> password;
    bool clear_password = false;
    // Its `password_secret_ref` and `passphrase_secret_ref` are never read from a request.
    std::optional<SshConfig> ssh;
    std::optional<SshSecretsWrite> ssh_secrets;
};

json_read::Decoded<ConnectionUpsertRequest> read_connection_upsert_request(const boost::json::value& v);

struct ConnectionPrefsRequest {
    std::string id;
    std::optional<bool> pinned;
    std::optional<std::string> color_tag;
    bool clear_color_tag = false;
};

json_read::Decoded<ConnectionPrefsRequest> read_connection_prefs_request(const boost::json::value& v);

// Keys `id` and `name`.
struct ConnectionRenameRequest {
    std::string id;
    std::string name;
};

// Key `id`: duplicate, delete and reveal.
struct ProfileIdRequest {
    std::string id;
};

struct RevealedSecrets {
    std::optional<SecretText> password;
    std::optional<SecretText> ssh_password;
    std::optional<SecretText> ssh_passphrase;
};

// The answer holds the secrets in the clear: wipe it (wipe_string) once it has been sent.
std::string revealed_secrets_json(const RevealedSecrets& secrets);

Result<std::vector<ConnectionSummary>> connection_list(AppState& state);
Result<ConnectionSummary> connection_upsert(AppState& state, ConnectionUpsertRequest request);
Result<ConnectionSummary> connection_rename(AppState& state, const ConnectionRenameRequest& request);
Result<ConnectionSummary> connection_duplicate(AppState& state, const ProfileIdRequest& request);
// Answers nothing (JSON null) on success.
Status connection_delete(AppState& state, const ProfileIdRequest& request);
Result<ConnectionSummary> connection_set_prefs(AppState& state, const ConnectionPrefsRequest& request);
Result<RevealedSecrets> connection_reveal_secrets(AppState& state, const ProfileIdRequest& request);

// A secret text of a request, taken over as a `SecretText` (the decoded copy is wiped).
json_read::Decoded<SecretText> read_secret_text(const boost::json::value& v);

// A request's `ssh` with its secret references, for the SSH test (ssh_commands.hpp), which decides
// which of them it reads; the profile commands never read them.
json_read::Decoded<SshConfig> read_ssh_config_with_refs(const boost::json::value& v);

}  // namespace vennart
