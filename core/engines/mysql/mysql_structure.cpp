#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/mysql/mysql_engine.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/statement_builders.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

bool blank(const std::optional<std::string>& text) {
    return !text || trim_unicode(*text).empty();
}

std::string quoted(std::string_view name) {
    return quote_ident(EngineKind::mysql, name);
}

// Each name validated and backtick-quoted; the first refusal ends the walk.
Result<std::vector<std::string>> checked_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
        auto checked = validate_identifier(name);
        if (!checked) return std::unexpected(std::move(checked.error()));
        out.push_back(quoted(*checked));
    }
    return out;
}

// A name the user typed, validated; a generated one, fitted to MySQL's 64 characters.
Result<std::string> chosen_name(const std::optional<std::string>& typed, const std::string& generated) {
    if (blank(typed)) return limit_identifier(true, generated);
    return validate_identifier(*typed);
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
        std::string type = "TEXT";
        if (!trim_unicode(column.type_name).empty()) {
            auto checked = validate_type_name(column.type_name);
            if (!checked) return std::unexpected(std::move(checked.error()));
            type = std::move(*checked);
        }
        items.push_back(fmt::format("{} {}{}", quoted(*name), type, column.not_null ? " NOT NULL" : ""));
        if (column.primary_key) keys.push_back(quoted(*name));
    }
    if (!keys.empty()) items.push_back(fmt::format("PRIMARY KEY ({})", fmt::join(keys, ", ")));
    return run_structure_statement(
        fmt::format("CREATE TABLE {} ({})", qualified_name(request.schema, *table), fmt::join(items, ", ")));
}

Status MysqlEngine::drop_table(const std::optional<std::string>& schema, const std::string& table) {
    return run_structure_statement(fmt::format("DROP TABLE IF EXISTS {}", qualified_name(schema, table)));
}

Status MysqlEngine::add_column(const AddColumnRequest& request) {
    auto name = validate_identifier(request.name);
    if (!name) return std::unexpected(std::move(name.error()));
    auto type = validate_type_name(request.type_name);
    if (!type) return std::unexpected(std::move(type.error()));
    std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}",
                                  qualified_name(request.schema, request.table), quoted(*name), *type);
    if (request.not_null) sql += " NOT NULL";
    if (request.default_value) {
        auto checked = check_default_len(*request.default_value, EngineKind::mysql);
        if (!checked) return std::unexpected(std::move(checked.error()));
        if (!checked->empty()) sql += " DEFAULT " + *checked;
    }
    return run_structure_statement(sql);
}

Status MysqlEngine::drop_column(const DropColumnRequest& request) {
    auto name = validate_identifier(request.name);
    if (!name) return std::unexpected(std::move(name.error()));
    return run_structure_statement(fmt::format("ALTER TABLE {} DROP COLUMN {}",
                                               qualified_name(request.schema, request.table), quoted(*name)));
}

Status MysqlEngine::create_index(const CreateIndexRequest& request) {
    if (request.columns.empty()) return std::unexpected(index_without_columns());
    auto columns = checked_names(request.columns);
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto name = chosen_name(request.name, fmt::format("{}_{}_{}", request.unique ? "uq" : "idx",
                                                      request.table, fmt::join(request.columns, "_")));
    if (!name) return std::unexpected(std::move(name.error()));
    return run_structure_statement(
        fmt::format("CREATE {}INDEX {} ON {} ({})", request.unique ? "UNIQUE " : "", quoted(*name),
                    qualified_name(request.schema, request.table), fmt::join(*columns, ", ")));
}

Status MysqlEngine::drop_index(const DropIndexRequest& request) {
    auto name = validate_identifier(request.name);
    if (!name) return std::unexpected(std::move(name.error()));
    return run_structure_statement(
        fmt::format("DROP INDEX {} ON {}", quoted(*name), qualified_name(request.schema, request.table)));
}

Status MysqlEngine::add_foreign_key(const AddForeignKeyRequest& request) {
    if (request.columns.empty() || request.ref_columns.empty()) {
        return fail(ErrorCode::Syntax, "foreign key requires local and referenced columns");
    }
    if (request.columns.size() != request.ref_columns.size()) {
        return fail(ErrorCode::Syntax, "foreign key column counts must match");
    }
    const std::string table = qualified_name(request.schema, request.table);
    const std::string ref_table =
        qualified_name(request.ref_schema ? request.ref_schema : request.schema, request.ref_table);
    auto local = checked_names(request.columns);
    if (!local) return std::unexpected(std::move(local.error()));
    auto referenced = checked_names(request.ref_columns);
    if (!referenced) return std::unexpected(std::move(referenced.error()));
    if (auto checked = validate_identifier(request.ref_table); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto name =
        chosen_name(request.name, fmt::format("fk_{}_{}", request.table, fmt::join(request.columns, "_")));
    if (!name) return std::unexpected(std::move(name.error()));
    auto action = fk_delete_action(request.on_delete);
    if (!action) return std::unexpected(std::move(action.error()));
    return run_structure_statement(fmt::format(
        "ALTER TABLE {} ADD CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({}) ON DELETE {}", table,
        quoted(*name), fmt::join(*local, ", "), ref_table, fmt::join(*referenced, ", "), *action));
}

Status MysqlEngine::drop_constraint(const DropConstraintRequest& request) {
    auto name = validate_identifier(request.name);
    if (!name) return std::unexpected(std::move(name.error()));
    return run_structure_statement(fmt::format("ALTER TABLE {} DROP FOREIGN KEY {}",
                                               qualified_name(request.schema, request.table), quoted(*name)));
}

}  // namespace vennart
