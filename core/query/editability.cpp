#include "core/query/editability.hpp"

#include <algorithm>

#include "core/model/json_write.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Byte length of the white-space character starting at `i`, 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    const Utf8Char c = decode_utf8_at(text, i);
    return c.valid && is_unicode_whitespace(c.code) ? c.size : 0;
}

// True when a white-space character ends just before byte `i`.
bool space_before(std::string_view text, std::size_t i) {
    if (i == 0) return false;
    const Utf8Char c = decode_utf8_before(text, i);
    return c.valid && is_unicode_whitespace(c.code);
}

std::string_view trim_leading(std::string_view text) {
    while (const std::size_t len = space_at(text, 0)) text.remove_prefix(len);
    return text;
}

// First `keyword` with white space on both sides, by the position of its first letter.
std::optional<std::size_t> find_separated(std::string_view upper, std::string_view keyword) {
    for (std::size_t pos = upper.find(keyword); pos != std::string_view::npos;
         pos = upper.find(keyword, pos + 1)) {
        if (space_before(upper, pos) && space_at(upper, pos + keyword.size()) > 0) return pos;
    }
    return std::nullopt;
}

// `keyword` (upper-case) as a word that joins or combines relations: after white space or ")", before white
// space or "(" — `a CROSS JOIN(b)` joins as much as `a JOIN b`.
bool relation_keyword_at(std::string_view upper, std::size_t pos, std::string_view keyword) {
    if (pos == 0 || upper.substr(pos, keyword.size()) != keyword) return false;
    const std::size_t end = pos + keyword.size();
    const bool before = space_before(upper, pos) || upper[pos - 1] == ')';
    const bool after = end < upper.size() && (space_at(upper, end) > 0 || upper[end] == '(');
    return before && after;
}

bool has_relation_keyword(std::string_view upper, std::string_view keyword) {
    for (std::size_t pos = upper.find(keyword); pos != std::string_view::npos;
         pos = upper.find(keyword, pos + 1)) {
        if (relation_keyword_at(upper, pos, keyword)) return true;
    }
    return false;
}

// The position just after the quoted name or literal opening at `i` ('…', "…", `…` with the quote doubled
// inside, or […]); the end of the text when it is not closed.
std::size_t skip_quoted(std::string_view text, std::size_t i) {
    const char close = text[i] == '[' ? ']' : text[i];
    for (std::size_t k = i + 1; k < text.size(); ++k) {
        if (text[k] != close) continue;
        if (close != ']' && k + 1 < text.size() && text[k + 1] == close) {
            ++k;
            continue;
        }
        return k + 1;
    }
    return text.size();
}

bool is_quote(char c) {
    return c == '"' || c == '`' || c == '[';
}

bool is_name_byte(char c, bool first) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 0x80 ||
           (!first && ((c >= '0' && c <= '9') || c == '$'));
}

// The end of the identifier (a bare word or a quoted name) starting at `i`; `i` itself when there is none.
std::size_t identifier_end(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (is_quote(text[i])) return skip_quoted(text, i);
    if (!is_name_byte(text[i], true)) return i;
    std::size_t end = i + 1;
    while (end < text.size() && is_name_byte(text[end], false)) ++end;
    return end;
}

// What follows an optional alias (`AS x`, `x`, `"x"`), without leading white space.
std::string_view skip_alias(std::string_view text) {
    if (text.size() > 2 && equals_ignore_ascii_case(text.substr(0, 2), "AS") && space_at(text, 2) > 0)
        text = trim_leading(text.substr(2));
    const std::size_t end = identifier_end(text, 0);
    return trim_leading(text.substr(end));
}

// The end of a name qualified by up to two others (`c`, `t.c`, `s.t.c`), or `i` when there is none.
std::size_t qualified_name_end(std::string_view text, std::size_t i) {
    for (int part = 0; part < 3; ++part) {
        const std::size_t end = identifier_end(text, i);
        if (end == i) return part == 0 ? i : i - 1;
        i = end;
        if (part == 2 || i >= text.size() || text[i] != '.') return i;
        ++i;
    }
    return i;
}

enum class SelectItem : std::uint8_t { column, star, expression };

