#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/engines/insert_batch.hpp"
#include "core/engines/mysql/mysql_engine.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/statement_builders.hpp"

namespace vennart {

namespace {

// One prepared statement with its parameters on a connection the caller holds; answers the affected rows.
Result<std::uint64_t> run_bound(MysqlClient& client, const std::string& sql, MysqlParams& params) {
    MysqlStmtPtr stmt(mysql_stmt_init(client.get()));
    if (!stmt) return std::unexpected(mysql_error_to_engine_error(mysql_failure(client.get())));
    const auto failed = [&] {
        return std::unexpected(mysql_error_to_engine_error(mysql_stmt_failure(stmt.get())));
    };
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return failed();
    if (params.size() > 0 && mysql_stmt_bind_param(stmt.get(), params.data()) != 0) return failed();
    if (mysql_stmt_execute(stmt.get()) != 0) return failed();
    const my_ulonglong count = mysql_stmt_affected_rows(stmt.get());
    mysql_stmt_drain(stmt.get());
    return count == static_cast<my_ulonglong>(-1) ? 0 : count;
}

// The qualifier of a row edit: `database` when present (even empty), else `schema`.
std::optional<std::string> edit_qualifier(const std::optional<std::string>& database,
                                          const std::optional<std::string>& schema) {
    return database ? database : schema;
}

}  // namespace

Result<UpdatePreview> MysqlEngine::preview_update(const ApplyUpdateRequest& request) {
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < request.pk_columns.size(); ++i) {
        const CellValue value = i < request.pk_values.size() ? request.pk_values[i] : CellValue::null();
        terms.push_back(fmt::format("{} = {}", quote_ident(EngineKind::mysql, request.pk_columns[i]),
                                    mysql_cell_literal(value)));
    }
    return UpdatePreview{
        .sql = fmt::format("UPDATE {} SET {} = {} WHERE {}",
                           qualified_name(edit_qualifier(request.database, request.schema), request.table),
                           quote_ident(EngineKind::mysql, request.column), mysql_cell_literal(request.value),
                           fmt::join(terms, " AND ")),
        .preview_rows_affected_hint = 1};
}

Result<std::uint64_t> MysqlEngine::apply_update(const ApplyUpdateRequest& request) {
    auto statement = build_update_sql(EngineKind::mysql, request, database_, std::nullopt);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto params = MysqlParams::from_binds(statement->binds);
    if (!params) return std::unexpected(std::move(params.error()));
    return with_shared([&](MysqlClient& client) { return run_bound(client, statement->sql, *params); });
}

std::string MysqlEngine::insert_statement(const InsertRowRequest& request) const {
    std::vector<std::string> names;
    for (const std::string& column : request.columns) names.push_back(quote_ident(EngineKind::mysql, column));
    const std::vector<std::string> placeholders(request.columns.size(), "?");
    // Values travel as parameters, never spliced into the text.
    return fmt::format("INSERT INTO {} ({}) VALUES ({})",
                       qualified_name(edit_qualifier(request.database, request.schema), request.table),
                       fmt::join(names, ", "), fmt::join(placeholders, ", "));
}

Result<std::uint64_t> MysqlEngine::insert_row(const InsertRowRequest& request) {
    if (request.columns.size() != request.values.size()) return std::unexpected(insert_length_mismatch());
    const std::string sql = insert_statement(request);
    auto params = MysqlParams::from_binds(request.values);
    if (!params) return std::unexpected(std::move(params.error()));
    return with_shared([&](MysqlClient& client) { return run_bound(client, sql, *params); });
}

namespace {

// Whether the target takes statements of many rows as it takes single rows: a transactional table, so that a
// refused statement leaves none of its rows behind, and strict mode, without which a multi-row INSERT turns a
// NULL for a NOT NULL column into the column's implicit default where a single row is refused.
constexpr std::string_view kManyRowsCheck =
    "SELECT (SELECT e.TRANSACTIONS FROM information_schema.TABLES t JOIN information_schema.ENGINES e "
    "ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = COALESCE(?, DATABASE()) AND t.TABLE_NAME = ?) = 'YES' "
    "AND (FIND_IN_SET('STRICT_TRANS_TABLES', @@SESSION.sql_mode) > 0 OR "
    "FIND_IN_SET('STRICT_ALL_TABLES', @@SESSION.sql_mode) > 0)";

// Rows per statement: enough that the round trip is a small share of a statement's cost, within the
// protocol's 65535 placeholders, and bytes well below the smallest usual max_allowed_packet (4 MiB).
constexpr std::size_t kRowsPerStatement = 256;
constexpr std::size_t kMaxPlaceholders = 65535;
constexpr std::size_t kBytesPerStatement = 1024 * 1024;
// Statements of as many sizes stay prepared; another size is prepared for its one use.
constexpr std::size_t kKeptStatements = 12;

}  // namespace

