#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "core/engines/sqlite/sqlite_engine.hpp"
#include "core/runtime/clock.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

constexpr const char* kMain = "main";

// Sorting by type puts tables before views, since "table" sorts before "view". The name filter
// hides SQLite's own tables, such as sqlite_sequence.
constexpr const char* kSchemaTreeSql =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite_%' "
    "ORDER BY type, name";

constexpr const char* kForeignKeysSql =
    "SELECT m.name, f.id, f.\"table\", f.\"from\", COALESCE(f.\"to\", (SELECT p.name FROM "
    "pragma_table_info(f.\"table\") p WHERE p.pk = f.seq + 1)) FROM sqlite_master m, "
    "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' "
    "ORDER BY m.name, f.id, f.seq";

// Prepares `sql`, binds `texts` and calls `on_row` for every row; the first failure ends the walk.
template <class F>
SqliteResult<void> for_each_row(const SqliteConnection& connection, std::string_view sql,
                                std::span<const SqliteValue> binds, F&& on_row) {
    // Only the first statement in `sql` is run; what follows it is left in `tail` and ignored.
    std::string_view tail;
    auto statement = prepare_statement(connection, sql, tail);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = sqlite_bind_cells(*statement, binds); !bound) return bound;
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return std::unexpected(connection.failure(rc));
        // An error from the handler ends the walk and is returned unchanged, so a caller cannot
        // tell it from a failure of SQLite. Callers that want just one row use this: they return a
        // made-up SQLITE_DONE failure and discard the result. The statement is still open while
        // the handler runs, yet the handler may query the same connection, as the foreign-key walk
        // in describe_locked does.
        if (auto handled = on_row(*statement); !handled) return handled;
    }
}

// The parent's primary-key column at position `seq` + 1 of its key, or the empty text.
SqliteResult<std::string> parent_key_column(const SqliteConnection& connection, const std::string& parent,
                                            std::int64_t seq) {
    std::string found;
    auto walked = for_each_row(connection, fmt::format("PRAGMA table_info({})", quote_double(parent)), {},
                               [&](const SqliteStatement& row) -> SqliteResult<void> {
                                   auto pk = column_int(row, 5);
                                   if (!pk) return std::unexpected(std::move(pk.error()));
                                   // pk is 0 for columns outside the primary key and otherwise
                                   // their position from 1. As seq starts at 0, the number sought
                                   // is at least 1 and cannot match an ordinary column. For seq 1
                                   // the column with pk 2 is taken.
                                   if (*pk != seq + 1) return {};
                                   auto name = column_text(row, 1);
                                   if (!name) return std::unexpected(std::move(name.error()));
                                   found = std::move(*name);
                                   return {};
                               });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return found;
}

// The key terms of a CREATE INDEX text as written, each without its sort order: the text between the
// parentheses after the table name, cut at its top-level commas. Quoted names, string literals and comments
// may hold any of these characters. Empty when the text does not have that shape.
std::vector<std::string> index_key_terms(std::string_view sql) {
    // For CREATE INDEX i ON t (lower(name), age DESC) the first parenthesis sets depth 1 and marks
    // the start. The one after "lower" goes to depth 2 and back without cutting, the comma at
    // depth 1 cuts "lower(name)", and the last parenthesis cuts "age DESC", which is stored as
    // "age".
    std::vector<std::string> terms;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // Skips a quoted run whole, so the comma in a column named "a,b" or the parenthesis in a
        // quoted table name is not taken for structure. Square brackets close with a different
        // character. A run that never closes makes the text unreadable and gives no terms.
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            // A doubled quote inside a run is part of it; the loop steps over both halves.
            i = sql.find(close, i + 1);
            if (i == std::string_view::npos) return {};
            continue;
        }
        if (c == '-' && sql.substr(i).starts_with("--")) {
            // Without a line end the comment runs to the end of the text, so the closing
            // parenthesis can no longer follow.
            i = sql.find('\n', i);
            if (i == std::string_view::npos) return {};
            continue;
        }
        if (c == '/' && sql.substr(i).starts_with("/*")) {
            i = sql.find("*/", i + 2);
            if (i == std::string_view::npos) return {};
            ++i;
            continue;
        }
        if (c == '(') {
            // Only the outermost parenthesis starts the list; inner ones belong to a term and just
            // raise the depth.
            if (depth++ == 0) start = i + 1;
        } else if (c == ')' || (c == ',' && depth == 1)) {
            if (depth == 1) {
                std::string_view term = trim_unicode(sql.substr(start, i - start));
                // The character before the word must be white space, so a column named "notdesc"
                // stays whole. The size test comes first so that this character exists. In "age
                // DESC", 8 characters long, the last 4 match and position 3 is the space, leaving
                // "age". A collation is kept: "name COLLATE NOCASE DESC" becomes "name COLLATE
                // NOCASE".
                for (std::string_view order : {"ASC", "DESC"}) {
                    if (term.size() > order.size() &&
                        equals_ignore_ascii_case(term.substr(term.size() - order.size()), order) &&
                        std::isspace(static_cast<unsigned char>(term[term.size() - order.size() - 1]))) {
                        term = trim_unicode(term.substr(0, term.size() - order.size()));
                    }
                }
                terms.emplace_back(term);
                start = i + 1;
            }
            // The list ends at its closing parenthesis, so the WHERE clause of a partial index is
            // not read.
            if (c == ')' && --depth == 0) return terms;
        }
    }
    // The text ended before the list was closed, or had no list; terms gathered so far are dropped
    // and not returned as a partial answer.
    return {};
}

