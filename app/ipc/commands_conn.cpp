// Connection profiles, live connections, transactions and SSH checks.
#include "app/ipc/commands.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> conn_commands() {
    constexpr auto text = ArgKind::text;
    constexpr auto optional_text = ArgKind::optional_text;
    constexpr auto record = ArgKind::record;
    return {
        not_built_command("connection_list"),
        not_built_command("connection_upsert", {{"request", record, "ConnectionUpsertRequest"}}),
        not_built_command("connection_rename", {{"id", text}, {"name", text}}),
        not_built_command("connection_duplicate", {{"id", text}}),
        not_built_command("connection_delete", {{"id", text}}),
        not_built_command("connection_set_prefs", {{"request", record, "ConnectionPrefsRequest"}}),
        not_built_command("connection_reveal_secrets", {{"id", text}}),
        not_built_command("connection_open", {{"id", text}, {"password", optional_text}}),
        not_built_command("connection_close", {{"id", text}}),
        not_built_command("connection_reconnect", {{"id", text}}),
        not_built_command("connection_test", {{"id", text}, {"password", optional_text}}),
        not_built_command("connection_tx_begin", {{"connectionId", text}}),
        not_built_command("connection_tx_commit", {{"connectionId", text}}),
        not_built_command("connection_tx_rollback", {{"connectionId", text}}),
        not_built_command("ssh_test", {{"request", record, "SshTestRequest"}}),
        not_built_command("ssh_trust_host_key", {{"request", record, "SshTrustHostKeyRequest"}}),
    };
}

}  // namespace vennart::ipc
