/*
 * Checks what the SQLite engine reports about the structure of a database: its tree of tables and
 * views, table details, foreign key links and stored CREATE texts. The tests build a small schema
 * through the fixture's exec, query the fixture's engine and compare the answers, often as whole
 * records, so a newly filled field can break them. SQLite's main database serves as both the
 * database and the schema name in the results. Names with quotes, brackets, odd letter case or a
 * reserved prefix are used on purpose, because lookup, quoting and filtering differ on them.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/core/engines/sqlite/sqlite_test_support.hpp"

namespace vennart {
namespace {

using SqliteIntrospection = sqlite_test::SqliteFixture;

// Builds the expected entry with "main" for both schema and database, which the engine fills in
// even when the caller passes neither.
TableEntry main_entry(std::string name, std::string kind) {
    return TableEntry{.name = std::move(name), .schema = "main", .database = "main", .kind = std::move(kind)};
}

TEST_F(SqliteIntrospection, SchemaTreeListsTablesThenViewsAndHidesSqliteNames) {
    // A database without tables still yields one database holding one schema, so callers find the
    // same nesting and only the table list is empty.
    auto empty = engine->schema_tree({});
    ASSERT_TRUE(empty.has_value());
    ASSERT_EQ(empty->databases.size(), 1u);
    EXPECT_EQ(empty->databases[0].name, "main");
    ASSERT_EQ(empty->databases[0].schemas.size(), 1u);
    EXPECT_TRUE(empty->databases[0].schemas[0].tables.empty());
    EXPECT_FALSE(empty->incomplete);
    EXPECT_GT(empty->fetched_at_ms, 0u);

    exec("CREATE TABLE zeta(id INTEGER PRIMARY KEY AUTOINCREMENT)");
    exec("INSERT INTO zeta DEFAULT VALUES");  // makes sqlite_sequence
    exec("CREATE TABLE alpha(a)");
    // SqliteData must be hidden although it has capitals and no underscore, while the table named
    // just sqlite must be listed: the filter ignores letter case, and the bare prefix is not
    // enough to hide a name.
    exec("CREATE TABLE SqliteData(a)");
    exec("CREATE TABLE sqlite(a)");
    exec("CREATE VIEW beta AS SELECT a FROM alpha");
    SchemaTreeOptions other_database;
    // A database name that matches nothing does not narrow or empty the result; the tree of main
    // comes back all the same.
    other_database.database = "anything";
    auto tree = engine->schema_tree(other_database);
    ASSERT_TRUE(tree.has_value());
    // Tables come first in name order and views follow, so beta stands last although it sorts
    // before sqlite and zeta.
    EXPECT_EQ(tree->databases[0].schemas[0].tables,
              (std::vector<TableEntry>{main_entry("alpha", "table"), main_entry("sqlite", "table"),
                                       main_entry("zeta", "table"), main_entry("beta", "view")}));
}

TEST_F(SqliteIntrospection, DescribeTableReadsColumnsIndexesAndKeys) {
    exec("CREATE TABLE parent(a INTEGER, b TEXT, PRIMARY KEY (a, b))");
    // The doubled quote makes the table's real name od"d, which breaks any lookup that pastes it
    // unescaped into SQL. The column without a declared type must report an empty type name and
    // the kind Bytes.
    exec(
        "CREATE TABLE \"od\"\"d\"(id INTEGER NOT NULL DEFAULT 0, untyped, label varchar(20) DEFAULT 'x', "
        "pa INTEGER, pb TEXT, solo INTEGER REFERENCES parent, "
        "FOREIGN KEY (pa, pb) REFERENCES parent(a, b) ON DELETE CASCADE)");
    exec("CREATE UNIQUE INDEX \"ix\"\"q\" ON \"od\"\"d\"(label, id)");

    auto details = engine->describe_table(std::nullopt, std::nullopt, "od\"d");
    ASSERT_TRUE(details.has_value()) << details.error().message;
    EXPECT_EQ(details->table, main_entry("od\"d", "table"));
    ASSERT_EQ(details->columns.size(), 6u);
    EXPECT_EQ(details->columns[0], (ColumnDetail{.name = "id",
                                                 .type_name = "INTEGER",
                                                 .type_kind = TypeKind::Number,
                                                 .nullable = false,
                                                 .primary_key = false,
                                                 .default_value = "0"}));
    EXPECT_EQ(details->columns[1].type_name, "");
    EXPECT_EQ(details->columns[1].type_kind, TypeKind::Bytes);
    EXPECT_EQ(details->columns[2].type_name, "varchar(20)");
    EXPECT_EQ(details->columns[2].type_kind, TypeKind::Text);
    EXPECT_EQ(details->columns[2].default_value, "'x'");
    EXPECT_EQ(details->indexes,
              (std::vector<IndexDetail>{{.name = "ix\"q", .unique = true, .columns = {"label", "id"}}}));
    // The key over pa and pb is declared last and so gets number 0, while solo's gets 1. Solo
    // names no target column, so the reference falls back to the parent's primary key: its one
    // local column is paired with a, the first key column. Rules that are not declared read "NO
    // ACTION".
    EXPECT_EQ(details->foreign_keys, (std::vector<ForeignKeyDetail>{{.name = "fk_0",
                                                                     .columns = {"pa", "pb"},
                                                                     .ref_schema = "main",
                                                                     .ref_table = "parent",
                                                                     .ref_columns = {"a", "b"},
                                                                     .on_delete = "CASCADE",
                                                                     .on_update = "NO ACTION"},
                                                                    {.name = "fk_1",
                                                                     .columns = {"solo"},
                                                                     .ref_schema = "main",
                                                                     .ref_table = "parent",
                                                                     .ref_columns = {"a"},
                                                                     .on_delete = "NO ACTION",
                                                                     .on_update = "NO ACTION"}}));

    // The columns call gives the same kind of details. Both parts of the combined primary key are
    // flagged, and the unique index SQLite creates for that key is listed under its automatic
    // name.
    auto parent = engine->columns(std::string("main"), "parent");
    ASSERT_TRUE(parent.has_value());
    EXPECT_TRUE(parent->columns[0].primary_key && parent->columns[1].primary_key);
    ASSERT_EQ(parent->indexes.size(), 1u);
    EXPECT_EQ(parent->indexes[0].name, "sqlite_autoindex_parent_1");
    EXPECT_TRUE(parent->indexes[0].unique);
}

TEST_F(SqliteIntrospection, DescribeViewsMissingAndMiscasedNames) {
    exec("CREATE TABLE t(a INTEGER)");
    exec("CREATE VIEW v AS SELECT a FROM t");
    auto view = engine->describe_table(std::nullopt, std::nullopt, "v");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->table.kind, "view");
    EXPECT_EQ(view->columns.size(), 1u);
    EXPECT_TRUE(view->indexes.empty() && view->foreign_keys.empty());

    // An unknown name is not an error here: it comes back as a table without columns, so a caller
    // cannot take success as proof that the table exists.
    auto missing = engine->describe_table(std::nullopt, std::nullopt, "nowhere");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->table.kind, "table");
    EXPECT_TRUE(missing->columns.empty());

    // SQLite finds the view whatever the letter case; the exact kind lookup does not.
    auto miscased = engine->describe_table(std::nullopt, std::nullopt, "V");
    ASSERT_TRUE(miscased.has_value());
    EXPECT_EQ(miscased->columns.size(), 1u);
    EXPECT_EQ(miscased->table.kind, "table");
}

// A key on an expression has no column name: it is described by its expression as the index was written,
// quotes, brackets, commas and comments inside it kept whole, its sort order left out.
TEST_F(SqliteIntrospection, ExpressionIndexesAreDescribedByTheirExpressions) {
    // The parenthesis in the table name and the comma in a column name trip any reading of the
    // index text that searches for the first bracket or splits at plain commas.
    exec("CREATE TABLE \"t(x\"(a TEXT, b INTEGER, [c,d] TEXT)");
    exec("CREATE INDEX lower_a ON \"t(x\"(lower(a))");
    // Only the commas between keys may split this list into its four parts; those inside the
    // substr call, the comments, the string and the bracketed name belong to an expression. DESC
    // and ASC are dropped, COLLATE stays, and the WHERE clause is no part of the last key.
    exec(
        "CREATE UNIQUE INDEX \"m(,\" ON \"t(x\" ( b DESC, substr(a, 1, 2) /* ,) */ COLLATE nocase ASC,\n"
        "  'x,)' || [c,d] -- ,)\n, \"a\") WHERE b > 0");
    auto details = engine->describe_table(std::nullopt, std::nullopt, "t(x");
    ASSERT_TRUE(details.has_value()) << details.error().message;
    EXPECT_EQ(details->columns.size(), 3u);
    // Sorting by name makes the comparison independent of the order in which the indexes are
    // reported.
    std::ranges::sort(details->indexes, {}, &IndexDetail::name);
    // Keys that are plain columns come back as bare names, so the quoted "a" reads a, while
    // expressions keep their own quotes, brackets and comments.
    EXPECT_EQ(details->indexes,
              (std::vector<IndexDetail>{{.name = "lower_a", .unique = false, .columns = {"lower(a)"}},
                                        {.name = "m(,",
                                         .unique = true,
                                         .columns = {"b", "substr(a, 1, 2) /* ,) */ COLLATE nocase",
                                                     "'x,)' || [c,d] -- ,)", "a"}}}));
}