// An index key on an expression has no column name; it is described by the expression as its CREATE INDEX
// text writes it (which no column of the table is named), or left out when that text cannot be read.
SqliteResult<void> read_index_columns(const SqliteConnection& connection, IndexDetail& index) {
    std::vector<std::optional<std::string>> names;
    auto walked = for_each_row(connection, fmt::format("PRAGMA index_info({})", quote_double(index.name)), {},
                               [&](const SqliteStatement& row) -> SqliteResult<void> {
                                   // Column 2 of index_info is the table column's name, NULL for
                                   // an expression. The gap is kept in `names` so that positions
                                   // still line up with the terms of the CREATE INDEX text.
                                   auto name = column_optional_text(row, 2);
                                   if (!name) return std::unexpected(std::move(name.error()));
                                   names.push_back(std::move(*name));
                                   return {};
                               });
    if (!walked) return walked;
    std::vector<std::string> terms;
    if (std::ranges::any_of(names, [](const auto& name) { return !name; })) {
        const std::vector<SqliteValue> bound{SqliteValue{index.name}};
        auto read =
            for_each_row(connection, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1",
                         bound, [&](const SqliteStatement& row) -> SqliteResult<void> {
                             auto sql = column_optional_text(row, 0);
                             if (!sql) return std::unexpected(std::move(sql.error()));
                             // SQLite stores no text for the indexes it makes itself for UNIQUE
                             // and PRIMARY KEY, so the value may be NULL and the terms then stay
                             // empty.
                             if (*sql) terms = index_key_terms(**sql);
                             return {};
                         });
        if (!read) return read;
        // Terms are matched to key parts by position alone, so a different count means that no
        // pairing can be relied on and the whole list is dropped.
        if (terms.size() != names.size()) terms.clear();
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i]) {
            index.columns.push_back(std::move(*names[i]));
        } else if (!terms.empty()) {
            index.columns.push_back(std::move(terms[i]));
        }
    }
    return {};
}

