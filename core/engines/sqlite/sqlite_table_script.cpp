// The statements that rebuild a SQLite table for a script: the table's own text, which keeps everything it
// was created with (defaults, checks, AUTOINCREMENT, generated columns, foreign keys, which SQLite cannot
// add later), its indexes and triggers, where its AUTOINCREMENT counter stands, and views.
#include <fmt/format.h>

#include "core/engines/dialect.hpp"
#include "core/engines/table_scripts.hpp"
#include "core/sql/sql_checks.hpp"

namespace vennart {

namespace {

std::string literal(std::string_view text) {
    return "'" + sql_string_literal(EngineKind::sqlite, text) + "'";
}

// The texts of the schema objects of `type` that belong to the table (that carry the name, for a view), in
// name order; objects SQLite made itself (the indexes of UNIQUE and PRIMARY KEY constraints) have none.
Result<std::vector<std::string>> schema_texts(SnapshotReader& reader, std::string_view type,
                                              const std::string& name, const CancellationToken& cancel) {
    auto rows =
        read_catalogue(reader,
                       fmt::format("SELECT sql FROM sqlite_master WHERE type = {0} AND {1} = {2} AND sql IS "
                                   "NOT NULL ORDER BY name",
                                   literal(type), type == "view" ? "name" : "tbl_name", literal(name)),
                       cancel);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> texts;
    for (const auto& row : *rows) texts.push_back(row.at(0).value_or("") + ";");
    return texts;
}

}  // namespace

Result<TableScript> sqlite_read_table_script(SnapshotReader& reader, const ScriptObject& table,
                                             const CancellationToken& cancel) {
    TableScript script;
    auto created = schema_texts(reader, "table", table.name, cancel);
    if (!created) return std::unexpected(std::move(created.error()));
    if (created->empty()) return fail(ErrorCode::Engine, fmt::format("no DDL for table `{}`", table.name));
    script.create = std::move(*created);
    for (std::string_view type : {"index", "trigger"}) {
        auto texts = schema_texts(reader, type, table.name, cancel);
        if (!texts) return std::unexpected(std::move(texts.error()));
        std::ranges::move(*texts, std::back_inserter(script.after_rows));
    }
    auto generated = read_catalogue(
        reader,
        fmt::format("SELECT name FROM pragma_table_xinfo({}) WHERE hidden IN (2, 3)", literal(table.name)),
        cancel);
    if (!generated) return std::unexpected(std::move(generated.error()));
    for (const auto& row : *generated) script.generated.push_back(row.at(0).value_or(""));

    // Where an AUTOINCREMENT table's counter stands: rows deleted at its end are not counted again. A
    // database without such tables has no sqlite_sequence.
    auto counting = read_catalogue(
        reader, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'", cancel);
    if (!counting) return std::unexpected(std::move(counting.error()));
    if (counting->empty()) return script;
    auto counted = read_catalogue(
        reader, fmt::format("SELECT seq FROM sqlite_sequence WHERE name = {}", literal(table.name)), cancel);
    if (!counted) return std::unexpected(std::move(counted.error()));
    for (const auto& row : *counted) {
        if (!row.at(0)) continue;
        script.after_rows.push_back(
            fmt::format("DELETE FROM sqlite_sequence WHERE name = {};", literal(table.name)));
        script.after_rows.push_back(fmt::format("INSERT INTO sqlite_sequence(name, seq) VALUES ({}, {});",
                                                literal(table.name),
                                                sql_value_literal(EngineKind::sqlite, *row.at(0))));
    }
    return script;
}

Result<std::string> sqlite_read_view_script(SnapshotReader& reader, const ScriptObject& view,
                                            const CancellationToken& cancel) {
    auto texts = schema_texts(reader, "view", view.name, cancel);
    if (!texts) return std::unexpected(std::move(texts.error()));
    if (texts->empty()) return fail(ErrorCode::Engine, fmt::format("no DDL for view `{}`", view.name));
    return std::move(texts->front());
}

}  // namespace vennart
