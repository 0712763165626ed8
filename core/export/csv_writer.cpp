#include "core/export/csv_writer.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace vennart {

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;

// Whether any of the eight bytes of `word` is `c` (a zero byte of word ^ c…c sets its top bit, and only
// then is the whole expression non-zero).
bool has_byte(std::uint64_t word, char c) {
    const std::uint64_t x = word ^ (kEveryByte * static_cast<unsigned char>(c));
    return ((x - kEveryByte) & ~x & (kEveryByte << 7)) != 0;
}

// Eight bytes at a time: a large export tests every byte it writes, and find_first_of would call memchr
// on the four characters once per byte.
bool needs_quotes(std::string_view field) {
    const char* p = field.data();
    std::size_t left = field.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        if (has_byte(word, ',') || has_byte(word, '"') || has_byte(word, '\r') || has_byte(word, '\n'))
            return true;
    }
    for (; left > 0; ++p, --left) {
        if (*p == ',' || *p == '"' || *p == '\r' || *p == '\n') return true;
    }
    return false;
}

bool is_formula_start(std::string_view text) {
    return !text.empty() && std::string_view("\t\r+-=@").find(text.front()) != std::string_view::npos;
}

// `prefix` ("'" of the formula guard, or nothing) goes inside the quotes, in front of the text.
void append_field(std::string& out, std::string_view prefix, std::string_view field) {
    if (!needs_quotes(field)) {
        out.append(prefix);
        out.append(field);
        return;
    }
    out.push_back('"');
    out.append(prefix);
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void append_cell(std::string& out, CellView cell, bool formula_guard) {
    switch (cell.kind) {
        case CellKind::Null:
            return;
        case CellKind::Bool:
            out.append(cell.flag ? "true" : "false");
            return;
        case CellKind::Number:
            append_field(out, {}, cell.text);
            return;
        case CellKind::Bytes:
            fmt::format_to(std::back_inserter(out), "base64:{};len={}", cell.text, cell.len);
            return;
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            append_field(out, formula_guard && is_formula_start(cell.text) ? "'" : "", cell.text);
            return;
    }
}

}  // namespace

Status CsvWriter::check_width(std::size_t fields) {
    if (width_ && *width_ != fields) {
        return std::unexpected(csv_failure(
            fmt::format("CSV error: found record with {} fields, but the previous record has {} fields",
                        fields, *width_)));
    }
    width_ = fields;
    return {};
}

Status CsvWriter::write_record(std::span<const std::string> fields) {
    if (auto width = check_width(fields.size()); !width) return width;
    const std::size_t start = out_.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out_.push_back(',');
        append_field(out_, {}, fields[i]);
    }
    // A record that wrote no bytes would read back as a blank line, which readers skip.
    if (out_.size() == start) out_.append("\"\"");
    out_.push_back('\n');
    return {};
}

Status CsvWriter::write_row(RowView row, bool formula_guard) {
    if (auto width = check_width(row.size()); !width) return width;
    const std::size_t start = out_.size();
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out_.push_back(',');
        append_cell(out_, row[i], formula_guard);
    }
    if (out_.size() == start) out_.append("\"\"");
    out_.push_back('\n');
    return {};
}

std::string csv_formula_guard(std::string_view text) {
    if (is_formula_start(text)) return fmt::format("'{}", text);
    return std::string(text);
}

Result<std::string> csv_from_result_pages(const std::vector<ColumnMeta>& columns,
                                          const std::vector<ResultPage>& pages, bool formula_guard) {
    std::string out;
    CsvWriter writer(out);
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const ColumnMeta& column : columns) names.push_back(column.name);
    if (auto written = writer.write_record(names); !written)
        return std::unexpected(std::move(written.error()));

    for (const ResultPage& page : pages) {
        for (RowView row : page.rows) {
            if (auto written = writer.write_row(row, formula_guard); !written)
                return std::unexpected(std::move(written.error()));
        }
    }
    return out;
}

}  // namespace vennart