SqliteResult<TableDetails> describe_locked(const SqliteConnection& connection, const std::string& table) {
    const std::string quoted = quote_double(table);
    TableDetails details;

    // table_info leaves out generated columns and the hidden columns of virtual tables, so they
    // are missing from the details as well.
    auto columns = for_each_row(connection, fmt::format("PRAGMA table_info({})", quoted), {},
                                [&](const SqliteStatement& row) -> SqliteResult<void> {
                                    auto name = column_text(row, 1);
                                    if (!name) return std::unexpected(std::move(name.error()));
                                    auto declared = column_text(row, 2);
                                    if (!declared) return std::unexpected(std::move(declared.error()));
                                    auto notnull = column_int(row, 3);
                                    if (!notnull) return std::unexpected(std::move(notnull.error()));
                                    auto default_value = column_optional_text(row, 4);
                                    if (!default_value)
                                        return std::unexpected(std::move(default_value.error()));
                                    auto pk = column_int(row, 5);
                                    if (!pk) return std::unexpected(std::move(pk.error()));
                                    ColumnDetail column;
                                    column.name = std::move(*name);
                                    // The kind has to be worked out before the next line moves the
                                    // declared text away.
                                    column.type_kind = sqlite_column_type(*declared).second;
                                    column.type_name = std::move(*declared);
                                    // The flag reflects a declared NOT NULL. An INTEGER PRIMARY
                                    // KEY without one therefore shows as nullable, although its
                                    // rowid cannot hold NULL.
                                    column.nullable = *notnull == 0;
                                    // pk is a position in the key and not a yes or no: in a
                                    // two-column key the values are 1 and 2, and both columns are
                                    // marked.
                                    column.primary_key = *pk > 0;
                                    column.default_value = std::move(*default_value);
                                    details.columns.push_back(std::move(column));
                                    return {};
                                });
    if (!columns) return std::unexpected(std::move(columns.error()));

    auto indexes = for_each_row(connection, fmt::format("PRAGMA index_list({})", quoted), {},
                                [&](const SqliteStatement& row) -> SqliteResult<void> {
                                    auto name = column_text(row, 1);
                                    if (!name) return std::unexpected(std::move(name.error()));
                                    auto unique = column_int(row, 2);
                                    if (!unique) return std::unexpected(std::move(unique.error()));
                                    // The columns are left empty here and filled by the loop
                                    // below, once the walk over index_list has ended.
                                    details.indexes.push_back(IndexDetail{
                                        .name = std::move(*name), .unique = *unique == 1, .columns = {}});
                                    return {};
                                });
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    for (IndexDetail& index : details.indexes) {
        if (auto read = read_index_columns(connection, index); !read)
            return std::unexpected(std::move(read.error()));
    }

    auto keys = for_each_row(
        connection, fmt::format("PRAGMA foreign_key_list({})", quoted), {},
        [&](const SqliteStatement& row) -> SqliteResult<void> {
            auto id = column_int(row, 0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto seq = column_int(row, 1);
            if (!seq) return std::unexpected(std::move(seq.error()));
            auto parent = column_text(row, 2);
            if (!parent) return std::unexpected(std::move(parent.error()));
            auto from = column_text(row, 3);
            if (!from) return std::unexpected(std::move(from.error()));
            auto to = column_optional_text(row, 4);
            if (!to) return std::unexpected(std::move(to.error()));
            std::string referenced;
            // A key declared as REFERENCES parent, without columns, has NULL here and means the
            // parent's primary key. The column is then looked up by its position while this walk
            // is still open, which SQLite allows on one connection.
            if (*to) {
                referenced = std::move(**to);
            } else {
                auto key = parent_key_column(connection, *parent, *seq);
                if (!key) return std::unexpected(std::move(key.error()));
                referenced = std::move(*key);
            }
            const std::string name = fmt::format("fk_{}", *id);
            // A key over two columns comes as two rows with the same id. The first creates the
            // entry and reads the actions, which belong to the key as a whole; the second only
            // adds its column pair, so both column lists keep equal length and order.
            auto existing = std::ranges::find(details.foreign_keys, name, &ForeignKeyDetail::name);
            if (existing == details.foreign_keys.end()) {
                auto on_update = column_optional_text(row, 5);
                if (!on_update) return std::unexpected(std::move(on_update.error()));
                auto on_delete = column_optional_text(row, 6);
                if (!on_delete) return std::unexpected(std::move(on_delete.error()));
                details.foreign_keys.push_back(ForeignKeyDetail{.name = name,
                                                                .columns = {std::move(*from)},
                                                                .ref_schema = kMain,
                                                                .ref_table = std::move(*parent),
                                                                .ref_columns = {std::move(referenced)},
                                                                .on_delete = std::move(*on_delete),
                                                                .on_update = std::move(*on_update)});
            } else {
                existing->columns.push_back(std::move(*from));
                existing->ref_columns.push_back(std::move(referenced));
            }
            return {};
        });
    if (!keys) return std::unexpected(std::move(keys.error()));

    // The kind lookup is exact on the stored name; a miss or failure reads as a table.
    std::string kind = "table";
    const std::vector<SqliteValue> name{SqliteValue{table}};
    (void)for_each_row(connection, "SELECT type FROM sqlite_master WHERE name = ?1", name,
                       [&](const SqliteStatement& row) -> SqliteResult<void> {
                           if (auto type = column_text(row, 0)) kind = std::move(*type);
                           // Only the first row counts.
                           return std::unexpected(SqliteFailure{SQLITE_DONE, {}});
                       });

    // The name is the one the caller passed, which may differ in case from the stored one.
    details.table = TableEntry{.name = table, .schema = kMain, .database = kMain, .kind = std::move(kind)};
    return details;
}

}  // namespace

Result<SchemaSnapshot> SqliteEngine::schema_tree(const SchemaTreeOptions& /*options*/) {
    return catch_internal([&]() -> Result<SchemaSnapshot> {
        return with_shared([&](SqliteConnection& connection) -> Result<SchemaSnapshot> {
            // SQLite has no level between file and table, so "main" stands for both the database
            // and its one schema. An empty file gives this schema without tables, not an error.
            SchemaEntry schema{.name = kMain, .tables = {}};
            auto walked = for_each_row(connection, kSchemaTreeSql, {},
                                       [&](const SqliteStatement& row) -> SqliteResult<void> {
                                           auto name = column_text(row, 0);
                                           if (!name) return std::unexpected(std::move(name.error()));
                                           auto type = column_text(row, 1);
                                           if (!type) return std::unexpected(std::move(type.error()));
                                           schema.tables.push_back(TableEntry{.name = std::move(*name),
                                                                              .schema = kMain,
                                                                              .database = kMain,
                                                                              .kind = std::move(*type)});
                                           return {};
                                       });
            if (!walked) return std::unexpected(sqlite_error_to_engine_error(walked.error()));
            SchemaSnapshot snapshot;
            snapshot.databases.push_back(DatabaseEntry{.name = kMain, .schemas = {std::move(schema)}});
            // Taken after the walk has succeeded, so the time marks when the list was complete.
            snapshot.fetched_at_ms = now_epoch_ms();
            return snapshot;
        });
    });
}

