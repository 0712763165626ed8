/*
 * Builds the statements for the capped row count, the catalogue estimate and the fetch of one full
 * cell, and reads their answers. A count takes up to two steps: the capped count passes through
 * count_from_response into count_without_estimate, and when that gives nothing, the estimate's
 * answer goes into count_with_estimate. A cell fetch runs from plan_cell_fetch through
 * cell_fetch_query to cell_fetch_value, and the plan carries the row limit and the JSON marking
 * between them.
 */
#include "core/browse/count_fetch_sql.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/profile/profiles.hpp"
#include "core/sql/number_text.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

std::string_view table_count_kind_name(TableCountKind kind) {
    // The enum value is the index, so the names must stand in the order of the enumerators.
    return wire::Enum<TableCountKind>::names[static_cast<std::size_t>(kind)];
}

BoundStatement capped_count_sql(const PreparedTable& prepared) {
    // The inner LIMIT stops the engine after kCountCap rows, however large the table is. The cap
    // has to be above kCountAtLeast, or a larger table could not be told from one of exactly that
    // size. MySQL refuses a derived table without an alias, hence "AS c".
    return {.sql = fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM {}{} LIMIT {}) AS c",
                               prepared.qualified_table, prepared.where_sql, kCountCap),
            .binds = prepared.binds};
}

BoundStatement estimate_count_sql(EngineKind kind, std::string_view qualified_table,
                                  const std::optional<std::string>& schema_or_database,
                                  std::string_view table) {
    return sql_dialect(kind).estimate_count_sql(qualified_table, schema_or_database, table);
}

BoundStatement estimate_count_sql(const PreparedTable& prepared, const TableCountRequest& request) {
    // Where the database is not the schema, the scope stays unset and the schema reaches the
    // estimate through the qualified name.
    std::optional<std::string> scope;
    if (sql_dialect(prepared.kind).database_is_schema())
        scope = prepared.database ? prepared.database : request.schema;
    return estimate_count_sql(prepared.kind, prepared.qualified_table, scope, request.table);
}

std::uint64_t count_time_left_ms(std::chrono::steady_clock::time_point deadline,
                                 std::chrono::steady_clock::time_point now) {
    // The result is at least 1, as PostgreSQL and MySQL take a statement time limit of 0 for no
    // limit. Returning early also keeps a negative remainder from wrapping in the unsigned cast;
    // the max below covers a remainder under one millisecond, which the cast rounds to 0.
    if (deadline <= now) return 1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(left));
}

PlannedQuery count_query(const PreparedTable& prepared, const TableCountRequest& request,
                         BoundStatement statement, std::uint64_t time_left_ms) {
    return one_row_query(request.connection_id, prepared.database, std::move(statement), time_left_ms);
}

std::optional<std::int64_t> count_from_response(const ExecuteResponse& response) {
    const auto cell = first_cell(response);
    if (!cell || (cell->kind != CellKind::Number && cell->kind != CellKind::Text)) return std::nullopt;
    // Integers are tried first because a double can not hold every 64-bit integer exactly;
    // real-number text is the fallback.
    if (auto integer = parse_signed_decimal(cell->text)) return integer;
    if (auto real = parse_float_text(cell->text)) return saturating_trunc(*real);
    return std::nullopt;
}

std::optional<TableCount> count_without_estimate(const PreparedTable& prepared,
                                                 std::optional<std::int64_t> counted) {
    // The test for a positive number comes before the cast, which would turn -1 into a huge count.
    const std::uint64_t count = counted && *counted > 0 ? static_cast<std::uint64_t>(*counted) : 0;
    if (count <= kCountAtLeast) return TableCount{.n = count, .kind = TableCountKind::exact};
    // No value here asks the caller for the estimate. The estimate is for the whole table, so with
    // a filter, or for anything but a plain table, the lower bound is the answer.
    if (prepared.where_sql.empty() && prepared.description.table.kind == "table") return std::nullopt;
    return TableCount{.n = kCountAtLeast, .kind = TableCountKind::at_least};
}

TableCount count_with_estimate(std::optional<std::int64_t> estimate) {
    // The capped count has already found more rows than kCountAtLeast, so an estimate at or below
    // it is out of date and the bound is given instead.
    if (estimate && *estimate > static_cast<std::int64_t>(kCountAtLeast)) {
        return {.n = static_cast<std::uint64_t>(*estimate), .kind = TableCountKind::estimate};
    }
    return {.n = kCountAtLeast, .kind = TableCountKind::at_least};
}

