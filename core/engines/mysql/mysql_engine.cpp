/*
 * Runs statements over one shared connection and keeps the engine's view of the transaction in
 * step with the server. Connecting opens the session, derives the flavour from the version, sets
 * the time limits and settles the default database before the engine takes the client over.
 * Statements then pass through a common helper, while transaction calls first check the engine's
 * flags, so a misplaced begin, commit or rollback is refused before it reaches the server. A
 * session can also be recorded and later put back by resetting just what has changed since.
 */
#include "core/engines/mysql/mysql_engine.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <map>

#include <fmt/format.h>

#include "core/engines/dialect.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "core/model/engine_errors.hpp"
#include "core/model/transaction_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Session variables that change by themselves (the clock, the last insert id, the random seeds, the counts of
// the last statement) or follow the current database.
constexpr std::array<std::string_view, 12> kMysqlVolatileVariables = {"character_set_database",
                                                                      "collation_database",
                                                                      "error_count",
                                                                      "identity",
                                                                      "in_transaction",
                                                                      "insert_id",
                                                                      "last_gtid",
                                                                      "last_insert_id",
                                                                      "rand_seed1",
                                                                      "rand_seed2",
                                                                      "timestamp",
                                                                      "warning_count"};

using MysqlVariableValues = std::map<std::string, std::string>;

// A session's current database and its variables by name. The map is sorted, which gives restoring
// its fixed order.
struct MysqlSessionState {
    std::optional<std::string> database;
    MysqlVariableValues variables;
};

Result<MysqlSessionState> read_mysql_session(MysqlClient& client) {
    MysqlSessionState state;
    auto database = client.query_text("SELECT DATABASE()");
    if (!database) return std::unexpected(std::move(database.error()));
    // DATABASE() answers NULL when none is chosen, and that leaves the optional empty.
    if (!database->empty() && !database->front().empty()) state.database = database->front().front();
    auto variables = client.query_text("SHOW SESSION VARIABLES");
    if (!variables) return std::unexpected(std::move(variables.error()));
    for (const auto& row : *variables) {
        if (row.size() < 2 || !row[0]) continue;
        // Left out of the record, these are never compared or set back.
        if (std::ranges::find(kMysqlVolatileVariables, *row[0]) != kMysqlVolatileVariables.end()) continue;
        // A NULL value is recorded as empty text, so the two look the same when compared later.
        state.variables.emplace(*row[0], row[1].value_or(""));
    }
    return state;
}

// An optional minus, digits and an optional fraction: the form of a numeric variable's value, which the
// server refuses as a quoted text.
bool is_plain_number(std::string_view text) {
    // "10" and "-1.5" pass; "", "1.", ".5" and "1e3" don't, since both sides of a point need at
    // least one digit. In "1.2.3" the part after the first point holds another point and fails.
    if (text.starts_with('-')) text.remove_prefix(1);
    const auto point = text.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (point == std::string_view::npos) return digits(text);
    return digits(text.substr(0, point)) && digits(text.substr(point + 1));
}

// Sets one session variable back; its name is the server's own, its value a number or a bound text.
Status set_mysql_variable(MysqlClient& client, const std::string& name, const std::string& value) {
    // A variable name can't be bound as a parameter and is written into the statement, so just
    // letters, digits and underscores are let through.
    const bool plain_name = !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!plain_name)
        return fail(ErrorCode::Internal, fmt::format("unexpected session variable name {}", name));
    if (is_plain_number(value)) {
        auto set = client.run_plain(fmt::format("SET SESSION {} = {}", name, value));
        if (!set) return std::unexpected(std::move(set.error()));
        return {};
    }
    // Bound instead of written in, so quotes and backslashes in the value need no escaping.
    auto set = client.query_bound(fmt::format("SET SESSION {} = ?", name), {value});
    if (!set) return std::unexpected(std::move(set.error()));
    return {};
}

}  // namespace

// Keeps a reference to the engine, not ownership, so the engine must outlive the saved session.
// The recorded state is const, so restoring can be repeated from the same values.
class MysqlSavedSession final : public SavedSession {
  public:
    MysqlSavedSession(MysqlEngine& engine, MysqlSessionState kept)
        : engine_(engine), kept_(std::move(kept)) {}

