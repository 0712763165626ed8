#include "core/engines/sqlite/sqlite_engine.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>

namespace vennart {

namespace {

// SQLite reads a name of this form as a URI, whose query part is no folder.
bool is_sqlite_uri(std::string_view path) {
    return path.starts_with("file:");
}

AppError no_rows_error() {
    return make_error(ErrorCode::Engine, "Query returned no rows");
}

// Steps a one-row query and reads its first column with `read` (column_text, column_int).
template <class Read>
auto read_single_value(const SqliteConnection& connection, std::string_view sql, Read read)
    -> Result<typename decltype(read(std::declval<const SqliteStatement&>(), 0))::value_type> {
    // Receives the text after the first statement and is not looked at, so only the first
    // statement in `sql` runs.
    std::string_view tail;
    auto statement = prepare_statement(connection, sql, tail);
    if (!statement) return std::unexpected(sqlite_error_to_engine_error(statement.error()));
    const int rc = sqlite3_step(statement->get());
    // An empty result is a normal end for SQLite, with no failure to convert, so it needs an error
    // of its own here.
    if (rc == SQLITE_DONE) return std::unexpected(no_rows_error());
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error_to_engine_error(connection.failure(rc)));
    auto value = read(*statement, 0);
    if (!value) return std::unexpected(sqlite_error_to_engine_error(value.error()));
    return std::move(*value);
}

// The settings of a connection, not of the database file, that a script may change: what later statements
// check and fire, how they write and how long they wait.
constexpr std::array kConnectionPragmas = {"automatic_index",
                                           "busy_timeout",
                                           "cache_size",
                                           "cell_size_check",
                                           "defer_foreign_keys",
                                           "foreign_keys",
                                           "ignore_check_constraints",
                                           "legacy_alter_table",
                                           "query_only",
                                           "recursive_triggers",
                                           "reverse_unordered_selects",
                                           "synchronous",
                                           "temp_store",
                                           "trusted_schema",
                                           "writable_schema"};

using PragmaValues = std::map<std::string, std::int64_t>;

Result<PragmaValues> read_connection_pragmas(const SqliteConnection& connection) {
    PragmaValues values;
    for (const char* name : kConnectionPragmas) {
        auto value = read_single_value(connection, fmt::format("PRAGMA {}", name), column_int);
        if (!value) return std::unexpected(std::move(value.error()));
        values.emplace(name, *value);
    }
    return values;
}

}  // namespace

class SqliteSavedSession final : public SavedSession {
  public:
    SqliteSavedSession(SqliteEngine& engine, PragmaValues kept) : engine_(engine), kept_(std::move(kept)) {}

    // Foreign-key enforcement cannot change inside a transaction: a script stopped inside one of its own has
    // it rolled back before this runs.
    Status restore() override {
        return catch_internal([&]() -> Status {
            // One hold of the lock covers reading and writing, so no other operation on the shared
            // connection runs with half the settings restored. The mutex is not recursive: code
            // inside the callback must not call with_shared again.
            return engine_.with_shared([&](SqliteConnection& connection) -> Status {
                auto now = read_connection_pragmas(connection);
                if (!now) return std::unexpected(std::move(now.error()));
                // The map walks in name order. If one write fails, the settings before it are
                // already restored and those after it are left as the script set them.
                for (const auto& [name, value] : kept_) {
                    if (now->at(name) == value) continue;
                    if (auto set =
                            run_statement_locked(connection, fmt::format("PRAGMA {} = {}", name, value));
                        !set) {
                        return std::unexpected(std::move(set.error()));
                    }
                }
                return {};
            });
        });
    }

  private:
    SqliteEngine& engine_;
    const PragmaValues kept_;
};

// Takes over an open connection. The transaction flag starts as false, which fits a new connection
// in autocommit mode.
SqliteEngine::SqliteEngine(std::string path, std::string server_version, SqliteConnection connection)
    : path_(std::move(path)),
      server_version_(std::move(server_version)),
      shared_(std::make_shared<SharedSqliteConnection>(std::move(connection))) {}

Result<std::shared_ptr<SqliteEngine>> SqliteEngine::connect(const std::string& sqlite_path) {
    return catch_internal([&]() -> Result<std::shared_ptr<SqliteEngine>> {
        // Without this test, file:data/app.db would lead to a folder named "file:data".
        if (!is_sqlite_uri(sqlite_path)) {
            const std::filesystem::path parent = std::filesystem::path(sqlite_path).parent_path();
            // A bare name such as app.db has no parent, so nothing is created. Folders that
            // already exist are no error, and the error_code form reports failures without
            // throwing.
            if (!parent.empty()) {
                std::error_code ec;
                std::filesystem::create_directories(parent, ec);
                if (ec) return std::unexpected(io_failure(ec));
            }
        }
        auto connection = open_sqlite_connection(sqlite_path);
        if (!connection) return std::unexpected(std::move(connection.error()));
        auto version = read_single_value(*connection, "SELECT sqlite_version()", column_text);
        if (!version) return std::unexpected(std::move(version.error()));
        return std::make_shared<SqliteEngine>(sqlite_path, std::move(*version), std::move(*connection));
    });
}

void SqliteEngine::sync_transaction_flag() {
    // SQLite answers 0 while a transaction is open, hence the comparison. The flag is stored
    // atomically because in_transaction() reads it without the lock.
    in_transaction_.store(sqlite3_get_autocommit(shared_->connection.get()) == 0, std::memory_order_release);
}

Status SqliteEngine::ping() {
    return catch_internal([&]() -> Status {
        // Waits for the lock, so a long operation on the shared connection delays the ping and
        // does not fail it.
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

Result<std::unique_ptr<SavedSession>> SqliteEngine::save_session() {
    return catch_internal([&]() -> Result<std::unique_ptr<SavedSession>> {
        // The lock is released once the values are read. Changes made between this call and a
        // script's start are therefore undone by the restore as well.
        auto kept =
            with_shared([](SqliteConnection& connection) { return read_connection_pragmas(connection); });
        if (!kept) return std::unexpected(std::move(kept.error()));
        return std::make_unique<SqliteSavedSession>(*this, std::move(*kept));
    });
}

}  // namespace vennart
