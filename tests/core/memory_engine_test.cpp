/*
 * Checks the in-memory engine through the ordinary engine calls: scripted rows come back as a
 * cursor page, and begin, commit and rollback succeed or are refused depending on whether a
 * transaction is open. A recording subclass then captures the schema argument that the default
 * table_ddl hands to native_create_sql, to compare MySQL with SQLite.
 */
#include <gtest/gtest.h>

#include "tests/support/memory_engine.hpp"

namespace vennart {
namespace {

TEST(MemoryEngine, ServesScriptedRowsAndSharedTransactionTexts) {
    testing::MemoryEngine engine;
    engine.script("select", {.columns = {ColumnMeta{.name = "a", .type_name = "INTEGER", .type_kind = TypeKind::Number}},
                             .rows = {{CellValue::number("1")}, {CellValue::number("2")}},
                             .rows_affected = std::nullopt});
    auto cursor = engine.execute(ExecuteRequest{.sql = "select"}, {}, CancellationToken{});
    ASSERT_TRUE(cursor);
    // Ten rows are asked for and two exist, so the short page is already marked exhausted.
    auto page = (*cursor)->next_page(0, 10, CancellationToken{});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rows.size(), 2u);
    EXPECT_TRUE(page->exhausted);

    ASSERT_TRUE(engine.begin());
    // The refused begin must leave the first transaction open, or the commit below would fail.
    EXPECT_EQ(engine.begin().error().message, "already in a transaction");
    EXPECT_TRUE(engine.in_transaction());
    ASSERT_TRUE(engine.commit());
    EXPECT_EQ(engine.rollback().error().message, "not in a transaction");
}

TEST(EngineContract, TableDdlDefaultPassesTheDatabaseAsSchemaOnMysqlOnly) {
    // Records the schema the default asks the engine's own creation statement for.
    struct Recording : testing::MemoryEngine {
        using MemoryEngine::MemoryEngine;
        std::optional<std::string> seen;
        Result<std::string> native_create_sql(const std::optional<std::string>& schema, const std::string&) override {
            seen = schema;
            return std::string("ddl");
        }
    };
    Recording my(EngineKind::mysql), lite(EngineKind::sqlite);
    ASSERT_TRUE(my.table_ddl("db", "sch", "t"));
    EXPECT_EQ(my.seen, "db");
    // Without a database, MySQL falls back to the schema argument.
    ASSERT_TRUE(my.table_ddl(std::nullopt, "sch", "t"));
    EXPECT_EQ(my.seen, "sch");
    ASSERT_TRUE(lite.table_ddl("db", "sch", "t"));
    EXPECT_EQ(lite.seen, "sch");
    EXPECT_FALSE(lite.flavor().has_value());
}

}  // namespace
}  // namespace vennart
