// MySQL's SQL: backquoted names, backslash escapes in strings, "?" binds, a database that is its schema,
// and structure statements that commit by themselves.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/number_text.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// The part before the first "(", trimmed.
std::string_view before_paren(std::string_view type) {
    // Without a "(" find gives npos and the whole text is kept: "varchar(255)" becomes "varchar",
    // "text" stays "text".
    return trim_unicode(type.substr(0, type.find('(')));
}

// A varchar keeps its values whole when its declared length is a readable number below the cut.
bool varchar_below_cut(std::string_view type) {
    const std::size_t open = type.find('(');
    if (open == std::string_view::npos) return false;
    std::string_view length = type.substr(open + 1);
    // For "varchar(255)" this leaves "255". If the ")" is missing, the rest of the text is taken
    // and has to parse as a number.
    length = trim_unicode(length.substr(0, length.find(')')));
    const auto value = parse_unsigned_decimal(length);
    // A length equal to the cut, or one that can't be read, answers false, so the caller cuts the
    // column.
    return value && *value < kServerCutChars;
}

std::string quoted(std::string_view name) {
    return quote_with(name, '`');
}

// Each name validated and backtick-quoted; the first refusal ends the walk.
Result<std::vector<std::string>> checked_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
        auto checked = validate_identifier(name);
        if (!checked) return std::unexpected(std::move(checked.error()));
        // Quotes what the validator returned, not the raw input. The order is kept, which foreign
        // keys rely on to pair their columns.
        out.push_back(quoted(*checked));
    }
    return out;
}

// A name the user typed, validated; a generated one, fitted to MySQL's 64 characters.
Result<std::string> chosen_name(const std::optional<std::string>& typed, const std::string& generated) {
    // A typed name of blanks counts as not given. A typed name is validated but not shortened
    // here, so the user doesn't silently get another name than the one entered.
    if (!typed || trim_unicode(*typed).empty()) return limit_identifier(true, generated);
    return validate_identifier(*typed);
}

// MySQL reads a backslash inside a string literal as an escape, so its ESCAPE clauses double it.
class MySqlDialect final : public SqlDialect {
  public:
    std::string quote_identifier(std::string_view name) const override { return quote_with(name, '`'); }
    bool database_is_schema() const override { return true; }
    std::string string_literal_body(std::string_view text) const override {
        // The namespace is needed: inside the class the plain name finds this one-argument member,
        // which hides the free function.
        return vennart::string_literal_body(text, true);
    }
    // The position is ignored because "?" carries no number, so binds must be listed in the order
    // their marks appear in the statement.
    std::string placeholder(std::size_t) const override { return "?"; }

    std::string ilike_sql(std::string_view column, std::string_view ph) const override {
        // The cast lets numbers and dates be matched as text, and LOWER on both sides ignores
        // letter case. The four backslashes in C++ are two in the SQL, which MySQL reads as one
        // escape character.
        return fmt::format("LOWER(CAST({} AS CHAR)) LIKE LOWER({}) ESCAPE '\\\\'", column, ph);
    }
    std::string contains_sql(std::string_view column, std::string_view ph) const override {
        // The wildcards are added around the bind in SQL, so the caller binds the bare text. A %
        // or _ inside it still acts as a wildcard unless preceded by a backslash: 50\% matches a
        // literal "50%".
        return fmt::format("CAST({} AS CHAR) LIKE CONCAT('%', {}, '%') ESCAPE '\\\\'", column, ph);
    }
    // Begins with a space so that it can be appended directly to a LIKE pattern.
    std::string_view like_escape() const override { return " ESCAPE '\\\\'"; }

