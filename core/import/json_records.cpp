/*
 * Reads JSON records one at a time from a file that holds either one array of objects or one
 * object per line. The first non-blank byte picks the shape, and next() then goes to next_in_array
 * or next_line until no record is left. Both draw on buffer_, where at_ marks the first unread
 * byte and fill() appends the next chunk after checking its UTF-8. The array path moves through
 * consume() to keep line and column for its errors; the line path moves at_ itself and counts
 * lines. read_json_records runs the reader to its end and collects the results.
 */
#include "core/import/json_records.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace vennart {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Keys in byte order; a repeated key keeps its last value.
JsonRecord record_of(ExactJson object) {
    JsonRecord record;
    // insert_or_assign overwrites an earlier value; a plain insert would keep the first one.
    for (auto& [name, value] : object.members) record.insert_or_assign(std::move(name), std::move(value));
    return record;
}

}  // namespace

Result<JsonRecordReader> JsonRecordReader::open(const std::filesystem::path& path) {
    auto file = ImportFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // The mark has to go before reading starts, or it would hide a leading "[" and the file would
    // be taken for NDJSON.
    if (auto mark = file->skip_byte_order_mark(); !mark) return std::unexpected(std::move(mark.error()));
    return JsonRecordReader(std::move(*file));
}

// True when bytes were added, false at the end of the file. It can move at_ and reallocate
// buffer_, so positions, pointers and views taken before the call are stale after it.
Result<bool> JsonRecordReader::fill() {
    if (eof_) return false;
    // Read bytes are dropped only once they make up half the buffer, which keeps the copying in
    // proportion to the file size. With 100 KB held, 60 KB read leads to a move of 40 KB; with 40
    // KB read nothing moves.
    if (at_ > 0 && at_ * 2 >= buffer_.size()) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    const std::size_t old = buffer_.size();
    auto got = file_.read(buffer_, kReadChunk);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) {
        eof_ = true;
        // Catches a multi-byte sequence cut off by the end of the file, which no chunk check could
        // report.
        if (!utf8_.finish()) return std::unexpected(invalid_utf8_stream());
        return false;
    }
    // Only the new bytes are checked; utf8_ carries a sequence split between two chunks over to
    // the next call.
    if (!utf8_.check(std::string_view(buffer_).substr(old))) return std::unexpected(invalid_utf8_stream());
    return true;
}

// The caller guarantees that n bytes are buffered from at_ on.
void JsonRecordReader::consume(std::size_t n) {
    if (counting_) {
        for (std::size_t i = at_; i < at_ + n; ++i) {
            if (buffer_[i] == '\n') {
                ++line_;
                column_ = 1;
            } else if ((static_cast<unsigned char>(buffer_[i]) & 0xC0) != 0x80) {
                // Continuation bytes are skipped, so the column counts characters: "é" has two
                // bytes and adds 1.
                ++column_;
            }
        }
    }
    at_ += n;
}

AppError JsonRecordReader::syntax_at(std::string_view message) const {
    return make_error(ErrorCode::Internal, fmt::format("{} at line {} column {}", message, line_, column_));
}

// Gives the next non-blank character without consuming it, or none at the end of the file.
Result<std::optional<char>> JsonRecordReader::skip_space() {
    for (;;) {
        while (at_ < buffer_.size() && is_json_space(buffer_[at_])) consume(1);
        if (at_ < buffer_.size()) return std::optional<char>(buffer_[at_]);
        auto more = fill();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::optional<char>();
    }
}

Result<std::optional<JsonRecord>> JsonRecordReader::next() {
    if (shape_ == Shape::unknown) {
        // The shape is told by the first non-blank byte; NDJSON line numbers count from the file's start.
        for (;;) {
            // Starts again from at_ after each fill(), since that call may have shifted the
            // buffer.
            std::size_t i = at_;
            while (i < buffer_.size() && trim_unicode(std::string_view(buffer_).substr(i, 1)).empty() &&
                   static_cast<unsigned char>(buffer_[i]) < 0x80) {
                ++i;
            }
            if (i < buffer_.size()) {
                if (buffer_[i] == '[') {
                    shape_ = Shape::array;
                    at_ = i;
                    // Counting begins at the "[", after any blanks before it were jumped over.
                    counting_ = true;
                } else {
                    // at_ stays where it is, so next_line still sees and counts leading blank
                    // lines.
                    shape_ = Shape::lines;
                }
                break;
            }
            auto more = fill();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                // An empty or blank file has no records and is not an error.
                shape_ = Shape::finished;
                break;
            }
        }
    }
    switch (shape_) {
        case Shape::array:
            return next_in_array();
        case Shape::lines:
            return next_line();
        default:
            return std::optional<JsonRecord>();
    }
}

