/*
 * Reads UTF-8 by hand and carries on past malformed bytes. The backward reader, the trimming and
 * the counting all build on decode_utf8_at, which reports size 1 for an invalid byte, so a scan
 * moves forward on any input. decode_utf8_lossy repeats the lead and second-byte ranges because it
 * must know how far a broken sequence got; a change to the ranges belongs in both places.
 */
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

}  // namespace

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char lead = at(0);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t size = 0;
    char32_t code = 0;
    // The range of the second byte is narrowed for the leads where it rules out overlong forms,
    // surrogates and values beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out, as they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    // Checked before the second byte is read, so a sequence cut off by the end of the text is not
    // read past it.
    if (left < size) return {};
    if (!is_continuation(at(1), low, high)) return {};
    // Each continuation byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82 and ends as
    // 0x20AC.
    code = (code << 6) | (at(1) & 0x3F);
    for (std::size_t i = 2; i < size; ++i) {
        if (!is_continuation(at(i))) return {};
        code = (code << 6) | (at(i) & 0x3F);
    }
    return {code, size, true};
}

Utf8Char decode_utf8_before(std::string_view text, std::size_t end) {
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        const Utf8Char c = decode_utf8_at(text, end - back);
        // The size must reach exactly to `end`. For C3 A9, one step back finds a lone continuation
        // byte, which is invalid; two steps back find a character of size 2.
        if (c.valid && c.size == back) return c;
    }
    return {};
}

bool is_unicode_whitespace(char32_t code) {
    switch (code) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+200B, the zero width space, lies just outside the range and is not white space.
            return code >= 0x2000 && code <= 0x200A;
    }
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Char c = decode_utf8_at(text, begin);
        if (!c.valid || !is_unicode_whitespace(c.code)) break;
        begin += c.size;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const Utf8Char c = decode_utf8_before(text, end);
        // A malformed byte stops the trimming and is kept. The backward reader sees the whole
        // text, so the size check keeps `end` from passing `begin`.
        if (!c.valid || !is_unicode_whitespace(c.code) || c.size > end - begin) break;
        end -= c.size;
    }
    return text.substr(begin, end - begin);
}

std::size_t utf8_char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_at(text, pos).size) ++count;
    return count;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = byte_at(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Counts the bytes after the lead, one less than the sequence's size.
        std::size_t need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // The maximal prefix of a valid sequence is replaced as one character.
        std::size_t j = i + 1;
        bool valid = j < bytes.size() && byte_at(j) >= lo && byte_at(j) <= hi;
        if (valid) {
            ++j;
            // Starts at 1 because the second byte was checked above against its narrower range.
            for (std::size_t k = 1; k < need; ++k, ++j) {
                if (j >= bytes.size() || byte_at(j) < 0x80 || byte_at(j) > 0xBF) {
                    valid = false;
                    break;
                }
            }
        }
        if (valid) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += kReplacement;
        }
        // Goes on at the first byte that did not fit, since it may start a character itself: E2 82
        // 41 gives one U+FFFD and then "A".
        i = j;
    }
    return out;
}

}  // namespace vennart
