// The records of a JSON import file: one JSON array of objects, or one object per line (NDJSON). The
// reader takes them one at a time, so a file of any size is read with memory that follows its largest
// record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/import/import_file.hpp"
#include "core/import/import_values.hpp"
#include "core/model/app_error.hpp"
#include "core/model/exact_json.hpp"

namespace vennart {

class JsonRecordReader {
  public:
    static Result<JsonRecordReader> open(const std::filesystem::path& path);

    // The next record in file order, none after the last, or the failure that ends the read.
    Result<std::optional<JsonRecord>> next();

  private:
    enum class Shape : std::uint8_t { unknown, array, lines, finished };
    enum class InArray : std::uint8_t { first, element, separator };

    explicit JsonRecordReader(ImportFile file) : file_(std::move(file)) {}

    // Reads more of the file into the buffer; false at its end.
    Result<bool> fill();
    Result<std::optional<JsonRecord>> next_in_array();
    Result<std::optional<JsonRecord>> next_line();
    // Skips white space, reading on as needed; the byte after it, or none at the end of the file.
    Result<std::optional<char>> skip_space();
    void consume(std::size_t n);
    AppError syntax_at(std::string_view message) const;

    ImportFile file_;
    Utf8Stream utf8_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool eof_ = false;
    Shape shape_ = Shape::unknown;
    InArray in_array_ = InArray::first;
    // Position of at_ counted from the first non-blank character: line and column from 1.
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
    bool counting_ = false;
    std::uint64_t ndjson_line_ = 0;
    ExactJsonParser parser_;
};

// Every record of the file, for callers that want them all at once.
Result<std::vector<JsonRecord>> read_json_records(const std::filesystem::path& path);

}  // namespace vennart
