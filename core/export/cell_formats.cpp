#include "core/export/cell_formats.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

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
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i >= t.size()) return false;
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
    if (text.size() % 4 != 0) return 0;
    std::size_t size = text.size() / 4 * 3;
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    return size;
}

void append_json_value(std::string& out, const boost::json::value& v, JsonLayout layout) {
    switch (v.kind()) {
        case boost::json::kind::null:
            out += "null";
            return;
        case boost::json::kind::bool_:
            out += v.get_bool() ? "true" : "false";
            return;
        case boost::json::kind::int64:
            out += fmt::format("{}", v.get_int64());
            return;
        case boost::json::kind::uint64:
            out += fmt::format("{}", v.get_uint64());
            return;
        case boost::json::kind::double_: {
            const double d = v.get_double();
            out += std::isfinite(d) ? fmt::format("{}", d) : "null";
            return;
        }
        case boost::json::kind::string:
            append_json_string(out, v.get_string());
            return;
        case boost::json::kind::array: {
            const auto& array = v.get_array();
            if (array.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            JsonLayout inner{layout.pretty, layout.depth + 1};
            for (std::size_t i = 0; i < array.size(); ++i) {
                if (i > 0) out.push_back(',');
                append_json_indent(out, inner);
                append_json_value(out, array[i], inner);
            }
            append_json_indent(out, layout);
            out.push_back(']');
            return;
        }
        case boost::json::kind::object: {
            const auto& object = v.get_object();
            if (object.empty()) {
                out += "{}";
                return;
            }
            std::vector<const boost::json::key_value_pair*> members;
            for (const auto& member : object) members.push_back(&member);
            std::ranges::sort(members, [](const auto* a, const auto* b) { return a->key() < b->key(); });
            out.push_back('{');
            JsonLayout inner{layout.pretty, layout.depth + 1};
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out.push_back(',');
                append_json_indent(out, inner);
                append_json_string(out, members[i]->key());
                out += layout.pretty ? ": " : ":";
                append_json_value(out, members[i]->value(), inner);
            }
            append_json_indent(out, layout);
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

std::string cell_sql_literal(EngineKind kind, CellView cell) {
    switch (cell.kind) {
        case CellKind::Null:
            return "NULL";
        case CellKind::Bool:
            if (kind == EngineKind::postgres) return cell.flag ? "TRUE" : "FALSE";
            return cell.flag ? "1" : "0";
        case CellKind::Number:
            return sql_value_literal(kind, cell.text);
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            return fmt::format("'{}'", sql_string_literal(kind, cell.text));
        case CellKind::Bytes: {
            std::vector<unsigned char> bytes;
            if (!base64_decode(cell.text, bytes)) bytes.clear();
            std::string out = kind == EngineKind::postgres ? "'\\x" : "X'";
            out.reserve(out.size() + bytes.size() * 2 + 9);
            static constexpr char kHex[] = "0123456789abcdef";
            for (unsigned char b : bytes) {
                out.push_back(kHex[b >> 4]);
                out.push_back(kHex[b & 0x0F]);
            }
            out += kind == EngineKind::postgres ? "'::bytea" : "'";
            return out;
        }
    }
    return "NULL";
}

void append_json_indent(std::string& out, JsonLayout layout) {
    if (!layout.pretty) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(layout.depth) * 2, ' ');
}

void append_json_number(std::string& out, std::string_view text) {
    if (is_json_number(text)) {
        // Digits beyond the double range (1e999) would read back as infinity.
        const bool integer = text.find_first_of(".eE") == std::string_view::npos;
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
        if (negative && digits != "0") out.push_back('-');
        out += digits;
        return;
    }
    if (auto value = parse_float_text(text)) {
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
            boost::system::error_code ec;
            const boost::json::value parsed = boost::json::parse(cell.text, ec);
            if (ec) {
                append_json_string(out, cell.text);
            } else {
                append_json_value(out, parsed, layout);
            }
            return;
        }
        case CellKind::Bytes: {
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
    const std::size_t have = base64_decoded_size(cell.text);
    if (have == cell.len) return {};
    return fail(ErrorCode::Engine,
                fmt::format("A binary value of {} bytes could be read only in part ({} bytes); the export "
                            "stopped rather than write a shortened value",
                            cell.len, have));
}

}  // namespace vennart
