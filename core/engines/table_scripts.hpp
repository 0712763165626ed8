// The statements that rebuild a table or a view as the server holds it, for scripts (logical backups, SQL
// exports with their table definitions), in the engine's own dialect. Read through a snapshot reader: a
// session of its own, and for a backup the same consistent picture its rows come from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/contract.hpp"

namespace vennart {

// One table's statements, in the order a script runs them around its rows. Each statement is complete,
// with its closing semicolon.
struct TableScript {
    // Extensions the column types come from, which the target must have installed.
    std::vector<std::string> extensions;
    // Before the rows: what the table draws on (sequences), the table with its full column definitions
    // (types with their modifiers, defaults, identity or AUTO_INCREMENT, NOT NULL, checks, keys), where its
    // counters stand.
    std::vector<std::string> create;
    // Once the rows are in: indexes, identity columns that refuse given values, triggers (with their
    // functions), counters rows would otherwise move.
    std::vector<std::string> after_rows;
    // Once every table is in: the foreign keys with their actions.
    std::vector<std::string> foreign_keys;
    // Columns whose values the server computes and refuses to be given: rows are written without them.
    std::vector<std::string> generated;
};

// Where a script object lives and how the script names it: with its schema when `name_schema` (never on
// SQLite, and on MySQL only where the script spans databases).
struct ScriptObject {
    std::optional<std::string> schema;
    std::string name;
    bool name_schema = true;
};

Result<TableScript> read_table_script(SnapshotReader& reader, EngineKind kind, const ScriptObject& table,
                                      const CancellationToken& cancel);
// The CREATE VIEW statement of a view.
Result<std::string> read_view_script(SnapshotReader& reader, EngineKind kind, const ScriptObject& view,
                                     const CancellationToken& cancel);

// The comment at the top of a script that names the extensions its tables' column types come from
// ("-- Requires extensions: postgis" and a line end), or nothing when they need none.
std::string required_extensions_comment(const std::vector<TableScript>& scripts);

// The columns a script's rows are read from: every column but those the server computes, as quoted names
// joined by ", ", or "*" when it computes none.
std::string script_row_columns(EngineKind kind, const TableDetails& details, const TableScript& script);

// --- Each engine's reading, and the catalogue reads they share -------------------------------------------

// "CREATE TABLE {name} (", each definition on a line of its own (indented by two spaces, separated by
// commas), then `closing` (the ")" line with what the engine writes after it) and ";".
std::string create_table_statement(std::string_view name, const std::vector<std::string>& definitions,
                                   std::string_view closing);

// Every row of `sql` on the reader, each cell as its text (booleans "t" or "f"), none for NULL.
using CatalogueRow = std::vector<std::optional<std::string>>;
Result<std::vector<CatalogueRow>> read_catalogue(SnapshotReader& reader, const std::string& sql,
                                                 const CancellationToken& cancel);

Result<TableScript> pg_read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                         const CancellationToken& cancel);
Result<std::string> pg_read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                        const CancellationToken& cancel);
Result<TableScript> mysql_read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                            const CancellationToken& cancel);
Result<std::string> mysql_read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                           const CancellationToken& cancel);
Result<TableScript> sqlite_read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                             const CancellationToken& cancel);
Result<std::string> sqlite_read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                            const CancellationToken& cancel);

}  // namespace vennart