BoundStatement build_cell_fetch_sql(EngineKind kind, std::string_view qualified_table,
                                    const ColumnDetail& column, std::span<const PkValue> pairs) {
    const SqlDialect& dialect = sql_dialect(kind);
    const std::string expression =
        dialect.cell_fetch_expression(column, dialect.quote_identifier(column.name));
    std::vector<std::string> names;
    std::vector<CellValue> values;
    for (const PkValue& pair : pairs) {
        names.push_back(pair.column);
        values.push_back(pair.value);
    }
    BoundStatement statement;
    // pk_where_terms is handed the statement's own binds to fill, with names and values at
    // matching positions.
    const std::vector<std::string> terms = pk_where_terms(
        kind, names, values, statement.binds, [&dialect](std::size_t n) { return dialect.placeholder(n); });
    // A null in the key may match several rows, as SQLite allows repeated nulls in many primary
    // keys. Reading a second row lets cell_fetch_value notice that.
    const bool null_key = std::ranges::any_of(values, &CellValue::is_null);
    statement.sql = fmt::format("SELECT {} FROM {} WHERE {} LIMIT {}", expression, qualified_table,
                                fmt::join(terms, " AND "), null_key ? 2 : 1);
    return statement;
}

Result<CellFetchPlan> plan_cell_fetch(EngineKind kind, const TableDetails& description,
                                      const CellFetchRequest& request) {
    const auto& columns = description.columns;
    const auto wanted = std::ranges::find(columns, request.column, &ColumnDetail::name);
    if (wanted == columns.end())
        return fail(ErrorCode::Syntax, fmt::format("unknown column: {}", request.column));

    std::vector<const ColumnDetail*> keys;
    for (const ColumnDetail& column : columns) {
        if (column.primary_key) keys.push_back(&column);
    }
    if (keys.empty()) {
        return fail(
            ErrorCode::Permission,
            fmt::format("`{}` has no primary key, so a single row can not be addressed", request.table));
    }

    std::vector<PkValue> pairs;
    // Pairs follow the description's key order, whatever the order in the request. Counting before
    // the find refuses a column given twice instead of silently taking its first value.
    for (const ColumnDetail* key : keys) {
        const auto matches = std::ranges::count(request.pk, key->name, &PkValue::column);
        if (matches != 1) {
            return fail(ErrorCode::Syntax,
                        fmt::format("primary-key column `{}` needs exactly one value", key->name));
        }
        pairs.push_back(*std::ranges::find(request.pk, key->name, &PkValue::column));
    }
    // Each key has exactly one entry at this point, so a surplus can only be other columns.
    if (request.pk.size() > keys.size()) {
        return fail(ErrorCode::Syntax, "values given for columns that are not the primary key");
    }

    const std::string qualified =
        qualify_table_for_engine(kind, trimmed_or_none(request.database), request.schema, request.table);
    // Must agree with the LIMIT chosen in build_cell_fetch_sql: reading 1 row where the statement
    // allows 2 would hide the ambiguity.
    const bool null_key =
        std::ranges::any_of(pairs, [](const PkValue& pair) { return pair.value.is_null(); });
    return CellFetchPlan{
        .statement = build_cell_fetch_sql(kind, qualified, *wanted, pairs),
        .json_from_text = sql_dialect(kind).fetches_json_as_text() && wanted->type_kind == TypeKind::Json,
        .rows_to_read = null_key ? 2u : 1u};
}

PlannedQuery cell_fetch_query(const CellFetchRequest& request, const CellFetchPlan& plan) {
    PlannedQuery query = one_row_query(request.connection_id, trimmed_or_none(request.database),
                                       plan.statement, kCellFetchTimeoutMs);
    // Both limits are raised together, since the lower of them would cut off the second row.
    query.request.max_rows_page = plan.rows_to_read;
    query.request.max_rows_total = plan.rows_to_read;
    return query;
}

Result<CellValue> cell_fetch_value(const CellFetchPlan& plan, const ExecuteResponse& response) {
    const auto cell = first_cell(response);
    // Two rows mean that the key does not single one out, and this is answered like a missing row
    // rather than with an arbitrary value.
    if (!cell || response.first_page.rows.size() > 1) return std::unexpected(row_not_found());
    CellValue value = cell->value();
    // Only text is relabelled, so a null in a JSON column stays null.
    if (plan.json_from_text && value.kind == CellKind::Text) value.kind = CellKind::Json;
    return value;
}

}  // namespace vennart
