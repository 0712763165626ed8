/*
 * Runs transactions on one engine connection, driven both through begin, commit and rollback and
 * through the same SQL words sent as statements or queries. The fixture's table starts with one
 * row, so a test changes it, ends or disturbs the transaction, and reads the row back to see which
 * value survived. The in_transaction flag is compared along the way, because it must agree with
 * the connection whichever route opened or closed the transaction. Statements that fail, run out
 * of time or cannot commit must leave the transaction open until it is ended explicitly.
 */
#include <gtest/gtest.h>

#include "tests/core/engines/sqlite/sqlite_test_support.hpp"

namespace vennart {
namespace {

class SqliteTransactions : public sqlite_test::SqliteFixture {
  protected:
    void SetUp() override {
        // The base SetUp has to come first, since exec works on the engine it opens. The inserted
        // name 'a' is the value that a rollback must bring back.
        SqliteFixture::SetUp();
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, price REAL)");
        exec("INSERT INTO t VALUES (1, 'a', 1.5)");
    }
};

TEST_F(SqliteTransactions, FlagRefusalsOutsideAndInside) {
    EXPECT_EQ(engine->commit().error(), make_error(ErrorCode::Engine, "not in a transaction"));
    EXPECT_EQ(engine->rollback().error(), make_error(ErrorCode::Engine, "not in a transaction"));
    ASSERT_TRUE(engine->begin().has_value());
    EXPECT_TRUE(engine->in_transaction());
    // The refused second begin must not disturb the transaction already open: the flag stays set
    // and the commit below still succeeds.
    EXPECT_EQ(engine->begin().error(), make_error(ErrorCode::Engine, "already in a transaction"));
    EXPECT_TRUE(engine->in_transaction());
    ASSERT_TRUE(engine->commit().has_value());
    EXPECT_FALSE(engine->in_transaction());
}

TEST_F(SqliteTransactions, RollbackUndoesChangesHoweverItIsIssued) {
    enum class Way { Operation, Statement, Query };
    // All three passes share one database, so each must leave it as it found it. If a rollback
    // kept the scratch table, the CREATE TABLE of the next pass would fail because the name is
    // taken.
    for (Way way : {Way::Operation, Way::Statement, Way::Query}) {
        ASSERT_TRUE(engine->begin().has_value());
        auto update = all_pages(request("UPDATE t SET name = 'changed'"));
        ASSERT_TRUE(update.has_value()) << update.error().message;
        EXPECT_EQ(update->front().rows_affected, 1u);
        // A statement that changes no row reports none, not the count of the UPDATE before it.
        auto create = all_pages(request("CREATE TABLE scratch(a)"));
        ASSERT_TRUE(create.has_value()) << create.error().message;
        EXPECT_EQ(create->front().rows_affected, 0u);
        // Inside the transaction the query sees its own change.
        EXPECT_EQ(single("SELECT name FROM t"), "changed");
        switch (way) {
            case Way::Operation:
                ASSERT_TRUE(engine->rollback().has_value());
                break;
            case Way::Statement:
                exec("ROLLBACK");
                break;
            case Way::Query:
                ASSERT_TRUE(all_pages(request("ROLLBACK")).has_value());
                break;
        }
        // The number in the failure message is the enum's position: 0 for Operation, 1 for
        // Statement, 2 for Query.
        EXPECT_FALSE(engine->in_transaction()) << static_cast<int>(way);
        EXPECT_EQ(single("SELECT name FROM t"), "a") << static_cast<int>(way);
    }
}

TEST_F(SqliteTransactions, CommitTypedAsStatementClearsTheFlag) {
    ASSERT_TRUE(engine->begin().has_value());
    exec("UPDATE t SET name = 'kept'");
    // This COMMIT goes through the query path and not through commit(), so the flag can only be
    // right if it follows the state of the connection.
    ASSERT_TRUE(all_pages(request("COMMIT")).has_value());
    EXPECT_FALSE(engine->in_transaction());
    EXPECT_EQ(single("SELECT name FROM t"), "kept");
    // BEGIN run as a statement on the shared connection opens a transaction there, and the flag says so.
    exec("BEGIN");
    EXPECT_TRUE(engine->in_transaction());
    ASSERT_TRUE(engine->rollback().has_value());
    EXPECT_FALSE(engine->in_transaction());
}

TEST_F(SqliteTransactions, QueriesInsideKeepDeclaredTypesAndPaging) {
    ASSERT_TRUE(engine->begin().has_value());
    exec("INSERT INTO t VALUES (2, 'b', 2.5), (3, 'c', NULL)");
    CancellationToken token;
    auto r = request("SELECT id, name, price, id * 2 AS twice FROM t ORDER BY id");
    // Three rows match but only two may be delivered. Page 0 takes one row (id 1), page 1 starts
    // at offset 1 and takes id 2, and there the total is reached with id 3 unread, so the second
    // page is both exhausted and truncated.
    r.max_rows_total = 2;
    auto cursor = engine->execute(r, {}, token);
    ASSERT_TRUE(cursor.has_value()) << cursor.error().message;
    const auto& columns = (*cursor)->columns();
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[0].type_name, "INTEGER");
    EXPECT_EQ(columns[0].type_kind, TypeKind::Number);
    EXPECT_EQ(columns[1].type_name, "TEXT");
    EXPECT_EQ(columns[1].type_kind, TypeKind::Text);
    EXPECT_EQ(columns[2].type_kind, TypeKind::Number);
    // SQLite gives an expression such as id * 2 no declared type, so this name cannot come from
    // the table definition as the others do.
    EXPECT_EQ(columns[3].type_name, "NUMERIC");

