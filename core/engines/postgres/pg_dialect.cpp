// PostgreSQL's SQL: double-quoted names, standard strings, numbered binds, text casts where a bind must be
// parsed by the server, ctid as the row of last resort.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Callers compare the result by exact equality, so " JSONB " matches "jsonb", but an alias or a
// type with a length, such as "character varying(20)", does not match "character varying".
std::string normalized_type(std::string_view type_name) {
    return ascii_lowercase(trim_unicode(type_name));
}

// A structure statement's table: in "public" unless the request names a schema.
std::string qualified(const std::optional<std::string>& schema, std::string_view table) {
    // Quoting the two parts separately keeps a dot inside a name from being read as a separator.
    // Only an absent schema becomes "public"; an empty string that is present is quoted as it
    // stands.
    return fmt::format("{}.{}", quote_double(schema.value_or("public")), quote_double(table));
}

// A name the user typed, validated; a generated one, fitted to PostgreSQL's 63 bytes.
Result<std::string> chosen_name(const std::optional<std::string>& typed, const std::string& generated) {
    // A typed name that is blank after trimming counts as not given, so it yields the generated
    // name and not an error.
    if (!typed || trim_unicode(*typed).empty()) return limit_identifier(false, generated);
    return validate_identifier(*typed);
}

// Holds no state: the builders turn a request into SQL text, or an error before any text is
// returned, and leave running it to the caller.
class PostgresDialect final : public SqlDialect {
  public:
    std::string quote_identifier(std::string_view name) const override { return quote_with(name, '"'); }
    std::string string_literal_body(std::string_view text) const override {
        // The namespace must be written out, since the member of the same name hides the free
        // function inside the class.
        return vennart::string_literal_body(text, false);
    }
    std::string bool_literal(bool value) const override { return value ? "TRUE" : "FALSE"; }
    std::string bytes_literal(std::span<const unsigned char> bytes) const override {
        // The bytes 0a ff become '\x0aff'::bytea; an empty span gives '\x'::bytea, a value of
        // length zero and not NULL.
        return fmt::format("'\\x{}'::bytea", hex_lower(bytes));
    }
    std::string placeholder(std::size_t n) const override { return fmt::format("${}", n); }

    // The cast lets ILIKE work on columns that are not text, such as numbers. The bound value is
    // the whole pattern, wildcards included.
    std::string ilike_sql(std::string_view column, std::string_view ph) const override {
        return fmt::format("({})::text ILIKE {} ESCAPE '\\'", column, ph);
    }
    // The server adds the surrounding % signs, so the bind carries only the text sought. A % or _
    // in it still acts as a wildcard unless a backslash precedes it.
    std::string contains_sql(std::string_view column, std::string_view ph) const override {
        return fmt::format("({})::text ILIKE '%' || {} || '%' ESCAPE '\\'", column, ph);
    }
    std::string_view like_escape() const override { return " ESCAPE '\\'"; }
    // The inner cast makes the server take the parameter itself as text; with $1::numeric alone it
    // would infer a numeric parameter. For $1 and Number the result is (($1)::text)::numeric.
    std::string cast_placeholder(std::string_view ph, TypeKind kind) const override {
        // The binds of these kinds travel as text (binds_as_text), so the server parses them here.
        if (kind == TypeKind::Number) return fmt::format("(({})::text)::numeric", ph);
        if (kind == TypeKind::Time) return fmt::format("(({})::text)::timestamptz", ph);
        return std::string(ph);
    }
    // Must name the same kinds that cast_placeholder casts; a kind added to one belongs in the
    // other too.
    bool binds_as_text(TypeKind kind) const override {
        return kind == TypeKind::Number || kind == TypeKind::Time;
    }

