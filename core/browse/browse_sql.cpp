/*
 * Plans a table browse as SQL text with binds and shapes the executor's answer into a page.
 * prepare_described_table turns the filter and names into a PreparedTable, build_browse_plan
 * derives the select list, order, keyset term and page statement from it, and browse_page_query
 * wraps that for the executor. finish_browse_response then needs the same plan, because the page
 * size, the cut columns and the keyset keys decide how the rows are trimmed and continued. Columns
 * travel between these steps as positions in the table description, so the select list must keep
 * the description's order.
 */
#include "core/browse/browse_sql.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/profile/profiles.hpp"
#include "core/sql/number_text.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// The type name as the type tests read it.
std::string normalized_type(std::string_view type_name) {
    // Trimmed and lowercased, so that " VARCHAR(20)" and "varchar(20)" take the same branch in the
    // type tests.
    return ascii_lowercase(trim_unicode(type_name));
}

// The part before the first "(", trimmed.
std::string_view before_paren(std::string_view type) {
    // Without a parenthesis find gives npos, and substr then keeps the whole name.
    return trim_unicode(type.substr(0, type.find('(')));
}

// Cuts at the first whitespace: "int unsigned" gives "int". The text is walked by UTF-8 character,
// so that a byte inside a longer sequence is not taken for a space, and an invalid sequence counts
// as part of the word.
std::string_view first_word(std::string_view text) {
    text = trim_unicode(text);
    std::size_t end = 0;
    while (end < text.size()) {
        const Utf8Char c = decode_utf8_at(text, end);
        if (c.valid && is_unicode_whitespace(c.code)) break;
        end += c.size;
    }
    return text.substr(0, end);
}

bool is_key_column(std::span<const std::size_t> keys, std::size_t index) {
    return std::ranges::find(keys, index) != keys.end();
}

// Compared with the whole first word, so "interval" does not pass as "int". A word missing here
// costs the table its keyset paging; offset paging still works.
constexpr std::array<std::string_view, 12> kIntegerTypeWords = {
    "int",      "int2",      "int4",   "int8",   "integer",     "tinyint",
    "smallint", "mediumint", "bigint", "serial", "smallserial", "bigserial",
};

// Whether a key column's values compare in the order the ORDER BY of an unsorted browse gives them.
bool keyset_type_qualifies(const SqlDialect& dialect, const ColumnDetail& column) {
    const std::string type = normalized_type(column.type_name);
    switch (column.type_kind) {
        case TypeKind::Number: {
            const auto word = first_word(before_paren(type));
            // Numeric and decimal keys qualify only where the dialect vouches for exact decimals:
            // a key that came back rounded would make the next page start at the wrong row.
            if (dialect.exact_decimal_keys() && (word == "numeric" || word == "decimal")) return true;
            return std::ranges::find(kIntegerTypeWords, word) != kIntegerTypeWords.end();
        }
        case TypeKind::Text:
            // "character varying" qualifies through "char". The enum and set tests look at the
            // start of the name because the member list is part of it: "enum('char','text')"
            // contains both words and still must not qualify.
            return (type.find("char") != std::string::npos || type.find("text") != std::string::npos ||
                    type == "uuid" || type == "citext") &&
                   !type.starts_with("enum") && !type.starts_with("set");
        case TypeKind::Time:
            // The bind number 1 is a dummy; what counts is whether the dialect has a placeholder
            // for this column at all.
            return dialect.keyset_placeholder(1, column).has_value();
        default:
            return false;
    }
}

AppError browse_refusal(std::string message) {
    return make_error(ErrorCode::Syntax, std::move(message));
}

// Recognises an existing filter by the exact prefix " WHERE ", leading space included, so the text
// in PreparedTable must keep that form.
std::string add_where_term(std::string_view where_sql, std::string_view term) {
    constexpr std::string_view kWhere = " WHERE ";
    if (where_sql.starts_with(kWhere)) {
        // The parentheses keep an OR in the filter together. Without them "a = 1 OR b = 2" joined
        // with "id > 10" would return rows with a = 1 from before the key, since AND binds
        // tighter.
        return fmt::format(" WHERE ({}) AND {}", where_sql.substr(kWhere.size()), term);
    }
    return fmt::format(" WHERE {}", term);
}

