// Running a statement through an engine in a test and reading every page of its result.
#pragma once

#include <string>
#include <vector>

#include "core/engines/contract.hpp"

namespace vennart::test {

// The rows of all pages stand in rows in reading order, while pages keeps the borders between
// them.
struct Collected {
    std::vector<ColumnMeta> columns;
    std::vector<CursorPage> pages;
    std::vector<Row> rows;
};

inline ExecuteRequest request(const std::string& sql, std::vector<CellValue> binds = {}) {
    ExecuteRequest r;
    r.sql = sql;
    r.binds = std::move(binds);
    r.max_rows_page = 1000;
    r.max_rows_total = 1000000;
    return r;
}

// Runs the statement and reads every page.
inline Result<Collected> collect(DatabaseEngine& engine, const ExecuteRequest& r,
                                 QueryOptions options = QueryOptions{}, CancellationToken cancel = {}) {
    auto cursor = engine.execute(r, options, cancel);
    if (!cursor) return std::unexpected(cursor.error());
    Collected out;
    out.columns = (*cursor)->columns();
    // Pages are asked for by index from 0 without gaps, and at least one is always read, so a
    // result without rows still yields a page. An error on a later page discards the rows gathered
    // so far.
    for (std::uint32_t i = 0;; ++i) {
        auto page = (*cursor)->next_page(i, 1000, cancel);
        if (!page) return std::unexpected(page.error());
        // The rows are taken out, and exhausted is read, before the page is moved away below.
        for (const RowView row : page->rows) out.rows.push_back(row.to_row());
        const bool last = page->exhausted;
        out.pages.push_back(std::move(*page));
        if (last) return out;
    }
}

inline Result<Collected> collect(DatabaseEngine& engine, const std::string& sql,
                                 std::vector<CellValue> binds = {}) {
    return collect(engine, request(sql, std::move(binds)));
}

}  // namespace vennart::test
