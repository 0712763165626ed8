// CSV text: a small writer with fixed settings (comma, double quotes doubled inside, LF line ends, quoting
// only where needed) and the rendering of already fetched result pages.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/model/records.hpp"

namespace vennart {

// Appends records to a caller's text. Every record must have as many fields as the first one.
class CsvWriter {
  public:
    explicit CsvWriter(std::string& out) : out_(out) {}

    // A refused record leaves the text unchanged.
    Status write_record(std::span<const std::string> fields);
    // One record of the row's cells: bytes as "base64:{};len={}", and with `formula_guard` the Text, Time
    // and Json cells through csv_formula_guard.
    Status write_row(RowView row, bool formula_guard);

  private:
    Status check_width(std::size_t fields);

    std::string& out_;
    std::optional<std::size_t> width_;
};

// An apostrophe in front of a text that starts with a TAB, CR, "+", "-", "=" or "@", so that a spreadsheet
// does not read it as a formula.
std::string csv_formula_guard(std::string_view text);

// The header of the column names, then one record per row, pages and rows in the given order. Fails only
// when a row's width differs from the header's.
Result<std::string> csv_from_result_pages(const std::vector<ColumnMeta>& columns,
                                          const std::vector<ResultPage>& pages, bool formula_guard);

}  // namespace vennart