// "key > placeholder", or a row-value comparison in key order; placeholders continue after `first_bind` - 1.
std::string keyset_predicate(const SqlDialect& dialect, const TableDetails& description,
                             std::span<const std::size_t> keys, std::size_t first_bind) {
    // The two lists are filled in step, so the name and the placeholder at one position belong to
    // the same key column.
    std::vector<std::string> names;
    std::vector<std::string> placeholders;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ColumnDetail& column = description.columns[keys[i]];
        names.push_back(dialect.quote_identifier(column.name));
        // The plan pages by these keys only where every key has a keyset placeholder.
        placeholders.push_back(dialect.keyset_placeholder(first_bind + i, column).value_or("NULL"));
    }
    if (keys.size() == 1) return fmt::format("{} > {}", names.front(), placeholders.front());
    // A row-value comparison is lexicographic, like the ORDER BY: (a, b) > (1, 5) takes (1, 6) and
    // (2, 0) but not (1, 5). Comparing the columns one by one with AND would lose (2, 0).
    return fmt::format("({}) > ({})", fmt::join(names, ", "), fmt::join(placeholders, ", "));
}

// Checks `after` against the keyset keys and answers the key values in key order.
Result<std::vector<CellValue>> keyset_values(const TableDetails& description, const BrowsePlan& plan,
                                             const TableBrowseRequest& request) {
    const std::vector<PkValue>& after = *request.after;
    // Checked first, since the loop below dereferences the keys.
    if (!plan.keyset_keys) {
        return std::unexpected(
            browse_refusal("keyset paging needs an unsorted browse of a table with a plain primary key"));
    }
    if (request.offset != 0) {
        return std::unexpected(browse_refusal("keyset paging continues after a key; offset must be 0"));
    }
    std::vector<CellValue> values;
    // Walks the keys rather than the request, so the values come out in key order however the
    // client listed them.
    for (std::size_t key : *plan.keyset_keys) {
        const std::string& name = description.columns[key].name;
        const PkValue* found = nullptr;
        std::size_t matches = 0;
        for (const PkValue& entry : after) {
            if (entry.column != name) continue;
            ++matches;
            found = &entry;
        }
        // A missing or doubled column fails here, and so does a null, because a comparison with
        // NULL is not true and the page would lose rows. The count is tested first, which keeps
        // `found` from being read while it is null.
        if (matches != 1 || found->value.is_null()) {
            return std::unexpected(
                browse_refusal(fmt::format("`after` needs one non-null value for key column `{}`", name)));
        }
        values.push_back(found->value);
    }
    // Each key has matched exactly one entry by now, so a different size means extra columns: keys
    // a and b with values for a, b and c give 3 against 2.
    if (after.size() != plan.keyset_keys->size()) {
        return std::unexpected(
            browse_refusal("`after` holds values for columns that are not the primary key"));
    }
    return values;
}

}  // namespace

std::optional<CellView> first_cell(const ExecuteResponse& response) {
    const auto& rows = response.first_page.rows;
    // Both the page and its first row may be empty; either way the caller gets no cell rather than
    // an out-of-range read.
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return rows.front().front();
}

std::string qualify_table_for_engine(EngineKind kind, const std::optional<std::string>& database,
                                     const std::optional<std::string>& schema, std::string_view table) {
    const SqlDialect& dialect = sql_dialect(kind);
    std::optional<std::string_view> qualifier;
    // An empty database falls through to the schema instead of becoming an empty qualifier.
    if (dialect.database_is_schema() && database && !database->empty()) {
        qualifier = *database;
    } else if (schema) {
        qualifier = *schema;
    }
    return dialect.qualify_table(qualifier, table);
}

std::vector<FilterColumn> filter_columns(const TableDetails& description) {
    std::vector<FilterColumn> columns;
    columns.reserve(description.columns.size());
    for (const ColumnDetail& column : description.columns) {
        columns.push_back({.name = column.name, .type_kind = column.type_kind});
    }
    return columns;
}

