/*
 * Changes single rows of SQLite tables on the engine's shared connection. Single inserts, deletes
 * and the update preview write their values into the SQL text as literals, while updates and
 * prepared inserts bind them. The text and values of an update or a delete are made ready before
 * the connection's lock is taken, so a bad value is refused without touching the database.
 * Prepared inserts keep one statement across many rows and leave batching and transactions to a
 * shared batch writer, while deletes of several rows are held together by a savepoint.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/engines/insert_batch.hpp"
#include "core/engines/sqlite/sqlite_engine.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/statement_builders.hpp"
#include "core/text/hex.hpp"

namespace vennart {

namespace {

// One fixed name is enough: SQLite applies ROLLBACK TO and RELEASE to the most recent savepoint of
// that name.
constexpr std::string_view kDeleteSavepoint = "vennart_delete_rows";

// "col = literal" per key column. A Null key value is refused: IS NULL would reach every row whose key
// holds NULL (as the UPDATE builder refuses it); a missing value compares with "= NULL", which matches no
// row.
Result<std::string> key_terms(std::span<const std::string> pk_columns, std::span<const CellValue> values) {
    std::vector<std::string> terms;
    terms.reserve(pk_columns.size());
    for (std::size_t i = 0; i < pk_columns.size(); ++i) {
        const std::string column = quote_double(pk_columns[i]);
        // With key columns a and b and the single value 1 the result is "a" = 1 AND "b" = NULL,
        // which is true for no row.
        if (i >= values.size()) {
            terms.push_back(column + " = NULL");
            continue;
        }
        if (values[i].is_null()) return std::unexpected(unusable_row_key());
        auto literal = sqlite_cell_literal(values[i]);
        if (!literal) return std::unexpected(std::move(literal.error()));
        terms.push_back(fmt::format("{} = {}", column, *literal));
    }
    return fmt::format("{}", fmt::join(terms, " AND "));
}

}  // namespace

// Takes no lock itself and expects to be called inside with_shared. That lets a caller run several
// statements, such as a savepoint, its deletes and the release, under one hold of the lock.
Result<std::uint64_t> run_statement_locked(const SqliteConnection& connection, std::string_view sql) {
    std::string_view tail;
    auto statement = prepare_statement(connection, sql, tail);
    if (!statement) return std::unexpected(sqlite_error_to_engine_error(statement.error()));
    if (auto single = refuse_statement_tail(connection, tail); !single)
        return std::unexpected(single.error());
    if (*statement) {
        // Nothing is bound on this path, and SQLite reads an unbound parameter as NULL. A text
        // such as "DELETE FROM t WHERE id = ?" would run and quietly match nothing, so it is
        // refused with the count it needs.
        const int needed = sqlite3_bind_parameter_count(statement->get());
        if (needed > 0) {
            return std::unexpected(
                sqlite_error_to_engine_error(parameter_count_failure(0, static_cast<std::size_t>(needed))));
        }
    }
    auto changed = run_prepared_statement(connection, *statement);
    if (!changed) return std::unexpected(sqlite_error_to_engine_error(changed.error()));
    return *changed;
}

// The entry for callers that do not hold the lock; it takes the lock for this one statement.
Result<std::uint64_t> SqliteEngine::run_sqlite_statement(const std::string& sql) {
    return catch_internal([&] {
        return with_shared(
            [&](SqliteConnection& connection) { return run_statement_locked(connection, sql); });
    });
}

// Writes a cell as SQL text. SQLite has no boolean type, so flags become 1 or 0; times and JSON
// are written as quoted text like any string.
Result<std::string> sqlite_cell_literal(const CellValue& cell) {
    switch (cell.kind) {
        case CellKind::Null:
            return std::string("NULL");
        case CellKind::Bool:
            return std::string(cell.flag ? "1" : "0");
        case CellKind::Number:
            return sql_value_literal(EngineKind::sqlite, cell.text);
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            return fmt::format("'{}'", sql_string_literal(EngineKind::sqlite, cell.text));
        // A cell whose full bytes cannot be recovered is refused, so no partial value gets
        // written. The two bytes 01 and AB become X'01ab'.
        case CellKind::Bytes: {
            auto bytes = decode_full_bytes(cell);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            return fmt::format("X'{}'", hex_lower(*bytes));
        }
    }
    // Each case above returns, so this is reached only by a kind outside the listed ones.
    return std::string("NULL");
}

// Only composes text and never touches the database. Values appear as literals so that the
// statement can be read whole, whereas apply_update binds them.
Result<UpdatePreview> SqliteEngine::preview_update(const ApplyUpdateRequest& request) {
    return catch_internal([&]() -> Result<UpdatePreview> {
        auto value = sqlite_cell_literal(request.value);
        if (!value) return std::unexpected(std::move(value.error()));
        auto terms = key_terms(request.pk_columns, request.pk_values);
        if (!terms) return std::unexpected(std::move(terms.error()));
        UpdatePreview preview;
        preview.sql = fmt::format("UPDATE {} SET {} = {} WHERE {}", quote_double(request.table),
                                  quote_double(request.column), *value, *terms);
        // A fixed expectation of one row per key, not a count taken from the table.
        preview.preview_rows_affected_hint = 1;
        return preview;
    });
}

Result<std::uint64_t> SqliteEngine::apply_update(const ApplyUpdateRequest& request) {
    return catch_internal([&]() -> Result<std::uint64_t> {
        auto statement = build_update_sql(EngineKind::sqlite, request, std::nullopt, std::nullopt);
        if (!statement) return std::unexpected(std::move(statement.error()));
        // The converted values are kept outside the callback, so they outlive both the binding and
        // the run of the statement.
        auto values = cells_to_sqlite_values(statement->binds);
        if (!values) return std::unexpected(std::move(values.error()));
        return with_shared([&](SqliteConnection& connection) -> Result<std::uint64_t> {
            std::string_view tail;
            auto prepared = prepare_statement(connection, statement->sql, tail);
            if (!prepared) return std::unexpected(sqlite_error_to_engine_error(prepared.error()));
            if (auto bound = sqlite_bind_cells(*prepared, *values); !bound) {
                return std::unexpected(sqlite_error_to_engine_error(bound.error()));
            }
            auto changed = run_prepared_statement(connection, *prepared);
            if (!changed) return std::unexpected(sqlite_error_to_engine_error(changed.error()));
            return *changed;
        });
    });
}

Result<std::uint64_t> SqliteEngine::insert_row(const InsertRowRequest& request) {
    return catch_internal([&]() -> Result<std::uint64_t> {
        // The loop below uses one index for both lists, so their lengths must agree. Two empty
        // lists pass and lead to the insert of defaults.
        if (request.columns.size() != request.values.size()) {
            return std::unexpected(insert_length_mismatch());
        }
        const std::string table = quote_double(request.table);
        // SQLite does not accept an empty column list with empty VALUES, so a row made only of
        // defaults needs this form.
        if (request.columns.empty())
            return run_sqlite_statement(fmt::format("INSERT INTO {} DEFAULT VALUES", table));
        std::vector<std::string> names;
        std::vector<std::string> literals;
        for (std::size_t i = 0; i < request.columns.size(); ++i) {
            names.push_back(quote_double(request.columns[i]));
            auto literal = sqlite_cell_literal(request.values[i]);
            if (!literal) return std::unexpected(std::move(literal.error()));
            literals.push_back(std::move(*literal));
        }
        return run_sqlite_statement(fmt::format("INSERT INTO {} ({}) VALUES ({})", table,
                                                fmt::join(names, ", "), fmt::join(literals, ", ")));
    });
}

// One INSERT kept ready for many rows. The statement is prepared with the first row, reused for
// the following ones, and finalized in the destructor. The object holds a reference to the engine,
// which must therefore outlive it, and both insert_rows and the destructor go through the engine's
// lock.
class SqlitePreparedInsert final : public PreparedInsert {
  public:
    SqlitePreparedInsert(SqliteEngine& engine, std::string sql, std::size_t width)
        : engine_(engine), sql_(std::move(sql)), width_(width) {}

    // The statement belongs to the shared connection: it is finalized under the connection's lock.
    ~SqlitePreparedInsert() override {
        engine_.with_shared([&](SqliteConnection&) {
            statement_ = SqliteStatement();
            return 0;
        });
    }

    // Reports failures in the returned value: a standard exception raised on the way becomes an
    // internal error there.
    RowsWritten insert_rows(std::span<const Row> rows) override {
        try {
            return engine_.with_shared([&](SqliteConnection& connection) { return write(connection, rows); });
        } catch (const std::exception& e) {
            return RowsWritten{.error = make_error(ErrorCode::Internal, e.what())};
        }
    }

  private:
    // One row through the statement, which is prepared at its first use.
    std::optional<AppError> write_row(const SqliteConnection& connection, const Row& row) {
        // The width equals the number of placeholders, and is 0 for DEFAULT VALUES. A row of
        // another length is turned away before anything is prepared or bound.
        if (row.size() != width_) return insert_length_mismatch();
        // An error in the statement itself, such as an unknown table, therefore shows with the
        // first row and not in prepare_insert. After a failed prepare the member stays empty, so
        // the next row tries again.
        if (!statement_) {
            std::string_view tail;
            auto prepared = prepare_statement(connection, sql_, tail);
            if (!prepared) return sqlite_error_to_engine_error(prepared.error());
            statement_ = std::move(*prepared);
        }
        auto values = cells_to_sqlite_values(row);
        if (!values) return std::move(values.error());
        if (auto bound = sqlite_bind_cells(statement_, *values); !bound) {
            return sqlite_error_to_engine_error(bound.error());
        }
        if (auto changed = run_prepared_statement(connection, statement_); !changed) {
            return sqlite_error_to_engine_error(changed.error());
        }
        return std::nullopt;
    }

    // In process a statement costs no round trip: every row is its own statement.
    RowsWritten write(const SqliteConnection& connection, std::span<const Row> rows) {
        // The set of operations that write_insert_batch works with. It only holds references and
        // lives for this one call, during which the caller holds the lock.
        struct Batch {
            SqlitePreparedInsert& insert;
            const SqliteConnection& connection;
            // Asks the connection and keeps no flag of its own, because SQLite can end a
            // transaction by itself; autocommit is off exactly while one is open.
            bool in_transaction() const { return sqlite3_get_autocommit(connection.get()) == 0; }
            std::size_t statement_rows(std::span<const Row>) const { return 1; }
            // A ROLLBACK conflict clause or a full disk ends the transaction with the refusal.
            std::optional<StatementRefused> run(std::span<const Row> rows,
                                                std::span<const InsertStatement> statements, bool own) const {
                // Each statement covers a single row, so its starting index alone finds the row to
                // write.
                return run_statements_in_turn(*this, statements, own, [&](InsertStatement statement) {
                    return insert.write_row(connection, rows[statement.from]);
                });
            }
            Status begin() const {
                if (auto begun = run_statement_locked(connection, "BEGIN"); !begun)
                    return std::unexpected(begun.error());
                return {};
            }
            Status commit() const {
                if (auto committed = run_statement_locked(connection, "COMMIT"); !committed)
                    return std::unexpected(committed.error());
                return {};
            }
            void abandon() const {
                // After a refusal that already ended the transaction a ROLLBACK would itself fail,
                // hence the test. Its result is dropped because the caller reports the error that
                // led here.
                if (in_transaction()) (void)run_statement_locked(connection, "ROLLBACK");
            }
        } batch{*this, connection};
        // The pace is a member, so what it holds carries over from one insert_rows call to the
        // next.
        return write_insert_batch(batch, pace_, rows);
    }

    SqliteEngine& engine_;
    const std::string sql_;
    const std::size_t width_;
    SqliteStatement statement_;  // guarded by the shared connection's lock
    InsertPace pace_;            // guarded by the shared connection's lock
};

// Uses only the table and column names of the request, not its values, and runs nothing. Columns a
// and b of table t give INSERT INTO "t" ("a", "b") VALUES (?, ?); without columns the form with
// DEFAULT VALUES stays and the width is 0.
std::unique_ptr<PreparedInsert> SqliteEngine::prepare_insert(const InsertRowRequest& target) {
    const std::string table = quote_double(target.table);
    std::string sql = fmt::format("INSERT INTO {} DEFAULT VALUES", table);
    if (!target.columns.empty()) {
        std::vector<std::string> names;
        for (const std::string& column : target.columns) names.push_back(quote_double(column));
        const std::vector<std::string> placeholders(target.columns.size(), "?");
        sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, fmt::join(names, ", "),
                          fmt::join(placeholders, ", "));
    }
    return std::make_unique<SqlitePreparedInsert>(*this, std::move(sql), target.columns.size());
}

Result<std::uint64_t> SqliteEngine::delete_rows(const DeleteRowsRequest& request) {
    return catch_internal([&]() -> Result<std::uint64_t> {
        // Without key columns the WHERE clause would have no condition to hold, so the request is
        // refused before any text is built.
        if (request.pk_columns.empty() || request.pk_rows.empty()) {
            return std::unexpected(delete_without_key_rows());
        }
        const std::string table = quote_double(request.table);
        std::vector<std::string> statements;
        // All statements are built before the first one runs, so a NULL or unusable key in the
        // last row stops the request with nothing deleted.
        statements.reserve(request.pk_rows.size());
        for (const Row& row : request.pk_rows) {
            auto terms = key_terms(request.pk_columns, row);
            if (!terms) return std::unexpected(std::move(terms.error()));
            statements.push_back(fmt::format("DELETE FROM {} WHERE {}", table, *terms));
        }
        // All rows or none: a savepoint works alike inside and outside an explicit transaction.
        return with_shared([&](SqliteConnection& connection) -> Result<std::uint64_t> {
            // Both steps are needed, in this order: ROLLBACK TO takes back the deletes but leaves
            // the savepoint open, and RELEASE then removes it. Outside an explicit transaction a
            // savepoint left open would keep the shared connection in a transaction.
            const auto undo = [&] {
                (void)run_statement_locked(connection, fmt::format("ROLLBACK TO {}", kDeleteSavepoint));
                (void)run_statement_locked(connection, fmt::format("RELEASE {}", kDeleteSavepoint));
            };
            if (auto opened = run_statement_locked(connection, fmt::format("SAVEPOINT {}", kDeleteSavepoint));
                !opened) {
                return opened;
            }
            // A key that matches no row adds nothing and is no error. Three key rows of which the
            // last repeats the first count 1 + 1 + 0 = 2 when the key is unique.
            std::uint64_t total = 0;
            for (const std::string& sql : statements) {
                auto deleted = run_statement_locked(connection, sql);
                if (!deleted) {
                    // The first failure ends the loop, and the rows deleted before it come back.
                    // The error returned is the one from the delete, since undo discards its own
                    // results.
                    undo();
                    return deleted;
                }
                total += *deleted;
            }
            // Releasing the outermost savepoint commits, which is where deferred constraints are checked.
            if (auto released = run_statement_locked(connection, fmt::format("RELEASE {}", kDeleteSavepoint));
                !released) {
                // A commit refused over a constraint leaves the savepoint in place, so the deletes
                // can still be taken back here.
                undo();
                return released;
            }
            return total;
        });
    });
}

}  // namespace vennart
