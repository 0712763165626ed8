#include "core/engines/mysql/mysql_engine.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/engines/mysql/mysql_statements.hpp"
#include "core/model/engine_errors.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// A failure that the server did not answer with an error packet: the library could not reach it, so the
// session (and the transaction with it) is gone.
bool link_lost(const AppError& error) {
    return !error.engine_code;
}

}  // namespace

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
            return std::unexpected(mysql_connect_error_to_engine_error(mysql_failure(client.get())));
        }
        std::string text = "unknown";
        if (!version->empty() && !version->front().empty() && version->front().front()) {
            text = *version->front().front();
        }
        std::string flavor = mysql_flavor_of_version(text);
        mysql_session_timeout(client, flavor, kMysqlSessionTimeoutMs);
        std::optional<std::string> database;
        if (settings.database) {
            const std::string_view trimmed = trim_unicode(*settings.database);
            if (!trimmed.empty()) database = std::string(trimmed);
        }
        if (!database) {
            auto current = client.query_text("SELECT DATABASE()");
            if (current && !current->empty() && !current->front().empty() && current->front().front()) {
                const std::string_view trimmed = trim_unicode(*current->front().front());
                if (!trimmed.empty()) database = std::string(trimmed);
            }
        }
        MysqlConnected connected;
        connected.encrypted = opened->encrypted;
        connected.verified = connected.encrypted && built->opts->tls->verify_chain;
        connected.engine =
            std::make_shared<MysqlEngine>(std::move(*built), std::move(text), std::move(flavor),
                                          std::move(database), std::move(opened->client));
        return connected;
    } catch (const std::exception& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

std::optional<std::string> MysqlEngine::chosen_database(const std::optional<std::string>& database,
                                                        const std::optional<std::string>& schema) const {
    if (database) return database;
    if (schema) return schema;
    return database_;
}

std::string MysqlEngine::qualified_name(const std::optional<std::string>& qualifier,
                                        const std::string& table) const {
    return mysql_qualified_name(qualifier ? qualifier : database_, table);
}

Status MysqlEngine::run_shared(const std::string& sql) {
    return with_shared([&](MysqlClient& client) -> Status {
        auto done = client.run_plain(sql);
        if (!done) return std::unexpected(std::move(done.error()));
        return {};
    });
}

Status MysqlEngine::ping() {
    return run_shared("SELECT 1");
}

Status MysqlEngine::execute_statement(const std::string& sql) {
    if (in_transaction() && mysql_commits_implicitly(sql)) return std::unexpected(finish_transaction_first());
    return run_shared(sql);
}

Status MysqlEngine::begin() {
    if (in_transaction()) return std::unexpected(already_in_transaction());
    return run_shared("START TRANSACTION");
}

Status MysqlEngine::commit() {
    if (!in_transaction()) return std::unexpected(not_in_transaction());
    return run_shared("COMMIT");
}

Status MysqlEngine::rollback() {
    if (!in_transaction()) return std::unexpected(not_in_transaction());
    std::lock_guard lock(client_mutex_);
    auto done = client_->run_plain("ROLLBACK");
    if (done) {
        in_transaction_.store(client_->in_transaction(), std::memory_order_release);
        return {};
    }
    AppError error = std::move(done.error());
    if (link_lost(error)) {
        // The server ends a transaction whose session is gone; nothing is left to roll back here.
        in_transaction_.store(false, std::memory_order_release);
        error.hint = "reconnect";
        return std::unexpected(std::move(error));
    }
    in_transaction_.store(client_->in_transaction(), std::memory_order_release);
    return std::unexpected(std::move(error));
}

Result<std::string> MysqlEngine::native_create_sql(const std::optional<std::string>& database,
                                                   const std::string& table) {
    const std::string name = qualified_name(database, table);
    return with_shared([&](MysqlClient& client) -> Result<std::string> {
        auto rows = client.query_text("SHOW CREATE TABLE " + name);
        if (!rows) return std::unexpected(std::move(rows.error()));
        if (rows->empty() || rows->front().size() < 2 || !rows->front()[1]) {
            return fail(ErrorCode::Engine, fmt::format("SHOW CREATE TABLE returned no row for {}", table));
        }
        return *rows->front()[1];
    });
}

Status MysqlEngine::run_structure_statement(const std::string& sql) {
    if (in_transaction()) return std::unexpected(finish_transaction_first());
    return run_shared(sql);
}

}  // namespace vennart
