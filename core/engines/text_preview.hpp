// The shared cut of long text values to a preview of a number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/engines/page_builder.hpp"
#include "core/model/cell_value.hpp"

namespace vennart {

// Appends the cell for `text` in column `col` to the builder's open row, as a cell of `kind` (Text for
// character data, Json for JSON), cut to the builder's preview limit; a cut is recorded in the builder's
// truncations (and its full value kept when asked).
//
// Malformed UTF-8 is left for the JSON writer to repair (it shows each byte that starts no valid sequence
// as one U+FFFD). The count here agrees with it: such a byte counts as one character of one byte, so a
// cut stays inside the text, never splits a valid character, and the repaired preview shows the limit's
// number of characters.
void truncate_text_preview(PageBuilder& builder, std::size_t col, std::string_view text, CellKind kind);

}  // namespace vennart
