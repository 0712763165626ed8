/*
 * Checks that single-row updates, inserts and keyed deletes reach SQLite as meant, and that a
 * request which can't be aimed or written exactly is refused without changing data. Small builders
 * fill the request structs, the engine runs them against a table of three rows made afresh for
 * each test, and the result is read back with SQL. Previews spell values out as literals, while
 * applied edits carry them as bound values, so the two are checked separately. The last test
 * leaves the rows and the checks to helpers shared through the test support headers.
 */
#include <gtest/gtest.h>

#include "tests/core/engines/sqlite/sqlite_test_support.hpp"
#include "tests/support/prepared_insert_checks.hpp"

namespace vennart {
namespace {

// Key columns and key values belong together by position. Their lengths aren't compared here, so
// that tests can build an incomplete key on purpose.
ApplyUpdateRequest update(std::string table, std::vector<std::string> pk_columns,
                          std::vector<CellValue> pk_values, std::string column, CellValue value) {
    ApplyUpdateRequest r;
    r.table = std::move(table);
    r.pk_columns = std::move(pk_columns);
    r.pk_values = std::move(pk_values);
    r.column = std::move(column);
    r.value = std::move(value);
    return r;
}

// Two empty lists are a valid request and stand for a row made of defaults. Lists of unequal
// length pass through unchanged for the engine to refuse.
InsertRowRequest insert(std::string table, std::vector<std::string> columns, std::vector<CellValue> values) {
    InsertRowRequest r;
    r.table = std::move(table);
    r.columns = std::move(columns);
    r.values = std::move(values);
    return r;
}

// Each row in pk_rows names one row to delete and holds its key values in the order of pk_columns.
DeleteRowsRequest remove(std::string table, std::vector<std::string> pk_columns, std::vector<Row> pk_rows) {
    DeleteRowsRequest r;
    r.table = std::move(table);
    r.pk_columns = std::move(pk_columns);
    r.pk_rows = std::move(pk_rows);
    return r;
}

// The text is not checked to be a number: cases below pass blanks and letters to see what becomes
// of them.
CellValue num(std::string text) {
    return CellValue::number(std::move(text));
}

TEST(SqliteLiterals, EveryVariant) {
    const std::vector<unsigned char> two_bytes = {0x01, 0xAB};
    // A number is written bare when its trimmed text reads as one, so " 42 " becomes 42. "12abc"
    // is quoted instead, and so is a run of 65 digits, which shows that length counts too.
    // Booleans become 1 and 0, quotes inside text are doubled, and empty bytes give X'', which is
    // not NULL.
    const std::vector<std::pair<CellValue, std::string>> cases = {
        {CellValue::null(), "NULL"},
        {CellValue::boolean(true), "1"},
        {CellValue::boolean(false), "0"},
        {num(" 42 "), "42"},
        {num("1.5e-3"), "1.5e-3"},
        {num("12abc"), "'12abc'"},
        {num(std::string(65, '1')), "'" + std::string(65, '1') + "'"},
        {CellValue::make_text("O'Brien"), "'O''Brien'"},
        {CellValue::time("2024-01-02"), "'2024-01-02'"},
        {CellValue::json("{\"a\":'b'}"), "'{\"a\":''b''}'"},
        {CellValue::bytes(two_bytes), "X'01ab'"},
        {CellValue::bytes({}), "X''"},
    };
    for (const auto& [cell, literal] : cases) {
        auto written = sqlite_cell_literal(cell);
        ASSERT_TRUE(written.has_value()) << literal;
        EXPECT_EQ(*written, literal);
    }
}

// Gives each test the same three rows. The data column is left out of the insert and is therefore
// NULL in each of them, which the test for cut binary values relies on.
class SqliteRowEdits : public sqlite_test::SqliteFixture {
  protected:
    void SetUp() override {
        SqliteFixture::SetUp();
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
        exec("INSERT INTO t(id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    }
};

TEST_F(SqliteRowEdits, PreviewWritesLiterals) {
    auto preview = engine->preview_update(update("t", {"id"}, {num("7")}, "name", CellValue::make_text("x")));
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->sql, "UPDATE \"t\" SET \"name\" = 'x' WHERE \"id\" = 7");
    // The hint is what a full key should reach, not a count from the table: there is no row with
    // id 7, and it still says 1.
    EXPECT_EQ(preview->preview_rows_affected_hint, 1u);
    // A key value that is missing is shown as = NULL, a condition that is true for no row. The
    // preview accepts such a request, whereas applying one is refused. The quote in the table name
    // is doubled to stay inside the identifier.
    auto missing = engine->preview_update(
        update("t\"q", {"a", "b"}, {CellValue::make_text("k")}, "c", CellValue::boolean(true)));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->sql, "UPDATE \"t\"\"q\" SET \"c\" = 1 WHERE \"a\" = 'k' AND \"b\" = NULL");
}

TEST_F(SqliteRowEdits, ApplyUpdateBindsValues) {
    auto changed =
        engine->apply_update(update("t", {"id"}, {num("2")}, "name", CellValue::make_text("it's")));
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_EQ(*changed, 1u);
    EXPECT_EQ(single("SELECT name FROM t WHERE id = 2"), "it's");

    // A key that matches nothing is a success with a count of 0, not an error, so a caller has to
    // look at the count.
    auto none = engine->apply_update(update("t", {"id"}, {num("99")}, "name", CellValue::make_text("z")));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0u);

