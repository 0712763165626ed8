// What an engine's SQL looks like: its quoting and literals, the types an import creates, how a row is
// found again, how a table is counted, how its long values are cut for the grid, how a script is read and
// which statements commit by themselves. Each engine's folder implements it; shared code asks the dialect
// of an engine (or of its kind) instead of testing which engine it holds. Dialects are stateless and live
// for the whole program.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/engines/contract.hpp"
#include "core/engines/table_scripts.hpp"
#include "core/model/engine_kind.hpp"
#include "core/model/records.hpp"
#include "core/model/requests.hpp"
#include "core/sql/sql_script.hpp"
#include "core/sql/statement_builders.hpp"

namespace vennart {

// Long text and JSON of non-key columns arrive in the grid cut to this many characters, where the engine
// cuts on the server.
inline constexpr std::size_t kServerCutChars = 1025;

class SqlDialect {
  public:
    virtual ~SqlDialect() = default;

    // --- Names and values ---------------------------------------------------------------------------------

    // The identifier enclosed in the engine's quote, that quote doubled inside; taken as it is (a NUL stays
    // inside the quotes, so a reader that stops there is left inside an unterminated name).
    virtual std::string quote_identifier(std::string_view name) const = 0;
    // The quoted table after the quoted schema and a dot, unless the schema is absent, empty or the one
    // the engine names by default.
    virtual std::string qualify_table(std::optional<std::string_view> schema, std::string_view table) const;
    // A database is a schema (MySQL): a table is qualified by its database, and a script that names no
    // database writes into the one it runs in.
    virtual bool database_is_schema() const { return false; }
    // The escaped body of a string literal, without the enclosing apostrophes.
    virtual std::string string_literal_body(std::string_view text) const = 0;
    virtual std::string bool_literal(bool value) const { return value ? "1" : "0"; }
    virtual std::string bytes_literal(std::span<const unsigned char> bytes) const;
    // The placeholder of bind number n (1-based) without a cast.
    virtual std::string placeholder(std::size_t n) const = 0;

    // --- The grid filter ----------------------------------------------------------------------------------

    // Case-insensitive pattern match of a quoted column against a placeholder.
    virtual std::string ilike_sql(std::string_view column, std::string_view placeholder) const = 0;
    // Substring match around a bound text whose wildcards are already escaped.
    virtual std::string contains_sql(std::string_view column, std::string_view placeholder) const = 0;
    // The suffix of a plain LIKE.
    virtual std::string_view like_escape() const = 0;
    virtual std::string cast_placeholder(std::string_view placeholder, TypeKind kind) const {
        (void)kind;
        return std::string(placeholder);
    }
    // Whether a comparison bind on a column of this kind travels as text, for the cast to parse.
    virtual bool binds_as_text(TypeKind kind) const {
        (void)kind;
        return false;
    }
    // Whether a column holds only values of its declared type. A SQLite column holds whatever was stored
    // in it: text in a column declared INTEGER is found by text comparisons and patterns.
    virtual bool typed_columns() const { return true; }

    // --- The table browse, its count and its cell fetch
    // -----------------------------------------------------

    // The expression that cuts a long value of the column on the server, none when its values arrive whole.
    // An engine that cuts nothing reads `*`.
    virtual bool cuts_long_values() const { return false; }
    virtual std::optional<std::string> cut_expression(const ColumnDetail& column) const {
        (void)column;
        return std::nullopt;
    }
    // The result column of a cut as the description states it, not as the cut expression reports it.
    virtual void restore_cut_meta(const ColumnDetail& described, ColumnMeta& meta) const {
        (void)described;
        (void)meta;
    }
    // What orders the rows of a table without a primary key so that pages do not overlap (SQLite's rowid;
    // PostgreSQL's ctid under a sort), none when the engine has nothing.
    virtual std::optional<std::string_view> unkeyed_row_order(bool sorted) const {
        (void)sorted;
        return std::nullopt;
    }
    // Whether exact decimal keys (numeric) bind as their own text and so page by key.
    virtual bool exact_decimal_keys() const { return false; }
    // The placeholder of a keyset bind for a key column, none when this engine cannot compare the column's
    // values to a bind in key order.
    virtual std::optional<std::string> keyset_placeholder(std::size_t n, const ColumnDetail& column) const {
        (void)column;
        return placeholder(n);
    }
    // The statement that reads the engine's own estimate of a table's rows. `scope` is the database (or
    // schema) the table is looked up in where the engine needs one.
    virtual BoundStatement estimate_count_sql(std::string_view qualified_table,
                                              const std::optional<std::string>& scope,
                                              std::string_view table) const = 0;
    // What the cell fetch selects for a quoted column: the column itself, or a form the client reads
    // whole.
    virtual std::string cell_fetch_expression(const ColumnDetail& column, std::string_view quoted) const {
        (void)column;
        return std::string(quoted);
    }
    // JSON values arrive as text from the cell fetch and are read back as JSON.
    virtual bool fetches_json_as_text() const { return false; }

