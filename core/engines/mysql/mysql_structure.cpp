/*
 * Turns structure requests into single DDL statements and hands each to run_structure_statement.
 * create_table checks the names and types and joins the text itself; drop_table formats one line;
 * the other methods let mysql_dialect() build the SQL after in_database has filled in a missing
 * schema from database_. A failed check or build returns its error first, so nothing has been run
 * by then.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/engines/mysql/mysql_engine.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/statement_builders.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

std::string quoted(std::string_view name) {
    return quote_ident(EngineKind::mysql, name);
}

// A request without a schema goes to the connection's current database.
template <typename Request>
Request in_database(Request request, const std::optional<std::string>& database) {
    // The request is taken by value, so the caller's own stays unchanged. Only an absent schema is
    // replaced: one that is present but empty is kept.
    if (!request.schema) request.schema = database;
    return request;
}

}  // namespace

Status MysqlEngine::create_table(const CreateTableRequest& request) {
    if (request.columns.empty()) return std::unexpected(create_table_without_columns());
    auto table = validate_identifier(request.table);
    if (!table) return std::unexpected(std::move(table.error()));
    if (request.schema && !request.schema->empty()) {
        if (auto schema = validate_identifier(*request.schema); !schema)
            return std::unexpected(std::move(schema.error()));
    }
    std::vector<std::string> items;
    std::vector<std::string> keys;
    for (const CreateTableColumn& column : request.columns) {
        auto name = validate_identifier(column.name);
        if (!name) return std::unexpected(std::move(name.error()));
        // A blank type name falls back to TEXT; any other must pass validate_type_name, since it
        // goes into the statement unquoted.
        std::string type = "TEXT";
        if (!trim_unicode(column.type_name).empty()) {
            auto checked = validate_type_name(column.type_name);
            if (!checked) return std::unexpected(std::move(checked.error()));
            type = std::move(*checked);
        }
        items.push_back(fmt::format("{} {}{}", quoted(*name), type, column.not_null ? " NOT NULL" : ""));
        // MySQL allows one primary key a table, so the marked columns are gathered in request
        // order into one clause: a and b give PRIMARY KEY (a, b), each name quoted.
        if (column.primary_key) keys.push_back(quoted(*name));
    }
    if (!keys.empty()) items.push_back(fmt::format("PRIMARY KEY ({})", fmt::join(keys, ", ")));
    // MySQL commits around CREATE TABLE, so a later ROLLBACK does not remove the table.
    return run_structure_statement(
        fmt::format("CREATE TABLE {} ({})", qualified_name(request.schema, *table), fmt::join(items, ", ")));
}

Status MysqlEngine::drop_table(const std::optional<std::string>& schema, const std::string& table) {
    // IF EXISTS lets the drop of a table that is already gone succeed.
    return run_structure_statement(fmt::format("DROP TABLE IF EXISTS {}", qualified_name(schema, table)));
}

Status MysqlEngine::add_column(const AddColumnRequest& request) {
    auto sql = mysql_dialect().add_column_sql(in_database(request, database_));
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status MysqlEngine::drop_column(const DropColumnRequest& request) {
    auto sql = mysql_dialect().drop_column_sql(in_database(request, database_));
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status MysqlEngine::create_index(const CreateIndexRequest& request) {
    auto sql = mysql_dialect().create_index_sql(in_database(request, database_));
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status MysqlEngine::drop_index(const DropIndexRequest& request) {
    // An index name is unique only within its table in MySQL, so the schema settled here helps
    // decide which index goes.
    auto sql = mysql_dialect().drop_index_sql(in_database(request, database_));
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status MysqlEngine::add_foreign_key(const AddForeignKeyRequest& request) {
    auto sql = mysql_dialect().add_foreign_key_sql(in_database(request, database_));
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

Status MysqlEngine::drop_constraint(const DropConstraintRequest& request) {
    // As in the methods above, sql holds either the text or the builder's error, and is
    // dereferenced as text only after the test.
    auto sql = mysql_dialect().drop_constraint_sql(in_database(request, database_));
    if (!sql) return std::unexpected(std::move(sql.error()));
    return run_structure_statement(*sql);
}

}  // namespace vennart
