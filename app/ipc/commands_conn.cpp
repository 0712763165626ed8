// Connection profiles, live connections, transactions and SSH checks.
#include "app/ipc/command_table.hpp"
#include "core/conn/open_connections.hpp"
#include "core/conn/profile_commands.hpp"
#include "core/conn/ssh_commands.hpp"
#include "core/profile/secrets.hpp"

namespace vennart::ipc {

namespace {

// The caller sends a bare string under `id`, not an object; it is wrapped here because the profile
// functions take a request record. A value that is not a string is refused with the string
// reader's own message, which `Args` then frames.
json_read::Decoded<ProfileIdRequest> read_profile_id(const boost::json::value& v) {
    auto id = json_read::read_string(v);
    if (!id) return std::unexpected(std::move(id.error()));
    return ProfileIdRequest{.id = std::move(*id)};
}

// The one-time password of an open or a test: taken over as a secret, never stored.
json_read::Decoded<SecretText> read_secret(const boost::json::value& v) {
    auto text = json_read::read_string(v);
    if (!text) return std::unexpected(std::move(text.error()));
    return SecretText::adopt(*text);
}

// The table passes decoded arguments one by one, while `connection_rename` takes a single record.
// Both parameters are strings, so their order must match the declaration of `connection_rename`
// below: a swap would still compile and would exchange id and name.
Result<ConnectionSummary> rename(AppState& state, std::string id, std::string name) {
    return connection_rename(state, {.id = std::move(id), .name = std::move(name)});
}

// The step is a template argument, so each instance is a plain function of the state and the id,
// the form `command` can call, and the three transaction commands share one body.
template <TxStep step>
Result<ConnectionInfo> transaction_step(AppState& state, std::string connection_id) {
    return run_transaction_step(state, connection_id, step);
}

}  // namespace

std::vector<CommandEntry> conn_commands() {
    constexpr auto task = RunsOn::task_pool;
    // For the list alone, so that it still answers while slow opens or tests fill the blocking
    // pool.
    constexpr auto quick = RunsOn::quick_pool;
    // This and `connection_id` read the same key `id`, but this one decodes to a request record
    // and the other to a plain string. Each command must use the one its function accepts, or the
    // table does not compile.
    const auto id = required("id", read_profile_id);
    const auto connection_id = required("id", read_text);
    // A missing or null password reaches the function as an empty optional, which differs from an
    // empty password.
    const auto password = optional("password", read_secret);
    // Transaction commands carry the id under `connectionId`, not `id`; a call that sends `id` is
    // refused for a missing key.
    const auto tx_connection = required("connectionId", read_text);
    return {
        command("connection_list", quick, connection_list),
        command("connection_upsert", task, connection_upsert,
                required("request", read_connection_upsert_request)),
        command("connection_rename", task, rename, required("id", read_text), required("name", read_text)),
        command("connection_duplicate", task, connection_duplicate, id),
        command("connection_delete", task, connection_delete, id),
        command("connection_set_prefs", task, connection_set_prefs,
                required("request", read_connection_prefs_request)),
        command("connection_reveal_secrets", task, connection_reveal_secrets, id),
        command("connection_open", task, open_connection, required("id", read_text), password),
        command("connection_close", task, close_connection, connection_id),
        command("connection_reconnect", task, reconnect_connection, connection_id),
        command("connection_test", task, test_connection, required("id", read_text), password),
        command("connection_tx_begin", task, transaction_step<TxStep::begin>, tx_connection),
        command("connection_tx_commit", task, transaction_step<TxStep::commit>, tx_connection),
        command("connection_tx_rollback", task, transaction_step<TxStep::rollback>, tx_connection),
        command("ssh_test", task, ssh_test, required("request", read_ssh_test_request)),
        command("ssh_trust_host_key", task, ssh_trust_host_key,
                required("request", read_ssh_trust_host_key_request)),
    };
}

}  // namespace vennart::ipc
