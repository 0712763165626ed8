/*
 * Checks changes to tables, columns and indexes by comparing the schema text SQLite stores, or the
 * description read back from it, with exact expectations. Small builders fill the request structs,
 * the engine turns them into DDL, and each test starts from tables it makes itself. Names are
 * trimmed and quoted on the way in and come back unquoted. Changes that SQLite has no statement
 * for are refused with fixed texts, which are compared in full along with their codes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/core/engines/sqlite/sqlite_test_support.hpp"

namespace vennart {
namespace {

using SqliteStructure = sqlite_test::SqliteFixture;

// An empty or blank type name is allowed when a table is created and becomes TEXT. Adding a column
// is stricter and refuses an empty one.
CreateTableColumn column(std::string name, std::string type_name, bool primary_key = false,
                         bool not_null = false) {
    CreateTableColumn c;
    c.name = std::move(name);
    c.type_name = std::move(type_name);
    c.primary_key = primary_key;
    c.not_null = not_null;
    return c;
}

CreateTableRequest create(std::string table, std::vector<CreateTableColumn> columns) {
    CreateTableRequest r;
    r.table = std::move(table);
    r.columns = std::move(columns);
    return r;
}

// The default is SQL text that goes into the statement after trimming: " 0 " becomes DEFAULT 0. A
// blank default means the same as none and writes no DEFAULT clause.
AddColumnRequest add(std::string table, std::string name, std::string type_name, bool not_null = false,
                     std::optional<std::string> default_value = std::nullopt) {
    AddColumnRequest r;
    r.table = std::move(table);
    r.name = std::move(name);
    r.type_name = std::move(type_name);
    r.not_null = not_null;
    r.default_value = std::move(default_value);
    return r;
}

// Serves both column and index drops. For an index the table may stay empty.
DropNamedRequest named(std::string table, std::string name) {
    DropNamedRequest r;
    r.table = std::move(table);
    r.name = std::move(name);
    return r;
}

// Built with no change set, so a test can set just the field it is about. Left as it is, the
// request asks for nothing and succeeds.
AlterColumnRequest alter(std::string name) {
    AlterColumnRequest r;
    r.table = "t";
    r.name = std::move(name);
    return r;
}

// Without a name, or with a blank one, the engine makes up a name from the table and the columns.
CreateIndexRequest index(std::string table, std::optional<std::string> name, std::vector<std::string> columns,
                         bool unique = false) {
    CreateIndexRequest r;
    r.table = std::move(table);
    r.name = std::move(name);
    r.columns = std::move(columns);
    r.unique = unique;
    return r;
}

TEST_F(SqliteStructure, EveryRefusalTextByteForByte) {
    exec("CREATE TABLE t(a INTEGER)");
    struct Case {
        std::string what;
        // Holding the call back in a function makes the requests run one by one in the loop, so a
        // failure is reported beside the case it belongs to.
        std::function<Status()> run;
        ErrorCode code;
        std::string message;
    };
    const std::string long_name(129, 'n');
    // Requests that are incomplete or carry a rejected name or default get the Syntax code;
    // changes that SQLite can't make get Engine. The index case has two faults, a bad table name
    // and no columns, and pins which one is reported: the missing columns.
    const std::vector<Case> cases = {
        {"create without columns", [&] { return engine->create_table(create("x", {})); }, ErrorCode::Syntax,
         "create table requires at least one column"},
        {"create with long column",
         [&] { return engine->create_table(create("x", {column(long_name, "")})); }, ErrorCode::Syntax,
         "name too long"},
        {"create with semicolon", [&] { return engine->create_table(create("x", {column("a;b", "")})); },
         ErrorCode::Syntax, "name rejected"},
        {"add without type", [&] { return engine->add_column(add("t", "b", "")); }, ErrorCode::Syntax,
         "type name is required"},
        {"add with long default",
         [&] { return engine->add_column(add("t", "b", "TEXT", false, std::string(257, '1'))); },
         ErrorCode::Syntax, "default expression too long"},
        {"alter key",
         [&] {
             // The column isn't a key, so false asks for what is already true. It is refused all
             // the same: setting the field counts, not whether its value would change anything.
             auto r = alter("a");
             r.primary_key = false;
             return engine->alter_column(r);
         },
         ErrorCode::Engine, "SQLite cannot change primary keys after create — use SQL to recreate the table"},
        {"alter type",
         [&] {
             auto r = alter("a");
             r.type_name = "TEXT";
             return engine->alter_column(r);
         },
         ErrorCode::Engine,
         "SQLite cannot alter column type, nullability, or default — add/drop column only"},
        {"alter nullability",
         [&] {
             // As with the key, the column is already nullable, and naming the property is enough
             // for a refusal.
             auto r = alter("a");
             r.nullable = true;
             return engine->alter_column(r);
         },
         ErrorCode::Engine,
         "SQLite cannot alter column type, nullability, or default — add/drop column only"},
        {"index without columns", [&] { return engine->create_index(index("bad;name", std::nullopt, {})); },
         ErrorCode::Syntax, "index requires columns"},
        {"add foreign key", [&] { return engine->add_foreign_key({}); }, ErrorCode::Engine,
         "SQLite cannot add foreign keys after table creation — recreate the table"},
        {"drop constraint", [&] { return engine->drop_constraint({}); }, ErrorCode::Engine,
         "SQLite cannot drop foreign key constraints after table creation"},
    };
    for (const auto& c : cases) {
        const Status result = c.run();
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error(), make_error(c.code, c.message)) << c.what;
    }
    // Nothing was created or changed by the refusals.
    EXPECT_EQ(*engine->native_create_sql(std::nullopt, "t"), "CREATE TABLE t(a INTEGER)");
    // The one entry is t itself, so no refused create or index left anything behind.
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master"), "1");
    // An alter that sets no field has nothing to refuse and reports success.
    EXPECT_TRUE(engine->alter_column(alter("a")).has_value());
}

TEST_F(SqliteStructure, CreateTableWritesKeysAfterColumns) {
    // The blanks around the table name are trimmed, and the blank type of b turns into TEXT. The
    // key is written as a clause after the columns, a form that also fits keys of several columns.
    ASSERT_TRUE(engine->create_table(create(" t ", {column("a", "INTEGER", true, true), column("b", "  ")}))
                    .has_value());
    EXPECT_EQ(*engine->native_create_sql(std::nullopt, "t"),
              "CREATE TABLE \"t\" (\"a\" INTEGER NOT NULL, \"b\" TEXT, PRIMARY KEY (\"a\"))");
    // Quotes inside names are doubled in the SQL, so they can't end the identifier early. The two
    // key columns share one PRIMARY KEY clause in the order given.
    ASSERT_TRUE(
        engine->create_table(create("we\"ird", {column("x\"y", "TEXT", true), column("z", "INTEGER", true)}))
            .has_value());
    EXPECT_EQ(*engine->native_create_sql(std::nullopt, "we\"ird"),
              "CREATE TABLE \"we\"\"ird\" (\"x\"\"y\" TEXT, \"z\" INTEGER, PRIMARY KEY (\"x\"\"y\", \"z\"))");
    auto details = engine->describe_table(std::nullopt, std::nullopt, "we\"ird");
    ASSERT_TRUE(details.has_value());
    // Read back, the name has its single quote again; the doubling exists just in the SQL text.
    EXPECT_EQ(details->columns[0].name, "x\"y");
}

TEST_F(SqliteStructure, AddAndDropColumns) {
    exec("CREATE TABLE t(a INTEGER)");
    // SQLite refuses to add a NOT NULL column unless it has a default other than NULL, because the
    // rows already there need a value.
    ASSERT_TRUE(engine->add_column(add("t", "b", "INTEGER", true, " 0 ")).has_value());
    ASSERT_TRUE(engine->add_column(add("t", "c", "TEXT", false, "   ")).has_value());
    // SQLite keeps the text the table was created with and appends to it, so the old column stays
    // unquoted beside the quoted new ones.
    EXPECT_EQ(*engine->native_create_sql(std::nullopt, "t"),
              "CREATE TABLE t(a INTEGER, \"b\" INTEGER DEFAULT 0 NOT NULL, \"c\" TEXT)");
    ASSERT_TRUE(engine->drop_column(named("t", " c ")).has_value());
    EXPECT_EQ(engine->describe_table(std::nullopt, std::nullopt, "t")->columns.size(), 2u);
    auto missing = engine->drop_column(named("t", "nope"));
    ASSERT_FALSE(missing.has_value());
    // The message is SQLite's own and depends on the exact statement sent. The offset counts from
    // 0: ALTER TABLE and a blank take 12 characters, the quoted t and a blank 4, DROP COLUMN and a
    // blank 12, so the column name starts at 28.
    EXPECT_EQ(missing.error(),
              make_error(ErrorCode::Engine,
                         R"(no such column: ""nope"" in ALTER TABLE "t" DROP COLUMN "nope" at offset 28)"));
}

TEST_F(SqliteStructure, IndexNamesAndDrops) {
    exec("CREATE TABLE orders(a INTEGER, b INTEGER)");
    // The name comes from a prefix, the table and the columns, joined by underscores:
    // idx_orders_a_b here and uq_orders_a_b for the unique one. The prefixes keep two indexes on
    // the same columns from clashing.
    ASSERT_TRUE(engine->create_index(index("orders", std::nullopt, {"a", "b"})).has_value());
    ASSERT_TRUE(engine->create_index(index("orders", " ", {"a", "b"}, true)).has_value());
    ASSERT_TRUE(engine->create_index(index("orders", "by\"b", {"b"})).has_value());
    auto details = engine->describe_table(std::nullopt, std::nullopt, "orders");
    ASSERT_TRUE(details.has_value());
    std::vector<std::string> names;
    for (const auto& index : details->indexes) names.push_back(index.name);
    // Sorted so that the check doesn't depend on the order in which the indexes are listed.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"by\"b", "idx_orders_a_b", "uq_orders_a_b"}));
    // Index names are unique across the whole database in SQLite, so the name is enough without a
    // table.
    ASSERT_TRUE(engine->drop_index(named("", "by\"b")).has_value());
    auto again = engine->drop_index(named("", "by\"b"));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "no such index: by\"b");
}

TEST_F(SqliteStructure, DropTableHandlesViewsAndMissingNames) {
    exec("CREATE TABLE t(a)");
    exec("CREATE VIEW v AS SELECT a FROM t");
    // The engine finds out that v is a view and drops it as one, since a plain DROP TABLE would
    // fail on it.
    ASSERT_TRUE(engine->drop_table(std::nullopt, "v").has_value());
    // Dropping a name that doesn't exist counts as success.
    ASSERT_TRUE(engine->drop_table(std::nullopt, "nowhere").has_value());
    exec("CREATE VIEW v2 AS SELECT a FROM t");
    // The exact lookup misses a view named in another case, and DROP TABLE refuses a view.
    auto miscased = engine->drop_table(std::nullopt, "V2");
    ASSERT_FALSE(miscased.has_value());
    EXPECT_EQ(miscased.error().message, "use DROP VIEW to delete view v2");
    auto dropped = engine->drop_table(std::string("main"), "t");
    ASSERT_TRUE(dropped.has_value()) << dropped.error().message;
    // The view outlives its table: SQLite doesn't check views when a table is dropped, so v2 stays
    // although it can no longer be queried.
    EXPECT_EQ(single("SELECT group_concat(name) FROM sqlite_master"), "v2");
}

TEST_F(SqliteStructure, ChangesJoinAnOpenTransaction) {
    ASSERT_TRUE(engine->begin().has_value());
    // DDL is transactional in SQLite. The engine has to run the change inside the caller's
    // transaction and must not commit it, or the rollback below could not take the table away
    // again.
    ASSERT_TRUE(engine->create_table(create("t", {column("a", "")})).has_value());
    EXPECT_TRUE(engine->in_transaction());
    ASSERT_TRUE(engine->rollback().has_value());
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_master"), "0");
}

}  // namespace
}  // namespace vennart
