/*
 * Builds JSON text by appending to a caller's string, and decides which bytes count as well-formed
 * UTF-8. Values, opening brackets and keys pass through separate(), which writes the comma when
 * one is due, so a single flag does the work of a stack of nesting levels. String escaping, repair
 * and validation share utf8_sequence_length and therefore agree on what is malformed. Callers must
 * balance the brackets and alternate keys with values themselves.
 */
#include "core/model/json_write.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace vennart {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes a JSON string literal carries unchanged: printable ASCII other than the quote and the
// backslash. One table look-up per byte keeps the common case of plain text cheap.
constexpr auto kCopiedAsIs = [] {
    std::array<bool, 256> table{};
    // DEL (0x7F) passes too, since JSON demands escapes only below 0x20 and for the quote and
    // backslash. Bytes from 0x80 up stay false, so they leave the fast path and are checked as
    // UTF-8.
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// Decimal text of an integer without going through a formatter.
template <class T>
void append_decimal(std::string& out, T v) {
    // Twenty characters hold any 64-bit value, the minus sign included, so to_chars cannot run out
    // of room and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

}  // namespace

// Lead bytes C0, C1 and F5 upward are refused outright; a narrower second-byte range after E0, ED,
// F0 and F4 excludes the other overlong forms, surrogates and values above U+10FFFF. The index
// must be below the text's size, because s[i] is read unchecked.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        // F0 followed by less than 90 would encode a value under U+10000, which fits in three
        // bytes; F4 followed by more than 8F would exceed U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return n;
}

bool is_valid_utf8(std::string_view text) {
    return utf8_valid_prefix(text) == text.size();
}

std::size_t utf8_valid_prefix(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Most text is ASCII: skip it eight bytes at a time, then byte by byte, without the sequence decoder.
        constexpr std::uint64_t kHighBits = 0x8080808080808080u;
        std::uint64_t word;
        if (i + sizeof word <= text.size()) {
            // memcpy allows a load from any alignment, and the mask is the same in either byte
            // order. A word with a high bit set falls through to the single-byte steps below.
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & kHighBits) == 0) {
                i += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) return i;
        i += n;
    }
    return text.size();
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) {
            // One replacement per rejected byte, not per sequence: a cut-off E2 82 yields two,
            // because 82 cannot start a sequence either.
            out += kReplacement;
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC, for example, splits into 2, 02 and 2C and becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Unchanged bytes, valid multibyte sequences included, are gathered into a run from run_start and
// copied in one append when something must be replaced or the text ends. The text must not point
// into `out`, whose buffer may move as it grows.
void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run_start = 0;
    auto flush = [&](std::size_t end) { out.append(text.substr(run_start, end - run_start)); };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kCopiedAsIs[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence_length(text, i);
            if (n != 0) {
                i += n;
                continue;
            }
            flush(i);
            out += kReplacement;
            run_start = ++i;
            continue;
        }
        flush(i);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += fmt::format("\\u{:04x}", c);
                break;
        }
        // The next run starts after the escaped byte, so the original byte is not copied as well.
        run_start = ++i;
    }
    flush(text.size());
    out.push_back('"');
}

void JsonWriter::separate() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
}

JsonWriter& JsonWriter::open(char c) {
    separate();
    out_.push_back(c);
    // The first item inside a container takes no comma.
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::close(char c) {
    out_.push_back(c);
    // The closed container is itself a value, so whatever follows it at the outer level needs a
    // comma, even if the container was empty.
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    separate();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::uint(std::uint64_t v) {
    separate();
    append_decimal(out_, v);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
    separate();
    append_decimal(out_, v);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

// The text is neither checked nor escaped, and gets at most one comma in front, so it must be one
// complete JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace vennart
