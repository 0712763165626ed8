/*
 * Carries out schema changes on a SQLite database: dropping and creating tables, and changing
 * their columns, indexes and constraints. Most methods get one statement from the SQLite dialect,
 * return its error if there is none, and otherwise run it and keep only success or failure.
 * Creating a table builds its text here from checked names and types, while dropping one first
 * looks up whether the name belongs to a view. Altering a column never reaches the database, since
 * it either refuses the request or has nothing to do.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/engines/sqlite/sqlite_engine.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/statement_builders.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Running a statement yields a count of changed rows, which means nothing for a schema change;
// only the error is passed on.
Status run_dropping_count(Result<std::uint64_t> changed) {
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
}

}  // namespace

// Also drops views, as SQLite refuses DROP TABLE on a view and DROP VIEW on a table. A name that
// does not exist counts as success because of IF EXISTS.
Status SqliteEngine::drop_table(const std::optional<std::string>& /*schema*/, const std::string& table) {
    return catch_internal([&]() -> Status {
        // The lookup and the drop run inside one callback, on the same connection.
        return with_shared([&](SqliteConnection& connection) -> Status {
            // A lookup that fails for any reason drops a table, which is what a missing object needs too.
            bool is_view = false;
            {
                // Finalized before the drop: a statement still reading sqlite_master locks the table.
                std::string_view tail;
                auto lookup = prepare_statement(
                    connection, "SELECT type FROM sqlite_master WHERE name = ?1 AND type IN ('table','view')",
                    tail);
                if (lookup) {
                    const std::vector<SqliteValue> name{SqliteValue{table}};
                    // The name is bound as a value, so quotes in it need no escaping here. No row
                    // means neither a table nor a view has the name, and is_view stays false.
                    if (sqlite_bind_cells(*lookup, name) && sqlite3_step(lookup->get()) == SQLITE_ROW) {
                        auto type = column_text(*lookup, 0);
                        is_view = type && *type == "view";
                    }
                }
            }
            // An identifier cannot be bound as a parameter, so it is quoted into the text: a view
            // called recent gives DROP VIEW IF EXISTS "recent".
            const std::string sql =
                fmt::format("DROP {} IF EXISTS {}", is_view ? "VIEW" : "TABLE", quote_double(table));
            return run_dropping_count(run_statement_locked(connection, sql));
        });
    });
}

// Every name and type is checked before anything runs, so a bad last column leaves the database
// untouched. Columns id (INTEGER, primary key) and note (no type) in table t give CREATE TABLE "t"
// ("id" INTEGER, "note" TEXT, PRIMARY KEY ("id")).
Status SqliteEngine::create_table(const CreateTableRequest& request) {
    return catch_internal([&]() -> Status {
        if (request.columns.empty()) return std::unexpected(create_table_without_columns());
        auto table = validate_identifier(request.table);
        if (!table) return std::unexpected(std::move(table.error()));
        std::vector<std::string> definitions;
        std::vector<std::string> keys;
        for (const CreateTableColumn& column : request.columns) {
            auto name = validate_identifier(column.name);
            if (!name) return std::unexpected(std::move(name.error()));
            std::string type = "TEXT";
            // A type that is empty or only whitespace falls back to TEXT; anything else must pass
            // the check, because it goes into the statement unquoted.
            if (!trim_unicode(column.type_name).empty()) {
                auto checked = validate_type_name(column.type_name);
                if (!checked) return std::unexpected(std::move(checked.error()));
                type = std::move(*checked);
            }
            const std::string quoted = quote_double(*name);
            definitions.push_back(fmt::format("{} {}{}", quoted, type, column.not_null ? " NOT NULL" : ""));
            if (column.primary_key) keys.push_back(quoted);
        }
        // One table-level clause serves single and composite keys alike, since SQLite accepts only
        // one PRIMARY KEY per table. Its columns keep the order of the request: a and b give
        // PRIMARY KEY ("a", "b").
        if (!keys.empty()) definitions.push_back(fmt::format("PRIMARY KEY ({})", fmt::join(keys, ", ")));
        return run_dropping_count(run_sqlite_statement(
            fmt::format("CREATE TABLE {} ({})", quote_double(*table), fmt::join(definitions, ", "))));
    });
}

Status SqliteEngine::add_column(const AddColumnRequest& request) {
    return catch_internal([&]() -> Status {
        auto sql = sqlite_dialect().add_column_sql(request);
        if (!sql) return std::unexpected(std::move(sql.error()));
        return run_dropping_count(run_sqlite_statement(*sql));
    });
}

Status SqliteEngine::drop_column(const DropColumnRequest& request) {
    return catch_internal([&]() -> Status {
        auto sql = sqlite_dialect().drop_column_sql(request);
        if (!sql) return std::unexpected(std::move(sql.error()));
        return run_dropping_count(run_sqlite_statement(*sql));
    });
}

// Runs no statement in any case; the checks only decide which answer the caller gets.
Status SqliteEngine::alter_column(const AlterColumnRequest& request) {
    return catch_internal([&]() -> Status {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        if (request.primary_key) {
            return fail(ErrorCode::Engine,
                        "SQLite cannot change primary keys after create — use SQL to recreate the table");
        }
        if (request.type_name || request.nullable || request.default_value) {
            return fail(ErrorCode::Engine,
                        "SQLite cannot alter column type, nullability, or default — add/drop column only");
        }
        // Reached when the request asks for none of the changes above. That is a success with
        // nothing done, and whether the column exists is not looked up.
        return {};
    });
}

Status SqliteEngine::create_index(const CreateIndexRequest& request) {
    return catch_internal([&]() -> Status {
        auto sql = sqlite_dialect().create_index_sql(request);
        if (!sql) return std::unexpected(std::move(sql.error()));
        return run_dropping_count(run_sqlite_statement(*sql));
    });
}

Status SqliteEngine::drop_index(const DropIndexRequest& request) {
    return catch_internal([&]() -> Status {
        auto sql = sqlite_dialect().drop_index_sql(request);
        if (!sql) return std::unexpected(std::move(sql.error()));
        return run_dropping_count(run_sqlite_statement(*sql));
    });
}

// The dialect decides whether there is a statement for this at all; when it answers with an error,
// the database is not touched.
Status SqliteEngine::add_foreign_key(const AddForeignKeyRequest& request) {
    auto sql = sqlite_dialect().add_foreign_key_sql(request);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_dropping_count(run_sqlite_statement(*sql));
}

Status SqliteEngine::drop_constraint(const DropConstraintRequest& request) {
    auto sql = sqlite_dialect().drop_constraint_sql(request);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_dropping_count(run_sqlite_statement(*sql));
}

}  // namespace vennart
