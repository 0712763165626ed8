/*
 * Decides what type an imported column gets and what cell each value becomes. On the CSV side,
 * sampled texts go through infer_type_kind to propose a type, import_text_mismatch tells whether a
 * field fits its column, and import_cell_from_owned_text then builds the cell without checking it
 * again. JSON values already carry a kind, so import_cell_from_json follows that first and the
 * column second. For a new table, create_table_sql_for_import turns the column mapping into
 * checked definitions. All functions work on their arguments alone and keep no state between
 * calls.
 */
#include "core/import/import_values.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/engines/dialect.hpp"
#include "core/model/json_write.hpp"
#include "core/sql/number_text.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Does not depend on the locale and is false for every byte of a multi-byte UTF-8 sequence,
// whether char is signed or not.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// True for an empty span, so a caller must deal with "no samples" before asking.
bool all_samples(std::span<const std::string_view> samples, auto&& test) {
    return std::ranges::all_of(samples, test);
}

// 0..max digits at text[pos..], exactly `count` of them.
std::optional<int> fixed_digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Checked before any indexing, so callers may probe past the end of a short text and simply
    // get none.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool is_leap(int year) {
    // 2000 and 2024 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// "YYYY-MM-DD" at the start; answers the length read.
std::optional<std::size_t> read_date(std::string_view text) {
    const auto year = fixed_digits(text, 0, 4);
    // A year only proves four characters, so the length is tested before text[4] and text[7] are
    // touched.
    if (!year || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto month = fixed_digits(text, 5, 2);
    const auto day = fixed_digits(text, 8, 2);
    if (!month || !day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
    constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // "2024-02-29" passes because the limit becomes 29; "2023-02-29" fails against 28.
    const int last = *month == 2 && is_leap(*year) ? 29 : days[static_cast<std::size_t>(*month - 1)];
    if (*day > last) return std::nullopt;
    return 10;
}

// "HH:MM[:SS[.fraction]]" at `pos`; answers the position after it.
std::optional<std::size_t> read_time(std::string_view text, std::size_t pos) {
    const auto hour = fixed_digits(text, pos, 2);
    // The hour proves two characters only; the length test must come before the colon is read.
    if (!hour || pos + 5 > text.size() || text[pos + 2] != ':') return std::nullopt;
    const auto minute = fixed_digits(text, pos + 3, 2);
    if (*hour > 23 || !minute || *minute > 59) return std::nullopt;
    pos += 5;
    if (pos < text.size() && text[pos] == ':') {
        const auto second = fixed_digits(text, pos + 1, 2);
        // 60 is allowed for a leap second.
        if (!second || *second > 60) return std::nullopt;
        pos += 3;
        if (pos < text.size() && text[pos] == '.') {
            const std::size_t start = ++pos;
            while (pos < text.size() && is_digit(text[pos])) ++pos;
            // A dot needs at least one digit after it: "12:30:15.5" is read, "12:30:15." is
            // refused.
            if (pos == start) return std::nullopt;
        }
    }
    return pos;
}

// "Z", or "+HH", "+HHMM", "+HH:MM" (or "-"), at `pos` up to the end of the text.
bool is_zone(std::string_view text, std::size_t pos) {
    // The position comes from read_time and is at most the text's size, so substr cannot throw.
    const std::string_view zone = text.substr(pos);
    if (zone.empty() || zone == "Z" || zone == "z") return true;
    if (zone.front() != '+' && zone.front() != '-') return false;
    const auto hour = fixed_digits(zone, 1, 2);
    if (!hour || *hour > 23) return false;
    if (zone.size() == 3) return true;
    // The zone has at least four characters here, since the hour took three and exactly three has
    // returned. "+0530" has its minutes at 3 and must be 5 long; "+05:30" has them at 4 and must
    // be 6 long.
    const std::size_t at = zone[3] == ':' ? 4 : 3;
    const auto minute = fixed_digits(zone, at, 2);
    return minute && *minute <= 59 && zone.size() == at + 2;
}

bool is_date_or_time(std::string_view text) {
    // The time is tried first; a date such as "2024-05-01" fails there at once because its third
    // character is not a colon. A bare time may also carry a zone, as in "12:30Z".
    if (auto time_end = read_time(text, 0)) return is_zone(text, *time_end);
    const auto date_end = read_date(text);
    if (!date_end) return false;
    if (*date_end == text.size()) return true;
    if (text[*date_end] != 'T' && text[*date_end] != 't' && text[*date_end] != ' ') return false;
    const auto time_end = read_time(text, *date_end + 1);
    return time_end && is_zone(text, *time_end);
}

// Lower case only, so a text must go through ascii_lowercase before it is looked up. A word added
// to one of these lists changes both the field check and, for true words, the cell value.
constexpr std::array<std::string_view, 5> kTrueWords = {"1", "true", "yes", "on", "t"};
constexpr std::array<std::string_view, 5> kFalseWords = {"0", "false", "no", "off", "f"};

}  // namespace

std::string import_sql_type_name(EngineKind engine, TypeKind kind, bool integers_only) {
    return sql_dialect(engine).import_type_name(kind, integers_only);
}

// The rules run from narrow to wide, and their order matters: "0" and "1" alone give Bool, while
// adding "2" makes the column an integer one. One sample that fits no rule turns the whole column
// into TEXT.
InferredType infer_type_kind(EngineKind engine, std::span<const std::string> samples) {
    std::vector<std::string_view> kept;
    for (const std::string& sample : samples) {
        if (!sample.empty()) kept.emplace_back(sample);
    }
    const auto typed = [&](TypeKind kind, bool integers_only) {
        return InferredType{import_sql_type_name(engine, kind, integers_only), kind};
    };
    // Without this return an empty list would pass the first test and be proposed as Bool.
    if (kept.empty()) return {"TEXT", TypeKind::Text};
    // Narrower than the words accepted on import: a column of "yes" and "no" is proposed as TEXT,
    // though it can still be written to a Bool column.
    if (all_samples(kept, [](std::string_view s) {
            const std::string word = ascii_lowercase(s);
            return word == "0" || word == "1" || word == "true" || word == "false";
        })) {
        return typed(TypeKind::Bool, false);
    }
    // Must come before the floating-point test, or whole numbers would get the type meant for
    // fractions.
    if (all_samples(kept, [](std::string_view s) { return parse_signed_decimal(s).has_value(); })) {
        return typed(TypeKind::Number, true);
    }
    if (all_samples(kept, [](std::string_view s) { return parse_float_text(s).has_value(); })) {
        return typed(TypeKind::Number, false);
    }
    // Only the first character is looked at, nothing is parsed. front() is valid because empty
    // samples were dropped above.
    if (all_samples(kept, [](std::string_view s) { return s.front() == '[' || s.front() == '{'; })) {
        return typed(TypeKind::Json, false);
    }
    return {"TEXT", TypeKind::Text};
}

// "Größe 2" becomes "Gr__e_2" and "2024" becomes "c_2024". Different sources can give the same
// name, as "a b" and "a-b" both give "a_b"; uniqueness is not handled here.
std::string import_column_name(std::string_view source) {
    std::string name;
    name.reserve(source.size());
    // One "_" per character, not per byte: a UTF-8 sequence is one character.
    for (std::size_t i = 0; i < source.size();) {
        const char c = source[i];
        if (is_ascii_alnum(c)) {
            name.push_back(c);
            ++i;
            continue;
        }
        name.push_back('_');
        // The minimum of 1 keeps the loop moving even if the sequence length comes back as 0.
        i += std::max<std::size_t>(1, utf8_sequence_length(source, i));
    }
    if (name.empty() || is_digit(name.front())) return "c_" + name;
    return name;
}

CellValue import_cell_from_text(std::string_view text, TypeKind kind) {
    return import_cell_from_owned_text(std::string(text), kind);
}

CellValue import_cell_from_owned_text(std::string text, TypeKind kind) {
    // Applies to every kind, text columns included, so an empty field never becomes an empty
    // string.
    if (text.empty()) return CellValue::null();
    switch (kind) {
        case TypeKind::Bool: {
            const std::string word = ascii_lowercase(text);
            // Every word outside the true list gives false, even "maybe". Run import_text_mismatch
            // first where such a word must be refused.
            return CellValue::boolean(std::ranges::find(kTrueWords, word) != kTrueWords.end());
        }
        case TypeKind::Number:
            // The text is moved in unparsed, so the digits stay as the file wrote them.
            return CellValue::number(std::move(text));
        case TypeKind::Time:
            return CellValue::time(std::move(text));
        case TypeKind::Json:
            return CellValue::json(std::move(text));
        default:
            return CellValue::make_text(std::move(text));
    }
}

std::optional<std::string> import_text_mismatch(std::string_view text, TypeKind kind) {
    if (text.empty()) return std::nullopt;
    switch (kind) {
        case TypeKind::Bool: {
            const std::string word = ascii_lowercase(text);
            if (std::ranges::find(kTrueWords, word) != kTrueWords.end() ||
                std::ranges::find(kFalseWords, word) != kFalseWords.end()) {
                return std::nullopt;
            }
            return fmt::format("'{}' is not a true/false value", text);
        }
        case TypeKind::Number:
            if (parse_float_text(text)) return std::nullopt;
            return fmt::format("'{}' is not a number", text);
        case TypeKind::Time:
            if (is_date_or_time(text)) return std::nullopt;
            return fmt::format("'{}' is not a date or time", text);
        // The remaining kinds, Json among them, accept the text without looking at it.
        default:
            return std::nullopt;
    }
}

std::string compact_json_text(const ExactJson& value) {
    std::string out;
    append_exact_json(out, value);
    return out;
}

// The JSON value's own kind decides; the column's kind is consulted only for strings. A number
// stays a number cell even for a Bool column, and the string "12" stays text for a Number column.
CellValue import_cell_from_json(const ExactJson& value, TypeKind kind) {
    switch (value.kind) {
        case ExactJson::Kind::null:
            return CellValue::null();
        case ExactJson::Kind::boolean:
            return CellValue::boolean(value.flag);
        case ExactJson::Kind::number:
            // The digits as the file wrote them: a double would round them.
            return CellValue::number(value.text);
        case ExactJson::Kind::string: {
            if (kind == TypeKind::Time) return CellValue::time(value.text);
            if (kind == TypeKind::Json) return CellValue::json(value.text);
            return CellValue::make_text(value.text);
        }
        case ExactJson::Kind::array:
        case ExactJson::Kind::object:
            break;
    }
    // Arrays and objects become JSON cells whatever the column's kind is.
    return CellValue::json(compact_json_text(value));
}

// Returns only the list that goes between the parentheses. The first bad name or type ends the
// work with its error, and no partial list is returned.
Result<std::string> create_table_sql_for_import(EngineKind engine, std::span<const ImportColumnMap> columns) {
    if (columns.empty()) return fail(ErrorCode::Syntax, "create table requires at least one column");
    std::string definitions;
    for (const ImportColumnMap& column : columns) {
        auto name = validate_identifier(column.target);
        if (!name) return std::unexpected(std::move(name.error()));
        // A blank type name keeps this engine default. A type cannot be quoted like a name, so a
        // given one must pass validate_type_name before it enters the SQL.
        std::string type(sql_dialect(engine).default_text_type());
        if (!trim_unicode(column.type_name).empty()) {
            auto checked = validate_type_name(column.type_name);
            if (!checked) return std::unexpected(std::move(checked.error()));
            type = std::move(*checked);
        }
        if (!definitions.empty()) definitions += ", ";
        definitions += fmt::format("{} {}", quote_ident(engine, *name), type);
    }
    return definitions;
}

}  // namespace vennart
