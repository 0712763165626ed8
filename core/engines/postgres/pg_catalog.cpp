/*
 * Catalogue queries run over libpq are turned into table descriptions, foreign key links, a CREATE
 * TABLE text and a tree of databases, schemas and tables. The description is the base of the DDL
 * text, and one listing routine serves both the current database and its siblings. The tree is
 * built on detached threads while the caller waits for a limited time. Such a run records its
 * progress in a shared, mutex-guarded state, so when time runs out the caller can still answer
 * with the databases found so far and name the rest as pending.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <unordered_set>

#include <boost/json/parse.hpp>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/engines/postgres/pg_engine.hpp"
#include "core/runtime/clock.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

using Clock = std::chrono::steady_clock;

// This limits how long schema_tree waits, not how long the work runs: the detached thread goes on
// after the caller has its answer.
constexpr std::chrono::seconds kTreeBudget{15};
// Granted on top of the tree budget when nothing was found in it, so a full-tree call can wait 15
// + 5 = 20 seconds.
constexpr std::chrono::seconds kFallbackBudget{5};
// Applied to each sibling of a batch in turn, so a batch of three slow ones can hold the run for
// up to 9 seconds.
constexpr std::chrono::seconds kSiblingWait{3};
constexpr std::size_t kEagerDatabases = 8;
constexpr std::size_t kEagerBatch = 3;

std::shared_ptr<spdlog::logger> pg_log() { return spdlog::default_logger()->clone("qorvex_core::postgres"); }

// A null cell becomes an empty string, so callers that test for empty skip nulls and blanks alike.
// Use row_optional_text where the two must stay apart, as for a column default.
std::string row_text(const PGresult* result, int row, int col) {
    if (PQgetisnull(result, row, col) != 0) return {};
    return PQgetvalue(result, row, col);
}

std::optional<std::string> row_optional_text(const PGresult* result, int row, int col) {
    if (PQgetisnull(result, row, col) != 0) return std::nullopt;
    return std::string(PQgetvalue(result, row, col));
}

// A JSON array of texts, as the catalogue queries write their name lists.
std::vector<std::string> json_names(const std::string& text) {
    // Text that does not parse, or is not an array, gives an empty list rather than an error, and
    // items that are not strings are dropped.
    std::vector<std::string> out;
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    if (ec || !value.is_array()) return out;
    for (const auto& item : value.as_array()) {
        if (item.is_string()) out.emplace_back(item.as_string());
    }
    return out;
}

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Maps a displayed type name to a kind by substring, and the first match wins, so the order of the
// tests matters. For example "bigint" is Number through "int", "timestamp without time zone" is
// Time through "time", and "character varying" is Text through "char". Names that
// pg_type_name_misleads flags become Other before any of these tests.
TypeKind pg_column_kind(std::string_view display) {
    const std::string t = ascii_lowercase(display);
    if (pg_type_name_misleads(t)) return TypeKind::Other;
    if (has(t, "bool")) return TypeKind::Bool;
    if (has(t, "int") || has(t, "float") || has(t, "double") || has(t, "numeric") || has(t, "decimal"))
        return TypeKind::Number;
    // Compared as whole names, so that a longer name which merely contains one of these words is
    // not taken for a number.
    if (t == "oid" || t == "money") return TypeKind::Number;
    if (has(t, "bytea") || has(t, "bit")) return TypeKind::Bytes;
    if (has(t, "json")) return TypeKind::Json;
    if (has(t, "time") || has(t, "date")) return TypeKind::Time;
    if (has(t, "char") || has(t, "text")) return TypeKind::Text;
    if (t == "uuid" || t == "name" || t == "xml") return TypeKind::Text;
    return TypeKind::Other;
}

// Reads the column names out of an index definition by cutting the text between the last opening
// and the last closing parenthesis at its commas. For example, a definition ending in USING btree
// (a, "b") gives a and b, without the quotes. A text without such a pair gives an empty list.
std::vector<std::string> index_columns(std::string_view definition) {
    const auto open = definition.rfind('(');
    const auto close = definition.rfind(')');
    std::vector<std::string> out;
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return out;
    std::string_view inner = definition.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    // The bound includes the size itself, so a trailing comma leads to one more, empty piece,
    // which is dropped below. The last piece has no comma after it and ends the loop.
    while (start <= inner.size()) {
        const std::size_t comma = inner.find(',', start);
        std::string_view piece = trim_unicode(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                                  : comma - start));
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The braces take a filter written in this code, while values travel as $1 and $2. Filters rely on
// the aliases: nf and cf are the schema and table that hold the key, nt and ct those it refers to.
// WITH ORDINALITY keeps both column lists in the order of the constraint, so the first column of
// one list pairs with the first of the other.
constexpr const char* kForeignKeyTemplate =
    "SELECT c.conname::text, nf.nspname::text, cf.relname::text, to_json(ARRAY(SELECT a.attname::text FROM "
    "unnest(c.conkey) WITH ORDINALITY AS k(attnum, ord) JOIN pg_attribute a ON a.attrelid = c.conrelid AND "
    "a.attnum = k.attnum ORDER BY k.ord))::text, nt.nspname::text, ct.relname::text, to_json(ARRAY(SELECT "
    "a.attname::text FROM unnest(c.confkey) WITH ORDINALITY AS k(attnum, ord) JOIN pg_attribute a ON a.attrelid "
    "= c.confrelid AND a.attnum = k.attnum ORDER BY k.ord))::text FROM pg_constraint c JOIN pg_class cf ON cf.oid "
    "= c.conrelid JOIN pg_namespace nf ON nf.oid = cf.relnamespace JOIN pg_class ct ON ct.oid = c.confrelid JOIN "
    "pg_namespace nt ON nt.oid = ct.relnamespace WHERE c.contype = 'f' AND {} ORDER BY nf.nspname, cf.relname, "
    "c.conname";

// Fills the template with the filter and reads its seven result columns by position, so a change
// to the SELECT list must be matched by the indexes below. The params must fit the placeholders
// the filter uses.
Result<std::vector<ForeignKeyLink>> foreign_keys_query(PgClient& client, std::string_view filter,
                                                       const std::vector<std::optional<std::string>>& params) {
    auto result = client.run_params(fmt::format(fmt::runtime(kForeignKeyTemplate), filter), params);
    if (!result) return std::unexpected(std::move(result.error()));
    std::vector<ForeignKeyLink> links;
    const PGresult* r = result->get();
    for (int i = 0; i < PQntuples(r); ++i) {
        links.push_back(ForeignKeyLink{.name = row_text(r, i, 0),
                                       .from_schema = row_text(r, i, 1),
                                       .from_table = row_text(r, i, 2),
                                       .from_columns = json_names(row_text(r, i, 3)),
                                       .to_schema = row_text(r, i, 4),
                                       .to_table = row_text(r, i, 5),
                                       .to_columns = json_names(row_text(r, i, 6))});
    }
    return links;
}

// pg_constraint's one-letter codes of confdeltype and confupdtype.
std::optional<std::string> pg_referential_action(std::string_view code) {
    if (code == "a") return "NO ACTION";
    if (code == "r") return "RESTRICT";
    if (code == "c") return "CASCADE";
    if (code == "n") return "SET NULL";
    if (code == "d") return "SET DEFAULT";
    return std::nullopt;
}

}  // namespace

// Gathers the description with several queries on one client and joins their rows in memory. A
// failure in any of them is returned, except for the last, which only tells a view from a table. A
// table that does not exist is not an error here: the queries find no rows and the column list
// stays empty.
Result<TableDetails> pg_describe_table(PgClient& client, const std::string& schema, const std::string& table) {
    const std::vector<std::optional<std::string>> params = {schema, table};
    // The last expression is null, not false, for an ordinary column, because identity_generation
    // is null there. row_text makes that an empty string, which the comparison with "t" below
    // reads as not generated.
    auto columns = client.run_params(
        "SELECT column_name, data_type, udt_name, is_nullable, column_default, ordinal_position, "
        "is_generated = 'ALWAYS' OR identity_generation = 'ALWAYS' FROM "
        "information_schema.columns WHERE table_schema = $1 AND table_name = $2 ORDER BY ordinal_position",
        params);
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto keys = client.run_params(
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
        "ANY(i.indkey) JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
        "i.indisprimary AND n.nspname = $1 AND c.relname = $2",
        params);
    if (!keys) return std::unexpected(std::move(keys.error()));
    auto indexes = client.run_params(
        "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = $1 AND tablename = $2 ORDER BY indexname",
        params);
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    auto links = foreign_keys_query(client, "nf.nspname = $1 AND cf.relname = $2", params);
    if (!links) return std::unexpected(std::move(links.error()));
    // The shared foreign key query does not carry the delete and update actions, so they are read
    // apart and matched to the links by constraint name further down.
    auto actions = client.run_params(
        "SELECT con.conname, con.confdeltype, con.confupdtype FROM pg_constraint con JOIN pg_class c ON c.oid = "
        "con.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE con.contype = 'f' AND n.nspname = $1 "
        "AND c.relname = $2",
        params);
    if (!actions) return std::unexpected(std::move(actions.error()));
    auto kind = client.run_params(
        "SELECT CASE WHEN c.relkind = 'v' THEN 'view' ELSE 'table' END FROM pg_class c JOIN pg_namespace n ON "
        "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2",
        params);

    TableDetails details;
    details.table = TableEntry{.name = table, .schema = schema, .database = std::nullopt, .kind = "table"};
    // The result of this query is optional: on an error, or on anything but exactly one row, the
    // kind stays "table".
    if (kind && PQntuples(kind->get()) == 1 && !row_text(kind->get(), 0, 0).empty()) {
        details.table.kind = row_text(kind->get(), 0, 0);
    }
    std::unordered_set<std::string> key_names;
    // The names go into a set because only membership matters: each column asks whether it is part
    // of the primary key.
    for (int i = 0; i < PQntuples(keys->get()); ++i) {
        std::string name = row_text(keys->get(), i, 0);
        if (!name.empty()) key_names.insert(std::move(name));
    }
    const PGresult* c = columns->get();
    for (int i = 0; i < PQntuples(c); ++i) {
        std::string name = row_text(c, i, 0);
        if (name.empty()) continue;
        std::string display = row_text(c, i, 1);
        // For arrays and user-defined types data_type holds just these generic words, so the name
        // comes from udt_name instead: an integer array shows as _int4, an enum under its own
        // name.
        if (display == "ARRAY" || display == "USER-DEFINED") display = row_text(c, i, 2);
        // Worked out before the initialiser below moves the display text away. The name is copied
        // there, not moved, because the primary key lookup still needs it.
        const TypeKind type_kind = pg_column_kind(display);
        details.columns.push_back(ColumnDetail{.name = name,
                                               .type_name = std::move(display),
                                               .type_kind = type_kind,
                                               .nullable = ascii_uppercase(row_text(c, i, 3)) == "YES",
                                               .primary_key = key_names.contains(name),
                                               .default_value = row_optional_text(c, i, 4),
                                               // A stored generated column, or an identity only the server
                                               // may set: an UPDATE of either is refused.
                                               .generated = row_text(c, i, 6) == "t"});
    }
    const PGresult* x = indexes->get();
    for (int i = 0; i < PQntuples(x); ++i) {
        std::string name = row_text(x, i, 0);
        if (name.empty()) continue;
        const std::string definition = row_text(x, i, 1);
        details.indexes.push_back(IndexDetail{.name = std::move(name),
                                              .unique = has(ascii_uppercase(definition), "UNIQUE"),
                                              .columns = index_columns(definition)});
    }
    for (ForeignKeyLink& link : *links) {
        ForeignKeyDetail key{.name = std::move(link.name),
                             .columns = std::move(link.from_columns),
                             .ref_schema = std::move(link.to_schema),
                             .ref_table = std::move(link.to_table),
                             .ref_columns = std::move(link.to_columns)};
        const PGresult* a = actions->get();
        // Constraint names are unique within one table, so at most one row matches. The comparison
        // uses key.name because the link's own name has already been moved into it.
        for (int i = 0; i < PQntuples(a); ++i) {
            if (row_text(a, i, 0) != key.name) continue;
            key.on_delete = pg_referential_action(row_text(a, i, 1));
            key.on_update = pg_referential_action(row_text(a, i, 2));
        }
        details.foreign_keys.push_back(std::move(key));
    }
    return details;
}

Result<TableDetails> PgEngine::describe_table(const std::optional<std::string>& database,
                                              const std::optional<std::string>& schema, const std::string& table) {
    // No schema means "public", here and in the other methods of the engine that take an optional
    // one.
    const std::string used = schema.value_or("public");
    return on_database<TableDetails>(database, [&](PgClient& client) { return pg_describe_table(client, used, table); });
}

Result<TableDetails> PgEngine::columns(const std::optional<std::string>& schema, const std::string& table) {
    return describe_table(std::nullopt, schema, table);
}

Result<std::vector<ForeignKeyLink>> PgEngine::foreign_keys(const std::optional<std::string>& database,
                                                           const std::optional<std::string>& schema) {
    const std::string used = schema.value_or("public");
    return on_database<std::vector<ForeignKeyLink>>(database, [&](PgClient& client) {
        // Links in both directions are wanted: keys held by tables of the schema and keys
        // elsewhere that point into it. Both sides of the OR use $1, so one parameter is enough.
        return foreign_keys_query(client, "(nf.nspname = $1 OR nt.nspname = $1)", {used});
    });
}

// Rebuilds a CREATE TABLE text from the description: columns, NOT NULL, defaults and the primary
// key. Indexes and foreign keys are not part of it. A required integer column id that is the key
// gives the lines "id" integer NOT NULL and PRIMARY KEY ("id").
Result<std::string> PgEngine::table_ddl(const std::optional<std::string>& database,
                                        const std::optional<std::string>& schema, const std::string& table) {
    auto details = describe_table(database, schema, table);
    if (!details) return std::unexpected(std::move(details.error()));
    std::vector<std::string> lines;
    std::vector<std::string> keys;
    for (const ColumnDetail& column : details->columns) {
        // Identifiers are quoted, while the type name and the default go in as the server reported
        // them, since they are SQL text already.
        std::string line = fmt::format("{} {}", quote_double(column.name),
                                       column.type_name.empty() ? "text" : column.type_name);
        if (!column.nullable) line += " NOT NULL";
        if (column.default_value) line += " DEFAULT " + *column.default_value;
        lines.push_back(std::move(line));
        if (column.primary_key) keys.push_back(quote_double(column.name));
    }
    // Added as one more entry of the list, so the join below puts the comma before it without a
    // special case.
    if (!keys.empty()) lines.push_back(fmt::format("PRIMARY KEY ({})", fmt::join(keys, ", ")));
    return fmt::format("CREATE TABLE {}.{} (\n  {}\n);", quote_double(schema.value_or("public")),
                       quote_double(table), fmt::join(lines, ",\n  "));
}

Result<std::string> PgEngine::native_create_sql(const std::optional<std::string>& schema,
                                                const std::string& table) {
    return table_ddl(std::nullopt, schema, table);
}

// --- Schema tree ----------------------------------------------------------------------------------------

namespace {

// The underscore is escaped because LIKE would otherwise take it for any character: pg_toast is
// left out, while a schema named pgdata stays. Partitions are skipped, so a partitioned table
// appears once, through its parent.
constexpr const char* kTableListSql =
    "SELECT n.nspname::text, c.relname::text, CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED "
    "VIEW' ELSE 'BASE TABLE' END::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
    "c.relnamespace WHERE n.nspname NOT LIKE 'pg\\_%' ESCAPE '\\' AND n.nspname <> 'information_schema' AND "
    "c.relkind IN ('r','p','v','m') AND NOT c.relispartition ORDER BY 1, 3, 2";
// Must return the same three columns in the same order as the query above, because one lambda
// reads the rows of both.
constexpr const char* kFallbackTableListSql =
    "SELECT table_schema::text, table_name::text, table_type::text FROM information_schema.tables WHERE "
    "table_schema NOT LIKE 'pg\\_%' ESCAPE '\\' AND table_schema <> 'information_schema' ORDER BY table_schema, "
    "table_type, table_name";

// Lists schemas first and then fills in their tables. A failure to read the schemas is returned,
// but a failure to read tables is only logged, so the answer may hold schemas with no tables.
// Schemas without tables are kept in any case.
Result<std::vector<SchemaEntry>> list_schema_tables(PgClient& client, const std::string& database) {
    auto schemas = client.run_params(
        "SELECT nspname::text FROM pg_catalog.pg_namespace WHERE nspname NOT LIKE 'pg\\_%' ESCAPE '\\' AND nspname "
        "<> 'information_schema' ORDER BY nspname",
        {});
    if (!schemas) return std::unexpected(std::move(schemas.error()));
    // An ordered map serves as the lookup by schema while tables are added and also gives the
    // schemas sorted by name at the end.
    std::map<std::string, SchemaEntry> by_name;
    for (int i = 0; i < PQntuples(schemas->get()); ++i) {
        std::string name = row_text(schemas->get(), i, 0);
        if (!name.empty()) by_name.emplace(name, SchemaEntry{.name = name, .tables = {}});
    }
    const auto add_rows = [&](const PGresult* r) {
        for (int i = 0; i < PQntuples(r); ++i) {
            std::string schema = row_text(r, i, 0);
            std::string name = row_text(r, i, 1);
            if (schema.empty() || name.empty()) continue;
            const std::string type = ascii_uppercase(row_text(r, i, 2));
            // A schema that turns up only in the table rows gets its entry here; one already
            // listed is reused and keeps its tables.
            auto& entry = by_name.try_emplace(schema, SchemaEntry{.name = schema, .tables = {}}).first->second;
            entry.tables.push_back(TableEntry{.name = std::move(name), .schema = schema, .database = database,
                                              .kind = type == "VIEW" || type == "MATERIALIZED VIEW" ? "view" : "table"});
        }
    };
    const auto any_table = [&] {
        return std::ranges::any_of(by_name, [](const auto& e) { return !e.second.tables.empty(); });
    };
    if (auto tables = client.run_params(kTableListSql, {}); tables) {
        add_rows(tables->get());
    } else {
        pg_log()->warn("postgres pg_catalog tables batch: {}", tables.error().message);
    }
    // The second source is asked both when the first query failed and when it found nothing. Since
    // it runs only while no table has been added, no table can be listed twice.
    if (!any_table()) {
        if (auto tables = client.run_params(kFallbackTableListSql, {}); tables) {
            add_rows(tables->get());
        } else {
            pg_log()->warn("postgres information_schema tables batch: {}", tables.error().message);
        }
    }
    std::vector<SchemaEntry> out;
    for (auto& [name, entry] : by_name) out.push_back(std::move(entry));
    return out;
}

// The database order of answers: the current database first, then by name.
void sort_databases(std::vector<DatabaseEntry>& entries, const std::string& current) {
    std::ranges::stable_sort(entries, [&](const DatabaseEntry& a, const DatabaseEntry& b) {
        // When exactly one of the two is the current database, it goes first. With b current, the
        // names a, b, c come out as b, a, c.
        if ((a.name == current) != (b.name == current)) return a.name == current;
        return a.name < b.name;
    });
}

// What a full-tree run has found, shared with the helpers the budget may leave behind.
}  // namespace

// The listed names are filled in before the slow work starts and found grows as databases are
// read, so at any moment the difference between them is what is still to come.
struct PgIntrospectState {
    std::mutex mutex;
    std::vector<DatabaseEntry> found;   // guarded by mutex
    std::vector<std::string> listed;    // guarded by mutex
    std::optional<std::string> current; // guarded by mutex
};

namespace {

// Builds the answer from the state as it is now. With a, b and c listed and only a found, b and c
// are pending and the snapshot is marked incomplete. It locks the mutex itself, so the caller must
// not hold it.
SchemaSnapshot snapshot_from_state(PgIntrospectState& state) {
    std::lock_guard lock(state.mutex);
    SchemaSnapshot snapshot;
    std::set<std::string> pending;
    for (const auto& name : state.listed) {
        const bool present = std::ranges::any_of(state.found, [&](const DatabaseEntry& e) { return e.name == name; });
        if (!present) pending.insert(name);
    }
    snapshot.pending_databases.assign(pending.begin(), pending.end());
    snapshot.databases = state.found;
    sort_databases(snapshot.databases, state.current.value_or(""));
    snapshot.incomplete = !snapshot.pending_databases.empty();
    snapshot.fetched_at_ms = now_epoch_ms();
    return snapshot;
}

}  // namespace

// Works on a client opened for this call instead of going through with_primary, which lets several
// siblings be read at the same time from different threads.
Result<DatabaseEntry> PgEngine::introspect_sibling(const std::string& database) const {
    auto client = open_sibling(database, kPgSessionTimeoutMs);
    if (!client) return std::unexpected(std::move(client.error()));
    auto schemas = list_schema_tables(**client, database);
    if (!schemas) return std::unexpected(std::move(schemas.error()));
    return DatabaseEntry{.name = database, .schemas = std::move(*schemas)};
}

// Reads the current database in full and opens others only when it holds no tables. Results go
// into the shared state step by step, because the caller may stop waiting at any point and use
// what is there.
Result<SchemaSnapshot> PgEngine::list_databases(const std::shared_ptr<PgIntrospectState>& shared_state) {
    PgIntrospectState& state = *shared_state;
    auto current = with_primary([](PgClient& client) -> Result<std::string> {
        auto result = client.run_params("SELECT current_database()::text", {});
        if (!result) return std::unexpected(std::move(result.error()));
        return PQntuples(result->get()) > 0 ? row_text(result->get(), 0, 0) : std::string();
    });
    if (!current) return std::unexpected(std::move(current.error()));
    if (current->empty()) return fail(ErrorCode::Internal, "current_database() returned empty");
    std::vector<std::string> names = with_primary([](PgClient& client) {
        std::vector<std::string> out;
        auto result = client.run_params(
            "SELECT datname::text FROM pg_catalog.pg_database WHERE NOT datistemplate AND datallowconn ORDER BY "
            "datname",
            {});
        // Failing to list the databases does not end the run: the list stays empty and the current
        // database is added right below.
        if (!result) return out;
        for (int i = 0; i < PQntuples(result->get()); ++i) {
            std::string name = row_text(result->get(), i, 0);
            if (!name.empty()) out.push_back(std::move(name));
        }
        return out;
    });
    // The current database can also be missing because the query leaves out templates, and a
    // session may be connected to one.
    if (std::ranges::find(names, *current) == names.end()) names.push_back(*current);
    std::ranges::stable_sort(names, [&](const std::string& a, const std::string& b) {
        if ((a == *current) != (b == *current)) return a == *current;
        return a < b;
    });
    {
        // Published before any tables are read, so that a run cut short can still name the
        // databases it did not reach. The lock covers just the assignments and is not held during
        // a query.
        std::lock_guard lock(state.mutex);
        state.current = *current;
        state.listed = names;
    }
    auto schemas = with_primary([&](PgClient& client) { return list_schema_tables(client, *current); });
    if (!schemas) return std::unexpected(std::move(schemas.error()));
    // Must be worked out before the schemas are moved into the state below.
    const bool has_tables = std::ranges::any_of(*schemas, [](const SchemaEntry& s) { return !s.tables.empty(); });
    {
        std::lock_guard lock(state.mutex);
        state.found.push_back(DatabaseEntry{.name = *current, .schemas = std::move(*schemas)});
    }
    std::vector<std::string> others;
    for (const auto& name : names) {
        if (name != *current) others.push_back(name);
    }

    if (!has_tables && !others.empty()) {
        // With ten other databases the first eight are tried, in batches of three, three and two.
        const std::size_t eager = std::min(kEagerDatabases, others.size());
        auto self = shared_from_this();
        for (std::size_t start = 0; start < eager; start += kEagerBatch) {
            std::vector<std::pair<std::string, std::future<Result<DatabaseEntry>>>> batch;
            for (std::size_t i = start; i < std::min(eager, start + kEagerBatch); ++i) {
                // The task owns a shared pointer to the engine and a copy of the name, because its
                // thread may outlive both this loop and the whole run.
                std::packaged_task<Result<DatabaseEntry>()> task(
                    [self, name = others[i]] { return self->introspect_sibling(name); });
                // The future has to be taken before the task is moved into its thread.
                batch.emplace_back(others[i], task.get_future());
                // Left to finish on its own when it takes longer than the wait below.
                std::thread(std::move(task)).detach();
            }
            for (auto& [name, future] : batch) {
                // A future from a packaged task does not block when it is destroyed, so skipping a
                // slow sibling really lets the run go on. Its late result is dropped, and the
                // database gets an empty entry below.
                if (future.wait_for(kSiblingWait) != std::future_status::ready) {
                    pg_log()->debug("postgres introspect skip database {}: sibling timed out", name);
                    continue;
                }
                auto entry = future.get();
                if (!entry) {
                    pg_log()->debug("postgres introspect skip database {}: {}", name, entry.error().message);
                    continue;
                }
                std::lock_guard lock(shared_state->mutex);
                shared_state->found.push_back(std::move(*entry));
            }
            // The lock taken in the loop above ends with each of its rounds, so taking the same
            // mutex again here cannot deadlock.
            std::lock_guard lock(shared_state->mutex);
            const bool found_tables = std::ranges::any_of(shared_state->found, [&](const DatabaseEntry& e) {
                return e.name != *current && std::ranges::any_of(e.schemas, [](const SchemaEntry& s) {
                    return !s.tables.empty();
                });
            });
            // One batch with tables is enough; the remaining databases are left unopened.
            if (found_tables) break;
        }
    }
    {
        std::lock_guard lock(state.mutex);
        // Databases that were skipped, failed or never opened are added without schemas. Together
        // with the reset of the listed names below, this leaves nothing pending, so a run that
        // reaches its end reports a complete snapshot.
        for (const auto& name : others) {
            const bool present =
                std::ranges::any_of(state.found, [&](const DatabaseEntry& e) { return e.name == name; });
            if (!present) state.found.push_back(DatabaseEntry{.name = name, .schemas = {}});
        }
        state.listed.clear();
        for (const auto& e : state.found) state.listed.push_back(e.name);
    }
    return snapshot_from_state(state);
}

// Runs the work on a detached thread and waits for it within a budget. A request for one database
// either finishes or times out, while a full tree can fall back to a partial answer.
Result<SchemaSnapshot> PgEngine::schema_tree(const SchemaTreeOptions& options) {
    auto self = shared_from_this();
    const auto timed_out = [] { return make_error(ErrorCode::Timeout, "introspect timed out"); };
    if (auto target = pg_requested_database(options.database)) {
        std::packaged_task<Result<SchemaSnapshot>()> task([self, name = *target]() -> Result<SchemaSnapshot> {
            Result<std::vector<SchemaEntry>> schemas;
            // The engine's own database is read over the primary connection; another one needs a
            // client opened for it.
            if (self->database_ && *self->database_ == name) {
                schemas = self->with_primary([&](PgClient& client) { return list_schema_tables(client, name); });
            } else {
                auto entry = self->introspect_sibling(name);
                if (!entry) return std::unexpected(std::move(entry.error()));
                schemas = std::move(entry->schemas);
            }
            if (!schemas) return std::unexpected(std::move(schemas.error()));
            SchemaSnapshot snapshot;
            snapshot.databases.push_back(DatabaseEntry{.name = name, .schemas = std::move(*schemas)});
            snapshot.fetched_at_ms = now_epoch_ms();
            return snapshot;
        });
        auto future = task.get_future();
        std::thread(std::move(task)).detach();
        if (future.wait_for(kTreeBudget) != std::future_status::ready) return std::unexpected(timed_out());
        return future.get();
    }

    // Held through a shared pointer by this call and by the task, so the background run can still
    // write to it after this call has returned.
    auto state = std::make_shared<PgIntrospectState>();
    std::packaged_task<Result<SchemaSnapshot>()> task([self, state] { return self->list_databases(state); });
    auto future = task.get_future();
    std::thread(std::move(task)).detach();
    if (future.wait_for(kTreeBudget) == std::future_status::ready) return future.get();

    pg_log()->warn("postgres introspect timed out; returning databases already found");
    // A copy: the run goes on in the background and may still add to the state.
    PgIntrospectState copy;
    {
        std::lock_guard lock(state->mutex);
        copy.found = state->found;
        copy.listed = state->listed;
        copy.current = state->current;
    }
    // At least the current database was read, so this is a usable answer. The copy has a mutex of
    // its own, which snapshot_from_state can lock without waiting for the background run.
    if (!copy.found.empty()) return snapshot_from_state(copy);
    // Nothing was read in time, so a second, shorter attempt covers the current database alone.
    // The task gets its own copy of the names, since its thread too may outlive this call.
    const std::vector<std::string> listed = copy.listed;
    std::packaged_task<Result<SchemaSnapshot>()> fallback([self, listed]() -> Result<SchemaSnapshot> {
        return self->with_primary([&](PgClient& client) -> Result<SchemaSnapshot> {
            auto result = client.run_params("SELECT current_database()::text", {});
            if (!result) return std::unexpected(std::move(result.error()));
            const std::string current = PQntuples(result->get()) > 0 ? row_text(result->get(), 0, 0) : "";
            if (current.empty()) return fail(ErrorCode::Internal, "current_database() returned empty");
            auto schemas = list_schema_tables(client, current);
            if (!schemas) return std::unexpected(std::move(schemas.error()));
            SchemaSnapshot snapshot;
            snapshot.databases.push_back(DatabaseEntry{.name = current, .schemas = std::move(*schemas)});
            // The other databases already known by name are reported as pending rather than
            // opened.
            for (const auto& name : listed) {
                if (name != current) snapshot.pending_databases.push_back(name);
            }
            snapshot.incomplete = !snapshot.pending_databases.empty();
            snapshot.fetched_at_ms = now_epoch_ms();
            return snapshot;
        });
    });
    auto fallback_future = fallback.get_future();
    std::thread(std::move(fallback)).detach();
    if (fallback_future.wait_for(kFallbackBudget) != std::future_status::ready) return std::unexpected(timed_out());
    return fallback_future.get();
}

}  // namespace vennart
