/*
 * Turns one cell into the text of an SQL or JSON export and checks that a binary cell is complete.
 * Both writers branch on the cell's kind and hand quoting, boolean and binary forms to the dialect
 * or JSON helpers. Numbers arrive as text and go through a chain of tests, from exact JSON syntax
 * down to a quoted string, so that digits are kept wherever JSON allows them. The JSON functions
 * append to the caller's string and hold no state; the nesting level travels in the layout
 * argument.
 */
#include "core/export/cell_formats.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include "core/engines/dialect.hpp"
#include "core/model/exact_json.hpp"
#include "core/model/json_write.hpp"
#include "core/sql/number_text.hpp"
#include "core/sql/sql_checks.hpp"

namespace vennart {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
    // One index walks the text and `digits` moves it on, answering whether it consumed at least
    // one digit. That is how "1." and "1e+" are refused: the index stands at the end, but no digit
    // followed.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i >= t.size()) return false;
    // A leading zero must be the whole integer part. "007" stops after its first zero and fails
    // the final length test, which leaves it to the leading-zero handling in append_json_number.
    if (t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

std::size_t base64_decoded_size(std::string_view text) {
    // Four characters carry three bytes, less one for each "=" at the end: "TWE=" gives 3 - 1 = 2
    // and "TQ==" gives 3 - 2 = 1. A length that is no multiple of four counts as 0 bytes.
    if (text.size() % 4 != 0) return 0;
    std::size_t size = text.size() / 4 * 3;
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    return size;
}

}  // namespace

std::string cell_sql_literal(EngineKind kind, CellView cell) {
    switch (cell.kind) {
        case CellKind::Null:
            return "NULL";
        case CellKind::Bool:
            return sql_dialect(kind).bool_literal(cell.flag);
        case CellKind::Number:
            return sql_value_literal(kind, cell.text);
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            // sql_string_literal returns the inside of the literal and the quotes are added here,
            // for Time and Json cells as well as Text.
            return fmt::format("'{}'", sql_string_literal(kind, cell.text));
        case CellKind::Bytes: {
            std::vector<unsigned char> bytes;
            if (!base64_decode(cell.text, bytes)) bytes.clear();
            return sql_dialect(kind).bytes_literal(bytes);
        }
    }
    return "NULL";
}

void append_json_indent(std::string& out, JsonLayout layout) {
    // Compact output gets nothing, so callers need no test of their own. A pretty layout of depth
    // 2 gives a line break and four spaces.
    if (!layout.pretty) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(layout.depth) * 2, ' ');
}

void append_json_number(std::string& out, std::string_view text) {
    if (is_json_number(text)) {
        // Digits beyond the double range (1e999) would read back as infinity.
        const bool integer = text.find_first_of(".eE") == std::string_view::npos;
        // The double serves as a range test and is not what gets written: "1.50" stays "1.50".
        // Integers skip the test, so a long one keeps all its digits.
        const auto value = integer ? std::nullopt : parse_float_text(text);
        out += integer || (value && std::isfinite(*value)) ? text : std::string_view("null");
        return;
    }
    // Digits with a plus sign or leading zeros: the same integer, written without them.
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (!digits.empty() && std::ranges::all_of(digits, is_digit)) {
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        // "-007" becomes "-7" and "-00" becomes "0" without a sign. A plain "-0" does not get
        // here, as it is already a JSON number.
        if (negative && digits != "0") out.push_back('-');
        out += digits;
        return;
    }
    if (auto value = parse_float_text(text)) {
        // fmt's default format writes the shortest digits that read back as the same double.
        out += std::isfinite(*value) ? fmt::format("{}", *value) : "null";
        return;
    }
    append_json_string(out, text);
}

void append_cell_json_value(std::string& out, CellView cell, JsonLayout layout) {
    switch (cell.kind) {
        case CellKind::Null:
            out += "null";
            return;
        case CellKind::Bool:
            out += cell.flag ? "true" : "false";
            return;
        case CellKind::Number:
            append_json_number(out, cell.text);
            return;
        case CellKind::Text:
        case CellKind::Time:
            append_json_string(out, cell.text);
            return;
        case CellKind::Json: {
            // Numbers as the cell holds them: a double would round large integers and long decimals.
            boost::system::error_code ec;
            const ExactJson parsed = parse_exact_json(cell.text, ec);
            // Text that does not parse is kept as a JSON string, so the output around it stays
            // valid JSON.
            if (ec) {
                append_json_string(out, cell.text);
            } else {
                append_exact_json(out, parsed, layout.pretty, layout.depth);
            }
            return;
        }
        case CellKind::Bytes: {
            // The members sit one level deeper than the value, while the closing brace returns to
            // the value's own level: at depth 1 that is four spaces and two.
            JsonLayout inner{layout.pretty, layout.depth + 1};
            out.push_back('{');
            append_json_indent(out, inner);
            out += layout.pretty ? "\"base64\": " : "\"base64\":";
            append_json_string(out, cell.text);
            out.push_back(',');
            append_json_indent(out, inner);
            out += layout.pretty ? "\"len\": " : "\"len\":";
            out += std::to_string(cell.len);
            append_json_indent(out, layout);
            out.push_back('}');
            return;
        }
    }
}

Status check_whole_cell(CellView cell) {
    if (cell.kind != CellKind::Bytes) return {};
    // `len` is the size of the whole value, whereas the text may hold just its beginning. With 344
    // characters ending in "==" the text decodes to 258 - 2 = 256 bytes, so a `len` of 1000 is
    // refused and a `len` of 256 passes.
    const std::size_t have = base64_decoded_size(cell.text);
    if (have == cell.len) return {};
    return fail(ErrorCode::Engine,
                fmt::format("A binary value of {} bytes could be read only in part ({} bytes); the export "
                            "stopped rather than write a shortened value",
                            cell.len, have));
}

}  // namespace vennart