class MysqlPreparedInsert final : public PreparedInsert {
  public:
    MysqlPreparedInsert(MysqlEngine& engine, const InsertRowRequest& target, std::string sql)
        : engine_(engine),
          qualifier_(edit_qualifier(target.database, target.schema)),
          table_(target.table),
          sql_(std::move(sql)),
          width_(target.columns.size()) {}

    // The statements belong to the shared connection: they are closed under the connection's lock.
    ~MysqlPreparedInsert() override {
        try {
            engine_.with_shared([&](MysqlClient&) {
                statements_.clear();
                return 0;
            });
        } catch (const std::exception&) {
            // The lock could not be taken; the statements end with the connection.
            for (auto& [rows, statement] : statements_) (void)statement.release();
        }
    }

    RowsWritten insert_rows(std::span<const Row> rows) override {
        try {
            return engine_.with_shared([&](MysqlClient& client) { return write(client, rows); });
        } catch (const std::exception& e) {
            return RowsWritten{.error = make_error(ErrorCode::Internal, e.what())};
        }
    }

  private:
    bool takes_many_rows(MysqlClient& client) {
        if (!many_rows_) {
            auto answer = client.query_bound(std::string(kManyRowsCheck), {qualifier_, table_});
            many_rows_ =
                answer && !answer->empty() && !answer->front().empty() && answer->front().front() == "1";
        }
        return *many_rows_;
    }

    std::size_t statement_rows(MysqlClient& client, std::span<const Row> rows) {
        if (width_ == 0 || !takes_many_rows(client)) return 1;
        const std::size_t most = std::min(kRowsPerStatement, kMaxPlaceholders / width_);
        std::size_t bytes = 0;
        std::size_t n = 0;
        for (const Row& row : rows) {
            if (n == most) break;
            for (const CellValue& cell : row) bytes += cell.text.size();
            if (n > 0 && bytes > kBytesPerStatement) break;
            ++n;
        }
        return std::max<std::size_t>(n, 1);
    }

    // The INSERT of `rows` rows: the one-row statement with a further group of placeholders per row.
    std::string sql_of(std::size_t rows) const {
        std::string group = "(";
        for (std::size_t i = 0; i < width_; ++i) group += i == 0 ? "?" : ", ?";
        group += ")";
        std::string sql = sql_;
        sql.reserve(sql.size() + (rows - 1) * (group.size() + 2));
        for (std::size_t i = 1; i < rows; ++i) sql += ", " + group;
        return sql;
    }

    // One statement of `rows.size()` rows, prepared at its first use; answers the refusal.
    std::optional<AppError> write_rows(MysqlClient& client, std::span<const Row> rows) {
        for (const Row& row : rows) {
            if (row.size() != width_) return insert_length_mismatch();
        }
        auto params = MysqlParams::from_rows(rows);
        if (!params) return std::move(params.error());
        MysqlStmtPtr once;
        MYSQL_STMT* stmt = nullptr;
        if (auto kept = statements_.find(rows.size()); kept != statements_.end()) {
            stmt = kept->second.get();
        } else {
            MysqlStmtPtr made(mysql_stmt_init(client.get()));
            if (!made) return mysql_error_to_engine_error(mysql_failure(client.get()));
            const std::string sql = sql_of(rows.size());
            if (mysql_stmt_prepare(made.get(), sql.data(), sql.size()) != 0)
                return mysql_error_to_engine_error(mysql_stmt_failure(made.get()));
            stmt = made.get();
            if (statements_.size() < kKeptStatements) {
                statements_.emplace(rows.size(), std::move(made));
            } else {
                once = std::move(made);
            }
        }
        if ((params->size() > 0 && mysql_stmt_bind_param(stmt, params->data()) != 0) ||
            mysql_stmt_execute(stmt) != 0) {
            AppError refused = mysql_error_to_engine_error(mysql_stmt_failure(stmt));
            // The server tells whether a transaction is open with every answer but a refusal: an empty
            // statement asks again.
            (void)client.run_plain("DO 0");
            return refused;
        }
        mysql_stmt_drain(stmt);
        return std::nullopt;
    }

