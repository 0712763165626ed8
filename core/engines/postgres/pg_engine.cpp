#include "core/engines/postgres/pg_engine.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/engines/dialect.hpp"
#include "core/model/engine_errors.hpp"
#include "core/model/transaction_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// The second word of "PostgreSQL 16.2 on …"; the whole text when it has fewer words.
std::string version_word(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size() && words.size() < 2) {
        while (pos < text.size()) {
            const Utf8Char c = decode_utf8_at(text, pos);
            if (!is_unicode_whitespace(c.code)) break;
            pos += c.size;
        }
        const std::size_t start = pos;
        while (pos < text.size()) {
            const Utf8Char c = decode_utf8_at(text, pos);
            if (is_unicode_whitespace(c.code)) break;
            pos += c.size;
        }
        if (pos > start) words.push_back(text.substr(start, pos - start));
    }
    return std::string(words.size() >= 2 ? words[1] : text);
}

}  // namespace

std::optional<std::string> pg_requested_database(const std::optional<std::string>& database) {
    if (!database) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*database);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

PgEngine::PgEngine(PgConfig config, std::string server_version, std::optional<std::string> database,
                   std::unique_ptr<PgClient> client)
    : config_(std::move(config)),
      server_version_(std::move(server_version)),
      database_(std::move(database)),
      client_(std::move(client)),
      sessions_(std::make_shared<PgSessionPool>(config_)) {}

PgEngine::~PgEngine() {
    sessions_->close();
}

Result<PgConnected> PgEngine::connect(const PgConnectSettings& settings) {
    try {
        auto config = build_pg_config(settings);
        if (!config) return std::unexpected(std::move(config.error()));
        auto opened = open_pg_client(*config, std::nullopt, kPgSessionTimeoutMs);
        if (!opened) return std::unexpected(std::move(opened.error()));
        auto version = opened->client->run_params("SELECT version()", {});
        if (!version) return std::unexpected(std::move(version.error()));
        if (PQntuples(version->get()) != 1) {
            return fail(ErrorCode::Engine, "query returned an unexpected number of rows");
        }
        const std::string text =
            PQgetisnull(version->get(), 0, 0) != 0 ? "unknown" : PQgetvalue(version->get(), 0, 0);
        PgConnected connected;
        connected.encrypted = PQsslInUse(opened->client->get()) == 1;
        connected.verified = connected.encrypted && (config->ssl_mode == SslMode::verify_ca ||
                                                     config->ssl_mode == SslMode::verify_full);
        connected.engine = std::make_shared<PgEngine>(std::move(*config), version_word(text),
                                                      settings.database, std::move(opened->client));
        return connected;
    } catch (const std::exception& e) {
        return fail(ErrorCode::Internal, e.what());
    }
}

bool PgEngine::is_own_database(const std::optional<std::string>& database) const {
    const auto requested = pg_requested_database(database);
    return !requested || (database_ && *database_ == *requested);
}

Result<std::unique_ptr<PgClient>> PgEngine::open_sibling(const std::optional<std::string>& database,
                                                         std::uint64_t statement_timeout_ms) const {
    auto opened = open_pg_client(config_, pg_requested_database(database), statement_timeout_ms);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::move(opened->client);
}

void PgEngine::reopen_primary() {
    auto opened = open_pg_client(config_, std::nullopt, kPgSessionTimeoutMs);
    if (opened) client_ = std::move(opened->client);
}

Status PgEngine::ping() {
    return with_primary([](PgClient& client) -> Status {
        auto result = client.run_params("SELECT 1", {});
        if (!result) return std::unexpected(std::move(result.error()));
        return {};
    });
}

Status PgEngine::execute_statement(const std::string& sql) {
    auto done = with_primary([&](PgClient& client) { return client.run_simple(sql); });
    origins_->clear();
    return done;
}

