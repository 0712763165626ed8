#include "core/engines/postgres/pg_engine.hpp"

#include <exception>

#include "core/model/engine_errors.hpp"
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
      client_(std::move(client)) {}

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
        connected.verified = connected.encrypted &&
                             (config->ssl_mode == SslMode::verify_ca || config->ssl_mode == SslMode::verify_full);
        connected.engine = std::make_shared<PgEngine>(std::move(*config), version_word(text), settings.database,
                                                      std::move(opened->client));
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

Status PgEngine::begin() {
    if (in_transaction()) return std::unexpected(already_in_transaction());
    return execute_statement("BEGIN");
}

Status PgEngine::commit() {
    if (!in_transaction()) return std::unexpected(not_in_transaction());
    return execute_statement("COMMIT");
}

Status PgEngine::rollback() {
    if (!in_transaction()) return std::unexpected(not_in_transaction());
    // The flag follows the server either way; a refusal changes nothing the caller can act on.
    (void)execute_statement("ROLLBACK");
    return {};
}

}  // namespace vennart