Result<TableDetails> SqliteEngine::columns(const std::optional<std::string>& schema,
                                           const std::string& table) {
    // The missing database name changes nothing, since describe_table ignores both the database
    // and the schema.
    return describe_table(std::nullopt, schema, table);
}

Result<TableDetails> SqliteEngine::describe_table(const std::optional<std::string>& /*database*/,
                                                  const std::optional<std::string>& /*schema*/,
                                                  const std::string& table) {
    return catch_internal([&]() -> Result<TableDetails> {
        return with_shared([&](SqliteConnection& connection) -> Result<TableDetails> {
            auto details = describe_locked(connection, table);
            if (!details) return std::unexpected(sqlite_error_to_engine_error(details.error()));
            return std::move(*details);
        });
    });
}

Result<std::vector<ForeignKeyLink>> SqliteEngine::foreign_keys(const std::optional<std::string>& /*database*/,
                                                               const std::optional<std::string>& /*schema*/) {
    return catch_internal([&]() -> Result<std::vector<ForeignKeyLink>> {
        return with_shared([&](SqliteConnection& connection) -> Result<std::vector<ForeignKeyLink>> {
            std::vector<ForeignKeyLink> links;
            auto walked = for_each_row(
                connection, kForeignKeysSql, {}, [&](const SqliteStatement& row) -> SqliteResult<void> {
                    auto from_table = column_text(row, 0);
                    if (!from_table) return std::unexpected(std::move(from_table.error()));
                    auto id = column_int(row, 1);
                    if (!id) return std::unexpected(std::move(id.error()));
                    auto to_table = column_text(row, 2);
                    if (!to_table) return std::unexpected(std::move(to_table.error()));
                    auto from = column_text(row, 3);
                    if (!from) return std::unexpected(std::move(from.error()));
                    auto to = column_optional_text(row, 4);
                    if (!to) return std::unexpected(std::move(to.error()));
                    const std::string name = fmt::format("fk_{}", *id);
                    // The table is compared as well as the name because key numbers repeat across
                    // tables: orders and invoices may each have an fk_0. The test has to run
                    // before the table name is moved into a new link.
                    auto existing = std::ranges::find_if(links, [&](const ForeignKeyLink& link) {
                        return link.from_table == *from_table && link.name == name;
                    });
                    if (existing == links.end()) {
                        // A parent column that could not be found becomes the empty text and is
                        // not skipped, so from_columns and to_columns stay the same length and can
                        // be read in pairs.
                        links.push_back(ForeignKeyLink{.name = name,
                                                       .from_schema = kMain,
                                                       .from_table = std::move(*from_table),
                                                       .from_columns = {std::move(*from)},
                                                       .to_schema = kMain,
                                                       .to_table = std::move(*to_table),
                                                       .to_columns = {to->value_or("")}});
                    } else {
                        existing->from_columns.push_back(std::move(*from));
                        existing->to_columns.push_back(to->value_or(""));
                    }
                    return {};
                });
            if (!walked) return std::unexpected(sqlite_error_to_engine_error(walked.error()));
            return links;
        });
    });
}

Result<std::string> SqliteEngine::native_create_sql(const std::optional<std::string>& /*schema*/,
                                                    const std::string& table) {
    return catch_internal([&]() -> Result<std::string> {
        return with_shared([&](SqliteConnection& connection) -> Result<std::string> {
            std::optional<std::string> sql;
            // The name is bound as a value and compared exactly with the stored one, so a
            // different letter case finds nothing.
            const std::vector<SqliteValue> name{SqliteValue{table}};
            (void)for_each_row(connection,
                               "SELECT sql FROM sqlite_master WHERE name = ?1 AND type IN ('table','view')",
                               name, [&](const SqliteStatement& row) -> SqliteResult<void> {
                                   // The text is the stored CREATE statement of the table or view
                                   // alone; its indexes and triggers have rows of their own in
                                   // sqlite_master. The failure returned next merely stops the
                                   // walk after this row.
                                   if (auto text = column_text(row, 0)) sql = std::move(*text);
                                   return std::unexpected(SqliteFailure{SQLITE_DONE, {}});
                               });
            // The walk's result is discarded, so a failed query ends here with the same message as
            // a name that does not exist.
            if (!sql) return fail(ErrorCode::Engine, fmt::format("no DDL for table `{}`", table));
            return std::move(*sql);
        });
    });
}

}  // namespace vennart