// in_array_ tells what must come next: the opening bracket, an element, or a separator after an
// element. Each call returns at most one record and leaves the separator behind it for the next
// call.
Result<std::optional<JsonRecord>> JsonRecordReader::next_in_array() {
    if (in_array_ == InArray::first) {
        consume(1);  // the "["
        auto c = skip_space();
        if (!c) return std::unexpected(std::move(c.error()));
        if (!*c) return std::unexpected(syntax_at("EOF while parsing a list"));
        if (**c == ']') {
            consume(1);
            in_array_ = InArray::separator;
            shape_ = Shape::finished;
        } else {
            in_array_ = InArray::element;
        }
    } else if (in_array_ == InArray::separator) {
        auto c = skip_space();
        if (!c) return std::unexpected(std::move(c.error()));
        if (!*c) return std::unexpected(syntax_at("EOF while parsing a list"));
        if (**c == ']') {
            consume(1);
            shape_ = Shape::finished;
        } else if (**c == ',') {
            consume(1);
            in_array_ = InArray::element;
        } else {
            return std::unexpected(syntax_at("expected `,` or `]`"));
        }
    }
    // Reached right after the closing bracket; later calls end in next() because shape_ is already
    // finished.
    if (shape_ == Shape::finished) {
        // Nothing but white space may follow the array.
        auto c = skip_space();
        if (!c) return std::unexpected(std::move(c.error()));
        if (*c) return std::unexpected(syntax_at("trailing characters"));
        return std::optional<JsonRecord>();
    }

    auto c = skip_space();
    if (!c) return std::unexpected(std::move(c.error()));
    if (!*c) return std::unexpected(syntax_at("EOF while parsing a value"));
    // The parser is reused, so what the previous element left in it must be cleared.
    parser_.reset();
    for (;;) {
        boost::system::error_code ec;
        // An element may span several chunks: the parser keeps its state and is fed only the
        // unread bytes. The pointer is taken anew each round because fill() may move the buffer.
        const std::size_t used = parser_.write_some(buffer_.data() + at_, buffer_.size() - at_, ec);
        // Comes before the error test so that the reported position includes what the parser
        // accepted.
        consume(used);
        if (ec) return std::unexpected(syntax_at(ec.message()));
        if (parser_.done()) break;
        auto more = fill();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            // No more input can come, so the parser is told to complete the value or say why it
            // cannot.
            parser_.finish(ec);
            if (ec || !parser_.done())
                return std::unexpected(syntax_at(ec ? ec.message() : "EOF while parsing"));
            break;
        }
    }
    ExactJson value = parser_.release();
    // Elements such as 1 or [2] parse well and are refused only here.
    if (value.kind != ExactJson::Kind::object)
        return fail(ErrorCode::Syntax, "JSON array must contain objects");
    in_array_ = InArray::separator;
    return std::optional<JsonRecord>(record_of(std::move(value)));
}

Result<std::optional<JsonRecord>> JsonRecordReader::next_line() {
    for (;;) {
        std::size_t end = buffer_.find('\n', at_);
        while (end == std::string::npos && !eof_) {
            // Remembers how much was already searched, relative to at_, so a long line is not
            // scanned again from its start and a shift of the buffer does no harm.
            const std::size_t searched = buffer_.size() - at_;
            auto more = fill();
            if (!more) return std::unexpected(std::move(more.error()));
            end = buffer_.find('\n', at_ + searched);
        }
        // A last line without a newline still has unread bytes here and is handled below.
        if (at_ >= buffer_.size() && eof_) return std::optional<JsonRecord>();
        const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
        // This view points into buffer_, which is valid because fill() is not called again before
        // the line is parsed.
        std::string_view line = std::string_view(buffer_).substr(at_, stop - at_);
        at_ = end == std::string::npos ? buffer_.size() : end + 1;
        // Counted before the blank test, so the number in an error matches the line in the file.
        ++ndjson_line_;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (trim_unicode(line).empty()) continue;
        boost::system::error_code ec;
        parser_.reset();
        parser_.write(line.data(), line.size(), ec);
        // Ending the input makes an object cut off within its line an error instead of letting it
        // run into the next line.
        if (!ec) parser_.finish(ec);
        if (ec) return fail(ErrorCode::Syntax, fmt::format("NDJSON line {}: {}", ndjson_line_, ec.message()));
        ExactJson value = parser_.release();
        if (value.kind != ExactJson::Kind::object) {
            return fail(ErrorCode::Syntax, fmt::format("NDJSON line {} must be an object", ndjson_line_));
        }
        return std::optional<JsonRecord>(record_of(std::move(value)));
    }
}

// Holds all records in memory. An error at any record discards those already read.
Result<std::vector<JsonRecord>> read_json_records(const std::filesystem::path& path) {
    auto reader = JsonRecordReader::open(path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    std::vector<JsonRecord> records;
    for (;;) {
        auto record = reader->next();
        if (!record) return std::unexpected(std::move(record.error()));
        if (!*record) return records;
        records.push_back(std::move(**record));
    }
}

}  // namespace vennart