namespace {

// Names and values in the order they are set back.
using PgSettingValues = std::vector<std::pair<std::string, std::string>>;

// The identities of the session (SET SESSION AUTHORIZATION, SET ROLE), which pg_settings does not list,
// first, so that the settings after them are set back as the session's own user; then the settings the
// session set itself (SET, set_config). The transaction's own characteristics are left out: they end with
// it, and setting them fails once it has run a statement.
Result<PgSettingValues> pg_session_setting_values(PgClient& client) {
    auto rows = client.run_params(
        "SELECT name, setting FROM (SELECT 0 AS rank, 'session_authorization' AS name, "
        "pg_catalog.current_setting('session_authorization') AS setting UNION ALL SELECT 1, 'role', "
        "pg_catalog.current_setting('role') UNION ALL SELECT 2, name, setting FROM pg_catalog.pg_settings "
        "WHERE source = 'session' AND name NOT LIKE 'transaction\\_%') s ORDER BY rank, name",
        {});
    if (!rows) return std::unexpected(std::move(rows.error()));
    PgSettingValues values;
    for (int row = 0; row < PQntuples(rows->get()); ++row) {
        values.emplace_back(PQgetvalue(rows->get(), row, 0), PQgetvalue(rows->get(), row, 1));
    }
    return values;
}

// Sets back each kept value that changed or went, and resets each setting set since. Stops at the first
// refusal.
Status pg_put_back_settings(PgClient& client, const PgSettingValues& kept, const PgSettingValues& now) {
    const auto value_in = [](const PgSettingValues& values, const std::string& name) {
        const auto found = std::ranges::find(values, name, &PgSettingValues::value_type::first);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    for (const auto& [name, value] : kept) {
        if (value_in(now, name) == value) continue;
        if (auto set = client.run_params("SELECT pg_catalog.set_config($1, $2, false)", {name, value});
            !set) {
            return std::unexpected(std::move(set.error()));
        }
    }
    for (const auto& [name, value] : now) {
        if (value_in(kept, name)) continue;
        if (auto reset = client.run_simple("RESET " + quote_ident(EngineKind::postgres, name)); !reset) {
            return reset;
        }
    }
    return {};
}

}  // namespace

class PgSavedSession final : public SavedSession {
  public:
    PgSavedSession(PgEngine& engine, PgSettingValues kept) : engine_(engine), kept_(std::move(kept)) {}

    // Inside a transaction SET and RESET are undone with it, so they are right there too; a savepoint keeps a
    // refused one from failing the transaction.
    Status restore() override {
        return engine_.with_primary([&](PgClient& client) -> Status {
            auto now = pg_session_setting_values(client);
            if (!now) return std::unexpected(std::move(now.error()));
            if (*now == kept_) return {};
            if (!client.in_transaction_block()) return pg_put_back_settings(client, kept_, *now);
            if (auto savepoint = client.run_simple("SAVEPOINT vennart_session"); !savepoint) return savepoint;
            Status put_back = pg_put_back_settings(client, kept_, *now);
            if (!put_back) {
                static_cast<void>(client.run_simple("ROLLBACK TO SAVEPOINT vennart_session"));
            }
            Status released = client.run_simple("RELEASE SAVEPOINT vennart_session");
            return put_back ? released : put_back;
        });
    }

  private:
    PgEngine& engine_;
    const PgSettingValues kept_;
};

Result<std::unique_ptr<SavedSession>> PgEngine::save_session() {
    auto kept = with_primary([](PgClient& client) { return pg_session_setting_values(client); });
    if (!kept) return std::unexpected(std::move(kept.error()));
    return std::make_unique<PgSavedSession>(*this, std::move(*kept));
}

Status PgEngine::begin() {
    if (in_transaction()) return std::unexpected(already_in_transaction());
    return execute_statement("BEGIN");
}

Status PgEngine::commit() {
    if (!in_transaction()) return std::unexpected(not_in_transaction());
    return with_primary([](PgClient& client) -> Status {
        // The server answers the COMMIT of a transaction it aborted (a statement failed or was cancelled)
        // with a ROLLBACK and no error.
        auto done = client.run_params("COMMIT", {});
        if (!done) return std::unexpected(std::move(done.error()));
        if (std::string_view(PQcmdStatus(done->get())) == "ROLLBACK") {
            return std::unexpected(transaction_rolled_back());
        }
        return {};
    });
}

Status PgEngine::rollback() {
    if (!in_transaction()) return std::unexpected(not_in_transaction());
    // The flag follows the server either way; a refusal changes nothing the caller can act on.
    (void)execute_statement("ROLLBACK");
    return {};
}

}  // namespace vennart
