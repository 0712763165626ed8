// Runs under ThreadSanitizer.
// What the MySQL engine reads of a MariaDB server's catalogue: the schema tree, table descriptions and
// foreign keys.
#include "core/engines/mysql/mysql_values.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"

namespace vennart {
namespace {

using namespace mytest;

// Keeps the order of the tree, so the callers can check sorting as well as content.
std::vector<std::string> names_of(const SchemaSnapshot& tree) {
    std::vector<std::string> out;
    for (const auto& d : tree.databases) out.push_back(d.name);
    return out;
}

TEST(MysqlCatalog, SchemaTreeOfTheCurrentDatabaseAndOfTheServer) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    // Created before a, so that a result in creation order would fail the comparison below.
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE b (id INT PRIMARY KEY)"));
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE a (id INT PRIMARY KEY)"));
    ASSERT_TRUE(engine.execute_statement("CREATE VIEW a_view AS SELECT id FROM a"));
    ASSERT_TRUE(engine.execute_statement("CREATE SEQUENCE s"));

    auto tree = engine.schema_tree({});
    ASSERT_TRUE(tree) << tree.error().message;
    ASSERT_EQ(names_of(*tree), std::vector<std::string>{scratch.name()});
    const auto& schemas = tree->databases[0].schemas;
    // These servers have no level between database and table, so the tree repeats the database as
    // its single schema.
    ASSERT_EQ(schemas.size(), 1u);
    EXPECT_EQ(schemas[0].name, scratch.name());
    std::vector<std::pair<std::string, std::string>> tables;
    for (const auto& t : schemas[0].tables) {
        tables.emplace_back(t.name, t.kind);
        EXPECT_EQ(t.schema, scratch.name());
        EXPECT_EQ(t.database, scratch.name());
    }
    // Ordered by the server's table type, then name; a sequence is a table.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "table"}, {"b", "table"}, {"s", "table"}, {"a_view", "view"}};
    EXPECT_EQ(tables, expected);
    EXPECT_FALSE(tree->incomplete);
    EXPECT_GT(tree->fetched_at_ms, 0u);

    // Without a current database: every database but the system ones, in byte order.
    auto bare = profile();
    // Without a database in the profile the connection has no current one, and the tree covers the
    // whole server.
    bare.database.reset();
    auto server = connect(bare)->schema_tree({});
    ASSERT_TRUE(server) << server.error().message;
    const auto all = names_of(*server);
    EXPECT_TRUE(std::ranges::is_sorted(all));
    // Other databases may exist on the server, so the test looks for the two it knows instead of
    // comparing the full list.
    EXPECT_NE(std::ranges::find(all, scratch.name()), all.end());
    EXPECT_NE(std::ranges::find(all, env().at("VENNART_TEST_MARIADB_DATABASE")), all.end());
    for (const auto& name : all) EXPECT_FALSE(is_mysql_system_schema(name)) << name;

    // A current database that is a system schema is shown alone.
    auto system = profile();
    // System schemas are left out of the server-wide list, but naming one as the current database
    // still shows it.
    system.database = "information_schema";
    auto only = connect(system)->schema_tree({});
    ASSERT_TRUE(only) << only.error().message;
    EXPECT_EQ(names_of(*only), std::vector<std::string>{"information_schema"});
}

TEST(MysqlCatalog, DescribeTableReadsColumnsIndexesKeysAndKind) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    // The two-column key lets the foreign key below show whether column order and pairing survive.
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE parent (a INT, b INT, PRIMARY KEY (a, b))"));
    // The columns cover the different type kinds, and both indexes span two columns so that their
    // order can be checked.
    ASSERT_TRUE(engine.execute_statement(
        "CREATE TABLE child (id BIGINT UNSIGNED PRIMARY KEY AUTO_INCREMENT, pa INT NOT NULL, pb INT, "
        "flag TINYINT(1) DEFAULT 0, note VARCHAR(20) DEFAULT 'x', at DATETIME(6), doc JSON, raw "
        "VARBINARY(8), "
        "spot POINT, "
        "UNIQUE KEY u_note (note, flag), CONSTRAINT fk_two FOREIGN KEY (pa, pb) REFERENCES parent (a, b))"));
    ASSERT_TRUE(engine.execute_statement("CREATE VIEW child_view AS SELECT id FROM child"));

    auto details = engine.describe_table(std::nullopt, std::nullopt, "child");
    ASSERT_TRUE(details) << details.error().message;
    EXPECT_EQ(details->table.kind, "table");
    EXPECT_EQ(details->table.database, scratch.name());
    struct Col {
        std::string name;
        std::string type;
        TypeKind kind;
        bool nullable;
        bool pk;
    };
    // Types are listed in the server's wording, not as declared: INT comes back as int(11), and
    // JSON as longtext, which makes it text here.
    const std::vector<Col> expected = {
        {"id", "bigint(20) unsigned", TypeKind::Number, false, true},
        {"pa", "int(11)", TypeKind::Number, false, false},
        {"pb", "int(11)", TypeKind::Number, true, false},
        {"flag", "tinyint(1)", TypeKind::Number, true, false},
        {"note", "varchar(20)", TypeKind::Text, true, false},
        {"at", "datetime(6)", TypeKind::Time, true, false},
        {"doc", "longtext", TypeKind::Text, true, false},
        {"raw", "varbinary(8)", TypeKind::Bytes, true, false},
        // Its name holds "int", yet it is no number.
        {"spot", "point", TypeKind::Other, true, false},
    };
    // Fatal, because the loop and the checks after it index into the columns by position.
    ASSERT_EQ(details->columns.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& c = details->columns[i];
        EXPECT_EQ(c.name, expected[i].name);
        EXPECT_EQ(c.type_name, expected[i].type);
        EXPECT_EQ(c.type_kind, expected[i].kind);
        EXPECT_EQ(c.nullable, expected[i].nullable);
        EXPECT_EQ(c.primary_key, expected[i].pk);
    }
    EXPECT_EQ(details->columns[3].default_value, "0");
    // MariaDB reports a string default as SQL text, quotes included; the number above has none.
    EXPECT_EQ(details->columns[4].default_value, "'x'");
    // MariaDB's catalogue writes the word NULL for a nullable column without a default: no default.
    EXPECT_EQ(details->columns[0].default_value, std::nullopt);
    EXPECT_EQ(details->columns[2].default_value, std::nullopt);
    EXPECT_EQ(details->columns[5].default_value, std::nullopt);