TEST_F(SqliteIntrospection, ForeignKeysOfTheWholeFile) {
    exec("CREATE TABLE parent(a INTEGER PRIMARY KEY, b TEXT UNIQUE)");
    exec("CREATE TABLE child(x INTEGER REFERENCES parent, y TEXT REFERENCES parent(b))");
    // A key from a table hidden by the name filter must not appear among the links, just as its
    // table is kept out of the schema tree.
    exec("CREATE TABLE SqliteHidden(x INTEGER REFERENCES parent)");
    auto links = engine->foreign_keys(std::nullopt, std::nullopt);
    ASSERT_TRUE(links.has_value()) << links.error().message;
    // SQLite numbers a table's keys from the last declared.
    EXPECT_EQ(*links, (std::vector<ForeignKeyLink>{{.name = "fk_0",
                                                    .from_schema = "main",
                                                    .from_table = "child",
                                                    .from_columns = {"y"},
                                                    .to_schema = "main",
                                                    .to_table = "parent",
                                                    .to_columns = {"b"}},
                                                   {.name = "fk_1",
                                                    .from_schema = "main",
                                                    .from_table = "child",
                                                    .from_columns = {"x"},
                                                    .to_schema = "main",
                                                    .to_table = "parent",
                                                    .to_columns = {"a"}}}));
}

