// Changing one column: the restated definition (pure, including what only MySQL servers report) and the
// statements on the test services' MariaDB.
#include "core/engines/mysql/mysql_engine.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"

namespace vennart {
namespace {

using namespace mytest;

// Describes a nullable column `c` as the catalogue would report it. Leaving out the default means
// the column has none, which differs from an empty string as default.
MysqlColumnDefinition definition(std::string type, std::string extra = "",
                                 std::optional<std::string> def = {}) {
    MysqlColumnDefinition d;
    d.column_name = "c";
    d.column_type = std::move(type);
    d.extra = std::move(extra);
    d.column_default = std::move(def);
    return d;
}

// MODIFY COLUMN replaces the whole definition, so whatever the clause leaves out is lost from the
// column. The cases check that each attribute is either restated or makes the change fail with a
// message.
TEST(MysqlAlterColumn, ClauseRestatesWhatTheColumnHas) {
    struct Case {
        const char* what;
        MysqlColumnDefinition current;
        AlterColumnRequest request;
        bool becoming_key;
        bool mariadb;
        std::string expected;  // the clause, or the refusal's message
    };
    auto commented = definition("int", "auto_increment");
    commented.nullable = false;
    commented.column_comment = "c";
    // DEFAULT_GENERATED marks the default as an expression, so CURRENT_TIMESTAMP must come out
    // unquoted and not as a string.
    auto stamped =
        definition("timestamp", "DEFAULT_GENERATED on update CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP");
    // The stored default is the five characters a'b\c, which test both quote and backslash
    // escaping.
    auto text = definition("varchar(10)", "", "a'b\\c");
    text.character_set_name = "utf8mb4";
    text.collation_name = "utf8mb4_bin";
    auto no_escapes = text;
    no_escapes.no_backslash_escapes = true;
    auto spatial_null = definition("geometry");
    // The SRID is an optional inside an optional. This sets the outer one and leaves the inner
    // empty: the server was asked and the column has no SRID. Left unset altogether, it means the
    // SRID could not be read, and the edit is refused.
    spatial_null.srid = std::optional<std::uint32_t>();
    auto spatial_4326 = definition("point");
    spatial_4326.srid = std::optional<std::uint32_t>(4326);
    auto json = definition("longtext");
    json.is_mariadb_json = true;
    // Each request sets one property; the unset ones mean "keep what the column has".
    const AlterColumnRequest to_bigint{.name = "c", .type_name = "bigint"};
    const AlterColumnRequest to_null{.name = "c", .nullable = true};
    // MySQL accepts a bare CURRENT_TIMESTAMP default only on timestamp and datetime columns, hence
    // the parentheses once the type becomes varchar. The quote in a'b\c is always doubled, the
    // backslash only while it is an escape character. MariaDB reports defaults as SQL text, so 'x'
    // arrives with its quotes and is used unchanged, while the word NULL means there is no
    // default. Where becoming_key is set, the column turns NOT NULL even though the request does
    // not say so.
    const std::vector<Case> cases = {
        {"type change keeps NOT NULL, AUTO_INCREMENT and the comment", commented, to_bigint, false, false,
         "MODIFY COLUMN `c` bigint NOT NULL AUTO_INCREMENT COMMENT 'c'"},
        {"DEFAULT_GENERATED and ON UPDATE survive", stamped, to_null, false, false,
         "MODIFY COLUMN `c` timestamp NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP"},
        {"a generated default under a text type", stamped,
         AlterColumnRequest{.name = "c", .type_name = "varchar(30)"}, false, false,
         "MODIFY COLUMN `c` varchar(30) NULL DEFAULT (CURRENT_TIMESTAMP) ON UPDATE CURRENT_TIMESTAMP"},
        {"string default, character set and collation", text, to_null, false, false,
         "MODIFY COLUMN `c` varchar(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT 'a''b\\\\c'"},
        {"NO_BACKSLASH_ESCAPES keeps backslashes single", no_escapes, to_null, false, false,
         "MODIFY COLUMN `c` varchar(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT 'a''b\\c'"},
        {"numbers stay bare", definition("int", "", "-1.5e3"), to_null, false, false,
         "MODIFY COLUMN `c` int NULL DEFAULT -1.5e3"},
        {"MariaDB keeps the stored default text", definition("varchar(5)", "", "'x'"), to_null, false, true,
         "MODIFY COLUMN `c` varchar(5) NULL DEFAULT 'x'"},
        {"MariaDB's NULL default is no clause", definition("int", "", "NULL"), to_null, false, true,
         "MODIFY COLUMN `c` int NULL"},
        {"a blank default removes it", definition("int", "", "5"),
         AlterColumnRequest{.name = "c", .default_value = "  "}, false, false, "MODIFY COLUMN `c` int NULL"},
        {"spatial without SRID", spatial_null, to_null, false, false, "MODIFY COLUMN `c` geometry NULL"},
        {"spatial with SRID", spatial_4326, to_null, false, false, "MODIFY COLUMN `c` point NULL SRID 4326"},
        {"becoming a key means NOT NULL", definition("int"), to_bigint, true, false,
         "MODIFY COLUMN `c` bigint NOT NULL"},
        {"a key cannot allow NULL", definition("int"), to_null, true, false,
         "a primary key column cannot allow NULL"},
        {"unread SRID", definition("geometry"), to_null, false, true,
         "This is a spatial column and its SRID cannot be read from this server, so editing it here could "
         "silently "
         "drop the SRID; change it with SQL instead."},
        {"MariaDB JSON", json, to_null, false, true,
         "This is a JSON column (MariaDB stores it as LONGTEXT with a validity check), and editing it here "
         "would drop "
         "that check; change it with SQL instead."},
        {"generated", definition("int", "VIRTUAL GENERATED"), to_null, false, false,
         "Generated columns cannot be edited here; change them with SQL instead."},
        {"bare ON UPDATE", definition("timestamp", "on update"), to_null, false, false,
         "Unrecognized ON UPDATE attribute on this column."},
        {"unknown attribute", definition("int", " SERIAL DEFAULT VALUE "), to_null, false, false,
         "This column has an attribute (SERIAL DEFAULT VALUE) that cannot be preserved safely; change it "
         "with SQL "
         "instead."},
        {"binary default", definition("varbinary(4)", "", "ab"), to_null, false, false,
         "This column has a binary default that cannot be re-created safely; change it with SQL instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clause = mysql_column_clause(c.request, c.current, c.becoming_key, c.mariadb);
        // Success and refusal are compared through the same field, so a case that wrongly succeeds
        // shows its clause in the failure.
        EXPECT_EQ(clause ? *clause : clause.error().message, c.expected);
    }
}

TEST(MysqlAlterColumn, ChangesOnTheServer) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    // Column n carries a collation, a default and a comment that a type change could lose. The
    // JSON_VALID check on doc is how MariaDB represents a JSON column.
    ASSERT_TRUE(engine.execute_statement(
        "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, n VARCHAR(10) CHARACTER SET utf8mb4 COLLATE "
        "utf8mb4_bin "
        "DEFAULT 'a''b' COMMENT 'note', doc LONGTEXT CHECK (JSON_VALID(doc)), two INT NOT NULL)"));
    // Reads the description afresh on every call, so the checks see the server's state after the
    // change. It throws because the fatal assertion macros cannot be used in a function that
    // returns a value.
    const auto column = [&](const std::string& name) {
        auto d = engine.describe_table(std::nullopt, std::nullopt, "t");
        if (!d) throw std::runtime_error(d.error().message);
        const auto found = std::ranges::find(d->columns, name, &ColumnDetail::name);
        if (found == d->columns.end()) throw std::runtime_error("no column " + name);
        return *found;
    };
    ASSERT_TRUE(
        engine.alter_column(AlterColumnRequest{.table = "t", .name = "n", .type_name = "varchar(20)"}));
    EXPECT_EQ(column("n").type_name, "varchar(20)");
    EXPECT_EQ(column("n").default_value, "'a''b'");
    auto ddl = engine.native_create_sql(std::nullopt, "t");
    // Only the type was changed, so the server's own DDL must still show the other attributes, the
    // inner quote doubled as before.
    EXPECT_NE(ddl->find("COLLATE utf8mb4_bin DEFAULT 'a''b' COMMENT 'note'"), std::string::npos) << *ddl;
    // Named in another letter case, the column keeps its own spelling.
    ASSERT_TRUE(engine.alter_column(AlterColumnRequest{.table = "t", .name = "N", .nullable = false}));
    EXPECT_FALSE(column("n").nullable);
    // Nothing to change sends nothing.
    ASSERT_TRUE(engine.alter_column(AlterColumnRequest{.table = "t", .name = "id", .primary_key = true}));

    struct Refusal {
        AlterColumnRequest request;
        std::string message;
    };
    // The last two requests are tried again further down with the obstacle removed: id gets
    // another index, and its primary key is dropped before two asks for it.
    const std::vector<Refusal> refusals = {
        {{.table = "t", .name = "nope", .type_name = "int"}, "column not found"},
        {{.table = "t", .name = "doc", .nullable = false},
         "This is a JSON column (MariaDB stores it as LONGTEXT with a validity check), and editing it here "
         "would drop "
         "that check; change it with SQL instead."},
        {{.table = "t", .name = "id", .primary_key = false},
         "This column is AUTO_INCREMENT, and MySQL requires an AUTO_INCREMENT column to be a key. Add "
         "another index "
         "that starts with it, or remove AUTO_INCREMENT with SQL, before dropping the primary key."},
        {{.table = "t", .name = "two", .primary_key = true}, "table already has a primary key"},
    };
    // The messages are compared in full, since they tell the user what to do instead.
    for (const auto& r : refusals) {
        auto refused = engine.alter_column(r.request);
        ASSERT_FALSE(refused) << r.message;
        EXPECT_EQ(refused.error().message, r.message);
    }

    // Moving the key: out of id (after an index that starts with it), into two with a type change.
    ASSERT_TRUE(engine.execute_statement("CREATE INDEX by_id ON t (id)"));
    ASSERT_TRUE(engine.alter_column(AlterColumnRequest{.table = "t", .name = "id", .primary_key = false}));
    EXPECT_FALSE(column("id").primary_key);
    // With the key gone from id, two can take it. Type and key change in one request.
    ASSERT_TRUE(engine.alter_column(
        AlterColumnRequest{.table = "t", .name = "two", .type_name = "bigint", .primary_key = true}));
    EXPECT_TRUE(column("two").primary_key);
    // MariaDB reports integer types with a display width, so the requested bigint reads back as
    // bigint(20).
    EXPECT_EQ(column("two").type_name, "bigint(20)");

    // Structure changes commit an open transaction implicitly on MySQL servers, so the engine
    // refuses them while one is open. The rollback afterwards shows that the refusal left the
    // transaction usable.
    ASSERT_TRUE(engine.begin());
    auto in_tx = engine.alter_column(AlterColumnRequest{.table = "t", .name = "n", .nullable = true});
    ASSERT_FALSE(in_tx);
    EXPECT_EQ(in_tx.error().message, "finish the transaction before changing structure");
    ASSERT_TRUE(engine.rollback());
}

}  // namespace
}  // namespace vennart