    // Collected by name, so the test does not depend on the order of the indexes. A missing one
    // reads as an empty entry and fails its comparison.
    std::map<std::string, std::pair<bool, std::vector<std::string>>> indexes;
    for (const auto& index : details->indexes) indexes[index.name] = {index.unique, index.columns};
    EXPECT_EQ(indexes["PRIMARY"], (std::pair<bool, std::vector<std::string>>{true, {"id"}}));
    EXPECT_EQ(indexes["u_note"], (std::pair<bool, std::vector<std::string>>{true, {"note", "flag"}}));
    // The table declares no such index. The server adds one for the foreign key and names it after
    // the constraint; it is not unique.
    EXPECT_EQ(indexes["fk_two"], (std::pair<bool, std::vector<std::string>>{false, {"pa", "pb"}}));

    ASSERT_EQ(details->foreign_keys.size(), 1u);
    const auto& fk = details->foreign_keys[0];
    EXPECT_EQ(fk.name, "fk_two");
    // Both column lists follow the constraint's order, so they pair up by position: pa with a, pb
    // with b.
    EXPECT_EQ(fk.columns, (std::vector<std::string>{"pa", "pb"}));
    EXPECT_EQ(fk.ref_schema, scratch.name());
    EXPECT_EQ(fk.ref_table, "parent");
    EXPECT_EQ(fk.ref_columns, (std::vector<std::string>{"a", "b"}));

    // Views are described through the same path: the kind changes, and only the selected column is
    // listed.
    auto view = engine.columns(scratch.name(), "child_view");
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(view->table.kind, "view");
    EXPECT_EQ(view->columns.size(), 1u);

    // A table that does not exist is an empty description; so is one in a database of an empty name.
    for (const std::optional<std::string>& database :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // The first round asks for a table that does not exist in the current database. The second
        // asks for child, which does exist there, so the empty result shows that an empty database
        // name is not replaced by the current one.
        auto missing = engine.describe_table(database, std::nullopt, database ? "child" : "nope");
        ASSERT_TRUE(missing) << missing.error().message;
        EXPECT_TRUE(missing->columns.empty());
        EXPECT_EQ(missing->table.kind, "table");
    }
    auto bare = profile();
    bare.database.reset();
    // With neither a requested nor a current database there is nowhere to look, and that is an
    // error, not an empty description.
    auto refused = connect(bare)->describe_table(std::nullopt, std::nullopt, "child");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Syntax);
    EXPECT_EQ(refused.error().message, "database/schema is required for MySQL");
}

TEST(MysqlCatalog, ForeignKeysOfADatabaseIncludeKeysPointingInFromAnother) {
    Scratch first;
    // Declared second and so destroyed first, which matters because its table refers to one in the
    // first database.
    Scratch second;
    ASSERT_TRUE(first.engine->execute_statement("CREATE TABLE p (id INT PRIMARY KEY)"));
    ASSERT_TRUE(
        first.engine->execute_statement("CREATE TABLE c (id INT PRIMARY KEY, p_id INT, CONSTRAINT c_p "
                                        "FOREIGN KEY (p_id) REFERENCES p (id))"));
    // The reference crosses databases, so the target table has to be qualified with the first
    // one's name.
    ASSERT_TRUE(second.engine->execute_statement(
        fmt::format("CREATE TABLE far (id INT PRIMARY KEY, p_id INT, CONSTRAINT far_p FOREIGN KEY (p_id) "
                    "REFERENCES `{}`.p (id))",
                    first.name())));
    // No database is named, so the current one is used. The result holds its own key and the one
    // pointing in from the second database, although that key belongs to a table elsewhere.
    auto links = first.engine->foreign_keys(std::nullopt, std::nullopt);
    ASSERT_TRUE(links) << links.error().message;
    ASSERT_EQ(links->size(), 2u);
    std::map<std::string, ForeignKeyLink> by_name;
    // The constraint names differ, so no link overwrites another in the map.
    for (const auto& link : *links) by_name[link.name] = link;
    EXPECT_EQ(by_name["c_p"].from_schema, first.name());
    EXPECT_EQ(by_name["c_p"].from_table, "c");
    // For the incoming key the two sides name different databases; taking both from the current
    // one would fail here.
    EXPECT_EQ(by_name["far_p"].from_schema, second.name());
    EXPECT_EQ(by_name["far_p"].to_schema, first.name());
    EXPECT_EQ(by_name["far_p"].to_table, "p");
    EXPECT_EQ(by_name["far_p"].from_columns, std::vector<std::string>{"p_id"});
    EXPECT_EQ(by_name["far_p"].to_columns, std::vector<std::string>{"id"});
}

}  // namespace
}  // namespace vennart
