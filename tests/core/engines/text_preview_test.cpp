/*
 * Holds text previews to a limit counted in characters while their lengths are recorded in bytes.
 * Each test sets up a PageBuilder with its options, lets truncate_text_preview append one cell to
 * the open row, and then reads back both the cell and the builder's records of cuts and kept full
 * values. Tables cover exact limits, multi-byte characters, column exceptions and malformed bytes.
 * A random test then checks the properties that must hold for mixtures no table lists.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/engines/text_preview.hpp"
#include "core/model/json_write.hpp"

namespace vennart {
namespace {

// The preview appends the cell to the builder's open row; the tests read it back.
CellValue preview(PageBuilder& builder, std::size_t col, std::string_view text, CellKind kind) {
    truncate_text_preview(builder, col, text, kind);
    return builder.rows.cell(builder.rows.cell_count() - 1).value();
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The limit counts characters and len counts the bytes of the whole text. A case that is cut may
// still have no len, namely when the server had already shortened the column and the full length
// is unknown.
struct PreviewCase {
    const char* name;
    std::size_t limit;
    std::string text;
    std::string expected;
    bool cut;
    // The truncation record's length when cut.
    std::optional<std::uint64_t> len;
    std::vector<std::size_t> full_columns = {};
    std::vector<std::size_t> server_cut_columns = {};
};

TEST(TextPreview, CutsByCharactersNotBytes) {
    // Four two-byte characters under a limit of 3 keep three of them, 6 bytes, and record a length
    // of 8. In the broken four-byte sequence before "abc", F0 and 9F each count as one character,
    // so a limit of 2 keeps just those two bytes out of 6.
    const std::vector<PreviewCase> cases = {
        {"exactly the limit", 1024, std::string(1024, 'a'), std::string(1024, 'a'), false, std::nullopt},
        {"one past the limit", 1024, std::string(1025, 'a'), std::string(1024, 'a'), true, 1025},
        {"two-byte characters cut", 3, repeat("é", 4), repeat("é", 3), true, 8},
        {"two-byte characters at the limit", 3, repeat("é", 3), repeat("é", 3), false, std::nullopt},
        {"three-byte characters at the limit", 1024, repeat("€", 1024), repeat("€", 1024), false,
         std::nullopt},
        {"four-byte characters cut", 2, repeat("\U0001F600", 3), repeat("\U0001F600", 2), true, 12},
        {"server-cut column has no length", 2, "abcdef", "ab", true, std::nullopt, {}, {0}},
        {"full column never cut", 2, "abcdef", "abcdef", false, std::nullopt, {0}},
        {"other columns listed do not count", 2, "abcdef", "ab", true, 6, {1, 7}, {3}},
        // Malformed text: a byte that starts no valid sequence counts as one character of one byte.
        {"lead byte announcing four bytes at the end", 2, "é\xF0", "é\xF0", false, std::nullopt},
        {"lead byte announcing four bytes at the end, cut", 1, "é\xF0", "é", true, 3},
        {"cut four-byte sequence before ASCII", 2,
         "\xF0\x9F\x98"
         "abc",
         "\xF0\x9F", true, 6},
        {"stray continuation byte", 2,
         "\x80"
         "éé",
         "\x80"
         "é",
         true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryOptions options{.preview_chars = c.limit,
                             .full_columns = c.full_columns,
                             .server_cut_columns = c.server_cut_columns};
        PageBuilder builder(options, 10);
        const CellValue cell = preview(builder, 0, c.text, CellKind::Text);
        EXPECT_EQ(cell, CellValue::make_text(c.expected));
        if (c.cut) {
            ASSERT_EQ(builder.cell_truncations.size(), 1u);
            EXPECT_EQ(builder.cell_truncations[0].len, c.len);
        } else {
            // Text that fits must leave no record behind, since a record marks the cell as cut.
            EXPECT_TRUE(builder.cell_truncations.empty());
        }
    }
}

TEST(TextPreview, NoLimitKeepsTheWholeText) {
    PageBuilder builder(QueryOptions{}, 10);
    // Default options set no preview limit, so even 100000 characters pass whole and without a
    // record.
    const std::string text(100000, 'x');
    EXPECT_EQ(preview(builder, 0, text, CellKind::Text), CellValue::make_text(text));
    EXPECT_TRUE(builder.cell_truncations.empty());
}

TEST(TextPreview, RecordsTheRowAndCappedColumnAndKeepsTheFullValue) {
    QueryOptions options{.preview_chars = 4, .keep_full_values = true};
    PageBuilder builder(options, 10);
    builder.rows.add_row(Row{});
    builder.rows.add_row(Row{});  // the cell belongs to the third row of the page
    const std::string text = R"({"key":"value"})";
    // Column 70000 does not fit in 16 unsigned bits. The records must hold the cap 65535; a
    // wrapped value would be 4464 and point at a different column.
    const CellValue cell = preview(builder, 70000, text, CellKind::Json);
    // The cut counts characters without regard to JSON syntax, so four characters leave an
    // unfinished object, yet the cell keeps its Json kind.
    EXPECT_EQ(cell, CellValue::json(R"({"ke)"));
    ASSERT_EQ(builder.cell_truncations.size(), 1u);
    EXPECT_EQ(builder.cell_truncations[0], (CellTruncation{.row = 2, .col = 65535, .len = text.size()}));
    // The full value carries the same row and column as the cut, which is how the two records can
    // be matched.
    ASSERT_EQ(builder.full_values.size(), 1u);
    EXPECT_EQ(builder.full_values[0], (FullValue{.value = CellValue::json(text), .row = 2, .col = 65535}));
}

TEST(TextPreview, WithoutKeepingFullValuesStillRecordsTheCut) {
    QueryOptions options{.preview_chars = 1, .keep_full_values = false};
    PageBuilder builder(options, 10);
    preview(builder, 3, "abc", CellKind::Text);
    // Dropping full values must not drop the record of the cut, or a shortened cell would look
    // complete.
    EXPECT_EQ(builder.cell_truncations.size(), 1u);
    EXPECT_TRUE(builder.full_values.empty());
}

// Random mixes of valid characters and malformed bytes: the cut stays inside the text, never splits a
// character as the JSON writer reads it, and the repaired preview holds exactly the limit's characters.
TEST(TextPreview, CutOfMalformedTextStaysInBoundsAndOnCharacterBoundaries) {
    // Joined pieces can also complete one another: "\xF0\x9F\x98" followed by "\x80" is a valid
    // four-byte character, so boundaries have to be judged on the joined text and not piece by
    // piece.
    const std::vector<std::string> pieces = {
        "a",    "é",    "€",        "\U0001F600",   "\xF0",     "\xF0\x9F", "\xF0\x9F\x98",
        "\x80", "\xBF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xFF"};
    // The fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        // Limits run from 0 to 7 and texts from 1 to 12 pieces, so empty previews, cut texts and
        // uncut ones all come up.
        const std::size_t limit = rng() % 8;
        QueryOptions options{.preview_chars = limit};
        PageBuilder builder(options, 1);
        const CellValue cell = preview(builder, 0, text, CellKind::Text);
        SCOPED_TRACE(testing::PrintToString(text) + " limit " + std::to_string(limit));
        ASSERT_LE(cell.text.size(), text.size());
        ASSERT_EQ(text.substr(0, cell.text.size()), cell.text);
        const std::string repaired_whole = repair_utf8(text);
        const std::string repaired_cut = repair_utf8(cell.text);
        // If the cut had split a valid character, repairing the shortened text would end in a
        // replacement where the repaired whole has the character, and the prefix would no longer
        // match.
        ASSERT_EQ(repaired_whole.substr(0, repaired_cut.size()), repaired_cut);
        // The exact count is demanded only after a cut, because an uncut text may hold fewer
        // characters than the limit.
        if (!builder.cell_truncations.empty()) {
            std::size_t chars = 0;
            // Continuation bytes have 10 as their top bits, so counting the other bytes counts
            // characters: C3 A9 adds one, not two.
            for (unsigned char b : repaired_cut) chars += (b & 0xC0) != 0x80;
            EXPECT_EQ(chars, limit);
        }
        // What reaches the client is valid text.
        std::string json;
        append_json_string(json, cell.text);
        EXPECT_TRUE(is_valid_utf8(json));
    }
}

}  // namespace
}  // namespace vennart