// A select item that shows a table's column as it is: its name, qualified or not, under an optional alias.
// `*` and `t.*` stand for columns of that kind. Anything else (a sub-select, a function, an operator, a
// literal, COLLATE) is an expression, even where the engine reports a column as its origin.
SelectItem classify_select_item(std::string_view item) {
    item = trim_unicode(item);
    if (item == "*") return SelectItem::star;
    if (item.ends_with(".*")) {
        const std::string_view qualifier = item.substr(0, item.size() - 2);
        return !qualifier.empty() && qualified_name_end(qualifier, 0) == qualifier.size()
                   ? SelectItem::star
                   : SelectItem::expression;
    }
    const std::size_t end = qualified_name_end(item, 0);
    if (end == 0) return SelectItem::expression;
    const std::string_view rest = trim_leading(item.substr(end));
    return rest.empty() || skip_alias(rest).empty() ? SelectItem::column : SelectItem::expression;
}

// The items of the select list, split at the commas outside parentheses, quotes and literals and ended by
// the FROM of the outer statement.
std::vector<std::string_view> select_items(std::string_view stripped) {
    const std::string upper = ascii_uppercase(stripped);
    const std::size_t start = upper.size() - trim_leading(upper).size();
    if (upper.compare(start, 6, "SELECT") != 0) return {};
    std::size_t pos = start + 6;
    pos += upper.size() - pos - trim_leading(std::string_view(upper).substr(pos)).size();
    for (const std::string_view quantifier : {"DISTINCT", "ALL"}) {
        if (upper.compare(pos, quantifier.size(), quantifier) == 0 &&
            space_at(upper, pos + quantifier.size()) > 0) {
            pos += quantifier.size();
            break;
        }
    }
    std::vector<std::string_view> items;
    std::size_t item_start = pos;
    std::size_t depth = 0;
    std::size_t i = pos;
    while (i < upper.size()) {
        const char c = upper[i];
        if (c == '\'' || is_quote(c)) {
            i = skip_quoted(upper, i);
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (depth == 0 && (c == ';' || relation_keyword_at(upper, i, "FROM"))) break;
        if (depth == 0 && c == ',') {
            items.push_back(stripped.substr(item_start, i - item_start));
            item_start = i + 1;
        }
        ++i;
    }
    items.push_back(stripped.substr(item_start, i - item_start));
    return items;
}

// Per result column: whether its select item shows a column as it is. Items map to columns in order, a
// single `*` taking up the columns the other items leave; where that cannot be told (several stars, or
// counts that do not add up) no column counts as plain.
std::vector<bool> plain_columns(std::string_view sql, std::size_t column_count) {
    std::vector<bool> plain(column_count, false);
    const std::string stripped = strip_sql_comments(sql);
    std::vector<SelectItem> kinds;
    for (const std::string_view item : select_items(stripped)) {
        kinds.push_back(classify_select_item(item));
    }
    const auto stars = std::ranges::count(kinds, SelectItem::star);
    if (stars > 1) return plain;
    if (stars == 0) {
        if (kinds.size() != column_count) return plain;
        for (std::size_t i = 0; i < column_count; ++i) plain[i] = kinds[i] == SelectItem::column;
        return plain;
    }
    if (kinds.size() - 1 > column_count) return plain;
    const std::size_t star_at =
        static_cast<std::size_t>(std::ranges::find(kinds, SelectItem::star) - kinds.begin());
    const std::size_t star_width = column_count - (kinds.size() - 1);
    for (std::size_t i = 0; i < column_count; ++i) {
        if (i < star_at) {
            plain[i] = kinds[i] == SelectItem::column;
        } else if (i < star_at + star_width) {
            plain[i] = true;
        } else {
            plain[i] = kinds[i - star_width + 1] == SelectItem::column;
        }
    }
    return plain;
}

// Every doubled `quote` becomes one.
std::string collapse_doubled(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) ++i;
    }
    return out;
}

std::string unquote_part(std::string_view part) {
    part = trim_unicode(part);
    if (part.size() >= 2) {
        const char open = part.front();
        const char close = part.back();
        if ((open == '"' && close == '"') || (open == '`' && close == '`') || (open == '[' && close == ']')) {
            return collapse_doubled(collapse_doubled(part.substr(1, part.size() - 2), '"'), '`');
        }
    }
    return std::string(part);
}

// The select list begins with `*` (after SELECT and any white space).
bool selects_star(std::string_view sql) {
    const std::string upper = ascii_uppercase(strip_sql_comments(sql));
    std::string_view rest = trim_leading(upper);
    if (!rest.starts_with("SELECT")) return false;
    rest.remove_prefix(6);
    return trim_leading(rest).starts_with('*');
}