    RowsWritten write(MysqlClient& client, std::span<const Row> rows) {
        struct Batch {
            MysqlPreparedInsert& insert;
            MysqlClient& client;
            bool in_transaction() const { return client.in_transaction(); }
            std::size_t statement_rows(std::span<const Row> rows) const {
                return insert.statement_rows(client, rows);
            }
            std::optional<StatementRefused> run(std::span<const Row> rows,
                                                std::span<const InsertStatement> statements, bool own) const {
                // Some refusals (a deadlock) roll the whole transaction back; the status is asked after each.
                return run_statements_in_turn(*this, statements, own, [&](InsertStatement statement) {
                    return insert.write_rows(client,
                                             rows.subspan(statement.from, statement.to - statement.from));
                });
            }
            Status begin() const {
                if (auto begun = client.run_plain("START TRANSACTION"); !begun)
                    return std::unexpected(begun.error());
                return {};
            }
            Status commit() const {
                if (auto committed = client.run_plain("COMMIT"); !committed)
                    return std::unexpected(committed.error());
                return {};
            }
            void abandon() const {
                if (client.in_transaction()) (void)client.run_plain("ROLLBACK");
            }
        } batch{*this, client};
        return write_insert_batch(batch, pace_, rows);
    }

    MysqlEngine& engine_;
    const std::optional<std::string> qualifier_;
    const std::string table_;
    const std::string sql_;
    const std::size_t width_;
    // Guarded by the shared connection's lock:
    std::map<std::size_t, MysqlStmtPtr> statements_;  // by row count
    std::optional<bool> many_rows_;
    InsertPace pace_;
};

std::unique_ptr<PreparedInsert> MysqlEngine::prepare_insert(const InsertRowRequest& target) {
    return std::make_unique<MysqlPreparedInsert>(*this, target, insert_statement(target));
}

Result<std::uint64_t> MysqlEngine::delete_rows(const DeleteRowsRequest& request) {
    if (request.pk_columns.empty() || request.pk_rows.empty())
        return std::unexpected(delete_without_key_rows());
    std::vector<std::string> terms;
    for (const std::string& column : request.pk_columns) {
        terms.push_back(fmt::format("{} = ?", quote_ident(EngineKind::mysql, column)));
    }
    const std::string sql =
        fmt::format("DELETE FROM {} WHERE {}",
                    qualified_name(edit_qualifier(request.database, request.schema), request.table),
                    fmt::join(terms, " AND "));
    std::vector<MysqlParams> rows;
    for (const Row& row : request.pk_rows) {
        std::vector<CellValue> keys;
        for (std::size_t i = 0; i < request.pk_columns.size(); ++i) {
            keys.push_back(i < row.size() ? row[i] : CellValue::null());
        }
        auto params = MysqlParams::from_binds(keys);
        if (!params) return std::unexpected(std::move(params.error()));
        rows.push_back(std::move(*params));
    }
    // All rows or none: a savepoint inside the user's transaction, a transaction of its own outside one.
    return with_shared([&](MysqlClient& client) -> Result<std::uint64_t> {
        const bool nested = client.in_transaction();
        if (auto opened = client.run_plain(nested ? "SAVEPOINT vennart_delete_rows" : "START TRANSACTION");
            !opened) {
            return std::unexpected(std::move(opened.error()));
        }
        std::uint64_t total = 0;
        for (MysqlParams& params : rows) {
            auto deleted = run_bound(client, sql, params);
            if (!deleted) {
                if (nested) {
                    (void)client.run_plain("ROLLBACK TO SAVEPOINT vennart_delete_rows");
                    (void)client.run_plain("RELEASE SAVEPOINT vennart_delete_rows");
                } else {
                    (void)client.run_plain("ROLLBACK");
                }
                return std::unexpected(std::move(deleted.error()));
            }
            total += *deleted;
        }
        if (auto closed = client.run_plain(nested ? "RELEASE SAVEPOINT vennart_delete_rows" : "COMMIT");
            !closed) {
            if (!nested) (void)client.run_plain("ROLLBACK");
            return std::unexpected(std::move(closed.error()));
        }
        return total;
    });
}

}  // namespace vennart