Result<PreparedTable> prepare_described_table(EngineKind kind, TableDetails description,
                                              const std::optional<std::string>& database,
                                              const std::optional<std::string>& schema,
                                              std::string_view table,
                                              const std::optional<FilterSpec>& filter) {
    PreparedTable prepared;
    prepared.kind = kind;
    prepared.database = trimmed_or_none(database);
    if (filter) {
        // The filter is checked against the described columns, so this has to run before the
        // description is moved into the result below.
        auto where = filter_to_sql(kind, *filter, filter_columns(description));
        if (!where) return std::unexpected(std::move(where.error()));
        // The leading space lets the text be appended straight after the table name, and
        // add_where_term looks for it.
        if (!where->where_sql.empty()) prepared.where_sql = " " + where->where_sql;
        prepared.binds = std::move(where->binds);
    }
    prepared.qualified_table = qualify_table_for_engine(kind, prepared.database, schema, table);
    prepared.description = std::move(description);
    return prepared;
}

Result<BrowsePlan> build_browse_plan(const PreparedTable& prepared, const TableBrowseRequest& request) {
    const SqlDialect& dialect = sql_dialect(prepared.kind);
    const TableDetails& description = prepared.description;
    const auto& columns = description.columns;
    const bool is_table = description.table.kind == "table";

    BrowsePlan plan;
    // A request for 0 rows becomes 1. The upper bound also keeps the later page size + 1 far from
    // overflow.
    plan.page_size = std::clamp<std::uint32_t>(request.max_rows_page, 1, kBrowseMaxPageRows);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].primary_key) plan.key_columns.push_back(i);
    }

    // With "*" no column is cut by the server, and server_cut_columns stays empty, so the later
    // restore steps have nothing to do.
    if (!dialect.cuts_long_values() || columns.empty()) {
        plan.select_list.assign(1, '*');
    } else {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string quoted = dialect.quote_identifier(columns[i].name);
            std::optional<std::string> cut;
            // Key columns are selected whole, because their values in the last row become
            // `next_after`; a shortened key would continue from the wrong place.
            if (!is_key_column(plan.key_columns, i)) cut = dialect.cut_expression(columns[i]);
            if (cut) {
                items.push_back(fmt::format("{} AS {}", *cut, quoted));
                // The position doubles as the result column's index, as the select list has one
                // item per described column in the same order.
                plan.server_cut_columns.push_back(i);
            } else {
                items.push_back(quoted);
            }
        }
        plan.select_list = fmt::format("{}", fmt::join(items, ", "));
    }

    // A blank sort column counts as no sort, which leaves keyset paging available.
    std::optional<std::string> sort_column;
    if (request.sort_column) {
        const std::string_view trimmed = trim_unicode(*request.sort_column);
        if (!trimmed.empty()) sort_column = std::string(trimmed);
    }
    std::vector<std::string> order_items;
    if (sort_column) {
        // The name has to equal a described column, case included, before it is quoted into the
        // statement.
        const auto it = std::ranges::find(columns, *sort_column, &ColumnDetail::name);
        if (it == columns.end()) {
            return std::unexpected(browse_refusal(fmt::format("unknown sort column: {}", *sort_column)));
        }
        const auto index = static_cast<std::size_t>(it - columns.begin());
        // Trimmed and case-blind, so " DESC" works; other text, or none, sorts ascending.
        const bool descending =
            request.sort_dir && ascii_lowercase(trim_unicode(*request.sort_dir)) == "desc";
        std::string expression = dialect.quote_identifier(it->name);
        // The output column of a cut carries the same name; the qualified name sorts by the stored value.
        if (is_key_column(plan.server_cut_columns, index)) {
            expression = fmt::format("{}.{}", prepared.qualified_table, expression);
        }
        order_items.push_back(fmt::format("{} {}", expression, descending ? "DESC" : "ASC"));
    }
    // The key breaks ties. Sorting by `city` alone leaves equal cities in no fixed order, so a row
    // could show on two offset pages or on none; `city`, then `id` fixes the order. A key that is
    // already the sort column is not repeated.
    for (std::size_t key : plan.key_columns) {
        if (sort_column && columns[key].name == *sort_column) continue;
        order_items.push_back(dialect.quote_identifier(columns[key].name));
    }
    // Without a key a table may still have a row order of the engine's own to offer; views are
    // left out.
    if (plan.key_columns.empty() && is_table) {
        if (const auto row = dialect.unkeyed_row_order(sort_column.has_value()))
            order_items.emplace_back(*row);
    }
    if (!order_items.empty()) plan.order_by = fmt::format(" ORDER BY {}", fmt::join(order_items, ", "));

    // Keyset paging needs the ORDER BY to be exactly the key columns, ascending, as the predicate
    // uses ">". One key column of an unfit type rules it out for the whole key.
    if (!sort_column && is_table && !plan.key_columns.empty() &&
        std::ranges::all_of(plan.key_columns,
                            [&](std::size_t key) { return keyset_type_qualifies(dialect, columns[key]); })) {
        plan.keyset_keys = plan.key_columns;
    }

    plan.where_sql = prepared.where_sql;
    plan.binds = prepared.binds;
    // keyset_values refuses when the plan has no keyset keys, so the dereference after it is
    // reached only with keys present.
    if (request.after) {
        auto values = keyset_values(description, plan, request);
        if (!values) return std::unexpected(std::move(values.error()));
        // Numbering goes on after the filter's binds: with 2 of them, a two-column key takes
        // placeholders 3 and 4.
        const std::string predicate =
            keyset_predicate(dialect, description, *plan.keyset_keys, plan.binds.size() + 1);
        plan.where_sql = add_where_term(plan.where_sql, predicate);
        // Appended after the filter's values, matching both the numbers above and the order in
        // which the placeholders stand in the text.
        std::ranges::move(*values, std::back_inserter(plan.binds));
    }

    // A page size of 100 at offset 200 gives LIMIT 101 OFFSET 200. The sum is made in 64 bits.
    // When `after` is set the offset is 0, as keyset_values has refused others.
    plan.page_sql =
        fmt::format("SELECT {} FROM {}{}{} LIMIT {} OFFSET {}", plan.select_list, prepared.qualified_table,
                    plan.where_sql, plan.order_by, std::uint64_t{plan.page_size} + 1, request.offset);
    return plan;
}