// The origin is a column of the table the SQL names: the same name and, where the SQL qualifies it, the
// same schema.
bool names_target(const ColumnOrigin& origin, const SelectTarget& target) {
    if (target.schema && !(origin.schema && equals_ignore_ascii_case(*target.schema, *origin.schema)))
        return false;
    return equals_ignore_ascii_case(origin.table, target.table);
}

// The origin is a column of `base`, as the engine named both.
bool in_table(const ColumnOrigin& origin, const BaseTable& base) {
    return origin.database == base.database && origin.schema == base.schema && origin.table == base.name;
}

// The engine says the result column shows `base`'s column of the same name.
bool origin_confirms(const std::optional<ColumnOrigin>& origin, const BaseTable& base,
                     std::string_view result_name) {
    return origin && in_table(*origin, base) && equals_ignore_ascii_case(origin->column, result_name);
}

QueryEditability refused(std::string_view query_id, std::string_view reason) {
    QueryEditability out;
    out.query_id = std::string(query_id);
    out.reason = std::string(reason);
    return out;
}

}  // namespace

std::string strip_sql_comments(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool in_literal = false;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (in_literal) {
            out.push_back(c);
            if (c == '\'') {
                if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                    out.push_back('\'');
                    ++i;
                } else {
                    in_literal = false;
                }
            }
            ++i;
        } else if (sql.substr(i).starts_with("--")) {
            const std::size_t end = sql.find('\n', i);
            if (end == std::string_view::npos) break;
            i = end;  // the line feed itself is kept
        } else if (sql.substr(i).starts_with("/*")) {
            const std::size_t end = sql.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 2;
        } else {
            if (c == '\'') in_literal = true;
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

std::optional<std::size_t> find_from_keyword(std::string_view upper) {
    return find_separated(upper, "FROM");
}

SelectTarget parse_table_name(std::string_view token) {
    // A dot inside a quoted name is part of that name.
    const std::size_t first_end = identifier_end(token, 0);
    const std::size_t dot = token.find('.', first_end);
    if (dot == std::string_view::npos) return {.schema = std::nullopt, .table = unquote_part(token)};
    return {.schema = unquote_part(token.substr(0, dot)), .table = unquote_part(token.substr(dot + 1))};
}

SelectAnalysis analyze_select_target(std::string_view sql) {
    const auto reason = [](std::string_view code) { return std::unexpected(std::string(code)); };
    const std::string stripped = strip_sql_comments(sql);
    if (stripped.empty()) return reason(kReasonNotSelect);
    const std::string upper = ascii_uppercase(stripped);
    if (!trim_leading(upper).starts_with("SELECT")) return reason(kReasonNotSelect);
    // Any white space separates words: a JOIN after a tab or line break is as much a join as after a space.
    for (const std::string_view keyword : {"JOIN", "UNION", "WITH"}) {
        if (has_relation_keyword(upper, keyword)) return reason(kReasonMultiRelation);
    }
    const auto from = find_from_keyword(upper);
    if (!from) return reason(kReasonNotSelect);

    const std::string_view rest = trim_leading(std::string_view(stripped).substr(*from + 4));
    // A quoted name may hold white space, commas and semicolons.
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ',' && rest[end] != ';' && space_at(rest, end) == 0)
        end = is_quote(rest[end]) ? skip_quoted(rest, end) : end + 1;
    const std::string_view token = rest.substr(0, end);
    if (token.empty() || token.starts_with('(')) return reason(kReasonMultiRelation);
    // A second table follows a comma, also when the first has an alias: `FROM a x, b`, `FROM a AS x, b`.
    const std::string_view after = trim_leading(rest.substr(end));
    if (after.starts_with(',') || skip_alias(after).starts_with(',')) return reason(kReasonMultiRelation);
    return parse_table_name(token);
}

std::expected<BaseTable, std::string> edit_base_table(
    std::string_view sql, const std::vector<ColumnMeta>& columns,
    const std::vector<std::optional<ColumnOrigin>>& origins) {
    const SelectAnalysis target = analyze_select_target(sql);
    if (!target) return std::unexpected(target.error());
    const std::vector<bool> plain = plain_columns(sql, columns.size());
    std::optional<BaseTable> named;
    for (std::size_t i = 0; i < columns.size() && i < origins.size(); ++i) {
        if (!plain[i] || !origins[i] || !names_target(*origins[i], *target)) continue;
        const ColumnOrigin& origin = *origins[i];
        if (!named) {
            named = BaseTable{.database = origin.database, .schema = origin.schema, .name = origin.table};
        } else if (!in_table(origin, *named)) {
            // Two tables answer to the one name (say `t` and `T`): which one an edit should reach is unclear.
            return std::unexpected(std::string(kReasonMultiRelation));
        }
    }
    if (named) return *named;
    return BaseTable{.schema = target->schema, .name = target->table};
}

