/*
 * Checks how a query result is judged editable: which table its edits would go to, which result
 * columns may be written and, if it is refused, for what reason. Most tests are tables of cases
 * that pass SQL text, result columns and column origins through edit_base_table, then hand the
 * base table and a table description to analyze_editability. Those run on hand-made descriptions
 * and origins, without a database. The last test runs real statements through the SQLite engine to
 * check the origins it reports, outside and inside a transaction.
 */
#include "core/query/editability.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "tests/core/engines/sqlite/sqlite_test_support.hpp"

namespace vennart {

// Readable failure output for record comparisons.
inline void PrintTo(const QueryEditability& e, std::ostream* os) {
    *os << wire::json_of(e);
}

namespace {

// A result column: its name and where the engine says it comes from ("table.column", empty for none).
struct Col {
    std::string name;
    std::string origin;
};

// Builds a table description by hand from column names and primary key flags. Other fields keep
// their defaults, so a test that needs a generated column sets that flag afterwards. The columns
// are taken by value, which is why the loop may move the names out.
TableDetails describe(std::string table, std::vector<std::pair<std::string, bool>> columns) {
    TableDetails d;
    d.table.name = std::move(table);
    for (auto& [name, key] : columns) d.columns.push_back({.name = std::move(name), .primary_key = key});
    return d;
}

// What the executor would find in the table cache, by table name.
const std::map<std::string, TableDetails>& catalogue() {
    // Built once on first use and kept, so the iterators that run() takes from separate calls
    // belong to the same map. Tables named in the cases but not listed here, such as t or dbo.T,
    // end up without a description, which leads to the reason unknown.
    static const std::map<std::string, TableDetails> tables = {
        {"users", describe("users", {{"id", true}, {"name", false}, {"first_name", false}})},
        {"nokey", describe("nokey", {{"a", false}, {"b", false}})},
    };
    return tables;
}

// The columns of SELECT * FROM users as an engine with origins reports them, in the order of the
// catalogue entry.
std::vector<Col> users_star() {
    return {{"id", "users.id"}, {"name", "users.name"}, {"first_name", "users.first_name"}};
}

// One row of a case table. sql, columns, read_only and no_origins are the input, the other fields
// the expected outcome. Designated initializers must follow the order of declaration, so a new
// field also fixes its place in the rows that use it.
struct Case {
    std::string sql;
    std::vector<Col> columns;
    // Absent: updatable.
    std::optional<std::string> reason;
    // Left empty where the result should name no table, as for read-only connections, statements
    // that are not a plain select and queries over several relations.
    std::optional<BaseTable> base;
    std::vector<std::string> pk;
    // One flag per result column, in order. Left empty, it means that no column map is expected at
    // all.
    std::vector<bool> writable;
    bool read_only = false;
    // The engine reports no origins at all.
    bool no_origins = false;
};

// Takes a case down the path under test: base table first, then its description, then the verdict.
// The base table has to come first because its name selects the description.
QueryEditability run(const Case& c) {
    std::vector<ColumnMeta> columns;
    std::vector<std::optional<ColumnOrigin>> origins;
    for (const auto& col : c.columns) {
        columns.push_back({.name = col.name});
        // Splits at the first dot: users.id becomes table users and column id, with the schema
        // fixed to main. Text without a dot, as for upper(name), becomes an absent origin that
        // still takes its place, so origins stay lined up with columns.
        const auto dot = col.origin.find('.');
        if (dot == std::string::npos) {
            origins.emplace_back();
        } else {
            origins.push_back(ColumnOrigin{
                .schema = "main", .table = col.origin.substr(0, dot), .column = col.origin.substr(dot + 1)});
        }
    }
    // This leaves an empty list, which is a different input from a full list of absent origins.
    if (c.no_origins) origins.clear();
    const auto base = edit_base_table(c.sql, columns, origins);
    std::optional<TableDetails> description;
    // The lookup goes by name alone and ignores the schema. temp.users therefore still gets the
    // description of users, and its case is refused with missing_pk and no writable column, not
    // with unknown. When no base table was found, the description stays empty as well.
    if (base) {
        if (auto it = catalogue().find(base->name); it != catalogue().end()) description = it->second;
    }
    return analyze_editability("q1", c.read_only, c.sql, base, description, columns, origins);
}

// Builds the whole record a case should give, so that one comparison covers all its fields.
// updatable is derived from the absence of a reason, which means a case cannot state the two in
// conflict.
QueryEditability expected(const Case& c) {
    QueryEditability e{.query_id = "q1",
                       .updatable = !c.reason,
                       .reason = c.reason,
                       .base_table = c.base,
                       .pk_columns = c.pk};
    // The map carries the result column's name, not the origin's: SELECT ID gives an entry for ID
    // although its origin is users.id. The index runs over writable and reads columns, so writable
    // must not be the longer of the two.
    for (std::size_t i = 0; i < c.writable.size(); ++i) {
        e.column_map.push_back({.result_index = static_cast<std::uint32_t>(i),
                                .column = c.columns[i].name,
                                .writable = c.writable[i]});
    }
    return e;
}

TEST(Editability, WorkedOutFromTextDescriptionAndOrigins) {
    // As the engine names it where its columns confirm it; as the text names it where they do not.
    const BaseTable users{.schema = "main", .name = "users"};
    // No schema, because the statement gives none and no origin confirmed one. It is expected when
    // origins are not reported or belong to another table.
    const BaseTable users_as_written{.schema = std::nullopt, .name = "users"};
    const std::vector<std::string> id = {"id"};
    const std::vector<bool> all3 = {true, true, true};
    // Several rows also fix which reason wins. A read-only connection comes before the look at the
    // statement, so even an UPDATE gives read_only_conn. An unusable key comes before expression
    // columns: with name AS id the first column is not writable and the reason is missing_pk.
    // SELECT *, 1 AS one stays updatable with one column locked, while id, upper(name) is refused.
    // Names that repeat, compared without regard to case, lock each other: name and NAME both
    // become unwritable.
    const std::vector<Case> cases = {
        {.sql = "select * from users", .columns = users_star(), .base = users, .pk = id, .writable = all3},
        {.sql = "SELECT * FROM users",
         .columns = users_star(),
         .reason = "read_only_conn",
         .read_only = true},
        {.sql = "UPDATE t SET x = 1", .reason = "read_only_conn", .read_only = true},
        {.sql = "-- first\nSELECT * FROM users",
         .columns = users_star(),
         .base = users,
         .pk = id,
         .writable = all3},
        {.sql = "  SELECT * FROM users", .columns = users_star(), .base = users, .pk = id, .writable = all3},
        {.sql = "SELECT * FROM public.\"OrderItems\" WHERE x = 1",
         .reason = "unknown",
         .base = BaseTable{.schema = "public", .name = "OrderItems"}},
        {.sql = "SELECT * FROM `my``table`", .reason = "unknown", .base = BaseTable{.name = "my`table"}},
        {.sql = "SELECT * FROM [dbo].[T]",
         .reason = "unknown",
         .base = BaseTable{.schema = "dbo", .name = "T"}},
        {.sql = "SELECT * FROM \"Order Items\"",
         .reason = "unknown",
         .base = BaseTable{.name = "Order Items"}},
        {.sql = "SELECT * FROM \"my.schema\".[a, b;c] AS x",
         .reason = "unknown",
         .base = BaseTable{.schema = "my.schema", .name = "a, b;c"}},
        {.sql = "SELECT * FROM a, b", .reason = "multi_relation"},
        {.sql = "SELECT * FROM a ,b", .reason = "multi_relation"},
        {.sql = "SELECT * FROM a JOIN b ON a.id = b.id", .reason = "multi_relation"},
        {.sql = "SELECT * FROM (SELECT 1) t", .reason = "multi_relation"},
        {.sql = "SELECT 1", .reason = "not_select"},
        {.sql = "UPDATE t SET x = 1", .reason = "not_select"},
        {.sql = "WITH c AS (SELECT 1) SELECT * FROM c", .reason = "not_select"},
        {.sql = "", .reason = "not_select"},
        {.sql = "/* nothing */ -- at all", .reason = "not_select"},
        {.sql = "SELECT 'a -- b' FROM t", .reason = "unknown", .base = BaseTable{.name = "t"}},
        {.sql = "SELECT * FROM t WHERE note = ' union '", .reason = "multi_relation"},
        {.sql = "SELECT * FROM nokey",
         .columns = {{"a", "nokey.a"}, {"b", "nokey.b"}},
         .reason = "missing_pk",
         .base = BaseTable{.schema = "main", .name = "nokey"}},
        {.sql = "SELECT name FROM users",
         .columns = {{"name", "users.name"}},
         .reason = "missing_pk",
         .base = users,
         .pk = id,
         .writable = {true}},
        {.sql = "SELECT id, upper(name) FROM users",
         .columns = {{"id", "users.id"}, {"upper(name)", ""}},
         .reason = "expression_column",
         .base = users,
         .pk = id,
         .writable = {true, false}},
        {.sql = "SELECT *, 1 AS one FROM users",
         .columns =
             {{"id", "users.id"}, {"name", "users.name"}, {"first_name", "users.first_name"}, {"one", ""}},
         .base = users,
         .pk = id,
         .writable = {true, true, true, false}},
        {.sql = "SELECT ID, name FROM users",
         .columns = {{"ID", "users.id"}, {"name", "users.name"}},
         .base = users,
         .pk = id,
         .writable = {true, true}},
        {.sql = "SELECT * FROM main.users",
         .columns = users_star(),
         .base = BaseTable{.schema = "main", .name = "users"},
         .pk = id,
         .writable = all3},
        {.sql = "SELECT *\nFROM\tusers", .columns = users_star(), .base = users, .pk = id, .writable = all3},

        // An alias that happens to name another column of the table must not write that column.
        {.sql = "SELECT id, first_name AS name FROM users",
         .columns = {{"id", "users.id"}, {"name", "users.first_name"}},
         .reason = "expression_column",
         .base = users,
         .pk = id,
         .writable = {true, false}},
        // Nor may an alias stand in for the key: rows would be found by the wrong values.
        {.sql = "SELECT name AS id, name FROM users",
         .columns = {{"id", "users.name"}, {"name", "users.name"}},
         .reason = "missing_pk",
         .base = users,
         .pk = id,
         .writable = {false, true}},
        {.sql = "SELECT * FROM users\tJOIN orders ON orders.user_id = users.id", .reason = "multi_relation"},
        {.sql = "SELECT * FROM users\r\nJOIN orders ON orders.user_id = users.id",
         .reason = "multi_relation"},
        {.sql = "SELECT * FROM users\xC2\xA0JOIN orders ON orders.user_id = users.id",
         .reason = "multi_relation"},
        {.sql = "SELECT id, name FROM users UNION\nSELECT id, first_name FROM users",
         .reason = "multi_relation"},
        {.sql = "SELECT id, name FROM users\nUNION\tSELECT id, first_name FROM users",
         .reason = "multi_relation"},
        {.sql = "SELECT id, name, name FROM users",
         .columns = {{"id", "users.id"}, {"name", "users.name"}, {"name", "users.name"}},
         .reason = "expression_column",
         .base = users,
         .pk = id,
         .writable = {true, false, false}},
        {.sql = "SELECT *, first_name AS NAME FROM users",
         .columns = {{"id", "users.id"},
                     {"name", "users.name"},
                     {"first_name", "users.first_name"},
                     {"NAME", "users.first_name"}},
         .base = users,
         .pk = id,
         .writable = {true, false, true, false}},
        // The text names one table while the rows come from another.
        {.sql = "SELECT (SELECT 1 FROM users LIMIT 1) AS one, * FROM accounts",
         .columns = {{"one", ""}, {"id", "accounts.id"}, {"name", "accounts.name"}},
         .reason = "missing_pk",
         .base = users_as_written,
         .pk = id,
         .writable = {false, false, false}},
        {.sql = "SELECT * FROM temp.users",
         .columns = users_star(),
         .reason = "missing_pk",
         .base = BaseTable{.schema = "temp", .name = "users"},
         .pk = id,
         .writable = {false, false, false}},
        {.sql = "SELECT * FROM users",
         .columns = users_star(),
         .reason = "missing_pk",
         .base = users_as_written,
         .pk = id,
         .writable = {false, false, false},
         .no_origins = true},
    };
    // Failures do not stop the loop, so one run shows each case that breaks. The statement labels
    // the case, and PrintTo prints both records as JSON.
    for (const auto& c : cases) EXPECT_EQ(run(c), expected(c)) << c.sql;
}

// SQLite reports a sub-select's column as the origin of its result column, so the origin alone would let
// an edit overwrite the outer row with a value shown from another row.
TEST(Editability, OnlyAPlainColumnNameIsWritable) {
    const BaseTable users{.schema = "main", .name = "users"};
    const std::vector<std::string> id = {"id"};
    // The origins in the first rows look like those of plain columns, so the verdict has to come
    // from the select list text. A sub-select, COLLATE or a unary plus locks its column. If that
    // column is name, the reason is expression_column; if it is id, rows cannot be found and the
    // reason is missing_pk. Qualifiers, the three quoting styles, DISTINCT and an alias equal to
    // the column's own name leave a column writable.
    const std::vector<Case> cases = {
        {.sql = "SELECT id, (SELECT name FROM users AS x WHERE x.id = users.id + 1) AS name FROM users",
         .columns = {{"id", "users.id"}, {"name", "users.name"}},
         .reason = "expression_column",
         .base = users,
         .pk = id,
         .writable = {true, false}},
        {.sql = "SELECT (SELECT id FROM users AS x WHERE x.id > users.id LIMIT 1) AS id, name FROM users",
         .columns = {{"id", "users.id"}, {"name", "users.name"}},
         .reason = "missing_pk",
         .base = users,
         .pk = id,
         .writable = {false, true}},
        {.sql = "SELECT *, (SELECT first_name FROM users AS x LIMIT 1) AS first_name FROM users",
         .columns = {{"id", "users.id"},
                     {"name", "users.name"},
                     {"first_name", "users.first_name"},
                     {"first_name", "users.first_name"}},
         .base = users,
         .pk = id,
         .writable = {true, true, false, false}},
        {.sql = "SELECT id, name COLLATE NOCASE AS name FROM users",
         .columns = {{"id", "users.id"}, {"name", "users.name"}},
         .reason = "expression_column",
         .base = users,
         .pk = id,
         .writable = {true, false}},
        {.sql = "SELECT id, +name AS name FROM users",
         .columns = {{"id", "users.id"}, {"name", "users.name"}},
         .reason = "expression_column",
         .base = users,
         .pk = id,
         .writable = {true, false}},
        // Plain names stay writable however they are spelled.
        {.sql = "SELECT DISTINCT users.id, main.users.name, \"first_name\" AS first_name FROM users",
         .columns = {{"id", "users.id"}, {"name", "users.name"}, {"first_name", "users.first_name"}},
         .base = users,
         .pk = id,
         .writable = {true, true, true}},
        {.sql = "SELECT id, `name` name, [first_name] FROM users",
         .columns = {{"id", "users.id"}, {"name", "users.name"}, {"first_name", "users.first_name"}},
         .base = users,
         .pk = id,
         .writable = {true, true, true}},
        {.sql = "SELECT users.*, 'x, y' AS note FROM users",
         .columns =
             {{"id", "users.id"}, {"name", "users.name"}, {"first_name", "users.first_name"}, {"note", ""}},
         .reason = "expression_column",
         .base = users,
         .pk = id,
         .writable = {true, true, true, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c), expected(c)) << c.sql;
}

// A same-named table of another schema or database must never receive the edit: the server's origins tell
// which table an unqualified (or context-qualified) name was read as.
TEST(Editability, TheBaseTableIsTheOneTheServerNames) {
    // Takes the database as well, unlike the origins made in run(), because the MySQL rows fill it
    // and the PostgreSQL rows leave it absent. The result is wrapped in an optional to match the
    // element type of the origin lists.
    const auto origin = [](std::optional<std::string> database, std::string schema, std::string table,
                           std::string column) {
        return std::optional<ColumnOrigin>(ColumnOrigin{.database = std::move(database),
                                                        .schema = std::move(schema),
                                                        .table = std::move(table),
                                                        .column = std::move(column)});
    };
    const std::vector<ColumnMeta> id_v = {{.name = "id"}, {.name = "v"}};
    struct Named {
        std::string sql;
        std::vector<std::optional<ColumnOrigin>> origins;
        // Holds either the table edits go to or the reason why there is none.
        std::expected<BaseTable, std::string> base;
    };
    // In the dup row the text gives no schema and both origins say s2, so the base table becomes
    // s2.dup. With s1.dup the same origins contradict the text, and the result stays s1.dup. In
    // the last row t and T both match the name when case is ignored, yet they are spelled
    // differently, so no single table can be chosen.
    const std::vector<Named> cases = {
        // MySQL names each column's database; the context database of the request plays no part.
        {"SELECT * FROM vennart_b.t",
         {origin("vennart_b", "vennart_b", "t", "id"), origin("vennart_b", "vennart_b", "t", "v")},
         BaseTable{.database = "vennart_b", .schema = "vennart_b", .name = "t"}},
        {"SELECT * FROM t",
         {origin("vennart_b", "vennart_b", "t", "id"), origin("vennart_b", "vennart_b", "t", "v")},
         BaseTable{.database = "vennart_b", .schema = "vennart_b", .name = "t"}},
        // PostgreSQL read an unqualified name through the search path.
        {"SELECT * FROM dup",
         {origin(std::nullopt, "s2", "dup", "id"), origin(std::nullopt, "s2", "dup", "v")},
         BaseTable{.schema = "s2", .name = "dup"}},
        {"SELECT id, v FROM \"Odd Name\"",
         {origin(std::nullopt, "public", "Odd Name", "id"), origin(std::nullopt, "public", "Odd Name", "v")},
         BaseTable{.schema = "public", .name = "Odd Name"}},
        // The text qualifies the name another way than the origins: the text's table, which nothing confirms.
        {"SELECT * FROM s1.dup",
         {origin(std::nullopt, "s2", "dup", "id"), origin(std::nullopt, "s2", "dup", "v")},
         BaseTable{.schema = "s1", .name = "dup"}},
        // Two tables answer to the name.
        {"SELECT id, v FROM t",
         {origin("a", "a", "t", "id"), origin("a", "a", "T", "v")},
         std::unexpected(std::string("multi_relation"))},
    };
    for (const auto& c : cases) EXPECT_EQ(edit_base_table(c.sql, id_v, c.origins), c.base) << c.sql;

    // The edit resolves against the named table, and the other one's columns confirm nothing.
    TableDetails t = describe("t", {{"id", true}, {"v", false}});
    // cases[1] is the unqualified t whose origins lie in vennart_b. It is picked by position, so
    // adding a row before it would change what is checked here.
    const auto mysql = edit_base_table("SELECT * FROM t", id_v, cases[1].origins);
    const QueryEditability shown =
        analyze_editability("q", false, "SELECT * FROM t", mysql, t, id_v, cases[1].origins);
    EXPECT_TRUE(shown.updatable);
    // The table in the JSON carries the database and schema from the origins, although the
    // statement only says t. That is what keeps an edit from landing in a table of the same name
    // elsewhere.
    EXPECT_EQ(
        wire::json_of(shown),
        R"({"query_id":"q","updatable":true,"base_table":{"database":"vennart_b","schema":"vennart_b",)"
        R"("name":"t"},"pk_columns":["id"],"column_map":[{"result_index":0,"column":"id","writable":true},)"
        R"({"result_index":1,"column":"v","writable":true}]})");
}

// The table computes a generated column: it is shown as the table's column but never written, and does not
// make the result an expression.
TEST(Editability, GeneratedColumnsAreNeverWritable) {
    TableDetails t = describe("t", {{"id", true}, {"a", false}, {"twice", false}});
    // Index 2 is twice, following the column order given to describe above.
    t.columns[2].generated = true;
    const std::vector<ColumnMeta> columns = {{.name = "id"}, {.name = "a"}, {.name = "twice"}};
    std::vector<std::optional<ColumnOrigin>> origins;
    for (const auto& c : columns)
        origins.push_back(ColumnOrigin{.schema = "public", .table = "t", .column = c.name});
    // The explicit list matters as much as the star: there a column counted as an expression would
    // refuse the whole result, so a true updatable shows that a generated column is not counted as
    // one.
    for (const std::string sql : {"SELECT * FROM t", "SELECT id, a, twice FROM t"}) {
        const auto base = edit_base_table(sql, columns, origins);
        const QueryEditability e = analyze_editability("q", false, sql, base, t, columns, origins);
        EXPECT_TRUE(e.updatable) << sql;
        // Stops the test on a shorter map, because the next checks index into it.
        ASSERT_EQ(e.column_map.size(), 3u);
        EXPECT_TRUE(e.column_map[1].writable) << sql;
        EXPECT_FALSE(e.column_map[2].writable) << sql;
    }
}

TEST(Editability, SeveralTablesInFromAreFoundHoweverWritten) {
    // Calls the text analysis directly, without columns or origins. The rows vary what stands
    // around the comma or JOIN: an alias with or without AS, a quoted alias, a line break, tabs,
    // and parentheses that touch the keyword.
    for (const std::string sql : {
             "SELECT * FROM a x, b",
             "SELECT * FROM a AS x, b",
             "SELECT * FROM a \"x\" ,b",
             "SELECT * FROM a x\n, b",
             "SELECT * FROM a CROSS JOIN(b)",
             "SELECT * FROM a NATURAL JOIN b",
             "SELECT * FROM (a)JOIN b USING (id)",
             "SELECT * FROM a\tNATURAL\tJOIN\tb",
         }) {
        EXPECT_EQ(analyze_select_target(sql), SelectAnalysis(std::unexpected("multi_relation"))) << sql;
    }
    // One table, whatever follows it.
    for (const std::string sql : {
             "SELECT * FROM a x WHERE id IN (1, 2)",
             "SELECT * FROM a AS x ORDER BY id, name",
             "SELECT * FROM a LIMIT 5, 10",
             "SELECT join_date FROM a",
         }) {
        // Commas inside IN (1, 2), ORDER BY id, name and LIMIT 5, 10 do not separate tables, and
        // join_date only contains the word join. The expected target sets nothing but the table,
        // so the alias x must not be taken for its name.
        EXPECT_EQ(analyze_select_target(sql), SelectAnalysis(SelectTarget{.table = "a"})) << sql;
    }
}

TEST(Editability, JsonLeavesAbsentFieldsOut) {
    // reason, base_table and the table's schema lose their keys when absent, whereas pk_columns
    // and column_map are written as [] when empty. The rows that do not set updatable rely on its
    // default of false. The column named x followed by a double quote shows that names are
    // escaped.
    const std::vector<std::pair<QueryEditability, std::string>> cases = {
        {{.query_id = "q", .reason = "not_select"},
         R"({"query_id":"q","updatable":false,"reason":"not_select","pk_columns":[],"column_map":[]})"},
        {{.query_id = "q",
          .updatable = true,
          .base_table = BaseTable{.name = "users"},
          .pk_columns = {"id"},
          .column_map = {{.result_index = 0, .column = "id", .writable = true},
                         {.result_index = 1, .column = "x\"", .writable = false}}},
         R"({"query_id":"q","updatable":true,"base_table":{"name":"users"},"pk_columns":["id"],)"
         R"("column_map":[{"result_index":0,"column":"id","writable":true},)"
         R"({"result_index":1,"column":"x\"","writable":false}]})"},
        {{.query_id = "q", .reason = "unknown", .base_table = BaseTable{.schema = "s", .name = "t"}},
         R"({"query_id":"q","updatable":false,"reason":"unknown","base_table":{"schema":"s","name":"t"},)"
         R"("pk_columns":[],"column_map":[]})"},
    };
    for (const auto& [record, json] : cases) EXPECT_EQ(wire::json_of(record), json);
}

