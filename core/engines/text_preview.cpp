#include "core/engines/text_preview.hpp"

#include "core/model/json_write.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vennart {

namespace {

// Bytes of the character starting at text[i]: a valid sequence is one character; a byte that starts none
// counts alone, as the JSON writer shows it.
std::size_t char_length(std::string_view text, std::size_t i) {
    return std::max<std::size_t>(1, utf8_sequence_length(text, i));
}

bool contains(const std::vector<std::size_t>& list, std::size_t col) {
    return std::find(list.begin(), list.end(), col) != list.end();
}

}  // namespace

void truncate_text_preview(PageBuilder& builder, std::size_t col, std::string_view text, CellKind kind) {
    const auto whole = [&] { builder.rows.add_text(kind, text); };
    if (!builder.preview_chars || contains(builder.full_columns, col)) return whole();
    const std::size_t limit = *builder.preview_chars;
    // A text cannot hold more characters than bytes.
    if (text.size() <= limit) return whole();

    std::size_t offset = 0;
    for (std::size_t chars = 0; chars < limit && offset < text.size(); ++chars)
        offset += char_length(text, offset);
    if (offset >= text.size()) return whole();

    const std::uint32_t row = builder.current_row();
    const auto capped_col =
        static_cast<std::uint16_t>(std::min<std::size_t>(col, std::numeric_limits<std::uint16_t>::max()));
    CellTruncation cut{.row = row, .col = capped_col, .len = text.size()};
    if (contains(builder.server_cut_columns, col)) cut.len.reset();
    builder.cell_truncations.push_back(cut);
    if (builder.keep_full_values) {
        builder.full_values.push_back(
            FullValue{.value = CellValue{kind, false, 0, std::string(text)}, .row = row, .col = capped_col});
    }
    builder.rows.add_text(kind, text.substr(0, offset));
}

}  // namespace vennart