    bool cuts_long_values() const override { return true; }
    // No value means the column has no cut form here. substr counts characters, not bytes, and
    // json needs the cast first because substr does not accept it. The result is of type text
    // whatever the column was, which is why restore_cut_meta exists.
    std::optional<std::string> cut_expression(const ColumnDetail& column) const override {
        const std::string type = normalized_type(column.type_name);
        const std::string quoted = quote_identifier(column.name);
        if (type == "text" || type == "character varying") {
            return fmt::format("substr({}, 1, {})", quoted, kServerCutChars);
        }
        if (type == "json" || type == "jsonb")
            return fmt::format("substr({}::text, 1, {})", quoted, kServerCutChars);
        return std::nullopt;
    }
    // Puts back the type that the substr of cut_expression hid, taken from the column's
    // description. The json types get their kind back by name, "character varying" is shown as
    // "varchar", and other types keep the described kind.
    void restore_cut_meta(const ColumnDetail& described, ColumnMeta& meta) const override {
        const std::string type = normalized_type(described.type_name);
        meta.type_name = type == "character varying" ? "varchar" : type;
        if (type == "json" || type == "jsonb") {
            meta.type_kind = TypeKind::Json;
        } else if (type == "character varying") {
            meta.type_kind = TypeKind::Text;
        } else {
            meta.type_kind = described.type_kind;
        }
    }
    // ctid is the row's physical place in its table, so it can settle ties that the sort leaves.
    // It is no lasting key: an UPDATE gives the row a new one.
    std::optional<std::string_view> unkeyed_row_order(bool sorted) const override {
        if (sorted) return "ctid";
        return std::nullopt;
    }
    // numeric is exact and binds as its own text, so keys wider than 64 bits page too.
    bool exact_decimal_keys() const override { return true; }
    // Time keys are cast to the column's own type, so that the comparison happens in that type:
    // for n = 3 and "timestamptz" the result is ($3)::text::timestamptz. A type name that fails
    // validation gives no placeholder at all.
    std::optional<std::string> keyset_placeholder(std::size_t n, const ColumnDetail& column) const override {
        if (column.type_kind != TypeKind::Time) return placeholder(n);
        // The predicate writes the type name into its cast.
        if (!validate_type_name(normalized_type(column.type_name))) return std::nullopt;
        return fmt::format("({})::text::{}", placeholder(n), trim_unicode(column.type_name));
    }
    // reltuples is the planner's figure, refreshed by VACUUM and ANALYZE, so it can lag behind the
    // real count and is read without scanning the table. The name travels as a bind and
    // to_regclass parses its quotes; for an unknown table it returns NULL, so the query gives no
    // row instead of an error.
    BoundStatement estimate_count_sql(std::string_view qualified_table, const std::optional<std::string>&,
                                      std::string_view) const override {
        return {.sql = "SELECT reltuples::bigint FROM pg_class WHERE oid = to_regclass($1)",
                .binds = {CellValue::make_text(std::string(qualified_table))}};
    }
    std::string cell_fetch_expression(const ColumnDetail& column, std::string_view quoted) const override {
        const std::string type = normalized_type(column.type_name);
        // The alias keeps the column's name in the result. The name must arrive already quoted,
        // since it is written in twice as it is.
        if (type == "json" || type == "jsonb") return fmt::format("{}::text AS {}", quoted, quoted);
        return std::string(quoted);
    }
    bool fetches_json_as_text() const override { return true; }

    std::string import_type_name(TypeKind kind, bool integers_only) const override {
        switch (kind) {
            case TypeKind::Bool:
                return "BOOLEAN";
            case TypeKind::Number:
                // BIGINT holds 64-bit integers exactly, while DOUBLE PRECISION keeps about 15
                // significant digits.
                return integers_only ? "BIGINT" : "DOUBLE PRECISION";
            case TypeKind::Bytes:
                return "BYTEA";
            case TypeKind::Time:
                return "TIMESTAMP";
            case TypeKind::Json:
                return "JSONB";
            case TypeKind::Text:
            case TypeKind::Null:
            case TypeKind::Other:
                break;
        }
        return "TEXT";
    }
    std::string_view default_text_type() const override { return "text"; }