// Sets both row limits to 1, so a caller whose statement may return more has to raise both, as
// cell_fetch_query does.
PlannedQuery one_row_query(const std::string& connection_id, const std::optional<std::string>& database,
                           BoundStatement statement, std::optional<std::uint64_t> statement_timeout_ms) {
    PlannedQuery query;
    query.request.connection_id = connection_id;
    query.request.sql = std::move(statement.sql);
    query.request.binds = std::move(statement.binds);
    query.request.database = database;
    query.request.max_rows_page = 1;
    query.request.max_rows_total = 1;
    query.request.statement_timeout_ms = statement_timeout_ms;
    return query;
}

PlannedQuery browse_page_query(const PreparedTable& prepared, const BrowsePlan& plan,
                               const TableBrowseRequest& request) {
    // Both limits include the extra row; a limit of the bare page size would drop it and hide that
    // a further page exists.
    const std::uint32_t fetch_rows = plan.page_size + 1;
    PlannedQuery query;
    query.request.connection_id = request.connection_id;
    query.request.sql = plan.page_sql;
    query.request.binds = plan.binds;
    query.request.database = prepared.database;
    query.request.max_rows_page = fetch_rows;
    query.request.max_rows_total = fetch_rows;
    query.options.preview_chars = kInteractivePreviewChars;
    query.options.full_columns = plan.key_columns;
    query.options.server_cut_columns = plan.server_cut_columns;
    query.options.keep_full_values = false;
    return query;
}

PlannedQuery browse_total_query(const PreparedTable& prepared, const TableBrowseRequest& request) {
    // Uses the binds of the prepared table, not the plan's: those may also hold key values, for
    // which this statement has no placeholders. The total thus stays the same from page to page.
    return one_row_query(
        request.connection_id, prepared.database,
        {.sql = fmt::format("SELECT COUNT(*) FROM {}{}", prepared.qualified_table, prepared.where_sql),
         .binds = prepared.binds},
        std::nullopt);
}

