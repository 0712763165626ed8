#include "core/query/editability.hpp"

#include <algorithm>

#include "core/model/json_write.hpp"

namespace vennart {

namespace {

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

std::string to_upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_upper);
    return out;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Byte length of the white-space character starting at `i`, 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    char32_t cp = 0;
    switch (len) {
        case 1:
            cp = byte(0);
            break;
        case 2:
            cp = (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
            break;
        case 3:
            cp = (char32_t{byte(0)} & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
            break;
        default:
            return 0;  // no white space needs four bytes
    }
    return is_unicode_space(cp) ? len : 0;
}

// True when a white-space character ends just before byte `i`.
bool space_before(std::string_view text, std::size_t i) {
    for (std::size_t len = 1; len <= 3 && len <= i; ++len) {
        if (space_at(text, i - len) == len) return true;
    }
    return false;
}

std::string_view trim_leading(std::string_view text) {
    while (const std::size_t len = space_at(text, 0)) text.remove_prefix(len);
    return text;
}

std::string_view trim(std::string_view text) {
    text = trim_leading(text);
    while (!text.empty()) {
        std::size_t len = 0;
        for (std::size_t k = 1; k <= 3 && k <= text.size(); ++k) {
            if (space_at(text, text.size() - k) == k) len = k;
        }
        if (len == 0) break;
        text.remove_suffix(len);
    }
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
    part = trim(part);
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
    const std::string upper = to_upper(strip_sql_comments(sql));
    std::string_view rest = trim_leading(upper);
    if (!rest.starts_with("SELECT")) return false;
    rest.remove_prefix(6);
    return trim_leading(rest).starts_with('*');
}

// The engine says the result column shows `target`'s column of the same name. A schema is compared only
// when both sides name one.
bool origin_confirms(const std::optional<ColumnOrigin>& origin, const SelectTarget& target,
                     std::string_view result_name) {
    if (!origin) return false;
    if (target.schema && origin->schema && !iequals(*target.schema, *origin->schema)) return false;
    return iequals(origin->table, target.table) && iequals(origin->column, result_name);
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
    const std::size_t dot = token.find('.');
    if (dot == std::string_view::npos) return {.schema = std::nullopt, .table = unquote_part(token)};
    return {.schema = unquote_part(token.substr(0, dot)), .table = unquote_part(token.substr(dot + 1))};
}

SelectAnalysis analyze_select_target(std::string_view sql) {
    const auto reason = [](std::string_view code) { return std::unexpected(std::string(code)); };
    const std::string stripped = strip_sql_comments(sql);
    if (stripped.empty()) return reason(kReasonNotSelect);
    const std::string upper = to_upper(stripped);
    if (!trim_leading(upper).starts_with("SELECT")) return reason(kReasonNotSelect);
    // Any white space separates words: a JOIN after a tab or line break is as much a join as after a space.
    for (const std::string_view keyword : {"JOIN", "UNION", "WITH"}) {
        if (find_separated(upper, keyword)) return reason(kReasonMultiRelation);
    }
    const auto from = find_from_keyword(upper);
    if (!from) return reason(kReasonNotSelect);

    const std::string_view rest = trim_leading(std::string_view(stripped).substr(*from + 4));
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ',' && rest[end] != ';' && space_at(rest, end) == 0) ++end;
    const std::string_view token = rest.substr(0, end);
    if (token.empty() || token.starts_with('(')) return reason(kReasonMultiRelation);
    if (trim_leading(rest.substr(end)).starts_with(',')) return reason(kReasonMultiRelation);
    return parse_table_name(token);
}

QueryEditability analyze_editability(std::string_view query_id, bool read_only, std::string_view sql,
                                     const SelectAnalysis& target,
                                     const std::optional<TableDetails>& description,
                                     const std::vector<ColumnMeta>& columns,
                                     const std::vector<std::optional<ColumnOrigin>>& origins) {
    if (read_only) return refused(query_id, kReasonReadOnlyConn);
    if (!target) return refused(query_id, target.error());

    QueryEditability out = refused(query_id, kReasonUnknown);
    out.base_table = BaseTable{.schema = target->schema, .name = target->table};
    if (!description) return out;

    for (const auto& column : description->columns) {
        if (column.primary_key) out.pk_columns.push_back(column.name);
    }
    if (out.pk_columns.empty()) {
        out.reason = std::string(kReasonMissingPk);
        return out;
    }

    const auto same_name_count = [&](std::string_view name) {
        return std::ranges::count_if(columns, [&](const ColumnMeta& c) { return iequals(c.name, name); });
    };
    const auto confirmed = [&](std::size_t i) {
        return i < origins.size() && origin_confirms(origins[i], *target, columns[i].name);
    };
    out.column_map.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& name = columns[i].name;
        const bool described = std::ranges::any_of(
            description->columns, [&](const ColumnDetail& d) { return iequals(d.name, name); });
        // Of two result columns with one name an edit could reach only one, and maybe not the shown one.
        const bool unique = same_name_count(name) == 1;
        out.column_map.push_back({.result_index = static_cast<std::uint32_t>(i),
                                  .column = name,
                                  .writable = described && unique && confirmed(i)});
    }

    // Rows are found again by the key values read from the result, so every result column carrying a key
    // column's name must really show that column.
    const auto key_shown = [&](const std::string& key) {
        bool found = false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (!iequals(columns[i].name, key)) continue;
            if (!confirmed(i)) return false;
            found = true;
        }
        return found;
    };
    if (columns.empty() || !std::ranges::all_of(out.pk_columns, key_shown)) {
        out.reason = std::string(kReasonMissingPk);
        return out;
    }

    if (std::ranges::all_of(out.column_map, &ColumnMapEntry::writable) || selects_star(sql)) {
        out.updatable = true;
        out.reason.reset();
        return out;
    }
    out.reason = std::string(kReasonExpressionColumn);
    return out;
}

std::string query_editability_json(const QueryEditability& editability) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("query_id").string(editability.query_id);
    w.key("updatable").boolean(editability.updatable);
    if (editability.reason) w.key("reason").string(*editability.reason);
    if (editability.base_table) {
        w.key("base_table").begin_object();
        if (editability.base_table->schema) w.key("schema").string(*editability.base_table->schema);
        w.key("name").string(editability.base_table->name);
        w.end_object();
    }
    w.key("pk_columns").begin_array();
    for (const auto& column : editability.pk_columns) w.string(column);
    w.end_array();
    w.key("column_map").begin_array();
    for (const auto& entry : editability.column_map) {
        w.begin_object();
        w.key("result_index").uint(entry.result_index);
        w.key("column").string(entry.column);
        w.key("writable").boolean(entry.writable);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

}  // namespace vennart
