// The CSV reader of the imports: a one-byte separator, double-quote quoting with doubled quotes inside and
// no other escape, records ending at LF, CR or CR LF with blank lines skipped, no trimming, a strict field
// count (every record as many fields as the first) and UTF-8 fields. It reads through an 8 KiB buffer and
// holds only the current record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/import_file.hpp"
#include "core/model/app_error.hpp"

namespace vennart {

// Where a record starts: its number (from 0, every record read counts), line (from 1) and byte offset.
struct CsvPosition {
    std::uint64_t record = 0;
    std::uint64_t line = 1;
    std::uint64_t byte = 0;
};

// One record read: its fields, or why it could not be read. An unreadable record is consumed all the same,
// so reading can go on with the next one.
struct CsvRecord {
    std::vector<std::string> fields;
    std::optional<std::string> error;
    CsvPosition position;
};

class CsvReader {
  public:
    // `start` is the byte offset of the file's first unread byte.
    CsvReader(ImportFile file, char separator, std::uint64_t start = 0)
        : file_(std::move(file)), separator_(separator), offset_(start) {}

    // The next record, none at the end of the file, or the I/O failure of a read.
    Result<std::optional<CsvRecord>> next();

  private:
    // The byte at the read position, refilling the buffer; none at the end of the file.
    Result<std::optional<char>> peek();
    void advance() { ++at_, ++offset_; }

    ImportFile file_;
    char separator_;
    std::string buffer_;
    std::size_t at_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t records_ = 0;
    std::optional<std::size_t> first_count_;
};

// Checks the separator (one ASCII byte other than NUL, LF, CR and the double quote; "," when none) and
// opens the file: "CSV separator must be one ASCII character" (`Syntax`), or the open failure (`Internal`).
Result<CsvReader> open_import_csv_reader(const std::filesystem::path& path,
                                         const std::optional<std::string>& delimiter);

// "col_1" … "col_{count}".
std::vector<std::string> numbered_column_names(std::size_t count);

// Lines of the file (LF-terminated, a last line without one counting), minus one for a header row; none
// when the file cannot be read.
std::optional<std::uint64_t> estimate_csv_rows(const std::filesystem::path& path, bool has_header);

}  // namespace vennart
