// The live side of a profile: opening, reusing, closing and testing connections, and handing their engines
// to commands. All of these block (keyring, network, engine calls); callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/conn/app_state.hpp"
#include "core/model/wire.hpp"
#include "core/profile/connection_records.hpp"

namespace vennart {

// Opens the profile, or answers its already open connection. At most one connection per profile stays
// open; opens of one profile are serialised by its open lock.
Result<ConnectionInfo> open_connection(AppState& state, std::string_view profile_id,
                                       std::optional<SecretText> one_time_password);
// The password (the one-time one when given) and the TLS client identity passphrase from the keyring.
Result<ConnectSecrets> load_connect_secrets(SecretStore& keyring, const ConnectionProfile& profile,
                                            std::optional<SecretText> one_time_password);
// A failure of the connect step or of the first ping, as the open and the test answer it.
AppError wrap_db_connect_error(const AppError& error, bool through_tunnel);
// An exception that escaped an engine while opening, testing or reading the schema: logged, and answered
// as `Internal`. `text` is the exception's message, or none when it carried none.
AppError escaped_exception_error(std::string_view operation, std::optional<std::string_view> text);
// Runs `steps` and turns an exception that escaped them (an engine or library fault) into
// `escaped_exception_error`, so that a broken driver fails one call instead of the process.
template <class T, class F>
Result<T> capture_escaped_exceptions(std::string_view operation, F&& steps) {
    try {
        return steps();
    } catch (const std::exception& e) {
        return std::unexpected(escaped_exception_error(operation, std::string_view(e.what())));
    } catch (...) {
        return std::unexpected(escaped_exception_error(operation, std::nullopt));
    }
}
void close_other_profile_connections(AppState& state, std::string_view profile_id, std::string_view keep);

// Always succeeds, also for an id that is not open. Disposes the connection's queries first.
void close_connection(AppState& state, std::string_view connection_id);
// The same, for a caller that needs the connection's queries ended: waiting on the answer ends once their
// producers have stopped.
DisposedQueries close_connection_and_queries(AppState& state, std::string_view connection_id);
// "connection not open", or the tunnel error when the connection's tunnel is gone.
Result<EngineHandle> get_open_connection(AppState& state, std::string_view connection_id);
// For writes: stops the connection's queries, waits until their producers have ended, then
// `get_open_connection`. The kept result of `edited_query` (the query whose row a cell update names) stays,
// so that the person's further edits of that result and its cut values still reach it.
Result<EngineHandle> checkout_for_statement(AppState& state, std::string_view connection_id,
                                            std::optional<std::string_view> edited_query = std::nullopt);
// The profile id of an open connection, or none.
std::optional<std::string> open_connection_profile(AppState& state, std::string_view connection_id);

// Closes the connection and opens its profile again, without a one-time password.
Result<ConnectionInfo> reconnect_connection(AppState& state, std::string_view connection_id);
// Opens the profile once more, without a one-time password, and registers the new connection under each
// of `ids` in place of the id it was opened under: connections closed to replace their database file come
// back under the ids the page still holds.
Status reopen_connection_under(AppState& state, std::string_view profile_id,
                               const std::vector<std::string>& ids);

struct ConnectionTestResult {
    std::uint64_t latency_ms = 0;
    std::string server_version;
    std::optional<std::string> flavor;
    std::optional<TunnelInfo> tunnel;
};
// Always `"ok": true`: a failed test is a failure.
VENNART_WIRE_TYPE(ConnectionTestResult);
// Takes the steps of an open without registering anything or taking the open lock.
Result<ConnectionTestResult> test_connection(AppState& state, std::string_view profile_id,
                                             std::optional<SecretText> one_time_password);

// Refuses (`Syntax`, "{label} cannot replace the file of an open database") a file to be written that is
// the database file of an open SQLite connection or one of its sidecars. `label` such as "The export".
Status refuse_open_database_file(AppState& state, const std::filesystem::path& target,
                                 std::string_view label);

// The stored record with `in_transaction` refreshed from the engine.
Result<ConnectionInfo> connection_info(AppState& state, std::string_view connection_id);
enum class TxStep : std::uint8_t { begin, commit, rollback };
Result<ConnectionInfo> run_transaction_step(AppState& state, std::string_view connection_id, TxStep step);

}  // namespace vennart