std::optional<std::uint64_t> browse_total_from(const ExecuteResponse& count) {
    const auto cell = first_cell(count);
    if (!cell || (cell->kind != CellKind::Number && cell->kind != CellKind::Text)) return std::nullopt;
    return parse_unsigned_decimal(cell->text);
}

void restore_cut_column_meta(EngineKind kind, const TableDetails& description,
                             std::span<const std::size_t> server_cut_columns,
                             std::vector<ColumnMeta>& columns) {
    const SqlDialect& dialect = sql_dialect(kind);
    // With differing lengths a position no longer names the same column on both sides, so the
    // metadata is left as reported.
    if (columns.size() != description.columns.size()) return;
    for (std::size_t index : server_cut_columns) {
        if (index >= columns.size()) continue;
        dialect.restore_cut_meta(description.columns[index], columns[index]);
    }
}

std::optional<std::vector<PkValue>> build_next_after(const TableDetails& description,
                                                     std::span<const std::size_t> keys,
                                                     const PageCells& rows) {
    if (rows.empty()) return std::nullopt;
    const RowView last = rows.back();
    std::vector<PkValue> after;
    // One unusable key gives up the whole list, since keyset_values would refuse a partial key on
    // the next request.
    for (std::size_t key : keys) {
        if (key >= last.size() || key >= description.columns.size()) return std::nullopt;
        const CellView cell = last[key];
        if (cell.is_null() || cell.kind == CellKind::Bytes) return std::nullopt;
        after.push_back({.column = description.columns[key].name, .value = cell.value()});
    }
    return after;
}

ExecuteResponse finish_browse_response(const PreparedTable& prepared, const BrowsePlan& plan,
                                       ExecuteResponse page, std::optional<std::uint64_t> total_rows) {
    const TableDetails& description = prepared.description;
    // The response holds two column lists, and both need the described types.
    restore_cut_column_meta(prepared.kind, description, plan.server_cut_columns, page.meta.columns);
    restore_cut_column_meta(prepared.kind, description, plan.server_cut_columns, page.first_page.columns);

    ResultPage& first = page.first_page;
    // A cut JSON column comes back as text, so its cells get the JSON kind again. Only Text cells
    // change; a null stays null.
    for (std::size_t index : plan.server_cut_columns) {
        if (index >= description.columns.size() || description.columns[index].type_kind != TypeKind::Json)
            continue;
        for (std::size_t r = 0; r < first.rows.size(); ++r) {
            const RowView row = first.rows[r];
            if (index < row.size() && row[index].kind == CellKind::Text)
                first.rows.set_kind(r, index, CellKind::Json);
        }
    }

    // The page query asks for one row past the page. The executor caps a first page at 5000 rows, so at the
    // largest page size an in-memory result (inside a transaction) hands over the page without that row;
    // its cursor then still holds it and the page is not exhausted.
    const bool has_more = first.rows.size() > plan.page_size || !first.exhausted;
    // `has_more` is settled above, before the trim, because it depends on the extra row. With a
    // page size of 100, 101 rows mean more, and 100 rows of an exhausted result mean the end.
    first.rows.keep_first(plan.page_size);
    // Rows count from 0, so with a page size of 100 a note for row 100 belongs to the dropped row
    // and would point past the page.
    std::erase_if(first.cell_truncations,
                  [&](const CellTruncation& cut) { return cut.row >= plan.page_size; });

    // Has to follow the trim. If ids 1 to 101 came back, the last kept row is 100 and the next
    // page starts at 101; taken before the trim, the key would be 101 and that row would be
    // skipped. The key is also given on the last page, so `has_more` is what tells a client to go
    // on.
    if (plan.keyset_keys) page.next_after = build_next_after(description, *plan.keyset_keys, first.rows);
    // The executor's flags describe the query with its extra row; from here on they describe the
    // page.
    first.truncated = false;
    first.exhausted = !has_more;
    page.has_more = has_more;
    page.total_rows = total_rows;
    return page;
}

}  // namespace vennart