    bool cuts_long_values() const override { return true; }
    // Gives the shortened select expression for a column that may hold long text, or nothing when
    // the column is to be read as it is. Types outside the cases below, such as char or tinytext,
    // go uncut.
    std::optional<std::string> cut_expression(const ColumnDetail& column) const override {
        const std::string type = ascii_lowercase(trim_unicode(column.type_name));
        // This local hides the quoted() helper for the rest of the function.
        const std::string quoted = quote_identifier(column.name);
        const std::string_view base = before_paren(type);
        if (base == "text" || base == "mediumtext" || base == "longtext") {
            // LEFT counts characters, not bytes, so a multi-byte character is not split.
            return fmt::format("LEFT({}, {})", quoted, kServerCutChars);
        }
        // JSON is turned into its text form first, so the shortened value is a string and may no
        // longer be valid JSON.
        if (base == "json") return fmt::format("LEFT(CAST({} AS CHAR), {})", quoted, kServerCutChars);
        if (base == "varchar" && !varchar_below_cut(type)) {
            return fmt::format("LEFT({}, {})", quoted, kServerCutChars);
        }
        return std::nullopt;
    }
    void restore_cut_meta(const ColumnDetail& described, ColumnMeta& meta) const override {
        // A cut column's result describes the LEFT expression, so the table column's own type is
        // put back: "varchar(255)" becomes "VARCHAR". The view refers to a temporary string, which
        // is why this stays one expression.
        meta.type_name = ascii_uppercase(before_paren(ascii_lowercase(trim_unicode(described.type_name))));
        meta.type_kind = described.type_kind;
        meta.nullable = described.nullable;
    }
    BoundStatement estimate_count_sql(std::string_view, const std::optional<std::string>& scope,
                                      std::string_view table) const override {
        // TABLE_ROWS is an estimate for InnoDB tables, and unsigned, hence the cast. A null scope
        // makes COALESCE pick the session's current database. The binds follow the order of the
        // marks: scope, then table.
        return {.sql =
                    "SELECT CAST(TABLE_ROWS AS SIGNED) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                    "COALESCE(?, DATABASE()) AND TABLE_NAME = ?",
                .binds = {scope ? CellValue::make_text(*scope) : CellValue::null(),
                          CellValue::make_text(std::string(table))}};
    }

    std::string import_type_name(TypeKind kind, bool integers_only) const override {
        // integers_only matters for numbers alone. Kinds without a type of their own break out to
        // TEXT, which takes any value's text form.
        switch (kind) {
            case TypeKind::Bool:
                return "TINYINT(1)";
            case TypeKind::Number:
                return integers_only ? "BIGINT" : "DOUBLE";
            case TypeKind::Bytes:
                return "BLOB";
            case TypeKind::Time:
                return "DATETIME";
            case TypeKind::Json:
                return "JSON";
            case TypeKind::Text:
            case TypeKind::Null:
            case TypeKind::Other:
                break;
        }
        return "TEXT";
    }

