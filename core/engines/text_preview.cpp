#include "core/engines/text_preview.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vennart {

namespace {

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Bytes of the character starting at text[i]: a valid sequence is one character (its length known from
// its first byte); a byte that starts none counts alone.
std::size_t char_length(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 1;
    }
    if (n > text.size() - i) return 1;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < lo || b1 > hi) return 1;
    for (std::size_t k = 2; k < n; ++k)
        if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return 1;
    return n;
}

bool contains(const std::vector<std::size_t>& list, std::size_t col) {
    return std::find(list.begin(), list.end(), col) != list.end();
}

}  // namespace

CellValue truncate_text_preview(PageBuilder& builder, std::size_t col, std::string_view text,
                                CellMaker make) {
    if (!builder.preview_chars || contains(builder.full_columns, col)) return make(std::string(text));
    const std::size_t limit = *builder.preview_chars;
    // A text cannot hold more characters than bytes.
    if (text.size() <= limit) return make(std::string(text));

    std::size_t offset = 0;
    for (std::size_t chars = 0; chars < limit && offset < text.size(); ++chars)
        offset += char_length(text, offset);
    if (offset >= text.size()) return make(std::string(text));

    const auto row = static_cast<std::uint32_t>(builder.rows.size());
    const auto capped_col =
        static_cast<std::uint16_t>(std::min<std::size_t>(col, std::numeric_limits<std::uint16_t>::max()));
    CellTruncation cut{.row = row, .col = capped_col, .len = text.size()};
    if (contains(builder.server_cut_columns, col)) cut.len.reset();
    builder.cell_truncations.push_back(cut);
    if (builder.keep_full_values)
        builder.full_values.push_back(
            FullValue{.value = make(std::string(text)), .row = row, .col = capped_col});
    return make(std::string(text.substr(0, offset)));
}

}  // namespace vennart