    // Every changed variable is tried (in name order, so a character set comes before its collation), and the
    // first refusal answered. No session can go back to having no database: one chosen by the script stays.
    Status restore() override {
        return engine_.with_shared([&](MysqlClient& client) -> Status {
            Status out;
            // Read afresh to find the differences. If this fails there is nothing to compare with,
            // and the restore ends here.
            auto now = read_mysql_session(client);
            if (!now) return std::unexpected(std::move(now.error()));
            if (kept_.database && now->database != kept_.database) {
                if (auto used = client.run_plain("USE " + quote_ident(EngineKind::mysql, *kept_.database));
                    !used) {
                    // A refused USE is remembered, but the variables are still tried.
                    out = std::unexpected(std::move(used.error()));
                }
            }
            for (const auto& [name, value] : kept_.variables) {
                const auto current = now->variables.find(name);
                // A variable the server no longer lists, or one that still has its old value, is
                // skipped. This also avoids setting read-only variables that haven't changed.
                if (current == now->variables.end() || current->second == value) continue;
                // out still counts as success until the first refusal, so later ones don't replace
                // it.
                if (auto set = set_mysql_variable(client, name, value); !set && out) out = std::move(set);
            }
            return out;
        });
    }

  private:
    MysqlEngine& engine_;
    const MysqlSessionState kept_;
};

// Members are initialised in the order the class declares them, not the order written here. The
// thread id must be read before client is moved away, and opts_ must be ready before spare_ uses
// it.
MysqlEngine::MysqlEngine(MysqlBuiltOptions options, std::string server_version, std::string flavor,
                         std::optional<std::string> database, std::unique_ptr<MysqlClient> client)
    : opts_(std::move(options.opts)),
      allow_cleartext_fallback_(options.allow_cleartext_fallback),
      server_version_(std::move(server_version)),
      flavor_(std::move(flavor)),
      database_(std::move(database)),
      shared_thread_id_(client->thread_id()),
      spare_(opts_, allow_cleartext_fallback_),
      client_(std::move(client)) {}

Result<MysqlConnected> MysqlEngine::connect(const MysqlConnectSettings& settings) {
    try {
        auto built = mysql_opts_from_settings(settings);
        if (!built) return std::unexpected(std::move(built.error()));
        auto opened = mysql_connect(*built->opts, built->allow_cleartext_fallback);
        if (!opened) return std::unexpected(std::move(opened.error()));
        MysqlClient& client = *opened->client;
        auto version = client.query_text("SELECT VERSION()");
        if (!version) {
            // The session is still being set up, so a failure here is classified like a failed
            // connect.
            return std::unexpected(mysql_connect_error_to_engine_error(mysql_failure(client.get())));
        }
        // Stays when the server answers no version; the flavour then comes out as "mysql".
        std::string text = "unknown";
        if (!version->empty() && !version->front().empty() && version->front().front()) {
            text = *version->front().front();
        }
        std::string flavor = mysql_flavor_of_version(text);
        // Needs the flavour, so it follows the version query.
        mysql_session_timeout(client, flavor, kMysqlSessionTimeoutMs);
        std::optional<std::string> database;
        if (settings.database) {
            const std::string_view trimmed = trim_unicode(*settings.database);
            if (!trimmed.empty()) database = std::string(trimmed);
        }
        // A profile without a database, or with a blank one, takes the session's current one. An
        // error in this query is ignored and simply leaves the engine without a default.
        if (!database) {
            auto current = client.query_text("SELECT DATABASE()");
            if (current && !current->empty() && !current->front().empty() && current->front().front()) {
                const std::string_view trimmed = trim_unicode(*current->front().front());
                if (!trimmed.empty()) database = std::string(trimmed);
            }
        }
        MysqlConnected connected;
        connected.encrypted = opened->encrypted;
        // Read before the options are moved into the engine below. The && keeps a plain
        // connection, which may have no TLS options, from reading them.
        connected.verified = connected.encrypted && built->opts->tls->verify_chain;
        connected.engine =
            std::make_shared<MysqlEngine>(std::move(*built), std::move(text), std::move(flavor),
                                          std::move(database), std::move(opened->client));
        return connected;
    } catch (const std::exception& e) {
        // Exceptions stop here, so callers handle a single kind of failure.
        return fail(ErrorCode::Internal, e.what());
    }
}

std::optional<std::string> MysqlEngine::chosen_database(const std::optional<std::string>& database,
                                                        const std::optional<std::string>& schema) const {
    // An explicit database wins over a schema, and the engine's default comes last; the answer is
    // empty when none of the three is set.
    if (database) return database;
    if (schema) return schema;
    return database_;
}

std::string MysqlEngine::qualified_name(const std::optional<std::string>& qualifier,
                                        const std::string& table) const {
    // Names the default database explicitly, so the table is still found after a USE has moved the
    // session elsewhere.
    return mysql_qualified_name(qualifier ? qualifier : database_, table);
}

