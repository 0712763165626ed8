// Connection profiles, live connections, transactions and SSH checks.
#include "app/ipc/commands.hpp"
#include "core/conn/open_connections.hpp"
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

Reply info_reply(const Result<ConnectionInfo>& result) {
    if (!result) return reject_error(result.error());
    return resolve_json(connection_info_json(*result));
}

// The one-time password of an open or a test: taken over as a secret, never stored.
ArgResult<std::optional<SecretText>> one_time_password(const Args& args) {
    auto text = args.optional("password", read_text);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return std::optional<SecretText>{};
    return std::optional<SecretText>(SecretText::adopt(**text));
}

Reply open(const CommandContext& ctx, const Args& args) {
    auto id = args.required("id", read_text);
    if (!id) return id.error();
    auto password = one_time_password(args);
    if (!password) return password.error();
    return info_reply(open_connection(*ctx.state, *id, std::move(*password)));
}

Reply close(const CommandContext& ctx, const Args& args) {
    auto id = args.required("id", read_text);
    if (!id) return id.error();
    close_connection(*ctx.state, *id);
    return resolve_null();
}

Reply reconnect(const CommandContext& ctx, const Args& args) {
    auto id = args.required("id", read_text);
    if (!id) return id.error();
    return info_reply(reconnect_connection(*ctx.state, *id));
}

Reply test(const CommandContext& ctx, const Args& args) {
    auto id = args.required("id", read_text);
    if (!id) return id.error();
    auto password = one_time_password(args);
    if (!password) return password.error();
    auto result = test_connection(*ctx.state, *id, std::move(*password));
    if (!result) return reject_error(result.error());
    return resolve_json(connection_test_result_json(*result));
}

CommandBody transaction_step(TxStep step) {
    return [step](const CommandContext& ctx, const Args& args) {
        auto id = args.required("connectionId", read_text);
        if (!id) return id.error();
        return info_reply(run_transaction_step(*ctx.state, *id, step));
    };
}

}  // namespace

std::vector<CommandEntry> conn_commands() {
    constexpr auto record = ArgKind::record;
    return {
        {"connection_list", Road::task, list},
        {"connection_upsert", Road::task, upsert},
        {"connection_rename", Road::task, rename},
        {"connection_duplicate", Road::task, duplicate},
        {"connection_delete", Road::task, remove},
        {"connection_set_prefs", Road::task, set_prefs},
        {"connection_reveal_secrets", Road::task, reveal},
        {"connection_open", Road::task, open},
        {"connection_close", Road::task, close},
        {"connection_reconnect", Road::task, reconnect},
        {"connection_test", Road::task, test},
        {"connection_tx_begin", Road::task, transaction_step(TxStep::begin)},
        {"connection_tx_commit", Road::task, transaction_step(TxStep::commit)},
        {"connection_tx_rollback", Road::task, transaction_step(TxStep::rollback)},
        not_built_command("ssh_test", {{"request", record, "SshTestRequest"}}),
        not_built_command("ssh_trust_host_key", {{"request", record, "SshTrustHostKeyRequest"}}),
    };
}

}  // namespace vennart::ipc