    Result<std::string> add_column_sql(const AddColumnRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        auto type = validate_type_name(request.type_name);
        // The type is written without quotes, because quoting would turn a type such as "integer"
        // into a literal type name; validation is therefore what limits its content.
        if (!type) return std::unexpected(std::move(type.error()));
        std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}",
                                      qualified(request.schema, request.table), quote_double(*name), *type);
        if (request.default_value) {
            auto checked = check_default_len(*request.default_value, ScriptRules::postgres);
            if (!checked) return std::unexpected(std::move(checked.error()));
            // The default goes in as an SQL expression, not as a quoted string. One that is empty
            // after the check adds no clause.
            if (!checked->empty()) sql += " DEFAULT " + *checked;
        }
        // The server refuses this on a table that already has rows when the new column has no
        // default.
        if (request.not_null) sql += " NOT NULL";
        return sql;
    }
    // Without CASCADE: a column that other objects depend on is refused by the server (2BP01), whose detail
    // names them, rather than taking them along unseen.
    Result<std::string> drop_column_sql(const DropColumnRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        return fmt::format("ALTER TABLE {} DROP COLUMN {}", qualified(request.schema, request.table),
                           quote_double(*name));
    }
    Result<std::string> create_index_sql(const CreateIndexRequest& request) const override {
        if (request.columns.empty()) return std::unexpected(index_without_columns());
        auto columns = validate_and_quote_names(request.columns);
        if (!columns) return std::unexpected(std::move(columns.error()));
        // The generated name uses the plain column names, not the quoted ones: a unique index on a
        // and b of orders becomes uq_orders_a_b before the length limit.
        auto name = chosen_name(request.name, fmt::format("{}_{}_{}", request.unique ? "uq" : "idx",
                                                          request.table, fmt::join(request.columns, "_")));
        if (!name) return std::unexpected(std::move(name.error()));
        // The index name carries no schema, as PostgreSQL rejects one here and creates the index
        // in the schema of its table.
        return fmt::format("CREATE {}INDEX {} ON {} ({})", request.unique ? "UNIQUE " : "",
                           quote_double(*name), qualified(request.schema, request.table),
                           fmt::join(*columns, ", "));
    }
    Result<std::string> drop_index_sql(const DropIndexRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        // Unlike creation, dropping names no table, so the schema has to qualify the index itself.
        return fmt::format("DROP INDEX {}", qualified(request.schema, *name));
    }
    Result<std::string> add_foreign_key_sql(const AddForeignKeyRequest& request) const override {
        if (request.columns.empty() || request.ref_columns.empty()) {
            return fail(ErrorCode::Syntax, "foreign key requires local and referenced columns");
        }
        // Columns pair up by position, the first local one with the first referenced one, so both
        // lists need the same length.
        if (request.columns.size() != request.ref_columns.size()) {
            return fail(ErrorCode::Syntax, "foreign key column counts must match");
        }
        const std::string schema = request.schema.value_or("public");
        // Falls back to the local table's schema, not directly to "public": a table in "sales"
        // without a given reference schema refers to a table in "sales".
        const std::string ref_schema = request.ref_schema.value_or(schema);
        auto local = validate_and_quote_names(request.columns);
        if (!local) return std::unexpected(std::move(local.error()));
        auto referenced = validate_and_quote_names(request.ref_columns);
        if (!referenced) return std::unexpected(std::move(referenced.error()));
        if (auto ref_table = validate_identifier(request.ref_table); !ref_table) {
            return std::unexpected(std::move(ref_table.error()));
        }
        auto name = chosen_name(request.name,
                                fmt::format("fk_{}_{}", request.table, fmt::join(request.columns, "_")));
        if (!name) return std::unexpected(std::move(name.error()));
        // The action is written as bare keywords, so a value that fk_delete_action refuses ends
        // the build here.
        auto action = fk_delete_action(request.on_delete);
        if (!action) return std::unexpected(std::move(action.error()));
        return fmt::format(
            "ALTER TABLE {} ADD CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {}.{} ({}) ON DELETE {}",
            qualified(schema, request.table), quote_double(*name), fmt::join(*local, ", "),
            quote_double(ref_schema), quote_double(request.ref_table), fmt::join(*referenced, ", "), *action);
    }
    // Serves every kind of named table constraint, not just foreign keys. Without CASCADE the
    // server refuses to drop a unique or primary key that a foreign key still relies on.
    Result<std::string> drop_constraint_sql(const DropConstraintRequest& request) const override {
        auto name = validate_identifier(request.name);
        if (!name) return std::unexpected(std::move(name.error()));
        return fmt::format("ALTER TABLE {} DROP CONSTRAINT {}", qualified(request.schema, request.table),
                           quote_double(*name));
    }

    ScriptRules script_rules() const override { return ScriptRules::postgres; }
    // Plain pg_dump scripts carry rows as data lines after COPY … FROM stdin, which are not SQL
    // statements.
    bool dumps_copy_from_stdin() const override { return true; }
    Result<TableScript> read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                          const CancellationToken& cancel) const override {
        return pg_read_table_script(reader, table, cancel);
    }
    Result<std::string> read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                         const CancellationToken& cancel) const override {
        return pg_read_view_script(reader, view, cancel);
    }
};

}  // namespace

const SqlDialect& postgres_dialect() {
    // Built once on the first call, which the language makes thread-safe; having no state, the one
    // instance can serve all callers.
    static const PostgresDialect dialect;
    return dialect;
}

}  // namespace vennart