    // A request's schema is the table's database; without one the table goes unqualified, to the database the
    // statement runs in.
    Result<std::string> add_column_sql(const AddColumnRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        // The type goes into the statement unquoted, as SQL, so it has to pass this check first.
        auto type = validate_type_name(request.type_name);
        if (!type) return std::unexpected(std::move(type.error()));
        std::string sql =
            fmt::format("ALTER TABLE {} ADD COLUMN {} {}",
                        mysql_qualified_name(request.schema, request.table), quoted(*name), *type);
        if (request.not_null) sql += " NOT NULL";
        if (request.default_value) {
            // The default is SQL text as well and can't be quoted like a name. A result that comes
            // back empty adds no clause; otherwise the tail reads, for example, ADD COLUMN `n` INT
            // NOT NULL DEFAULT 0.
            auto checked = check_default_len(*request.default_value, ScriptRules::mysql);
            if (!checked) return std::unexpected(std::move(checked.error()));
            if (!checked->empty()) sql += " DEFAULT " + *checked;
        }
        return sql;
    }
    Result<std::string> drop_column_sql(const DropColumnRequest& request) const override {
        // The validated result is what gets quoted below, so a refused name never reaches the
        // statement.
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        return fmt::format("ALTER TABLE {} DROP COLUMN {}",
                           mysql_qualified_name(request.schema, request.table), quoted(*name));
    }
    Result<std::string> create_index_sql(const CreateIndexRequest& request) const override {
        // Refused up front: an empty list would pass checked_names and leave "()" in the
        // statement.
        if (request.columns.empty()) return std::unexpected(index_without_columns());
        auto columns = checked_names(request.columns);
        if (!columns) return std::unexpected(std::move(columns.error()));
        // The generated name is built from unquoted names and quoted once at the end: a plain
        // index on orders over a and b becomes idx_orders_a_b, a unique one uq_orders_a_b.
        auto name = chosen_name(request.name, fmt::format("{}_{}_{}", request.unique ? "uq" : "idx",
                                                          request.table, fmt::join(request.columns, "_")));
        if (!name) return std::unexpected(std::move(name.error()));
        return fmt::format("CREATE {}INDEX {} ON {} ({})", request.unique ? "UNIQUE " : "", quoted(*name),
                           mysql_qualified_name(request.schema, request.table), fmt::join(*columns, ", "));
    }
    Result<std::string> drop_index_sql(const DropIndexRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        // In MySQL an index name belongs to its table, so the statement must name the table too.
        return fmt::format("DROP INDEX {} ON {}", quoted(*name),
                           mysql_qualified_name(request.schema, request.table));
    }
    Result<std::string> add_foreign_key_sql(const AddForeignKeyRequest& request) const override {
        if (request.columns.empty() || request.ref_columns.empty()) {
            return fail(ErrorCode::Syntax, "foreign key requires local and referenced columns");
        }
        // Columns pair up by position, so the lists need equal lengths.
        if (request.columns.size() != request.ref_columns.size()) {
            return fail(ErrorCode::Syntax, "foreign key column counts must match");
        }
        const std::string table = mysql_qualified_name(request.schema, request.table);
        // A referenced table without a schema is taken to be in the schema of the table being
        // altered.
        const std::string ref_table =
            mysql_qualified_name(request.ref_schema ? request.ref_schema : request.schema, request.ref_table);
        auto local = checked_names(request.columns);
        if (!local) return std::unexpected(std::move(local.error()));
        auto referenced = checked_names(request.ref_columns);
        if (!referenced) return std::unexpected(std::move(referenced.error()));
        // Checked after its name was already built into ref_table; that is harmless because a
        // refusal returns before the statement is put together.
        if (auto checked = validate_identifier(request.ref_table); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        // A key on table child over parent_id is called fk_child_parent_id unless the user typed a
        // name.
        auto name = chosen_name(request.name,
                                fmt::format("fk_{}_{}", request.table, fmt::join(request.columns, "_")));
        if (!name) return std::unexpected(std::move(name.error()));
        // The action is a keyword placed unquoted in the statement, so just what this call accepts
        // gets in.
        auto action = fk_delete_action(request.on_delete);
        if (!action) return std::unexpected(std::move(action.error()));
        return fmt::format(
            "ALTER TABLE {} ADD CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({}) ON DELETE {}", table,
            quoted(*name), fmt::join(*local, ", "), ref_table, fmt::join(*referenced, ", "), *action);
    }
    Result<std::string> drop_constraint_sql(const DropConstraintRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        // This form drops foreign keys; a name that belongs to another kind of constraint is left
        // for the server to refuse.
        return fmt::format("ALTER TABLE {} DROP FOREIGN KEY {}",
                           mysql_qualified_name(request.schema, request.table), quoted(*name));
    }

    ScriptRules script_rules() const override { return ScriptRules::mysql; }
    bool commits_structure_implicitly() const override { return true; }
    // The engine refuses a statement that commits by itself inside an open transaction: such a statement
    // is its own transaction already.
    bool runs_unwrapped(std::string_view statement) const override {
        // Decided for each statement, so those that don't commit by themselves can still be
        // wrapped in a transaction.
        return mysql_commits_implicitly(statement);
    }
    Result<TableScript> read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                          const CancellationToken& cancel) const override {
        return mysql_read_table_script(reader, table, cancel);
    }
    Result<std::string> read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                         const CancellationToken& cancel) const override {
        return mysql_read_view_script(reader, view, cancel);
    }
};

}  // namespace

const SqlDialect& mysql_dialect() {
    // Built on first use, which C++ makes thread-safe, and kept until the program ends. The object
    // is const and has no fields, so callers can share the reference.
    static const MySqlDialect dialect;
    return dialect;
}

}  // namespace vennart
