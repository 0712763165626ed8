#include "core/sql/statement_builders.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

constexpr std::size_t kPostgresIdentifierBytes = 63;
constexpr std::size_t kMySqlIdentifierChars = 64;
// "_" and eight hexadecimal digits.
constexpr std::size_t kHashSuffixLength = 9;
constexpr std::size_t kMaxDefaultExpressionBytes = 256;

std::size_t identifier_measure(bool mysql, std::string_view name) {
    return mysql ? utf8_char_count(name) : name.size();
}

}  // namespace

std::uint32_t fnv1a_32(std::string_view bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

std::string limit_identifier(bool mysql, std::string_view name) {
    const std::size_t limit = mysql ? kMySqlIdentifierChars : kPostgresIdentifierBytes;
    if (identifier_measure(mysql, name) <= limit) return std::string(name);

    const std::size_t prefix_limit = limit - kHashSuffixLength;
    std::size_t prefix_bytes = 0;
    std::size_t prefix_measure = 0;
    while (prefix_bytes < name.size()) {
        const std::size_t size = decode_utf8_at(name, prefix_bytes).size;
        const std::size_t next_measure = prefix_measure + (mysql ? 1 : size);
        if (next_measure > prefix_limit) break;
        prefix_bytes += size;
        prefix_measure = next_measure;
    }
    return fmt::format("{}{}", name.substr(0, prefix_bytes), fmt::format("_{:08x}", fnv1a_32(name)));
}

std::string bind_placeholder(EngineKind kind, std::size_t number) {
    switch (kind) {
        case EngineKind::mysql:
            return "?";
        case EngineKind::sqlite:
            return fmt::format("?{}", number);
        case EngineKind::postgres:
            return fmt::format("${}", number);
    }
    return "?";
}

std::vector<std::string> pk_where_terms(EngineKind kind, std::span<const std::string> pk_columns,
                                        std::span<const CellValue> pk_values, std::vector<CellValue>& binds,
                                        const PlaceholderMaker& placeholder) {
    const std::size_t pairs = std::min(pk_columns.size(), pk_values.size());
    std::vector<std::string> terms;
    terms.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::string column = quote_ident(kind, pk_columns[i]);
        if (pk_values[i].is_null()) {
            terms.push_back(column + " IS NULL");
            continue;
        }
        binds.push_back(pk_values[i]);
        terms.push_back(fmt::format("{} = {}", column, placeholder(binds.size())));
    }
    return terms;
}

Result<BoundStatement> build_update_sql(EngineKind kind, const ApplyUpdateRequest& request,
                                        std::optional<std::string_view> default_schema,
                                        const std::optional<std::vector<std::string>>& casts) {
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
        if (casts->size() != request.pk_values.size() + 1)
            return fail(ErrorCode::Internal, "Update cast count mismatch");
    }

    const PlaceholderMaker placeholder = [&](std::size_t number) {
        if (kind == EngineKind::postgres && casts && number - 1 < casts->size()) {
            return fmt::format("${}::text::{}", number, (*casts)[number - 1]);
        }
        return bind_placeholder(kind, number);
    };

    BoundStatement statement;
    statement.binds.push_back(request.value);
    const std::vector<std::string> terms =
        pk_where_terms(kind, request.pk_columns, request.pk_values, statement.binds, placeholder);

    std::optional<std::string_view> schema = default_schema;
    if (kind == EngineKind::mysql && request.database) {
        schema = *request.database;
    } else if (request.schema) {
        schema = *request.schema;
    }
    statement.sql = fmt::format("UPDATE {} SET {} = {} WHERE {}", qualify_table(kind, schema, request.table),
                                quote_ident(kind, request.column), placeholder(1), fmt::join(terms, " AND "));
    return statement;
}

Result<std::string> check_default_len(std::string_view expression, EngineKind engine) {
    const std::string_view trimmed = trim_unicode(expression);
    if (trimmed.empty()) return std::string();
    if (trimmed.size() > kMaxDefaultExpressionBytes)
        return fail(ErrorCode::Syntax, "default expression too long");
    if (auto checked = check_sql_fragment(trimmed, "default expression", engine); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return std::string(trimmed);
}

Result<std::string> fk_delete_action(std::optional<std::string_view> action) {
    if (!action) return std::string("NO ACTION");
    std::string upper = ascii_uppercase(trim_unicode(*action));
    constexpr std::array<std::string_view, 4> kActions = {"CASCADE", "RESTRICT", "SET NULL", "NO ACTION"};
    if (std::ranges::find(kActions, upper) != kActions.end()) return upper;
    return fail(ErrorCode::Syntax, "Unsupported foreign-key delete action");
}

}  // namespace vennart
