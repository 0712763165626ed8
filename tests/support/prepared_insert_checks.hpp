// What every engine's prepared INSERT must keep, whatever it sends per statement: a refusal names its own row
// and keeps the rows before it, inside and outside an explicit transaction, and values arrive byte for byte.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/engine_results.hpp"

namespace vennart::test {

// The first cell of the first row, as text ("null" for NULL).
inline std::string first_text(DatabaseEngine& engine, const std::string& sql) {
    auto got = collect(engine, sql);
    if (!got) return "error: " + got.error().message;
    if (got->rows.empty() || got->rows.front().empty()) return "no row";
    const CellValue& cell = got->rows.front().front();
    return cell.is_null() ? "null" : cell.text;
}

// Ids 1 to 600 into `target` (one integer key column, the table `table` as SQL names it, empty), the 300th
// repeating the 299th: more rows than one statement takes, so the refusal falls inside a statement of many
// rows after a whole one. Outside a transaction the rows before it stay and the rows after it go in when
// written again; inside the user's transaction they are in it (unless a refusal ends the transaction's use,
// as on PostgreSQL) and gone with its rollback.
inline void expect_refusal_mid_batch_keeps_the_rows_before(DatabaseEngine& engine,
                                                           const InsertRowRequest& target,
                                                           const std::string& table,
                                                           bool refusal_aborts_transaction) {
    std::vector<Row> rows;
    for (int id = 1; id <= 600; ++id)
        rows.push_back({CellValue::number(std::to_string(id == 300 ? 299 : id))});
    const std::span<const Row> all(rows);
    const std::string count = "SELECT COUNT(*) FROM " + table;
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside the user's transaction" : "alone");
        ASSERT_TRUE(engine.execute_statement("DELETE FROM " + table));
        if (in_transaction) {
            ASSERT_TRUE(engine.begin());
        }
        auto insert = engine.prepare_insert(target);
        const RowsWritten refused = insert->insert_rows(all);
        EXPECT_EQ(refused.written, 299u);
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(engine.in_transaction(), in_transaction);
        if (in_transaction && refusal_aborts_transaction) {
            ASSERT_TRUE(engine.rollback());
            EXPECT_EQ(first_text(engine, count), "0");
            continue;
        }
        EXPECT_EQ(first_text(engine, count), "299");
        const RowsWritten after = insert->insert_rows(all.subspan(300));
        EXPECT_EQ(after.written, 300u);
        EXPECT_FALSE(after.error) << after.error->message;
        EXPECT_EQ(first_text(engine, count), "599");
        EXPECT_EQ(first_text(engine, "SELECT MAX(id) FROM " + table), "600");
        if (in_transaction) {
            ASSERT_TRUE(engine.rollback());
            EXPECT_EQ(first_text(engine, count), "0");
        }
    }
}

// Quotes, backslashes, NULL, an empty text, control characters, non-ASCII text and every byte value reach
// `target` (columns id, t (text), b (binary)) unchanged through statements of many rows, read back with
// `select` (id, t, b ordered by id).
inline void expect_values_arrive_byte_exact(DatabaseEngine& engine, const InsertRowRequest& target,
                                            const std::string& select) {
    std::vector<unsigned char> every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<unsigned char>(b));
    const std::vector<unsigned char> quoting = {'\'', '"', '\\', 0, '`', ';', '\n', 0xff};
    const std::vector<CellValue> texts = {
        CellValue::make_text("O'Brien"),
        CellValue::make_text("back\\slash \\x00 \\'"),
        CellValue::make_text("\"double\" ``"),
        CellValue::make_text(""),
        CellValue::null(),
        CellValue::make_text("tab\tcr\rlf\n; -- /* */"),
        CellValue::make_text("ünïcødé ✓ 𝄞"),
        CellValue::make_text("$1 ? :name %s {}"),
    };
    const std::vector<CellValue> blobs = {CellValue::bytes(every_byte), CellValue::bytes(quoting),
                                          CellValue::null(), CellValue::bytes(std::vector<unsigned char>{})};
    std::vector<Row> rows;
    for (std::size_t i = 0; i < 700; ++i) {
        rows.push_back(
            {CellValue::number(std::to_string(i + 1)), texts[i % texts.size()], blobs[i % blobs.size()]});
    }
    auto insert = engine.prepare_insert(target);
    const RowsWritten written = insert->insert_rows(rows);
    ASSERT_FALSE(written.error) << written.error->message;
    EXPECT_EQ(written.written, rows.size());
    auto read = collect(engine, select);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& got = read->rows[i];
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(got.at(0).text, rows[i][0].text);
        EXPECT_EQ(got.at(1).is_null(), rows[i][1].is_null());
        EXPECT_EQ(got.at(1).text, rows[i][1].text);
        EXPECT_EQ(got.at(2).is_null(), rows[i][2].is_null());
        if (!rows[i][2].is_null()) {
            auto bytes = decode_full_bytes(got.at(2));
            ASSERT_TRUE(bytes);
            EXPECT_EQ(*bytes, *decode_full_bytes(rows[i][2]));
        }
    }
}

}  // namespace vennart::test