    auto key = engine->apply_update(update("t", {"id"}, {num("1")}, "id", num("5")));
    EXPECT_EQ(key.error(), make_error(ErrorCode::Syntax, "Primary-key columns are read-only"));
    // Two key columns with one value: run with the id alone, the update could reach more rows than
    // the full key names.
    auto partial = engine->apply_update(update("t", {"id", "name"}, {num("1")}, "data", CellValue::null()));
    EXPECT_EQ(partial.error(), make_error(ErrorCode::Syntax, "Update requires complete primary-key values"));
    auto main_schema = update("t", {"id"}, {num("3")}, "name", CellValue::make_text("m"));
    main_schema.schema = "main";
    // value_or turns a failure into 0, so the expectation fails cleanly instead of reading a value
    // that isn't there.
    EXPECT_EQ(engine->apply_update(main_schema).value_or(0), 1u);
}

// SQLite lets a key that is not an INTEGER PRIMARY KEY hold NULL in several rows; IS NULL would reach all
// of them, so no edit is aimed by a NULL key and nothing changes.
TEST_F(SqliteRowEdits, ANullKeyValueIsRefusedForEveryEdit) {
    exec("CREATE TABLE n(k TEXT, j TEXT, v TEXT, PRIMARY KEY (k, j))");
    // The first two rows have the same key and both go in, because SQLite treats NULLs in a unique
    // key as distinct from each other.
    exec("INSERT INTO n VALUES (NULL, 'a', 'first'), (NULL, 'a', 'second'), ('x', 'a', 'third')");
    const CellValue null = CellValue::null();
    const CellValue a = CellValue::make_text("a");
    // The three edit calls return different result types; this reduces each to its error. A
    // success becomes an empty optional, which fails the comparison below.
    const auto refusal = [](const auto& outcome) {
        return outcome ? std::optional<AppError>() : std::optional<AppError>(outcome.error());
    };
    // The calls run while this list is built, so every edit has been tried before the first
    // comparison. In the last case the row with key x, a is a valid target, and it must survive
    // because its neighbour has a NULL, this time in the second key column.
    const std::vector<std::pair<std::string, std::optional<AppError>>> cases = {
        {"apply",
         refusal(engine->apply_update(update("n", {"k", "j"}, {null, a}, "v", CellValue::make_text("u"))))},
        {"preview",
         refusal(engine->preview_update(update("n", {"k", "j"}, {null, a}, "v", CellValue::make_text("u"))))},
        {"delete", refusal(engine->delete_rows(remove("n", {"k", "j"}, {{null, a}})))},
        {"delete among others",
         refusal(engine->delete_rows(remove("n", {"k", "j"}, {{CellValue::make_text("x"), a}, {a, null}})))},
    };
    for (const auto& [label, error] : cases) {
        EXPECT_EQ(error, make_error(ErrorCode::Engine, "could not extract PK from row")) << label;
    }
    EXPECT_EQ(single("SELECT group_concat(v, ',') FROM (SELECT v FROM n ORDER BY v)"), "first,second,third");
}

TEST_F(SqliteRowEdits, CutBinaryValuesAreNeverWritten) {
    // 300 bytes are more than the cell keeps whole, so it holds a preview; the 200 bytes further
    // down still fit. Writing the preview back would silently shorten the stored value.
    const std::vector<unsigned char> big(300, 0x42);
    const CellValue preview = CellValue::bytes(big);
    auto bound = engine->apply_update(update("t", {"id"}, {num("1")}, "data", preview));
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().code, ErrorCode::Syntax);
    auto inserted = engine->insert_row(insert("t", {"id", "data"}, {num("9"), preview}));
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().code, ErrorCode::Syntax);
    // A value bound to a query's placeholder goes through the same refusal as one in a row edit.
    auto queried = all_pages(request("UPDATE t SET data = ?1", {CellValue::bytes_encoded("%%%%", 3)}));
    ASSERT_FALSE(queried.has_value());
    EXPECT_EQ(queried.error().code, ErrorCode::Syntax);
    // count(data) skips NULLs, so 0 shows that none of the three attempts stored anything in any
    // row.
    EXPECT_EQ(single("SELECT count(data) FROM t"), "0");

    // A whole value goes in whole.
    const std::vector<unsigned char> small(200, 0x42);
    ASSERT_TRUE(
        engine->apply_update(update("t", {"id"}, {num("1")}, "data", CellValue::bytes(small))).has_value());
    EXPECT_EQ(single("SELECT length(data) FROM t WHERE id = 1"), "200");
}

