// Catalogue reads, structure changes and row edits on a real PostgreSQL server.
#include "tests/core/engines/postgres/pg_test_support.hpp"

namespace vennart {
namespace {

using namespace pgtest;

// Runs the PostgreSQL engine against a live server and checks what it reads from the catalogue,
// how it changes tables and how it edits rows. Each test connects and works in a scratch schema of
// its own, whose name goes into every table it makes. Effects are confirmed by reading back: a
// change is followed by a new description or a query, and a refused change by proof that nothing
// was altered.
TEST(PgCatalog, DescriptionForeignKeysDdlAndTree) {
    auto engine = connect();
    Scratch scratch(*engine);
    const std::string s = scratch.name();
    // The index lists pa before pb while the table has pb first, so the order must be read from
    // the index itself. The foreign key spans two columns, which shows whether its pairs stay
    // together.
    ASSERT_TRUE(engine->execute_statement(
        fmt::format("CREATE TABLE {0}.parent (b int, a int, \"Name\" varchar(50) NOT NULL DEFAULT 'x', "
                    "PRIMARY KEY (b, a));"
                    "CREATE TABLE {0}.child (id serial PRIMARY KEY, pb int, pa int, tags int[], span "
                    "interval, spot point,"
                    "  ids int4range, days daterange,"
                    "  CONSTRAINT child_parent FOREIGN KEY (pb, pa) REFERENCES {0}.parent (b, a));"
                    "CREATE INDEX child_pair ON {0}.child (pa, \"pb\");"
                    "CREATE VIEW {0}.v AS SELECT id FROM {0}.child;",
                    s)));

    // No database is named, so the one of the connection is used.
    auto parent = engine->describe_table(std::nullopt, s, "parent");
    ASSERT_TRUE(parent) << parent.error().message;
    ASSERT_EQ(parent->columns.size(), 3u);
    EXPECT_TRUE(parent->columns[0].primary_key);
    EXPECT_TRUE(parent->columns[1].primary_key);
    // The type name comes without its length: varchar(50) is reported as character varying.
    EXPECT_EQ(parent->columns[2].type_name, "character varying");
    EXPECT_EQ(parent->columns[2].type_kind, TypeKind::Text);
    EXPECT_FALSE(parent->columns[2].nullable);
    // The default is the server's own expression, including the cast it added, and not the text
    // from the CREATE statement.
    EXPECT_EQ(parent->columns[2].default_value, "'x'::character varying");
    EXPECT_EQ(parent->table.kind, "table");

    auto child = engine->describe_table(std::nullopt, s, "child");
    ASSERT_TRUE(child) << child.error().message;
    // An array type has the server's internal name, here _int4 for int[], and takes its kind from
    // the element type.
    EXPECT_EQ(child->columns[3].type_name, "_int4");
    EXPECT_EQ(child->columns[3].type_kind, TypeKind::Number);
    // Types whose names hold a number or time word without being one.
    for (std::size_t i = 4; i < child->columns.size(); ++i)
        EXPECT_EQ(child->columns[i].type_kind, TypeKind::Other) << child->columns[i].type_name;
    // The loop above runs over whatever columns were returned, so a list that ended early would
    // pass it. This count closes that gap.
    EXPECT_EQ(child->columns.size(), 8u);
    ASSERT_EQ(child->foreign_keys.size(), 1u);
    // The two lists are matched by position: pb refers to b, and pa to a.
    EXPECT_EQ(child->foreign_keys[0].columns, (std::vector<std::string>{"pb", "pa"}));
    EXPECT_EQ(child->foreign_keys[0].ref_columns, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(child->foreign_keys[0].ref_schema, s);
    // The second index is the one behind the primary key. It sorts after child_pair, which is why
    // the unique one is expected last.
    ASSERT_EQ(child->indexes.size(), 2u);
    EXPECT_EQ(child->indexes[0].name, "child_pair");
    EXPECT_EQ(child->indexes[0].columns, (std::vector<std::string>{"pa", "pb"}));
    EXPECT_FALSE(child->indexes[0].unique);
    EXPECT_TRUE(child->indexes[1].unique);

    auto view = engine->describe_table(std::nullopt, s, "v");
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(view->table.kind, "view");

    auto links = engine->foreign_keys(std::nullopt, s);
    ASSERT_TRUE(links) << links.error().message;
    // A key over two columns is one link, not one per column.
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ(links->at(0).from_table, "child");
    EXPECT_EQ(links->at(0).to_table, "parent");

    auto ddl = engine->table_ddl(std::nullopt, s, "parent");
    ASSERT_TRUE(ddl) << ddl.error().message;
    // The key is written as a clause of its own because it covers two columns, and names are
    // quoted so that "Name" keeps its capital letter.
    EXPECT_EQ(*ddl, fmt::format("CREATE TABLE \"{}\".\"parent\" (\n  \"b\" integer NOT NULL,\n  \"a\" integer NOT NULL,\n"
                                "  \"Name\" character varying NOT NULL DEFAULT 'x'::character varying,\n"
                                "  PRIMARY KEY (\"b\", \"a\")\n);",
                                s));

    // A sibling connection to another database of the server, also while a transaction is open.
    ASSERT_TRUE(engine->begin());
    auto other = engine->describe_table(std::string("postgres"), std::string("pg_catalog"), "pg_class");
    // Rolling back comes before the check of the answer, so a failed read does not leave the
    // transaction open for the calls that follow.
    ASSERT_TRUE(engine->rollback());
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_FALSE(other->columns.empty());

    auto tree = engine->schema_tree(SchemaTreeOptions{});
    ASSERT_TRUE(tree) << tree.error().message;
    ASSERT_FALSE(tree->databases.empty());
    // The connected database comes first in the list, and it is the one whose schemas are examined
    // below.
    EXPECT_EQ(tree->databases[0].name, env().at("VENNART_TEST_PG_DATABASE"));
    EXPECT_FALSE(tree->incomplete);
    const auto& schemas = tree->databases[0].schemas;
    // The server may hold other schemas, so the test looks for its own by name instead of relying
    // on a position.
    auto mine = std::ranges::find_if(schemas, [&](const SchemaEntry& e) { return e.name == s; });
    ASSERT_NE(mine, schemas.end());
    ASSERT_EQ(mine->tables.size(), 3u);
    // Tables and views share one list, and its order here is by name.
    EXPECT_EQ(mine->tables[0].name, "child");
    EXPECT_EQ(mine->tables[1].name, "parent");
    EXPECT_EQ(mine->tables[2].name, "v");
    EXPECT_EQ(mine->tables[2].kind, "view");
    // The other databases are listed by name.
    EXPECT_TRUE(std::ranges::any_of(tree->databases, [](const DatabaseEntry& d) { return d.name == "postgres"; }));

    // The name is trimmed before use, and naming a database limits the tree to that one.
    auto single = engine->schema_tree(SchemaTreeOptions{.database = " postgres "});
    ASSERT_TRUE(single) << single.error().message;
    ASSERT_EQ(single->databases.size(), 1u);
    EXPECT_EQ(single->databases[0].name, "postgres");
}

TEST(PgStructure, ChangesRunAndDependentsAreNeverDroppedSilently) {
    auto engine = connect();
    Scratch scratch(*engine);
    const std::string s = scratch.name();
    // The blank type of note is taken as text, which the description below confirms.
    ASSERT_TRUE(engine->create_table(CreateTableRequest{
        .schema = s, .table = "t", .columns = {{.name = "id", .type_name = "int", .primary_key = true},
                                               {.name = "note", .type_name = " "}}}));
    // Spaces around the default are dropped, so it reads back as plain 0.
    ASSERT_TRUE(engine->add_column(AddColumnRequest{
        .schema = s, .table = "t", .name = "qty", .type_name = "int", .not_null = true, .default_value = " 0 "}));
    // No index name is given, so one is built from table and column: idx_t_qty.
    ASSERT_TRUE(engine->create_index(CreateIndexRequest{.schema = s, .table = "t", .columns = {"qty"}}));
    ASSERT_TRUE(engine->alter_column(AlterColumnRequest{.schema = s, .table = "t", .name = "qty", .type_name = "bigint"}));
    auto described = engine->describe_table(std::nullopt, s, "t");
    ASSERT_TRUE(described) << described.error().message;
    ASSERT_EQ(described->columns.size(), 3u);
    EXPECT_EQ(described->columns[1].type_name, "text");
    EXPECT_EQ(described->columns[2].type_name, "bigint");
    EXPECT_EQ(described->columns[2].default_value, "0");
    EXPECT_EQ(described->indexes.at(0).name, "idx_t_qty");

    // The table already has id as its key. The change is refused with a message of the engine's
    // own and the existing key is not replaced.
    auto refused = engine->alter_column(AlterColumnRequest{.schema = s, .table = "t", .name = "qty", .primary_key = true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "table already has a primary key — change PK in SQL for composite keys");

    ASSERT_TRUE(engine->execute_statement(fmt::format("CREATE VIEW {0}.v AS SELECT note FROM {0}.t", s)));
    // The view reads from t, so dropping the table must fail with the server's dependency error
    // instead of taking the view along.
    auto dropped = engine->drop_table(s, "t");
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().engine_code, "2BP01");
    // The server's detail is added to the message on a line of its own, so the user sees which
    // object stands in the way.
    EXPECT_NE(dropped.error().message.find("\nDETAIL: view v depends on table t"), std::string::npos)
        << dropped.error().message;
    // The same rule holds for a single column: the view selects note, so the column cannot go.
    auto column = engine->drop_column(DropColumnRequest{.schema = s, .table = "t", .name = "note"});
    ASSERT_FALSE(column);
    EXPECT_EQ(column.error().engine_code, "2BP01");
    // Both refused drops must have changed nothing: the view is still there, and t still has its
    // three columns.
    auto still = engine->describe_table(std::nullopt, s, "v");
    ASSERT_TRUE(still) << still.error().message;
    EXPECT_EQ(still->table.kind, "view");
    EXPECT_EQ(engine->describe_table(std::nullopt, s, "t")->columns.size(), 3u);
}

TEST(PgRowEdits, ValuesNeverBreakOutAndDeletesAreAllOrNothing) {
    auto engine = connect();
    Scratch scratch(*engine);
    const std::string s = scratch.name();
    ASSERT_TRUE(engine->execute_statement(fmt::format(
        "CREATE TABLE {0}.t (k text PRIMARY KEY, n numeric(20,0), b bytea);"
        "CREATE TABLE {0}.r (k text REFERENCES {0}.t (k));"
        // With this off, a backslash in a spliced literal would end the string early.
        "SET standard_conforming_strings = off",
        s)));
    // The value itself is a backslash, a quote and then SQL. With the setting above, a backslash
    // escapes the quote after it, so doubling the quotes alone would not keep this text inside its
    // literal.
    const std::string hostile = "\\' OR 1=1 --";
    // The hostile key is for the single delete. The other two form a pair of which only "kept"
    // will be referenced. The number has 20 digits, more than a signed 64-bit integer or a double
    // can hold exactly.
    for (const std::string& key : {hostile, std::string("plain"), std::string("kept")}) {
        auto inserted = engine->insert_row(InsertRowRequest{
            .schema = s, .table = "t", .columns = {"k", "n", "b"},
            .values = {CellValue::make_text(key), CellValue::number("12345678901234567890"),
                       CellValue::bytes_encoded("AQI=", 2)}});
        ASSERT_TRUE(inserted) << inserted.error().message;
        EXPECT_EQ(*inserted, 1u);
    }
    // The text decodes to 2 bytes but claims 9, as a shortened preview would. The insert is
    // refused, so a cut value never replaces a whole one.
    auto cut = engine->insert_row(InsertRowRequest{.schema = s, .table = "t", .columns = {"k", "b"},
                                                   .values = {CellValue::make_text("cut"), CellValue::bytes_encoded("AQI=", 9)}});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, ErrorCode::Syntax);

    auto deleted = engine->delete_rows(DeleteRowsRequest{.schema = s, .table = "t", .pk_columns = {"k"},
                                                         .pk_rows = {{CellValue::make_text(hostile)}}});
    ASSERT_TRUE(deleted) << deleted.error().message;
    // Exactly one of the three rows may go. Had the key been read as SQL, its OR 1=1 would have
    // matched them all.
    EXPECT_EQ(*deleted, 1u);

    // This reference makes the row "kept" impossible to delete.
    ASSERT_TRUE(engine->execute_statement(fmt::format("INSERT INTO {}.r VALUES ('kept')", s)));
    // The row "plain" comes first and could be deleted on its own. The failure on "kept" has to
    // undo it, so that either all the rows go or none.
    auto blocked = engine->delete_rows(DeleteRowsRequest{
        .schema = s, .table = "t", .pk_columns = {"k"}, .pk_rows = {{CellValue::make_text("plain")}, {CellValue::make_text("kept")}}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().engine_code, "23503");
    // The number is cast to text so that its digits are compared exactly. Two rows are expected:
    // the hostile one was deleted, and "cut" was never inserted.
    auto left = collect(*engine, fmt::format("SELECT k, n::text, b FROM {}.t ORDER BY k", s));
    ASSERT_TRUE(left) << left.error().message;
    ASSERT_EQ(left->rows.size(), 2u);
    EXPECT_EQ(left->rows[0][0].text, "kept");
    EXPECT_EQ(left->rows[1][0].text, "plain");
    EXPECT_EQ(left->rows[1][1].text, "12345678901234567890");
    EXPECT_EQ(left->rows[1][2].text, "AQI=");

    ApplyUpdateRequest update;
    update.schema = s;
    update.table = "t";
    update.pk_columns = {"k"};
    update.pk_values = {CellValue::make_text("plain")};
    update.column = "n";
    update.value = CellValue::number("98765432109876543210");
    auto applied = engine->apply_update(update);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(*applied, 1u);
    // The preview is built from the same request as the update that just ran. It shows the number
    // bare and the key as a quoted literal.
    auto preview = engine->preview_update(update);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->sql, fmt::format("UPDATE \"{}\".\"t\" SET \"n\" = 98765432109876543210 WHERE \"k\" = 'plain'", s));
    // The key is a, backslash, quote, b. In the preview the backslash and the quote are both
    // doubled and the literal starts with E, so it reads the same whatever
    // standard_conforming_strings is set to.
    update.pk_values = {CellValue::make_text("a\\'b")};
    EXPECT_EQ(engine->preview_update(update)->sql,
              fmt::format("UPDATE \"{}\".\"t\" SET \"n\" = 98765432109876543210 WHERE \"k\" = E'a\\\\''b'", s));
    // The setting belongs to the session, so it is put back before the connection does anything
    // else.
    ASSERT_TRUE(engine->execute_statement("RESET standard_conforming_strings"));
}

}  // namespace
}  // namespace vennart
