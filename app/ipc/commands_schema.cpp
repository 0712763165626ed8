// The schema snapshot, table details and the structure-changing commands.
#include "app/ipc/command_table.hpp"
#include "core/conn/meta_cache.hpp"
#include "core/conn/open_connections.hpp"
#include "core/engines/schema_json.hpp"
#include "core/model/engine_errors.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/utf8.hpp"

namespace vennart::ipc {

namespace {

using OptionalText = std::optional<std::string>;

// The place of a table as the caller named it, refused when a part holds a NUL.
Status plain_names(const OptionalText& database, const OptionalText& schema, std::string_view table = {}) {
    return refuse_nul_in_names({database.value_or(""), schema.value_or(""), table});
}

// The cached tree while it is younger than 60 s, unless `force`; else the engine's, which replaces it.
Result<SchemaSnapshot> fetch_schema_snapshot(AppState& state, const std::string& connection_id, bool force) {
    // Both commands report an escaped fault under one name.
    return capture_escaped_exceptions<SchemaSnapshot>("schema_get", [&]() -> Result<SchemaSnapshot> {
        if (!force) {
            if (auto cached = snapshot_cache_get(state, connection_id)) return std::move(*cached);
        }
        auto engine = get_open_connection(state, connection_id);
        if (!engine) return std::unexpected(std::move(engine.error()));
        auto tree = (*engine)->schema_tree(SchemaTreeOptions{});
        if (!tree) return tree;
        snapshot_cache_put(state, connection_id, *tree);
        if (force) foreign_key_cache_clear(state, connection_id);
        return tree;
    });
}

Result<SchemaSnapshot> schema_get(AppState& state, std::string connection_id) {
    return fetch_schema_snapshot(state, connection_id, false);
}

Result<SchemaSnapshot> schema_refresh(AppState& state, std::string connection_id) {
    return fetch_schema_snapshot(state, connection_id, true);
}

// Reads one database and merges it into the cached tree.
Result<SchemaSnapshot> schema_load_database(AppState& state, std::string connection_id,
                                            std::string database) {
    const std::string name(trim_unicode(database));
    if (name.empty()) return fail(ErrorCode::Syntax, "database name required");
    if (auto named = plain_names(name, std::nullopt); !named) return std::unexpected(named.error());
    auto engine = get_open_connection(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto tree = (*engine)->schema_tree(SchemaTreeOptions{.database = name});
    if (!tree) return std::unexpected(std::move(tree.error()));
    DatabaseEntry entry{.name = name, .schemas = {}};
    if (auto found = std::ranges::find(tree->databases, name, &DatabaseEntry::name);
        found != tree->databases.end())
        entry = std::move(*found);
    auto merged = snapshot_cache_merge(state, connection_id, std::move(entry));
    if (!merged) return std::unexpected(connection_not_open());
    return std::move(*merged);
}

Result<TableDetails> get_table_details(AppState& state, std::string connection_id, OptionalText schema,
                                       std::string table, OptionalText database) {
    if (auto named = plain_names(database, schema, table); !named) return std::unexpected(named.error());
    return describe_table_cached(state, connection_id, database, schema, table);
}

Result<std::vector<ForeignKeyLink>> list_foreign_keys(AppState& state, std::string connection_id,
                                                      OptionalText database, OptionalText schema) {
    if (auto named = plain_names(database, schema); !named) return std::unexpected(named.error());
    if (auto cached = foreign_key_cache_get(state, connection_id, database, schema))
        return std::move(*cached);
    auto engine = get_open_connection(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto links = (*engine)->foreign_keys(database, schema);
    if (!links) return links;
    foreign_key_cache_put(state, connection_id, database, schema, *links);
    return links;
}

Result<TableDdl> table_ddl(AppState& state, std::string connection_id, OptionalText schema,
                           OptionalText database, std::string table) {
    if (auto named = plain_names(database, schema, table); !named) return std::unexpected(named.error());
    auto engine = get_open_connection(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto ddl = (*engine)->table_ddl(database, schema, table);
    if (!ddl) return std::unexpected(std::move(ddl.error()));
    return TableDdl{.table = std::move(table), .ddl = std::move(*ddl)};
}

// Every structure change stops the connection's queries first, and once the engine has made it drops what
// was cached about the table (its descriptions, the foreign-key lists and the snapshot): an edit resolved
// against a dropped-and-recreated table's old key could change several rows.
template <class Change>
Status change_structure(AppState& state, const std::string& connection_id, const OptionalText& schema,
                        std::string_view table, Change change) {
    if (auto named = plain_names(std::nullopt, schema, table); !named) return named;
    auto engine = checkout_for_statement(state, connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    if (auto done = change(**engine); !done) return done;
    invalidate_table_metadata(state, connection_id, table);
    return {};
}

Status drop_table(AppState& state, std::string connection_id, OptionalText schema, std::string table) {
    return change_structure(state, connection_id, schema, table,
                            [&](DatabaseEngine& engine) { return engine.drop_table(schema, table); });
}

// A command whose request record names the connection and the table it changes.
template <class Request, Status (DatabaseEngine::*Operation)(const Request&)>
Status structure_command(AppState& state, Request request) {
    return change_structure(state, request.connection_id, request.schema, request.table,
                            [&](DatabaseEngine& engine) { return (engine.*Operation)(request); });
}

// The reader of a drop request, naming its record in refusals.
auto drop_request(std::string_view record) {
    return [record](const boost::json::value& v) { return de_drop_named_request(v, record); };
}

}  // namespace

std::vector<CommandEntry> schema_commands() {
    constexpr auto task = RunsOn::task_pool;
    const auto connection_id = required("connectionId", read_text);
    const auto database = optional("database", read_text);
    const auto schema = optional("schema", read_text);
    const auto table = required("table", read_text);
    using E = DatabaseEngine;
    return {
        command("schema_get", task, schema_get, connection_id),
        command("schema_refresh", task, schema_refresh, connection_id),
        command("schema_load_database", task, schema_load_database, connection_id,
                required("database", read_text)),
        command("get_table_details", task, get_table_details, connection_id, schema, table, database),
        command("list_foreign_keys", task, list_foreign_keys, connection_id, database, schema),
        command("table_ddl", task, table_ddl, connection_id, schema, database, table),
        command("drop_table", task, drop_table, connection_id, schema, table),
        command("create_table", task, structure_command<CreateTableRequest, &E::create_table>,
                required("request", de_create_table_request)),
        command("add_column", task, structure_command<AddColumnRequest, &E::add_column>,
                required("request", de_add_column_request)),
        command("alter_column", task, structure_command<AlterColumnRequest, &E::alter_column>,
                required("request", de_alter_column_request)),
        command("drop_column", task, structure_command<DropColumnRequest, &E::drop_column>,
                required("request", drop_request("struct DropColumnRequest"))),
        command("create_index", task, structure_command<CreateIndexRequest, &E::create_index>,
                required("request", de_create_index_request)),
        command("drop_index", task, structure_command<DropIndexRequest, &E::drop_index>,
                required("request", drop_request("struct DropIndexRequest"))),
        command("add_foreign_key", task, structure_command<AddForeignKeyRequest, &E::add_foreign_key>,
                required("request", de_add_foreign_key_request)),
        command("drop_constraint", task, structure_command<DropConstraintRequest, &E::drop_constraint>,
                required("request", drop_request("struct DropConstraintRequest"))),
    };
}

}  // namespace vennart::ipc
