// An import file read front to back in pieces, with the operating system's error texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/model/app_error.hpp"
#include "core/os/handles.hpp"

namespace vennart {

class ImportFile {
  public:
    // Only a regular file is opened ("That path is not a file", see open_user_file).
    static Result<ImportFile> open(const std::filesystem::path& path);

    // Steps over a UTF-8 byte-order mark at the start of the file, which editors write and which is no part
    // of the text; answers whether there was one. Call before the first read.
    Result<bool> skip_byte_order_mark();

    // Appends at most `max` bytes to `into`; answers how many, 0 at the end of the file.
    Result<std::size_t> read(std::string& into, std::size_t max);

  private:
    explicit ImportFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Checks UTF-8 piece by piece: a character cut at the end of one piece is completed by the next.
class Utf8Stream {
  public:
    // False once an invalid sequence was seen.
    bool check(std::string_view piece);
    // False when the input ended inside a character.
    bool finish() const { return carry_.empty(); }

  private:
    std::string carry_;
};

// The failure of text that is not UTF-8, as the file readers report it.
AppError invalid_utf8_stream();

}  // namespace vennart
