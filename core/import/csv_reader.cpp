/*
 * Splits the bytes of a CSV file into records, one for each call of next(). Bytes come in through
 * peek(), which refills the buffer when it is used up, while advance() moves the buffer index and
 * the file offset together. The parser stops in front of a record's line end and leaves it for the
 * following call, which also counts that line. A malformed record comes back with an error text in
 * place of its fields, so only a failed read fails the call itself. The remaining functions check
 * the separator and open the file, number columns and estimate rows.
 */
#include "core/import/csv_reader.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/model/json_write.hpp"

namespace vennart {

namespace {

constexpr std::size_t kReadBuffer = 8192;

}  // namespace

// Consumes nothing: repeated calls give the same byte until advance(). The buffer is dropped only
// once every byte in it has been taken, and offset_ keeps counting across refills.
Result<std::optional<char>> CsvReader::peek() {
    if (at_ < buffer_.size()) return buffer_[at_];
    buffer_.clear();
    at_ = 0;
    auto got = file_.read(buffer_, kReadBuffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::optional<char>();
    return buffer_[0];
}

Result<std::optional<CsvRecord>> CsvReader::next() {
    // Line ends before a record are blank lines (or the end of the previous record): no record.
    for (;;) {
        auto c = peek();
        if (!c) return std::unexpected(std::move(c.error()));
        if (!*c) return std::optional<CsvRecord>();
        if (**c == '\n') {
            advance();
            ++line_;
        } else if (**c == '\r') {
            advance();
            // The LF may lie in the next buffer, so it is looked up through peek() rather than by
            // index.
            auto lf = peek();
            if (!lf) return std::unexpected(std::move(lf.error()));
            if (*lf && **lf == '\n') advance();
            ++line_;
        } else {
            break;
        }
    }

    CsvRecord record;
    // Taken after the blank lines are passed, so line and byte point at the record's first byte.
    record.position = {records_++, line_, offset_};
    std::string field;
    bool quoted = false;
    // Tells an opening quote from a literal one: a quote opens quoting only as the first byte of a
    // field, so ab"c keeps its quote.
    bool field_started = false;
    for (;;) {
        // The run of bytes that decide nothing (no quote, separator or line end) goes into the field in one
        // piece; the bytes that do are taken one at a time below.
        if (at_ < buffer_.size()) {
            const char* const begin = buffer_.data() + at_;
            const char* const end = buffer_.data() + buffer_.size();
            const char* p = begin;
            // The separator is not looked for here, since inside quotes it is plain text.
            if (quoted) {
                while (p < end && *p != '"' && *p != '\n' && *p != '\r') ++p;
            } else if (field_started || *p != '"') {
                while (p < end && *p != separator_ && *p != '\n' && *p != '\r') ++p;
            }
            if (p != begin) {
                field.append(begin, p);
                at_ += static_cast<std::size_t>(p - begin);
                offset_ += static_cast<std::uint64_t>(p - begin);
                field_started = true;
                continue;
            }
        }
        auto c = peek();
        if (!c) return std::unexpected(std::move(c.error()));
        if (!*c) break;
        const char b = **c;
        if (quoted) {
            advance();
            if (b == '"') {
                auto after = peek();
                if (!after) return std::unexpected(std::move(after.error()));
                if (*after && **after == '"') {
                    field.push_back('"');
                    advance();
                } else {
                    // field_started stays true, so text after the closing quote joins the field:
                    // "ab"c gives abc.
                    quoted = false;
                }
                continue;
            }
            if (b == '\n' || (b == '\r')) {
                // A line break inside quotes stays in the field; CR LF counts as one line.
                if (b == '\r') {
                    auto lf = peek();
                    if (!lf) return std::unexpected(std::move(lf.error()));
                    field.push_back('\r');
                    if (*lf && **lf == '\n') {
                        field.push_back('\n');
                        advance();
                    }
                } else {
                    field.push_back('\n');
                }
                ++line_;
                continue;
            }
            // An ordinary byte gets here when peek() has just refilled the buffer; the rest of its
            // run is taken in one piece on the next pass.
            field.push_back(b);
            continue;
        }
        if (b == separator_) {
            advance();
            record.fields.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is emptied before reuse.
            field.clear();
            field_started = false;
            continue;
        }
        if (b == '\n' || b == '\r') break;
        advance();
        if (b == '"' && !field_started) {
            quoted = true;
            field_started = true;
            continue;
        }
        field_started = true;
        field.push_back(b);
    }
    // The last field has no separator after it: "a," gives two fields, the second empty.
    record.fields.push_back(std::move(field));

    const std::size_t count = record.fields.size();
    // The first record sets the count for the whole file, so with counts 3, 2, 3 only the second
    // record is refused.
    if (!first_count_) first_count_ = count;
    const CsvPosition& p = record.position;
    if (count != *first_count_) {
        record.error = fmt::format(
            "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record "
            "has {} fields",
            p.record, p.line, p.byte, count, *first_count_);
        record.fields.clear();
        return std::optional<CsvRecord>(std::move(record));
    }
    for (std::size_t f = 0; f < count; ++f) {
        // A valid prefix shorter than the field marks the first bad byte. The message gives the
        // record's start as byte and the place within the field as index.
        if (const std::size_t bad = utf8_valid_prefix(record.fields[f]); bad < record.fields[f].size()) {
            record.error = fmt::format(
                "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: invalid UTF-8 in "
                "field "
                "{} near byte index {}",
                p.record, p.line, f, p.byte, f, bad);
            record.fields.clear();
            break;
        }
    }
    return std::optional<CsvRecord>(std::move(record));
}

Result<CsvReader> open_import_csv_reader(const std::filesystem::path& path,
                                         const std::optional<std::string>& delimiter) {
    char separator = ',';
    if (delimiter) {
        const std::string& d = *delimiter;
        // Unsigned, so that bytes from 0x80 up do not compare as negative.
        const auto byte = d.size() == 1 ? static_cast<unsigned char>(d[0]) : 0;
        if (d.size() != 1 || byte >= 0x80 || byte == 0 || byte == '\n' || byte == '\r' || byte == '"') {
            return fail(ErrorCode::Syntax, "CSV separator must be one ASCII character");
        }
        separator = d[0];
    }
    auto file = ImportFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto mark = file->skip_byte_order_mark();
    if (!mark) return std::unexpected(std::move(mark.error()));
    // A skipped byte-order mark is three bytes long, and offsets count from the start of the file.
    return CsvReader(std::move(*file), separator, *mark ? 3 : 0);
}

std::vector<std::string> numbered_column_names(std::size_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) names.push_back(fmt::format("col_{}", i));
    return names;
}

// Counts LF bytes without parsing, so blank lines and line breaks inside quotes count too.
// "h\na\nb" has two LFs and an open last line: 3 lines, or 2 rows with a header.
std::optional<std::uint64_t> estimate_csv_rows(const std::filesystem::path& path, bool has_header) {
    auto file = ImportFile::open(path);
    if (!file) return std::nullopt;
    std::uint64_t lines = 0;
    bool open_line = false;
    std::string buffer;
    for (;;) {
        buffer.clear();
        auto got = file->read(buffer, kReadBuffer);
        if (!got) return std::nullopt;
        if (*got == 0) break;
        const auto breaks = static_cast<std::uint64_t>(std::ranges::count(buffer, '\n'));
        lines += breaks;
        open_line = buffer.back() != '\n';
    }
    if (open_line) ++lines;
    // An empty file stays at 0 instead of wrapping around.
    if (has_header && lines > 0) --lines;
    return lines;
}

}  // namespace vennart