// Replaces the shared session with a new one. On failure the old client stays in place and false
// is returned.
bool MysqlEngine::reopen_shared() {
    auto opened = mysql_connect(*opts_, allow_cleartext_fallback_);
    if (!opened) return false;
    // A new session starts with the server's defaults, so the limits are set again. Other
    // variables, or a database chosen by USE on the old session, don't carry over.
    mysql_session_timeout(*opened->client, flavor_, kMysqlSessionTimeoutMs);
    client_ = std::move(opened->client);
    // The id must change together with the client, or a KILL QUERY would name the old session's
    // thread.
    shared_thread_id_.store(client_->thread_id(), std::memory_order_release);
    return true;
}

Status MysqlEngine::run_shared(const std::string& sql, Retry retry) {
    return with_shared(
        [&](MysqlClient& client) -> Status {
            auto done = client.run_plain(sql);
            // The affected-row count is dropped; callers learn just whether the statement
            // succeeded.
            if (!done) return std::unexpected(std::move(done.error()));
            return {};
        },
        retry);
}

Status MysqlEngine::ping() {
    // SELECT 1 changes nothing, so repeating it does no harm.
    return run_shared("SELECT 1", Retry::reads);
}

Status MysqlEngine::execute_statement(const std::string& sql) {
    // Such a statement would silently commit the user's open transaction, so it is refused before
    // it is sent.
    if (in_transaction() && mysql_commits_implicitly(sql)) return std::unexpected(finish_transaction_first());
    return run_shared(sql);
}

Status MysqlEngine::begin() {
    if (in_transaction()) return std::unexpected(already_in_transaction());
    // Clears a rollback noted for an earlier transaction, which would otherwise be reported
    // against this one.
    rolled_back_on_failure_.store(false, std::memory_order_release);
    // Starting again on a new session loses nothing: no transaction was open.
    return run_shared("START TRANSACTION", Retry::reads);
}

Status MysqlEngine::commit() {
    if (!in_transaction()) {
        // exchange reads and clears the flag in one step, so the lost transaction is reported
        // once: a second commit gets the plain "not in a transaction" error.
        if (rolled_back_on_failure_.exchange(false, std::memory_order_acq_rel)) {
            return std::unexpected(transaction_rolled_back());
        }
        return std::unexpected(not_in_transaction());
    }
    // No retry is asked for here: on a new session COMMIT would succeed with nothing to commit and
    // hide the loss.
    return run_shared("COMMIT");
}

Status MysqlEngine::rollback() {
    // Asked for a rollback that has already happened: done.
    if (!in_transaction() && rolled_back_on_failure_.exchange(false, std::memory_order_acq_rel)) return {};
    if (!in_transaction()) return std::unexpected(not_in_transaction());
    // Takes the lock and uses the client directly, because the failure handling below needs the
    // same session whose ROLLBACK was sent.
    std::lock_guard lock(client_mutex_);
    auto done = client_->run_plain("ROLLBACK");
    if (done) {
        // Taken from the status the server sent with its answer, not assumed from the success.
        in_transaction_.store(client_->in_transaction(), std::memory_order_release);
        return {};
    }
    AppError error = std::move(done.error());
    if (mysql_link_lost(error)) {
        // The server ends a transaction whose session is gone; nothing is left to roll back here.
        in_transaction_.store(false, std::memory_order_release);
        error.hint = "reconnect";
        return std::unexpected(std::move(error));
    }
    // The session is still alive, so the server's last status says whether the transaction is
    // still open, and a later rollback can be tried if so.
    in_transaction_.store(client_->in_transaction(), std::memory_order_release);
    return std::unexpected(std::move(error));
}

Result<std::string> MysqlEngine::native_create_sql(const std::optional<std::string>& database,
                                                   const std::string& table) {
    const std::string name = qualified_name(database, table);
    return with_shared([&](MysqlClient& client) -> Result<std::string> {
        auto rows = client.query_text("SHOW CREATE TABLE " + name);
        if (!rows) return std::unexpected(std::move(rows.error()));
        // The statement is in the second column, after the name, so a shorter row or a NULL there
        // counts as no answer.
        if (rows->empty() || rows->front().size() < 2 || !rows->front()[1]) {
            return fail(ErrorCode::Engine, fmt::format("SHOW CREATE TABLE returned no row for {}", table));
        }
        return *rows->front()[1];
    });
}

Result<std::unique_ptr<SavedSession>> MysqlEngine::save_session() {
    // Read through the shared connection, the same one that restore() later sets back.
    auto kept = with_shared([](MysqlClient& client) { return read_mysql_session(client); });
    if (!kept) return std::unexpected(std::move(kept.error()));
    return std::make_unique<MysqlSavedSession>(*this, std::move(*kept));
}

Status MysqlEngine::run_structure_statement(const std::string& sql) {
    // Stricter than execute_statement: inside a transaction anything is refused, without looking
    // at whether the text would commit.
    if (in_transaction()) return std::unexpected(finish_transaction_first());
    return run_shared(sql);
}

}  // namespace vennart
