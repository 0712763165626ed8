// JSON values as they were written: a number keeps its text, so that digits beyond what a double holds
// (large integers, long decimals, exponents past the double range) pass from a file or a cell to a bind
// or a file unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/error.hpp>

namespace vennart {

struct ExactJson {
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool flag = false;
    // A number's text as written, or a string's value.
    std::string text;
    std::vector<ExactJson> items;
    // In the order written; a repeated name is kept as often as it was written.
    std::vector<std::pair<std::string, ExactJson>> members;
};

// An incremental parser of one JSON value at a time, with Boost.JSON's grammar and error codes.
class ExactJsonParser {
  public:
    ExactJsonParser();
    ExactJsonParser(ExactJsonParser&&) noexcept;
    ExactJsonParser& operator=(ExactJsonParser&&) noexcept;
    ~ExactJsonParser();

    // Parses what it can of `data`, stopping after a complete value; answers the bytes used.
    std::size_t write_some(const char* data, std::size_t size, boost::system::error_code& ec);
    // The whole of `data` must be one value (white space around it allowed).
    void write(const char* data, std::size_t size, boost::system::error_code& ec);
    // The input has ended.
    void finish(boost::system::error_code& ec);
    bool done() const;
    // The value parsed; the parser is ready for the next one after `reset`.
    ExactJson release();
    void reset();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One JSON text; a failure sets `ec`.
ExactJson parse_exact_json(std::string_view text, boost::system::error_code& ec);

// Appends the value with object members in byte order of their names (a repeated name keeps its last
// value), numbers as written; compact, or indented by two spaces a level from `depth` when `pretty`.
void append_exact_json(std::string& out, const ExactJson& value, bool pretty = false, int depth = 0);

}  // namespace vennart
