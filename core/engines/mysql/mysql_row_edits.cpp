#include <fmt/format.h>
#include <fmt/ranges.h>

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

Result<std::uint64_t> MysqlEngine::insert_row(const InsertRowRequest& request) {
    if (request.columns.size() != request.values.size()) return std::unexpected(insert_length_mismatch());
    std::vector<std::string> names;
    for (const std::string& column : request.columns) names.push_back(quote_ident(EngineKind::mysql, column));
    const std::vector<std::string> placeholders(request.columns.size(), "?");
    // Values travel as parameters, never spliced into the text.
    const std::string sql =
        fmt::format("INSERT INTO {} ({}) VALUES ({})",
                    qualified_name(edit_qualifier(request.database, request.schema), request.table),
                    fmt::join(names, ", "), fmt::join(placeholders, ", "));
    auto params = MysqlParams::from_binds(request.values);
    if (!params) return std::unexpected(std::move(params.error()));
    return with_shared([&](MysqlClient& client) { return run_bound(client, sql, *params); });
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
