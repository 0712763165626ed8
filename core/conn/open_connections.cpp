/*
 * Turns a stored profile into a live engine registered in `state.connections`, and later looks up,
 * tests, replaces and closes such entries. Open and test share one path (profile, secrets, SSH
 * hop, connect step, ping), but only the open then gives out an id and registers the engine and
 * its tunnel. The tunnel id inside an entry's `info` links the two registries: a lookup uses it to
 * check that the tunnel is alive, and a close uses it to find the tunnel to remove. Commands reach
 * an engine through its connection id, and writes first wait for the connection's queries to end.
 */
#include "core/conn/open_connections.hpp"

#include <chrono>
#include <exception>

#include <spdlog/spdlog.h>

#include "core/conn/meta_cache.hpp"
#include "core/model/json_write.hpp"
#include "core/os/output_paths.hpp"
#include "core/profile/ids.hpp"

namespace vennart {

namespace {

std::shared_ptr<spdlog::logger> conn_log() {
    // Cloned per use: start-up may install the process's sink after this module was first reached.
    return spdlog::default_logger()->clone("qorvex_core::conn");
}

AppError tunnel_closed() {
    return with_hint(
        make_error(ErrorCode::Connect, "SSH tunnel closed — connection dropped. Reconnect to continue."),
        "ssh tunnel");
}

AppError profile_not_found() {
    return make_error(ErrorCode::Connect, "profile not found");
}

// An empty reference means a direct connection. The absent value matters later:
// `get_open_connection` then skips the tunnel check and a close has no tunnel to remove.
std::optional<TunnelInfo> tunnel_info(const TunnelRef& tunnel) {
    if (!tunnel) return std::nullopt;
    return TunnelInfo{.tunnel_id = tunnel->tunnel_id(), .local_port = tunnel->local_port()};
}

// A pinged engine of the profile, and the tunnel it runs through (held by the caller from here on).
struct PingedEngine {
    std::chrono::steady_clock::time_point start;
    // Declared before `connected` because members are destroyed in reverse order: the engine goes
    // first, then the tunnel reference it runs through.
    TunnelRef tunnel;
    ConnectedEngine connected;
};

// The steps shared by the open and the test: profile, secrets, the SSH hop, the connect step and a ping.
// On failure the secrets are wiped and a tunnel made for it is stopped.
Result<PingedEngine> connect_and_ping(AppState& state, std::string_view profile_id,
                                      std::optional<SecretText> one_time_password) {
    auto profile = state.profile_store.get_profile(profile_id);
    if (!profile) return std::unexpected(profile_not_found());
    auto secrets = load_connect_secrets(state.keyring(), *profile, std::move(one_time_password));
    if (!secrets) return std::unexpected(std::move(secrets.error()));

    // The clock starts after the database secrets are loaded, so the latency covers the SSH hop,
    // the connect step and the ping, but not that load.
    PingedEngine reached{.start = std::chrono::steady_clock::now()};
    auto hop = start_ssh_tunnel(state.keyring(), state.data_dir, *profile);
    if (!hop) return std::unexpected(std::move(hop.error()));
    const bool through_tunnel = hop->tunnel != nullptr;
    // The connect step takes the profile answered by the hop, not the one read from the store, so
    // that whatever the hop step set in it reaches the engine.
    auto connected = state.connect(std::move(*secrets), hop->profile);
    if (!connected) return std::unexpected(wrap_db_connect_error(connected.error(), through_tunnel));
    // A finished connect step is not enough; the engine must also answer a ping. On a failure here
    // `connected` is destroyed before `hop`, since it was declared later, so the engine goes
    // before the tunnel reference.
    if (auto ping = connected->engine->ping(); !ping) {
        return std::unexpected(wrap_db_connect_error(ping.error(), through_tunnel));
    }
    reached.tunnel = std::move(hop->tunnel);
    reached.connected = std::move(*connected);
    return reached;
}

Result<ConnectionInfo> open_under_profile_lock(AppState& state, std::string_view profile_id,
                                               std::optional<SecretText> one_time_password) {
    // `lock_entry` outlives the guard, so the mutex still exists when it is unlocked. Of two
    // simultaneous opens of one profile, the second waits here, then finds the first one's entry
    // below and reuses it instead of connecting again.
    auto lock_entry = state.open_lock(profile_id);
    std::lock_guard open_lock(*lock_entry);

    // Reuse: an open connection of the profile answers as stored, with no keyring or network work.
    std::optional<ConnectionInfo> reused;
    // The walk goes on after a match, so the `!reused` test keeps the first one. The info is
    // copied out because closing the others changes the registry afterwards.
    state.connections.for_each([&](const std::string&, const std::shared_ptr<OpenConnection>& entry) {
        if (!reused && entry->info.profile_id == profile_id) reused = entry->info;
    });
    if (reused) {
        // One profile can have several entries after `reopen_connection_under`, so a reuse also
        // closes the ones it does not answer.
        close_other_profile_connections(state, profile_id, reused->connection_id);
        return std::move(*reused);
    }

    auto reached = connect_and_ping(state, profile_id, std::move(one_time_password));
    if (!reached) return std::unexpected(std::move(reached.error()));
    if (reached->tunnel) {
        // The tunnel is registered before the connection, because `get_open_connection` answers a
        // tunnel missing from this registry as closed. A reference displaced under the same id is
        // dropped at once.
        if (auto replaced = state.tunnels.insert(reached->tunnel->tunnel_id(), reached->tunnel))
            replaced->reset();
    }
    ConnectionInfo info = std::move(reached->connected.info);
    // Each new connection gets its own id, so an id kept from an earlier connection of the profile
    // does not reach this one.
    info.connection_id = new_uuid_v4();
    info.latency_ms = elapsed_ms(reached->start);
    info.tunnel = tunnel_info(reached->tunnel);

    auto entry = std::make_shared<OpenConnection>();
    entry->info = info;
    entry->engine = std::move(reached->connected.engine);
    state.connections.insert(info.connection_id, std::move(entry));
    // The walk above found no entry, but `reopen_connection_under` inserts its ids after the open
    // lock is released, so others may have appeared while this open was connecting.
    close_other_profile_connections(state, profile_id, info.connection_id);
    return info;
}

}  // namespace

Result<ConnectionInfo> open_connection(AppState& state, std::string_view profile_id,
                                       std::optional<SecretText> one_time_password) {
    // The lock is taken inside the captured steps, so an escaping exception releases it by
    // unwinding before it is turned into an error.
    return capture_escaped_exceptions<ConnectionInfo>("connection_open", [&] {
        return open_under_profile_lock(state, profile_id, std::move(one_time_password));
    });
}

Result<ConnectSecrets> load_connect_secrets(SecretStore& keyring, const ConnectionProfile& profile,
                                            std::optional<SecretText> one_time_password) {
    ConnectSecrets secrets;
    // A one-time password replaces the keyring read of the password altogether. A profile with
    // neither a one-time nor a stored password goes on with `password` empty.
    if (one_time_password) {
        secrets.password = std::move(one_time_password);
    } else if (profile.secret_ref) {
        // `secret_ref` only marks that a password is stored. The account is derived from the
        // profile id, so the text in the field is not used as a name.
        auto read = keyring.keychain_read(password_account(profile.id));
        if (!read) {
            return std::unexpected(with_hint(
                make_error(ErrorCode::Internal, "secret load failed: " + read.error()), "keychain"));
        }
        secrets.password = std::move(*read);
    }
    if (profile.ssl_client_identity_passphrase_secret_ref) {
        auto read = keyring.keychain_read(ssl_client_identity_passphrase_account(profile.id));
        if (!read) {
            secrets.password.reset();
            return std::unexpected(
                with_hint(make_error(ErrorCode::Internal,
                                     "ssl client identity passphrase load failed: " + read.error()),
                          "keychain"));
        }
        secrets.ssl_client_identity_passphrase = std::move(*read);
    }
    return secrets;
}

// Keeps the four codes listed below and folds the others into `Connect`. A `Timeout` behind a
// tunnel stays `Timeout` with the hint "db handshake"; an `Internal` on a direct connection
// becomes `Connect` with the hint "db connect". The incoming hint is not carried over.
AppError wrap_db_connect_error(const AppError& error, bool through_tunnel) {
    ErrorCode code = ErrorCode::Connect;
    switch (error.code) {
        case ErrorCode::Auth:
        case ErrorCode::Timeout:
        case ErrorCode::Cancelled:
        case ErrorCode::Permission:
            code = error.code;
            break;
        default:
            break;
    }
    AppError out = make_error(
        code, (through_tunnel ? "DB hop failed (via SSH tunnel): " : "DB hop failed: ") + error.message);
    out.hint = through_tunnel ? "db handshake" : "db connect";
    return out;
}

AppError escaped_exception_error(std::string_view operation, std::optional<std::string_view> text) {
    // The same text goes to the log and into the answered message, so what a driver puts in its
    // exception also reaches the caller.
    const std::string_view payload = text.value_or("unknown panic");
    conn_log()->error("{} panicked: {}", operation, payload);
    AppError out =
        make_error(ErrorCode::Internal,
                   fmt::format("{} failed unexpectedly (process kept alive): {}", operation, payload));
    out.hint = "connect panic caught";
    return out;
}

void close_other_profile_connections(AppState& state, std::string_view profile_id, std::string_view keep) {
    // The ids are gathered first and closed after the walk, because closing removes entries from
    // the registry being walked.
    std::vector<std::string> others;
    others.reserve(4);
    state.connections.for_each([&](const std::string& id, const std::shared_ptr<OpenConnection>& entry) {
        if (entry->info.profile_id == profile_id && id != keep) others.push_back(id);
    });
    for (const auto& id : others) close_connection(state, id);
}

Status reopen_connection_under(AppState& state, std::string_view profile_id,
                               const std::vector<std::string>& ids) {
    auto opened = open_connection(state, profile_id, std::nullopt);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The new entry serves as a template: opened as c with `ids` a and b, it leaves the registry
    // as c and comes back as a and b, each with a copy of the same engine handle.
    auto entry = state.connections.remove(opened->connection_id);
    // The connection was closed between the open and this removal; nothing is left to register,
    // and that counts as success.
    if (!entry) return {};
    for (const auto& id : ids) {
        auto record = std::make_shared<OpenConnection>();
        record->info = (*entry)->info;
        // The stored id has to equal the registry key, since the reuse in an open passes it on as
        // the entry to keep.
        record->info.connection_id = id;
        record->engine = (*entry)->engine;
        state.connections.insert(id, std::move(record));
    }
    return {};
}

void close_connection(AppState& state, std::string_view connection_id) {
    close_connection_and_queries(state, connection_id);
}

DisposedQueries close_connection_and_queries(AppState& state, std::string_view connection_id) {
    // Disposed while the connection is still registered. Nothing waits here; the caller may wait
    // on the answer, which is also given when the id has no entry.
    DisposedQueries disposed = state.queries.dispose_connection_queries(connection_id);
    auto removed = state.connections.remove(connection_id);
    if (removed) {
        if (const auto& tunnel = (*removed)->info.tunnel) state.tunnels.remove(tunnel->tunnel_id);
    }
    return disposed;
}

Result<EngineHandle> get_open_connection(AppState& state, std::string_view connection_id) {
    // Stays unset when the id has no entry, which sets "not open" apart from the tunnel error put
    // in by the callback.
    std::optional<Result<EngineHandle>> out;
    state.connections.read(connection_id, [&](const std::shared_ptr<OpenConnection>& entry) {
        if (!entry->info.tunnel) {
            out = entry->engine;
            return;
        }
        auto tunnel = state.tunnels.get(entry->info.tunnel->tunnel_id);
        if (tunnel && *tunnel && (*tunnel)->alive()) {
            out = entry->engine;
        } else {
            out = std::unexpected(tunnel_closed());
        }
    });
    if (!out) return std::unexpected(connection_not_open());
    return std::move(*out);
}

Result<EngineHandle> checkout_for_statement(AppState& state, std::string_view connection_id,
                                            std::optional<std::string_view> edited_query) {
    // A cancelled query's producer may still hold the database (a SQLite query thread with its own
    // connection); the write starts once every one of them has stopped.
    state.queries.dispose_connection_queries(connection_id, edited_query).wait();
    return get_open_connection(state, connection_id);
}

std::optional<std::string> open_connection_profile(AppState& state, std::string_view connection_id) {
    std::optional<std::string> out;
    state.connections.read(
        connection_id, [&](const std::shared_ptr<OpenConnection>& entry) { out = entry->info.profile_id; });
    return out;
}

Result<ConnectionInfo> reconnect_connection(AppState& state, std::string_view connection_id) {
    // Read before the close, because the entry that carries the profile id is gone afterwards. If
    // the new open fails, the old connection stays closed.
    auto profile_id = open_connection_profile(state, connection_id);
    if (!profile_id) return std::unexpected(connection_not_open());
    close_connection(state, connection_id);
    return open_connection(state, *profile_id, std::nullopt);
}

const auto test_result_fields = std::tuple{
    wire::fixed("ok", true),
    wire::out("latency_ms", &ConnectionTestResult::latency_ms),
    wire::out("server_version", &ConnectionTestResult::server_version),
    wire::out("flavor", &ConnectionTestResult::flavor),
    wire::out("tunnel", &ConnectionTestResult::tunnel),
};

VENNART_WIRE_RECORD(ConnectionTestResult, "ConnectionTestResult", test_result_fields)

Result<ConnectionTestResult> test_connection(AppState& state, std::string_view profile_id,
                                             std::optional<SecretText> one_time_password) {
    return capture_escaped_exceptions<ConnectionTestResult>(
        "connection_test", [&]() -> Result<ConnectionTestResult> {
            auto reached = connect_and_ping(state, profile_id, std::move(one_time_password));
            if (!reached) return std::unexpected(std::move(reached.error()));
            // The latency is taken before the engine and tunnel are shut down, so the teardown is
            // not counted.
            ConnectionTestResult result{.latency_ms = elapsed_ms(reached->start),
                                        .server_version = reached->connected.info.server_version,
                                        .flavor = reached->connected.info.flavor,
                                        .tunnel = tunnel_info(reached->tunnel)};
            // The engine closes before the tunnel it runs through stops.
            reached->connected.engine.reset();
            reached->tunnel.reset();
            return result;
        });
}

Status refuse_open_database_file(AppState& state, const std::filesystem::path& target,
                                 std::string_view label) {
    // The paths are copied out so that the file comparison runs after the registry walk has ended.
    std::vector<std::string> databases;
    state.connections.for_each([&](const std::string&, const std::shared_ptr<OpenConnection>& entry) {
        if (entry->engine && entry->engine->kind() == EngineKind::sqlite && entry->info.database)
            databases.push_back(*entry->info.database);
    });
    for (const auto& database : databases) {
        if (is_database_file_or_sidecar(database, target))
            return fail(ErrorCode::Syntax,
                        fmt::format("{} cannot replace the file of an open database", label));
    }
    return {};
}

Result<ConnectionInfo> connection_info(AppState& state, std::string_view connection_id) {
    // The engine is asked outside the registry's lock; the entry's record is refreshed under it after.
    auto entry = state.connections.get(connection_id);
    if (!entry) return std::unexpected(connection_not_open());
    const bool in_transaction = (*entry)->engine->in_transaction();
    std::optional<ConnectionInfo> out;
    // A close can come between the two lookups. `modify` then finds no entry, `out` stays empty
    // and the answer is "not open".
    state.connections.modify(connection_id, [&](std::shared_ptr<OpenConnection>& held) {
        held->info.in_transaction = in_transaction;
        out = held->info;
    });
    if (!out) return std::unexpected(connection_not_open());
    return std::move(*out);
}

Result<ConnectionInfo> run_transaction_step(AppState& state, std::string_view connection_id, TxStep step) {
    auto engine = get_open_connection(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    Status done = step == TxStep::begin    ? (*engine)->begin()
                  : step == TxStep::commit ? (*engine)->commit()
                                           : (*engine)->rollback();
    // A failed step returns before the refresh, so the entry's recorded `in_transaction` keeps its
    // earlier value.
    if (!done) return std::unexpected(std::move(done.error()));
    return connection_info(state, connection_id);
}

}  // namespace vennart