QueryEditability analyze_editability(std::string_view query_id, bool read_only, std::string_view sql,
                                     const std::expected<BaseTable, std::string>& base,
                                     const std::optional<TableDetails>& description,
                                     const std::vector<ColumnMeta>& columns,
                                     const std::vector<std::optional<ColumnOrigin>>& origins) {
    if (read_only) return refused(query_id, kReasonReadOnlyConn);
    if (!base) return refused(query_id, base.error());

    QueryEditability out = refused(query_id, kReasonUnknown);
    out.base_table = *base;
    if (!description) return out;

    for (const auto& column : description->columns) {
        if (column.primary_key) out.pk_columns.push_back(column.name);
    }
    if (out.pk_columns.empty()) {
        out.reason = std::string(kReasonMissingPk);
        return out;
    }

    const auto same_name_count = [&](std::string_view name) {
        return std::ranges::count_if(
            columns, [&](const ColumnMeta& c) { return equals_ignore_ascii_case(c.name, name); });
    };
    // The engine's origin alone does not tell a column from a sub-select over the same table, whose
    // values come from another row: the select item must show the column as it is too.
    const std::vector<bool> plain = plain_columns(sql, columns.size());
    const auto confirmed = [&](std::size_t i) {
        return plain[i] && i < origins.size() && origin_confirms(origins[i], *base, columns[i].name);
    };
    // Whether each result column shows a column of the table as it is; a generated one is shown but
    // cannot be written.
    std::vector<bool> shown(columns.size(), false);
    out.column_map.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& name = columns[i].name;
        const auto described = std::ranges::find_if(description->columns, [&](const ColumnDetail& d) {
            return equals_ignore_ascii_case(d.name, name);
        });
        // Of two result columns with one name an edit could reach only one, and maybe not the shown one.
        const bool unique = same_name_count(name) == 1;
        shown[i] = described != description->columns.end() && unique && confirmed(i);
        out.column_map.push_back({.result_index = static_cast<std::uint32_t>(i),
                                  .column = name,
                                  .writable = shown[i] && !described->generated});
    }

    // Rows are found again by the key values read from the result, so every result column carrying a key
    // column's name must really show that column.
    const auto key_shown = [&](const std::string& key) {
        bool found = false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (!equals_ignore_ascii_case(columns[i].name, key)) continue;
            if (!confirmed(i)) return false;
            found = true;
        }
        return found;
    };
    if (columns.empty() || !std::ranges::all_of(out.pk_columns, key_shown)) {
        out.reason = std::string(kReasonMissingPk);
        return out;
    }

    if (std::all_of(shown.begin(), shown.end(), [](bool is_shown) { return is_shown; }) ||
        selects_star(sql)) {
        out.updatable = true;
        out.reason.reset();
        return out;
    }
    out.reason = std::string(kReasonExpressionColumn);
    return out;
}

const auto base_table_fields = std::tuple{
    wire::out("database", &BaseTable::database),
    wire::out("schema", &BaseTable::schema),
    wire::out("name", &BaseTable::name),
};

VENNART_WIRE_RECORD(BaseTable, "BaseTable", base_table_fields)

const auto column_map_fields = std::tuple{
    wire::out("result_index", &ColumnMapEntry::result_index),
    wire::out("column", &ColumnMapEntry::column),
    wire::out("writable", &ColumnMapEntry::writable),
};

VENNART_WIRE_RECORD(ColumnMapEntry, "ColumnMapEntry", column_map_fields)

const auto editability_fields = std::tuple{
    wire::out("query_id", &QueryEditability::query_id),
    wire::out("updatable", &QueryEditability::updatable),
    wire::out("reason", &QueryEditability::reason),
    wire::out("base_table", &QueryEditability::base_table),
    wire::out("pk_columns", &QueryEditability::pk_columns),
    wire::out("column_map", &QueryEditability::column_map),
};

VENNART_WIRE_RECORD(QueryEditability, "QueryEditability", editability_fields)

}  // namespace vennart
