// SQLite's SQL: double-quoted names, numbered "?" binds, columns that hold any value, the rowid behind every
// table, "main" as the schema of the file itself, and foreign keys checked row by row.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Adds no fields to its base class, so one constant object can answer for all connections. The DDL
// builders return text or an error and run nothing themselves; what SQLite itself refuses shows up
// when the text is executed.
class SqliteDialect final : public SqlDialect {
  public:
    std::string quote_identifier(std::string_view name) const override { return quote_with(name, '"'); }
    // Dropping "main" gives the same text as passing no schema. Another name, such as that of an
    // attached database, goes on to the base class. The comparison is exact, so "MAIN" is passed
    // on too.
    std::string qualify_table(std::optional<std::string_view> schema, std::string_view table) const override {
        if (schema && *schema == "main") schema.reset();
        return SqlDialect::qualify_table(schema, table);
    }
    std::string string_literal_body(std::string_view text) const override {
        return vennart::string_literal_body(text, false);
    }
    // SQLite numbers parameters from 1, so n has to start there: placeholder(1) gives ?1, while ?0
    // is refused at prepare. Repeating a number in one statement reuses the same bound value.
    std::string placeholder(std::size_t n) const override { return fmt::format("?{}", n); }

    // SQLite's LIKE folds ASCII letters only by default, so É and é still differ. The doubled
    // backslash is one character in the SQL, as ESCAPE demands.
    std::string ilike_sql(std::string_view column, std::string_view ph) const override {
        return fmt::format("{} LIKE {} COLLATE NOCASE ESCAPE '\\'", column, ph);
    }
    // The wildcards are joined on in SQL, so the bound value is the bare search text. A % or _
    // meant literally has to arrive with a backslash: binding 50\% finds text holding 50%. A bound
    // NULL makes the whole pattern NULL and matches no row.
    std::string contains_sql(std::string_view column, std::string_view ph) const override {
        return fmt::format("{} LIKE '%' || {} || '%' ESCAPE '\\'", column, ph);
    }
    std::string_view like_escape() const override { return " ESCAPE '\\'"; }
    bool typed_columns() const override { return false; }

    // A WITHOUT ROWID table lacks this column, but SQLite makes such a table declare a primary
    // key.
    std::optional<std::string_view> unkeyed_row_order(bool) const override { return "rowid"; }
    // The highest rowid is found at the end of the table's tree without a scan. Gaps count as
    // rows: with rowids 1 to 1000 and the first 900 deleted, the answer is still 1000. An empty
    // table gives NULL, not 0.
    BoundStatement estimate_count_sql(std::string_view qualified_table, const std::optional<std::string>&,
                                      std::string_view) const override {
        return {.sql = fmt::format("SELECT max(rowid) FROM {}", qualified_table), .binds = {}};
    }

    std::string import_type_name(TypeKind kind, bool integers_only) const override {
        // No default label, so a compiler that checks enum switches can point out a kind added
        // later. Kinds without a storage class of their own here, such as times and JSON, are kept
        // as text.
        switch (kind) {
            case TypeKind::Bool:
                return "INTEGER";
            case TypeKind::Number:
                return integers_only ? "INTEGER" : "REAL";
            case TypeKind::Bytes:
                return "BLOB";
            case TypeKind::Time:
            case TypeKind::Json:
            case TypeKind::Text:
            case TypeKind::Null:
            case TypeKind::Other:
                break;
        }
        return "TEXT";
    }

    // The file's own tables: a structure statement never names a schema.
    Result<std::string> add_column_sql(const AddColumnRequest& request) const override {
        // The statement is built from what the checks return, not from the request's own name and
        // type.
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        auto type = validate_type_name(request.type_name);
        if (!type) return std::unexpected(std::move(type.error()));
        std::string default_expr;
        if (request.default_value) {
            auto checked = check_default_len(*request.default_value, ScriptRules::sqlite);
            if (!checked) return std::unexpected(std::move(checked.error()));
            default_expr = std::move(*checked);
        }
        std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", quote_double(request.table),
                                      quote_double(*name), *type);
        // With table t, column n, type INTEGER, default 0 and not_null set, the result is ALTER
        // TABLE "t" ADD COLUMN "n" INTEGER DEFAULT 0 NOT NULL. On a table with rows, SQLite
        // refuses NOT NULL when the default is missing or NULL.
        if (!default_expr.empty()) sql += " DEFAULT " + default_expr;
        if (request.not_null) sql += " NOT NULL";
        return sql;
    }
    Result<std::string> drop_column_sql(const DropColumnRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        return fmt::format("ALTER TABLE {} DROP COLUMN {}", quote_double(request.table), quote_double(*name));
    }
    Result<std::string> create_index_sql(const CreateIndexRequest& request) const override {
        // Without this check the text would end in "()", which SQLite cannot parse.
        if (request.columns.empty()) return std::unexpected(index_without_columns());
        auto columns = validate_and_quote_names(request.columns);
        if (!columns) return std::unexpected(std::move(columns.error()));
        auto table = validate_identifier(request.table);
        if (!table) return std::unexpected(std::move(table.error()));
        std::string index_name;
        // A blank name counts as none. The generated one joins the raw column names, since the
        // quoted forms would put quote marks inside it: a unique index on users (email, tenant)
        // becomes uq_users_email_tenant.
        if (!request.name || trim_unicode(*request.name).empty()) {
            index_name = fmt::format("{}_{}_{}", request.unique ? "uq" : "idx", *table,
                                     fmt::join(request.columns, "_"));
        } else {
            auto given = validate_identifier(*request.name);
            if (!given) return std::unexpected(std::move(given.error()));
            index_name = std::move(*given);
        }
        return fmt::format("CREATE {}INDEX {} ON {} ({})", request.unique ? "UNIQUE " : "",
                           quote_double(index_name), quote_double(*table), fmt::join(*columns, ", "));
    }
    Result<std::string> drop_index_sql(const DropIndexRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        // Index names are unique within a SQLite schema, so the statement needs no table name.
        return fmt::format("DROP INDEX {}", quote_double(*name));
    }
    // Refused before any SQL exists, so the caller gets this explanation and not a syntax error
    // from SQLite.
    Result<std::string> add_foreign_key_sql(const AddForeignKeyRequest&) const override {
        return fail(ErrorCode::Engine,
                    "SQLite cannot add foreign keys after table creation — recreate the table");
    }
    Result<std::string> drop_constraint_sql(const DropConstraintRequest&) const override {
        return fail(ErrorCode::Engine, "SQLite cannot drop foreign key constraints after table creation");
    }

    ScriptRules script_rules() const override { return ScriptRules::sqlite; }
    // A foreign-key switch inside a transaction is ignored, so a dump's PRAGMA foreign_keys = OFF would not
    // hold for the statements after it.
    bool runs_unwrapped(std::string_view statement) const override {
        const auto words = statement_words(statement);
        return !words.empty() && words.front() == "pragma";
    }
    bool scripts_name_schema() const override { return false; }
    bool checks_keys_per_row() const override { return true; }
    Result<TableScript> read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                          const CancellationToken& cancel) const override {
        return sqlite_read_table_script(reader, table, cancel);
    }
    Result<std::string> read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                         const CancellationToken& cancel) const override {
        return sqlite_read_view_script(reader, view, cancel);
    }
};

}  // namespace

const SqlDialect& sqlite_dialect() {
    // Built on the first call, which C++ makes thread-safe, and kept until the program ends, so
    // callers may hold on to the reference.
    static const SqliteDialect dialect;
    return dialect;
}

}  // namespace vennart
