#include "core/engines/sqlite/sqlite_engine.hpp"

#include <filesystem>
#include <system_error>

namespace vennart {

namespace {

// SQLite reads a name of this form as a URI, whose query part is no folder.
bool is_sqlite_uri(std::string_view path) {
    return path.starts_with("file:");
}

AppError no_rows_error() {
    return make_error(ErrorCode::Engine, "Query returned no rows");
}

// Steps a one-row query and reads its first column as text.
Result<std::string> read_single_text(const SqliteConnection& connection, std::string_view sql) {
    std::string_view tail;
    auto statement = prepare_statement(connection, sql, tail);
    if (!statement) return std::unexpected(sqlite_error_to_engine_error(statement.error()));
    const int rc = sqlite3_step(statement->get());
    if (rc == SQLITE_DONE) return std::unexpected(no_rows_error());
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error_to_engine_error(connection.failure(rc)));
    auto text = column_text(*statement, 0);
    if (!text) return std::unexpected(sqlite_error_to_engine_error(text.error()));
    return std::move(*text);
}

}  // namespace

SqliteEngine::SqliteEngine(std::string path, std::string server_version, SqliteConnection connection)
    : path_(std::move(path)),
      server_version_(std::move(server_version)),
      shared_(std::make_shared<SharedSqliteConnection>(std::move(connection))) {}

Result<std::shared_ptr<SqliteEngine>> SqliteEngine::connect(const std::string& sqlite_path) {
    return catch_internal([&]() -> Result<std::shared_ptr<SqliteEngine>> {
        if (!is_sqlite_uri(sqlite_path)) {
            const std::filesystem::path parent = std::filesystem::path(sqlite_path).parent_path();
            if (!parent.empty()) {
                std::error_code ec;
                std::filesystem::create_directories(parent, ec);
                if (ec) return std::unexpected(io_failure(ec));
            }
        }
        auto connection = open_sqlite_connection(sqlite_path);
        if (!connection) return std::unexpected(std::move(connection.error()));
        auto version = read_single_text(*connection, "SELECT sqlite_version()");
        if (!version) return std::unexpected(std::move(version.error()));
        return std::make_shared<SqliteEngine>(sqlite_path, std::move(*version), std::move(*connection));
    });
}

void SqliteEngine::sync_transaction_flag() {
    in_transaction_.store(sqlite3_get_autocommit(shared_->connection.get()) == 0, std::memory_order_release);
}

Status SqliteEngine::ping() {
    return catch_internal([&]() -> Status {
        return with_shared([](SqliteConnection& connection) -> Status {
            std::string_view tail;
            auto statement = prepare_statement(connection, "SELECT 1", tail);
            if (!statement) return std::unexpected(sqlite_error_to_engine_error(statement.error()));
            const int rc = sqlite3_step(statement->get());
            if (rc == SQLITE_ROW) return {};
            if (rc == SQLITE_DONE) return std::unexpected(no_rows_error());
            return std::unexpected(sqlite_error_to_engine_error(connection.failure(rc)));
        });
    });
}

}  // namespace vennart