    // --- Imports ------------------------------------------------------------------------------------------

    // The type an import creates for a column whose values were found to be of this kind.
    virtual std::string import_type_name(TypeKind kind, bool integers_only) const = 0;
    // The type of a created column whose type is not given.
    virtual std::string_view default_text_type() const { return "TEXT"; }

    // --- Structure changes
    // ----------------------------------------------------------------------------------

    // The statement each structure command runs, built from its request alone. The structure dialogs show
    // the same text, followed by ";", under "This will run" (the shared structure SQL cases hold the two
    // halves to it). A refusal is the command's own.
    virtual Result<std::string> add_column_sql(const AddColumnRequest& request) const = 0;
    virtual Result<std::string> drop_column_sql(const DropColumnRequest& request) const = 0;
    virtual Result<std::string> create_index_sql(const CreateIndexRequest& request) const = 0;
    virtual Result<std::string> drop_index_sql(const DropIndexRequest& request) const = 0;
    virtual Result<std::string> add_foreign_key_sql(const AddForeignKeyRequest& request) const = 0;
    virtual Result<std::string> drop_constraint_sql(const DropConstraintRequest& request) const = 0;

    // --- Scripts ------------------------------------------------------------------------------------------

    virtual ScriptRules script_rules() const = 0;
    // A structure statement commits by itself (MySQL), so no script runs all or nothing.
    virtual bool commits_structure_implicitly() const { return false; }
    // A statement that a per-statement import runs outside a transaction of its own.
    virtual bool runs_unwrapped(std::string_view statement) const {
        (void)statement;
        return false;
    }
    // Dumps may hold COPY … FROM stdin, whose rows follow in the script itself.
    virtual bool dumps_copy_from_stdin() const { return false; }
    // Whether a script names a table's schema (never on SQLite, whose "main" goes with the file).
    virtual bool scripts_name_schema() const { return true; }
    // Foreign keys are checked as each row is inserted (SQLite): a script inserts referenced tables first
    // and turns the checks off around its rows.
    virtual bool checks_keys_per_row() const { return false; }
    virtual Result<TableScript> read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                                  const CancellationToken& cancel) const = 0;
    virtual Result<std::string> read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                                 const CancellationToken& cancel) const = 0;
};

const SqlDialect& sql_dialect(EngineKind kind);
inline const SqlDialect& dialect_of(const DatabaseEngine& engine) {
    return sql_dialect(engine.kind());
}
const SqlDialect& postgres_dialect();
const SqlDialect& mysql_dialect();
const SqlDialect& sqlite_dialect();

// The dialect's quoting and literals by engine kind, for code that holds a kind.
std::string quote_ident(EngineKind kind, std::string_view identifier);
std::string qualify_table(EngineKind kind, std::optional<std::string_view> schema, std::string_view table);
// A number stays unquoted; anything else becomes a string literal of the trimmed text.
std::string sql_value_literal(EngineKind kind, std::string_view text);
std::string sql_string_literal(EngineKind kind, std::string_view text);
std::string bind_placeholder(EngineKind kind, std::size_t number);

// One term per key column, for as many pairs as the shorter list holds: a Null key gives "IS NULL" and no
// bind; any other key is appended to `binds` and compared with the placeholder of its bind number.
std::vector<std::string> pk_where_terms(EngineKind kind, std::span<const std::string> pk_columns,
                                        std::span<const CellValue> pk_values, std::vector<CellValue>& binds,
                                        const PlaceholderMaker& placeholder);

// The parameterised one-cell UPDATE of a grid edit; a NULL key value is refused ("could not extract PK from
// row"). With `casts` (PostgreSQL only) every bind is sent as text and cast to the i-th type name.
Result<BoundStatement> build_update_sql(EngineKind kind, const ApplyUpdateRequest& request,
                                        std::optional<std::string_view> default_schema,
                                        const std::optional<std::vector<std::string>>& casts);

}  // namespace vennart