    auto first = (*cursor)->next_page(0, 1, token);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->rows.size(), 1u);
    EXPECT_FALSE(first->exhausted);
    auto second = (*cursor)->next_page(1, 1000, token);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->row_offset, 1u);
    EXPECT_TRUE(second->exhausted);
    EXPECT_TRUE(second->truncated);
    ASSERT_TRUE(engine->rollback().has_value());
}

TEST_F(SqliteTransactions, FailuresInsideKeepTheTransaction) {
    ASSERT_TRUE(engine->begin().has_value());
    exec("UPDATE t SET name = 'pending'");
    // A missing table fails to prepare, which inside a transaction is reported as Syntax.
    auto missing = all_pages(request("SELECT * FROM nowhere"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ErrorCode::Syntax);

    // The recursion has no stopping condition, so count(*) never finishes by itself and only the
    // 100 ms limit can end the query.
    auto r =
        request("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    r.statement_timeout_ms = 100;
    auto endless = all_pages(r);
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error(), make_error(ErrorCode::Timeout, "statement timeout"));

    // Neither the failed prepare nor the timeout may undo the earlier UPDATE: it is still visible
    // here and is still there after the commit.
    EXPECT_TRUE(engine->in_transaction());
    EXPECT_EQ(single("SELECT name FROM t"), "pending");
    ASSERT_TRUE(engine->commit().has_value());
    EXPECT_EQ(single("SELECT name FROM t"), "pending");
}

TEST_F(SqliteTransactions, FailedCommitKeepsTheTransactionOpen) {
    // A deferred foreign key is checked at COMMIT and not at INSERT. Parent 99 does not exist, as
    // t holds only id 1, so the insert succeeds and the commit is what fails.
    exec("CREATE TABLE child(id INTEGER, parent INTEGER REFERENCES t(id) DEFERRABLE INITIALLY DEFERRED)");
    ASSERT_TRUE(engine->begin().has_value());
    exec("INSERT INTO child VALUES (1, 99)");
    auto commit = engine->commit();
    ASSERT_FALSE(commit.has_value());
    EXPECT_EQ(commit.error().message, "FOREIGN KEY constraint failed");
    EXPECT_TRUE(engine->in_transaction());
    // After the failed commit the transaction still has to be ended, and the rollback removes the
    // child row, which the count of 0 confirms.
    ASSERT_TRUE(engine->rollback().has_value());
    EXPECT_FALSE(engine->in_transaction());
    EXPECT_EQ(single("SELECT count(*) FROM child"), "0");
}

}  // namespace
}  // namespace vennart
