// Connection profiles, live connections, transactions and SSH checks.
#include "app/ipc/commands.hpp"
#include "core/conn/profile_commands.hpp"
#include "core/conn/secrets.hpp"

namespace vennart::ipc {

namespace {

json_read::Decoded<std::string> read_text(const boost::json::value& v) {
    return json_read::read_string(v);
}

template <class T>
Reply summary_reply(const Result<T>& result) {
    if (!result) return reject_error(result.error());
    return resolve_json(connection_summary_json(*result));
}

Reply list(const CommandContext& ctx, const Args&) {
    auto result = connection_list(*ctx.state);
    if (!result) return reject_error(result.error());
    std::string out = "[";
    for (const auto& summary : *result) {
        if (out.size() > 1) out += ',';
        out += connection_summary_json(summary);
    }
    out += ']';
    return resolve_json(std::move(out));
}

Reply upsert(const CommandContext& ctx, const Args& args) {
    auto request = args.required("request", read_connection_upsert_request);
    if (!request) return request.error();
    return summary_reply(connection_upsert(*ctx.state, std::move(*request)));
}

Reply rename(const CommandContext& ctx, const Args& args) {
    auto id = args.required("id", read_text);
    if (!id) return id.error();
    auto name = args.required("name", read_text);
    if (!name) return name.error();
    return summary_reply(connection_rename(*ctx.state, {.id = std::move(*id), .name = std::move(*name)}));
}

template <class F>
Reply by_id(const CommandContext& ctx, const Args& args, F&& run) {
    auto id = args.required("id", read_text);
    if (!id) return id.error();
    return run(*ctx.state, ProfileIdRequest{.id = std::move(*id)});
}

Reply duplicate(const CommandContext& ctx, const Args& args) {
    return by_id(ctx, args, [](AppState& s, const ProfileIdRequest& r) {
        return summary_reply(connection_duplicate(s, r));
    });
}

Reply remove(const CommandContext& ctx, const Args& args) {
    return by_id(ctx, args, [](AppState& s, const ProfileIdRequest& r) {
        auto done = connection_delete(s, r);
        return done ? resolve_null() : reject_error(done.error());
    });
}

Reply set_prefs(const CommandContext& ctx, const Args& args) {
    auto request = args.required("request", read_connection_prefs_request);
    if (!request) return request.error();
    return summary_reply(connection_set_prefs(*ctx.state, *request));
}

Reply reveal(const CommandContext& ctx, const Args& args) {
    return by_id(ctx, args, [](AppState& s, const ProfileIdRequest& r) {
        auto secrets = connection_reveal_secrets(s, r);
        if (!secrets) return reject_error(secrets.error());
        std::string json = revealed_secrets_json(*secrets);
        Reply reply = resolve_json(json);
        wipe_string(json);
        return reply;
    });
}

}  // namespace

std::vector<CommandEntry> conn_commands() {
    constexpr auto text = ArgKind::text;
    constexpr auto optional_text = ArgKind::optional_text;
    constexpr auto record = ArgKind::record;
    return {
        {"connection_list", Road::task, list},
        {"connection_upsert", Road::task, upsert},
        {"connection_rename", Road::task, rename},
        {"connection_duplicate", Road::task, duplicate},
        {"connection_delete", Road::task, remove},
        {"connection_set_prefs", Road::task, set_prefs},
        {"connection_reveal_secrets", Road::task, reveal},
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
