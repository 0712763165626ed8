/*
 * Holds what the engines share when writing the SQL script of a table or view. Reading a script is
 * handed to the dialect of the given engine kind, whose reader can come back here for its
 * catalogue queries and for laying out a CREATE TABLE. The remaining helpers turn finished table
 * scripts into the extensions line and the column list for reading rows.
 */
#include "core/engines/table_scripts.hpp"

#include <algorithm>

#include "core/engines/dialect.hpp"
#include "core/sql/sql_checks.hpp"

namespace vennart {

Result<TableScript> read_table_script(SnapshotReader& reader, EngineKind kind, const ScriptObject& table,
                                      const CancellationToken& cancel) {
    return sql_dialect(kind).read_table_script(reader, table, cancel);
}

Result<std::string> read_view_script(SnapshotReader& reader, EngineKind kind, const ScriptObject& view,
                                     const CancellationToken& cancel) {
    return sql_dialect(kind).read_view_script(reader, view, cancel);
}

std::string required_extensions_comment(const std::vector<TableScript>& scripts) {
    std::vector<std::string> names;
    for (const auto& script : scripts)
        for (const auto& name : script.extensions)
            if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    if (names.empty()) return {};
    std::string out = "-- Requires extensions:";
    for (const auto& name : names) out += " " + name;
    return out + "\n";
}

// With columns id, total and note, where total is generated, the result is the quoted id and note,
// in table order.
std::string script_row_columns(EngineKind kind, const TableDetails& details, const TableScript& script) {
    if (script.generated.empty()) return "*";
    std::string out;
    for (const auto& column : details.columns) {
        if (std::ranges::find(script.generated, column.name) != script.generated.end()) continue;
        if (!out.empty()) out += ", ";
        out += quote_ident(kind, column.name);
    }
    return out;
}

// The opening parenthesis is written here but the closing one must come in `closing`.
std::string create_table_statement(std::string_view name, const std::vector<std::string>& definitions,
                                   std::string_view closing) {
    std::string out = "CREATE TABLE ";
    out.append(name);
    out += " (\n";
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        out += "  ";
        out += definitions[i];
        // The last definition gets no comma, which SQL would reject.
        out += i + 1 < definitions.size() ? ",\n" : "\n";
    }
    out.append(closing);
    out += ';';
    return out;
}

// Collects the whole result in memory. An error on a later page discards the rows already read, so
// callers never see a partial list.
Result<std::vector<CatalogueRow>> read_catalogue(SnapshotReader& reader, const std::string& sql,
                                                 const CancellationToken& cancel) {
    auto cursor = reader.query(sql, QueryOptions{}, cancel);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    std::vector<CatalogueRow> rows;
    // Page numbers start at 1 and the loop ends only on a page marked exhausted, so an empty last
    // page is fine.
    for (std::uint32_t page_index = 1;; ++page_index) {
        auto page = (*cursor)->next_page(page_index, 1000, cancel);
        if (!page) return std::unexpected(std::move(page.error()));
        for (RowView row : page->rows) {
            CatalogueRow& out = rows.emplace_back();
            for (CellView cell : row) {
                if (cell.kind == CellKind::Null) {
                    // An empty optional keeps NULL apart from an empty string.
                    out.emplace_back();
                } else if (cell.kind == CellKind::Bool) {
                    out.emplace_back(cell.flag ? "t" : "f");
                } else {
                    // The text is copied because the page it belongs to is gone after this round
                    // of the loop.
                    out.emplace_back(std::string(cell.text));
                }
            }
        }
        if (page->exhausted) break;
    }
    return rows;
}

}  // namespace vennart