TEST_F(SqliteRowEdits, InsertRow) {
    auto values =
        engine->insert_row(insert("t", {"id", "name"}, {num("4"), CellValue::make_text("O'Brien")}));
    ASSERT_TRUE(values.has_value()) << values.error().message;
    EXPECT_EQ(*values, 1u);
    EXPECT_EQ(single("SELECT name FROM t WHERE id = 4"), "O'Brien");
    // With no columns named, SQLite picks the id itself and leaves the name NULL. The four rows
    // already there have names, so exactly one row is counted.
    auto defaults = engine->insert_row(insert("t", {}, {}));
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(single("SELECT count(*) FROM t WHERE name IS NULL"), "1");
    auto mismatch = engine->insert_row(insert("t", {"id", "name"}, {num("5")}));
    EXPECT_EQ(mismatch.error(), make_error(ErrorCode::Syntax, "columns/values length mismatch"));
    // The id 1 exists from the set-up. Here the request is well formed and SQLite itself refuses
    // it, so its own message comes through under the Engine code.
    auto duplicate = engine->insert_row(insert("t", {"id"}, {num("1")}));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), make_error(ErrorCode::Engine, "UNIQUE constraint failed: t.id"));
}

TEST_F(SqliteRowEdits, DeleteRowsIsAllOrNothing) {
    exec("CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES t(id))");
    // The child points at row 2, the middle one of the batch. Row 1 could be deleted by itself, so
    // its survival shows that the batch is undone as a whole.
    exec("INSERT INTO child VALUES (1, 2)");
    const auto request_three = remove("t", {"id"}, {{num("1")}, {num("2")}, {num("3")}});
    // The second pass deliberately leaves its transaction open, for the later batch and the commit
    // after the loop.
    for (bool in_transaction : {false, true}) {
        if (in_transaction) {
            ASSERT_TRUE(engine->begin().has_value());
        }
        auto deleted = engine->delete_rows(request_three);
        ASSERT_FALSE(deleted.has_value());
        EXPECT_EQ(deleted.error(), make_error(ErrorCode::Engine, "FOREIGN KEY constraint failed"));
        // Outside a transaction the failed batch must not leave one open; inside one it must undo
        // its own deletes and leave the caller's transaction running.
        EXPECT_EQ(engine->in_transaction(), in_transaction);
        EXPECT_EQ(single("SELECT group_concat(id) FROM t"), "1,2,3") << in_transaction;
    }
    // The transaction survives the failed batch and a later batch inside it commits with it.
    auto later = engine->delete_rows(remove("t", {"id"}, {{num("1")}, {num("3")}}));
    ASSERT_TRUE(later.has_value()) << later.error().message;
    EXPECT_EQ(*later, 2u);
    ASSERT_TRUE(engine->commit().has_value());
    EXPECT_EQ(single("SELECT group_concat(id) FROM t"), "2");

    // Without key columns there would be nothing to aim the delete with, and a batch without rows
    // is refused too, rather than reported as 0 deleted.
    EXPECT_EQ(engine->delete_rows(remove("t", {}, {{num("1")}})).error(),
              make_error(ErrorCode::Syntax, "delete requires primary key rows"));
    EXPECT_EQ(engine->delete_rows(remove("t", {"id"}, {})).error(),
              make_error(ErrorCode::Syntax, "delete requires primary key rows"));
}

// An import's rows: a refused row keeps the rows before it and is named by its place, and values arrive
// byte for byte.
TEST_F(SqliteRowEdits, PreparedInsertRefusalInsideABatchAndValuesByteExact) {
    exec("CREATE TABLE keyed (id INTEGER PRIMARY KEY)");
    // The request names the table and the column but holds no values; the rows come from the
    // shared check. The primary key is what lets a row be refused.
    test::expect_refusal_mid_batch_keeps_the_rows_before(
        *engine, InsertRowRequest{.table = "keyed", .columns = {"id"}}, "keyed", false);
    exec("CREATE TABLE vals (id INTEGER PRIMARY KEY, t TEXT, b BLOB)");
    // The query's ORDER BY fixes the order in which the rows come back, so they can be matched
    // with those sent.
    test::expect_values_arrive_byte_exact(*engine,
                                          InsertRowRequest{.table = "vals", .columns = {"id", "t", "b"}},
                                          "SELECT id, t, b FROM vals ORDER BY id");
}

}  // namespace
}  // namespace vennart
