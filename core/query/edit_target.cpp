/*
 * Turns a cell edit into an update request that names its table and row key. Without a query id
 * the request must bring its own table and key columns, and passes unchanged. With one, a row
 * offset is required too, and the result kept under that id decides whether the edit may go on and
 * supplies the target and key values. Those checks run inside the registry's read callback.
 */
#include "core/query/edit_target.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/model/engine_errors.hpp"
#include "core/text/ascii.hpp"

namespace vennart {

namespace {

// The checks on a kept result, in their order; the first that fails answers.
Result<ApplyUpdateRequest> resolve_from_result(const QueryState& kept, ApplyUpdateRequest request,
                                               std::uint64_t row_offset) {
    const QueryEditability& editability = kept.editability;
    if (!editability.updatable) {
        return fail(ErrorCode::Permission,
                    fmt::format("query not updatable: {}", editability.reason.value_or("unknown")));
    }
    if (kept.read_only) return fail(ErrorCode::Permission, "connection is read-only");
    if (!editability.base_table) {
        return fail(ErrorCode::Internal, "updatable query missing base_table");
    }
    const std::optional<std::size_t> width = kept.page_rows.width(row_offset);
    if (!width) {
        return fail(ErrorCode::Engine, fmt::format("row_offset {} not in loaded pages", row_offset));
    }

    std::vector<const ColumnMapEntry*> ordered;
    for (const auto& entry : editability.column_map) ordered.push_back(&entry);
    // A key's place in this order serves below as its cell index in the row, which needs one map
    // entry for each result column. With result columns name, id and the key id, position is 1, so
    // cell 1 is read.
    std::ranges::stable_sort(ordered, {}, &ColumnMapEntry::result_index);
    std::vector<CellValue> pk_values;
    for (const auto& key : editability.pk_columns) {
        const auto at = std::ranges::find_if(ordered, [&](const ColumnMapEntry* entry) {
            return equals_ignore_ascii_case(entry->column, key);
        });
        const auto position = static_cast<std::size_t>(at - ordered.begin());
        // A key cell the registry did not keep whole (cut for display with no full value) is no key.
        std::optional<CellValue> cell;
        // A key absent from the map or beyond the row's width leaves the cell empty, and the edit
        // is refused.
        if (at != ordered.end() && position < *width) cell = kept.page_rows.cell(row_offset, position);
        if (!cell) return std::unexpected(unusable_row_key());
        pk_values.push_back(std::move(*cell));
    }

    // An updatable result can still hold columns that cannot be written, such as generated ones,
    // so the edited column is checked by itself.
    const auto mapped = std::ranges::find_if(editability.column_map, [&](const ColumnMapEntry& entry) {
        return equals_ignore_ascii_case(entry.column, request.column);
    });
    if (mapped != editability.column_map.end() && !mapped->writable) {
        return fail(ErrorCode::Permission, fmt::format("column '{}' is not writable", request.column));
    }

    // From here the kept result overrides any target the request carried.
    request.connection_id = kept.connection_id;
    // Where the server named the table's database, that is where the row is, whatever the query's context.
    request.database = editability.base_table->database ? editability.base_table->database : kept.database;
    request.schema = editability.base_table->schema;
    request.table = editability.base_table->name;
    request.pk_columns = editability.pk_columns;
    request.pk_values = std::move(pk_values);
    return request;
}

}  // namespace

Result<ApplyUpdateRequest> resolve_edit_target(const QueryRegistry& registry, ApplyUpdateRequest request) {
    if (!request.query_id) {
        if (!request.table.empty() && !request.pk_columns.empty()) return request;
        return fail(ErrorCode::Syntax, "table + pk_columns required when query_id omitted");
    }
    if (!request.row_offset) return fail(ErrorCode::Syntax, "row_offset required with query_id");
    // Copied out first, because the callback moves the request, and with it the id the lookup was
    // called with.
    const std::string query_id = *request.query_id;
    const std::uint64_t row_offset = *request.row_offset;
    // Stays empty when the callback does not run, which tells a result that is not kept from a
    // refused edit.
    std::optional<Result<ApplyUpdateRequest>> resolved;
    registry.results.read(query_id, [&](const QueryState& kept) {
        resolved = resolve_from_result(kept, std::move(request), row_offset);
    });
    if (!resolved) {
        AppError error = make_error(ErrorCode::Engine, "query editability not found");
        error.hint = "run query again";
        return std::unexpected(std::move(error));
    }
    return std::move(*resolved);
}

}  // namespace vennart
