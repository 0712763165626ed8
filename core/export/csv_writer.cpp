#include "core/export/csv_writer.hpp"

#include <fmt/format.h>

namespace vennart {

namespace {

bool needs_quotes(std::string_view field) {
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

void append_field(std::string& out, std::string_view field) {
    if (!needs_quotes(field)) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string cell_field(CellView cell, bool formula_guard) {
    switch (cell.kind) {
        case CellKind::Null:
            return {};
        case CellKind::Bool:
            return cell.flag ? "true" : "false";
        case CellKind::Number:
            return std::string(cell.text);
        case CellKind::Bytes:
            return fmt::format("base64:{};len={}", cell.text, cell.len);
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            return formula_guard ? csv_formula_guard(cell.text) : std::string(cell.text);
    }
    return {};
}

}  // namespace

Status CsvWriter::write_record(std::span<const std::string> fields) {
    if (width_ && *width_ != fields.size()) {
        return std::unexpected(csv_failure(
            fmt::format("CSV error: found record with {} fields, but the previous record has {} fields",
                        fields.size(), *width_)));
    }
    width_ = fields.size();
    const std::size_t start = out_.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out_.push_back(',');
        append_field(out_, fields[i]);
    }
    // A record that wrote no bytes would read back as a blank line, which readers skip.
    if (out_.size() == start) out_.append("\"\"");
    out_.push_back('\n');
    return {};
}

std::string csv_formula_guard(std::string_view text) {
    if (!text.empty() && std::string_view("\t\r+-=@").find(text.front()) != std::string_view::npos) {
        return fmt::format("'{}", text);
    }
    return std::string(text);
}

Result<std::string> csv_from_result_pages(const std::vector<ColumnMeta>& columns,
                                          const std::vector<ResultPage>& pages, bool formula_guard) {
    std::string out;
    CsvWriter writer(out);
    std::vector<std::string> fields;
    fields.reserve(columns.size());
    for (const ColumnMeta& column : columns) fields.push_back(column.name);
    if (auto written = writer.write_record(fields); !written)
        return std::unexpected(std::move(written.error()));

    for (const ResultPage& page : pages) {
        for (RowView row : page.rows) {
            fields.clear();
            for (CellView cell : row) fields.push_back(cell_field(cell, formula_guard));
            if (auto written = writer.write_record(fields); !written) {
                return std::unexpected(std::move(written.error()));
            }
        }
    }
    return out;
}

}  // namespace vennart
