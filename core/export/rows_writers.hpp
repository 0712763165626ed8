// Writers of one result's rows into an export file, a row at a time as the pages arrive, so that a file
// of any size is written with the memory of one page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/model/engine_kind.hpp"
#include "core/model/records.hpp"
#include "core/os/staged_file.hpp"

namespace vennart {

class RowsWriter {
  public:
    explicit RowsWriter(StagedFile& file) : file_(file) {}
    virtual ~RowsWriter() = default;
    RowsWriter(const RowsWriter&) = delete;
    RowsWriter& operator=(const RowsWriter&) = delete;

    // Once, before the first row.
    virtual Status begin(const std::vector<ColumnMeta>& columns) = 0;
    // Refuses a cell that holds only part of its value.
    Status write_row(RowView row);
    // Once, after the last row; writes out what is still held.
    Status end();

    std::uint64_t rows() const { return rows_; }
    // The bytes this writer has produced so far.
    std::uint64_t bytes() const { return produced_ + pending_.size(); }

  protected:
    virtual void render_row(RowView row) = 0;
    virtual void render_end() {}
    // Text rendered and not yet handed to the file.
    std::string pending_;
    // Set by a renderer that refuses the row (a CSV row of another width).
    std::optional<AppError> refused_;

  private:
    Status hand_over();

    StagedFile& file_;
    std::uint64_t rows_ = 0;
    std::uint64_t produced_ = 0;
};

// The header of the column names when `header`, then one record per row.
std::unique_ptr<RowsWriter> make_csv_rows_writer(StagedFile& file, bool header, bool formula_guard);

// One array of one object per row, members named by column and ordered by the byte order of their names;
// a repeated column name gets "_2", "_3", … so that no value is lost.
std::unique_ptr<RowsWriter> make_json_rows_writer(StagedFile& file, bool pretty);

// "INSERT INTO {table} ({columns}) VALUES ({values});" per row; `table` is already qualified and quoted.
std::unique_ptr<RowsWriter> make_sql_rows_writer(StagedFile& file, EngineKind kind, std::string table);

// The JSON member names of the columns: a name met again gets the first free suffix "_2", "_3", ….
std::vector<std::string> unique_column_names(const std::vector<ColumnMeta>& columns);

}  // namespace vennart