TEST_F(SqliteIntrospection, NativeCreateSqlIsTheStoredText) {
    // The double blank inside the statement must survive, while the blank after the closing
    // parenthesis is not part of the stored text.
    exec("CREATE TABLE t (a  INTEGER) ");
    exec("CREATE INDEX ia ON t(a)");
    auto sql = engine->native_create_sql(std::nullopt, "t");
    ASSERT_TRUE(sql.has_value());
    EXPECT_EQ(*sql, "CREATE TABLE t (a  INTEGER)");
    // For a table, the general DDL call must return exactly the native text, not one rebuilt from
    // the columns.
    auto ddl = engine->table_ddl(std::string("main"), std::string("main"), "t");
    ASSERT_TRUE(ddl.has_value());
    EXPECT_EQ(*ddl, *sql);
    // An index, a table name in the wrong letter case and an unknown name all end in the same
    // error. The lookup is exact and takes no indexes, unlike describe_table, which succeeds for a
    // miscased or unknown name.
    for (const std::string name : {"ia", "T", "missing"}) {
        auto none = engine->native_create_sql(std::nullopt, name);
        ASSERT_FALSE(none.has_value()) << name;
        EXPECT_EQ(none.error(), make_error(ErrorCode::Engine, "no DDL for table `" + name + "`"));
    }
}

}  // namespace
}  // namespace vennart
