/*
 * Builds the SQL fragments shared by the engines and the one-cell UPDATE of a grid edit. Functions
 * taking an `EngineKind` pick the dialect through `sql_dialect` and leave quoting and placeholders
 * to it. `build_update_sql` checks the request, puts the new value in as the first bind, then has
 * `pk_where_terms` append the keys to the same list, so the bind order and the placeholder numbers
 * must stay in step.
 */
#include "core/engines/dialect.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/sql/sql_checks.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

std::string SqlDialect::qualify_table(std::optional<std::string_view> schema, std::string_view table) const {
    std::string quoted = quote_identifier(table);
    // An empty schema counts as absent; quoting it would put an empty name before the dot.
    if (!schema || schema->empty()) return quoted;
    return fmt::format("{}.{}", quote_identifier(*schema), quoted);
}

std::string SqlDialect::bytes_literal(std::span<const unsigned char> bytes) const {
    return fmt::format("X'{}'", hex_lower(bytes));
}

const SqlDialect& sql_dialect(EngineKind kind) {
    switch (kind) {
        case EngineKind::postgres:
            return postgres_dialect();
        case EngineKind::mysql:
            return mysql_dialect();
        case EngineKind::sqlite:
            return sqlite_dialect();
    }
    // Reached only by a value outside the three enumerators, which then gets the SQLite dialect.
    return sqlite_dialect();
}

std::string quote_ident(EngineKind kind, std::string_view identifier) {
    return sql_dialect(kind).quote_identifier(identifier);
}

std::string qualify_table(EngineKind kind, std::optional<std::string_view> schema, std::string_view table) {
    return sql_dialect(kind).qualify_table(schema, table);
}

std::string sql_value_literal(EngineKind kind, std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (is_number_literal(trimmed)) return std::string(trimmed);
    // The dialect returns the escaped body alone, so the apostrophes are added here. The outer
    // spaces are already gone: " abc " becomes 'abc'.
    return fmt::format("'{}'", sql_string_literal(kind, trimmed));
}

std::string sql_string_literal(EngineKind kind, std::string_view text) {
    return sql_dialect(kind).string_literal_body(text);
}

std::string bind_placeholder(EngineKind kind, std::size_t number) {
    return sql_dialect(kind).placeholder(number);
}

std::vector<std::string> pk_where_terms(EngineKind kind, std::span<const std::string> pk_columns,
                                        std::span<const CellValue> pk_values, std::vector<CellValue>& binds,
                                        const PlaceholderMaker& placeholder) {
    const SqlDialect& dialect = sql_dialect(kind);
    const std::size_t pairs = std::min(pk_columns.size(), pk_values.size());
    std::vector<std::string> terms;
    terms.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::string column = dialect.quote_identifier(pk_columns[i]);
        if (pk_values[i].is_null()) {
            terms.push_back(column + " IS NULL");
            continue;
        }
        // Pushed before the placeholder is made, so that `binds.size()` is this bind's 1-based
        // number. With one bind already present and keys 7, NULL, 9, the terms use number 2, IS
        // NULL and number 3.
        binds.push_back(pk_values[i]);
        terms.push_back(fmt::format("{} = {}", column, placeholder(binds.size())));
    }
    return terms;
}

Result<BoundStatement> build_update_sql(EngineKind kind, const ApplyUpdateRequest& request,
                                        std::optional<std::string_view> default_schema,
                                        const std::optional<std::vector<std::string>>& casts) {
    // `pk_where_terms` stops at the shorter list, so a missing value would silently drop a
    // condition and widen the UPDATE; with no key columns the WHERE would be empty.
    if (request.pk_columns.empty() || request.pk_values.size() != request.pk_columns.size()) {
        return std::unexpected(incomplete_update_key());
    }
    // IS NULL would reach every row whose key holds NULL, not the one edited.
    if (std::ranges::any_of(request.pk_values, &CellValue::is_null))
        return std::unexpected(unusable_row_key());
    if (std::ranges::find(request.pk_columns, request.column) != request.pk_columns.end()) {
        return std::unexpected(key_column_read_only());
    }
    if (casts) {
        // One cast for the new value, then one per key value, in bind order.
        if (casts->size() != request.pk_values.size() + 1)
            return fail(ErrorCode::Internal, "Update cast count mismatch");
    }

    const SqlDialect& dialect = sql_dialect(kind);
    const PlaceholderMaker placeholder = [&](std::size_t number) {
        // Bind numbers start at 1 and casts at 0: number 2, the first key, takes `casts[1]`. If
        // that is "int4", the placeholder is followed by `::text::int4`.
        if (casts && number - 1 < casts->size()) {
            return fmt::format("{}::text::{}", dialect.placeholder(number), (*casts)[number - 1]);
        }
        return dialect.placeholder(number);
    };

    BoundStatement statement;
    // Must come before the key terms, since SET uses placeholder 1 and the keys number on from 2.
    statement.binds.push_back(request.value);
    const std::vector<std::string> terms =
        pk_where_terms(kind, request.pk_columns, request.pk_values, statement.binds, placeholder);

    // The request's database wins where databases are schemas, then its schema, then the caller's
    // default.
    std::optional<std::string_view> schema = default_schema;
    if (dialect.database_is_schema() && request.database) {
        schema = *request.database;
    } else if (request.schema) {
        schema = *request.schema;
    }
    statement.sql =
        fmt::format("UPDATE {} SET {} = {} WHERE {}", dialect.qualify_table(schema, request.table),
                    dialect.quote_identifier(request.column), placeholder(1), fmt::join(terms, " AND "));
    return statement;
}

}  // namespace vennart
