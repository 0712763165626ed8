// The cursor over a result that is already complete in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/engines/page_builder.hpp"

namespace vennart {

// Used by one reader at a time, as every cursor.
class BufferedCursor final : public ResultCursor {
  public:
    // The whole result; truncation records and full values count rows from the start of the result.
    struct Contents {
        std::vector<ColumnMeta> columns;
        std::vector<std::optional<ColumnOrigin>> column_origins;
        PageCells rows;
        std::vector<CellTruncation> cell_truncations;
        std::vector<FullValue> full_values;
        std::optional<std::size_t> page_bytes;
        std::optional<std::uint64_t> rows_affected;
        std::uint64_t duration_ms = 0;
        // The server's notices and warnings, answered with the first page.
        std::vector<std::string> notices;
        // The statement's rows were cut at the total row limit.
        bool truncated = false;

        // Takes the builder's rows with their truncation records and full values, and its page byte budget.
        void take_rows(PageBuilder& builder) {
            rows = std::move(builder.rows);
            cell_truncations = std::move(builder.cell_truncations);
            full_values = std::move(builder.full_values);
            page_bytes = builder.page_bytes;
        }
    };

    explicit BufferedCursor(Contents contents) : result_(std::move(contents)) {}

    const std::vector<ColumnMeta>& columns() const override { return result_.columns; }
    std::vector<std::optional<ColumnOrigin>> column_origins() const override {
        return result_.column_origins;
    }
    // Pages of at most `row_limit` rows (0 taken as 1), ended early at the byte budget; the page index is
    // not used.
    Result<CursorPage> next_page(std::uint32_t page_index, std::uint32_t row_limit,
                                 CancellationToken cancel) override;

  private:
    Contents result_;
    // Index of the next row to hand out.
    std::size_t position_ = 0;
};

}  // namespace vennart
