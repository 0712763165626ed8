/*
 * Renders a result's rows as CSV, JSON or SQL text and passes that text to a staged file in large
 * pieces. The shared write_row checks the cells, lets the subclass append to pending_, counts the
 * row and hands the buffer over once it is large enough. begin must come first, since the JSON and
 * SQL renderers use the names it prepares, and end must come last, since it closes the JSON array
 * and flushes the rest. Committing the staged file is left to the caller.
 */
#include "core/export/rows_writers.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include <fmt/format.h>

#include "core/engines/dialect.hpp"
#include "core/export/cell_formats.hpp"
#include "core/export/csv_writer.hpp"
#include "core/model/json_write.hpp"
#include "core/sql/sql_checks.hpp"

namespace vennart {

namespace {

// Rendered text is handed to the file in pieces of about this size.
constexpr std::size_t kHandOverBytes = 64 * 1024;

class CsvRowsWriter final : public RowsWriter {
  public:
    // csv_ is built over pending_, a base member that already exists by then, so its records land
    // in the buffer that hand_over empties.
    CsvRowsWriter(StagedFile& file, bool header, bool formula_guard)
        : RowsWriter(file), header_(header), guard_(formula_guard), csv_(pending_) {}

    Status begin(const std::vector<ColumnMeta>& columns) override {
        if (!header_) return {};
        std::vector<std::string> names;
        for (const auto& column : columns) names.push_back(column.name);
        return csv_.write_record(names);
    }

  protected:
    void render_row(RowView row) override {
        // render_row returns nothing, so the error is parked in refused_, where write_row picks it
        // up straight after.
        if (auto written = csv_.write_row(row, guard_); !written) refused_ = std::move(written.error());
    }

  private:
    bool header_;
    bool guard_;
    CsvWriter csv_;
};

class JsonRowsWriter final : public RowsWriter {
  public:
    JsonRowsWriter(StagedFile& file, bool pretty) : RowsWriter(file), pretty_(pretty) {}

    Status begin(const std::vector<ColumnMeta>& columns) override {
        names_.clear();
        for (const auto& name : unique_column_names(columns)) {
            std::string member;
            // The escaped name and its colon are rendered once here because they repeat in each
            // object.
            append_json_string(member, name);
            member += pretty_ ? ": " : ":";
            names_.push_back(std::move(member));
        }
        order_.resize(names_.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        // Sorts column indexes and leaves names_ alone, so that names_[col] still pairs with
        // row[col]; columns b, a give order_ {1, 0}.
        std::ranges::sort(order_, [&](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
        pending_.push_back('[');
        return {};
    }

  protected:
    void render_row(RowView row) override {
        if (any_row_) pending_.push_back(',');
        any_row_ = true;
        const JsonLayout element{pretty_, 1};
        const JsonLayout member{pretty_, 2};
        append_json_indent(pending_, element);
        // Without columns a row still yields an element, so the array keeps one per row.
        if (order_.empty()) {
            pending_ += "{}";
            return;
        }
        pending_.push_back('{');
        bool first = true;
        for (std::size_t col : order_) {
            if (!first) pending_.push_back(',');
            first = false;
            append_json_indent(pending_, member);
            pending_ += names_[col];
            // A row shorter than the columns gets null for its missing cells, so each object has
            // the same members.
            if (col < row.size()) {
                append_cell_json_value(pending_, row[col], member);
            } else {
                pending_ += "null";
            }
        }
        append_json_indent(pending_, element);
        pending_.push_back('}');
    }

    void render_end() override {
        // Without rows no indent is added, so an empty result is "[]" even when pretty.
        if (any_row_) append_json_indent(pending_, JsonLayout{pretty_, 0});
        pending_.push_back(']');
    }

  private:
    bool pretty_;
    bool any_row_ = false;
    // Each column's `"name":` text, and the columns in the byte order of their names.
    std::vector<std::string> names_;
    std::vector<std::size_t> order_;
};

class SqlRowsWriter final : public RowsWriter {
  public:
    SqlRowsWriter(StagedFile& file, EngineKind kind, std::string table)
        : RowsWriter(file), kind_(kind), table_(std::move(table)) {}

    Status begin(const std::vector<ColumnMeta>& columns) override {
        std::string names;
        for (const auto& column : columns) {
            if (!names.empty()) names += ", ";
            names += quote_ident(kind_, column.name);
        }
        // Everything up to the values is the same for each row, so it is built once and copied by
        // render_row.
        head_ = fmt::format("INSERT INTO {} ({}) VALUES (", table_, names);
        return {};
    }

  protected:
    void render_row(RowView row) override {
        pending_ += head_;
        // Values are written in the row's own order and width, which must match the columns given
        // to begin.
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) pending_ += ", ";
            pending_ += cell_sql_literal(kind_, row[i]);
        }
        pending_ += ");\n";
    }

  private:
    EngineKind kind_;
    std::string table_;
    std::string head_;
};

}  // namespace

Status RowsWriter::write_row(RowView row) {
    // All cells are checked before any is rendered, so a partial value leaves no half-written row
    // in pending_.
    for (CellView cell : row) {
        if (auto whole = check_whole_cell(cell); !whole) return whole;
    }
    render_row(row);
    if (refused_) return std::unexpected(std::move(*refused_));
    ++rows_;
    if (pending_.size() >= kHandOverBytes) return hand_over();
    return {};
}

Status RowsWriter::end() {
    render_end();
    return hand_over();
}

Status RowsWriter::hand_over() {
    // Added before the buffer is cleared, so bytes() does not jump: 100 produced and 50 pending
    // make 150, and afterwards 150 and 0 do too.
    produced_ += pending_.size();
    auto written = file_.write(pending_);
    pending_.clear();
    return written;
}

std::unique_ptr<RowsWriter> make_csv_rows_writer(StagedFile& file, bool header, bool formula_guard) {
    return std::make_unique<CsvRowsWriter>(file, header, formula_guard);
}

std::unique_ptr<RowsWriter> make_json_rows_writer(StagedFile& file, bool pretty) {
    return std::make_unique<JsonRowsWriter>(file, pretty);
}

std::unique_ptr<RowsWriter> make_sql_rows_writer(StagedFile& file, EngineKind kind, std::string table) {
    return std::make_unique<SqlRowsWriter>(file, kind, std::move(table));
}

std::vector<std::string> unique_column_names(const std::vector<ColumnMeta>& columns) {
    std::unordered_set<std::string> taken;
    // Collecting the real names first keeps a suffix from stealing one: a, a, a_2 become a, a_3,
    // a_2, because a_2 belongs to the third column.
    for (const auto& column : columns) taken.insert(column.name);
    std::unordered_set<std::string> used;
    std::vector<std::string> names;
    for (const auto& column : columns) {
        std::string name = column.name;
        if (used.contains(name)) {
            for (int n = 2;; ++n) {
                std::string candidate = fmt::format("{}_{}", column.name, n);
                if (!taken.contains(candidate) && !used.contains(candidate)) {
                    name = std::move(candidate);
                    break;
                }
            }
        }
        used.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace vennart