class SqliteColumnOrigins : public sqlite_test::SqliteFixture {
  protected:
    // Runs a statement on the fixture's engine and returns the origins its cursor reports. One
    // page is fetched before they are asked for, so they are read from a cursor that has already
    // run.
    std::vector<std::optional<ColumnOrigin>> origins_of(const std::string& sql) {
        CancellationToken token;
        auto cursor = engine->execute(request(sql), {}, token);
        EXPECT_TRUE(cursor.has_value()) << sql << ": " << (cursor ? "" : cursor.error().message);
        // An ASSERT cannot be used here, since it returns without a value. Returning an empty list
        // avoids touching a cursor that does not exist, and the caller's comparison fails too, as
        // each expected list has entries.
        if (!cursor) return {};
        auto page = (*cursor)->next_page(0, 1000, token);
        EXPECT_TRUE(page.has_value());
        return (*cursor)->column_origins();
    }
};

TEST_F(SqliteColumnOrigins, ReportedOnTheQueryThreadAndInsideATransaction) {
    exec("CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, first_name TEXT)");
    exec("CREATE TABLE orders(id INTEGER PRIMARY KEY, user_id INTEGER, total REAL)");
    exec("INSERT INTO users VALUES (1, 'ann', 'Ann')");
    exec("INSERT INTO orders VALUES (7, 1, 9.5)");
    const auto origin = [](std::string table, std::string column) {
        return std::optional<ColumnOrigin>(ColumnOrigin{.schema = "main", .table = table, .column = column});
    };
    // An origin names the real column, not the alias: first_name AS name gives users.first_name,
    // and u.id gives users.id. Computed values such as upper(name), the constant 1 or o.total * 2
    // have no origin but keep their position in the list.
    const std::vector<std::pair<std::string, std::vector<std::optional<ColumnOrigin>>>> cases = {
        {"SELECT name FROM users", {origin("users", "name")}},
        {"SELECT first_name AS name FROM users", {origin("users", "first_name")}},
        {"SELECT upper(name), 1 FROM users", {std::nullopt, std::nullopt}},
        {"SELECT u.id, o.id, o.total * 2 FROM users u JOIN orders o ON o.user_id = u.id",
         {origin("users", "id"), origin("orders", "id"), std::nullopt}},
    };
    // The order matters: false runs first, before a transaction exists, and the second pass opens
    // one that stays open for all its statements until the rollback after the loop. Both passes
    // expect the same origins.
    for (const bool in_transaction : {false, true}) {
        if (in_transaction) {
            ASSERT_TRUE(engine->begin().has_value());
        }
        for (const auto& [sql, want] : cases) {
            EXPECT_EQ(origins_of(sql), want) << sql << (in_transaction ? " (in a transaction)" : "");
        }
    }
    ASSERT_TRUE(engine->rollback().has_value());
}

}  // namespace
}  // namespace vennart
