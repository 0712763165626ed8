// Cell edits through the built program reach exactly the row shown: the table the server says a result
// column came from (not a same-named table of the context database or of another schema), every edit of a
// result and not only its first, never a generated column; and a transaction never answers another
// database's statement with its own database's rows.
#include <unistd.h>

#include <string>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;

// The value travels as text, so its digits do not pass through a floating-point type; the type
// name is what makes the server-side SQL show 99 without quotes.
json::object number(const std::string& value) {
    return {{"type", "Number"}, {"value", value}};
}

// Helpers for tests that run a query, ask whether its result is updatable, and then edit it by
// query id and row. The id returned by `updatable` is what `edit` needs, so a query must have run
// before an edit can be built.
class EditTargetCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        // Returning here does not by itself stop the test body, so the test bodies repeat the
        // launched() check before they touch a server.
        if (!launched()) return;
        // The process id keeps database, schema and table names apart when several runs share one
        // server.
        tag_ = "vennart_et" + std::to_string(::getpid());
    }

    // A later call replaces `connection_`, so a test that moves on to another server sends its
    // following statements there without further changes.
    void open(const TestServer& server) {
        const auto opened = open_server(server, "prefer");
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());
    }

    // `extra` carries optional request members such as `database` or `schema`; the connection id
    // and SQL are set last and win over members of the same name. The raw response is returned so
    // that a refusal can be inspected.
    Response execute(const std::string& sql, json::object extra = {}) {
        extra["connection_id"] = connection_;
        extra["sql"] = sql;
        return call("query_execute", {{"request", extra}});
    }

    // For statements that must succeed: another status is recorded as a test failure without
    // stopping the test, and the caller gets an empty object to check for.
    json::object run(const std::string& sql, json::object extra = {}) {
        auto res = execute(sql, std::move(extra));
        EXPECT_EQ(res.result_int(), 200) << sql << ": " << res.body();
        return res.result_int() == 200 ? json_of(res).as_object() : json::object{};
    }

    // The cells of every row of a query's first page, as "a|b" lines.
    std::string rows_of(const std::string& sql, json::object extra = {}) {
        const auto answer = run(sql, std::move(extra));
        std::string out;
        if (answer.empty()) return out;
        for (const auto& row : answer.at("first_page").at("rows").as_array()) {
            std::string line;
            for (const auto& cell : row.as_array()) {
                if (!line.empty()) line += "|";
                const auto& value = cell.at("value");
                // String values are copied bare, while other JSON values are serialized, so a null
                // cell reads as `null`.
                line += value.is_string() ? std::string(value.as_string()) : json::serialize(value);
            }
            // Each row ends with a newline: two rows give "1|10\n2|11\n", and a query without rows
            // gives an empty string.
            out += line + "\n";
        }
        return out;
    }

    // Runs a query whose result must be updatable; answers its id (empty on a failure) and editability.
    std::pair<std::string, json::object> updatable(const std::string& sql, json::object extra = {}) {
        const auto answer = run(sql, std::move(extra));
        if (answer.empty()) return {};
        std::string id(answer.at("query_id").as_string());
        const auto editability = resolved("query_get_editability", {{"queryId", id}});
        if (!editability.is_object()) return {};
        // A result that is not updatable is recorded as a failure, but its id and editability are
        // still returned, so the caller's more detailed checks run too.
        EXPECT_TRUE(editability.at("updatable").as_bool()) << sql << ": " << json::serialize(editability);
        return {std::move(id), editability.as_object()};
    }

    // Builds the arguments shared by preview_update and apply_update. `row` counts from zero
    // within the query's result and is not a key value; the column is given by name.
    json::object edit(const std::string& query_id, int row, const std::string& column, json::object value) {
        return {{"request",
                 {{"connection_id", connection_},
                  {"query_id", query_id},
                  {"row_offset", row},
                  {"column", column},
                  {"value", std::move(value)}}}};
    }

    // Id of the connection opened last; the statement helpers and `edit` read it.
    std::string connection_;
    std::string tag_;
};

// Two databases hold a table `t` with the same rows. The query names one while the request's
// context is the other, so an edit that trusted the context would change the wrong table and show
// up in the final comparison.
TEST_F(EditTargetCommands, MysqlEditsReachTheDatabaseTheServerNamesAndEveryRowOfTheResult) {
    if (!launched()) return;
    open(kMariadbServer);
    const std::string a = tag_ + "_a";
    const std::string b = tag_ + "_b";
    // The set-up and check statements use the configured database as context, so they do not
    // depend on the two databases that are being dropped and created.
    const json::object home{{"database", kMariadbServer.setting("DATABASE")}};
    for (const auto& db : {a, b}) {
        run("DROP DATABASE IF EXISTS " + db, home);
        run("CREATE DATABASE " + db, home);
        run("CREATE TABLE " + db + ".t (id INT PRIMARY KEY, v INT)", home);
        run("INSERT INTO " + db + ".t VALUES (1, 10), (2, 11)", home);
    }

    // The front end always sends its context database along.
    const auto [id, editability] = updatable("SELECT * FROM " + b + ".t ORDER BY id", {{"database", a}});
    ASSERT_FALSE(id.empty());
    // For this engine the base table carries the database name twice, as `database` and as
    // `schema`. Comparing the serialized text also fixes the member order.
    EXPECT_EQ(json::serialize(editability.at("base_table")),
              R"({"database":")" + b + R"(","schema":")" + b + R"(","name":"t"})");

    const auto preview = resolved("preview_update", edit(id, 0, "v", number("99")));
    ASSERT_TRUE(preview.is_object());
    // Row offset 0 of the result ordered by id is the row with id 1, and that key value becomes
    // the WHERE clause.
    EXPECT_EQ(std::string(preview.at("sql").as_string()),
              "UPDATE `" + b + "`.`t` SET `v` = 99 WHERE `id` = 1");
    // A second edit of the same result is saved too.
    for (const auto& [row, value] : {std::pair{0, "99"}, std::pair{1, "98"}}) {
        // Both edits use the query id from before the first one, so the kept result must stay
        // usable after a save: row 0 becomes 99, then row 1 becomes 98.
        const auto applied = resolved("apply_update", edit(id, row, "v", number(value)));
        ASSERT_TRUE(applied.is_object()) << "row " << row;
        EXPECT_EQ(applied.at("rows_affected"), 1);
    }
    // The same-named table in the context database must still hold 10 and 11.
    EXPECT_EQ(rows_of("SELECT id, v FROM " + a + ".t ORDER BY id", home), "1|10\n2|11\n");
    EXPECT_EQ(rows_of("SELECT id, v FROM " + b + ".t ORDER BY id", home), "1|99\n2|98\n");

    for (const auto& db : {a, b}) run("DROP DATABASE IF EXISTS " + db, home);
}

TEST_F(EditTargetCommands, PostgresEditsReachTheSchemaTheServerReadAndKeepTheResultForMoreEdits) {
    if (!launched()) return;
    open(kPostgresServer);
    // The table is created under this one name in `public` and in the second schema. The queries
    // below leave the name unqualified, so the schema sent along decides which table is read.
    const std::string dup = tag_ + "_dup";
    const std::string s2 = tag_ + "_s2";
    run("DROP TABLE IF EXISTS public." + dup);
    run("DROP SCHEMA IF EXISTS " + s2 + " CASCADE");
    run("CREATE SCHEMA " + s2);
    // A non-key text, varchar and json column, and a value long enough to be cut for display.
    for (const auto& schema : {std::string("public"), s2}) {
        run("CREATE TABLE " + schema + "." + dup +
            " (id int PRIMARY KEY, v int, note text, label varchar(20), doc json)");
        run("INSERT INTO " + schema + "." + dup +
            " VALUES (1, 10, repeat('x', 3000), 'a', '{}'), (2, 11, 'n', 'b', '[]')");
    }

    // The star form and the written-out list select the same columns in the same order, so the
    // checks below, including column index 2 for `note`, hold for both.
    for (const std::string& sql : {"SELECT * FROM " + dup + " ORDER BY id",
                                   "SELECT id, v, note, label, doc FROM " + dup + " ORDER BY id"}) {
        SCOPED_TRACE(sql);
        const auto [id, editability] = updatable(sql, {{"schema", s2}});
        ASSERT_FALSE(id.empty());
        // Unlike the MySQL case, the base table here has no `database` member.
        EXPECT_EQ(json::serialize(editability.at("base_table")),
                  R"({"schema":")" + s2 + R"(","name":")" + dup + R"("})");
        for (const auto& entry : editability.at("column_map").as_array())
            EXPECT_TRUE(entry.at("writable").as_bool());

        const auto preview = resolved("preview_update", edit(id, 0, "v", number("99")));
        ASSERT_TRUE(preview.is_object());
        EXPECT_EQ(std::string(preview.at("sql").as_string()),
                  "UPDATE \"" + s2 + "\".\"" + dup + "\" SET \"v\" = 99 WHERE \"id\" = 1");
        for (const auto& [row, column, value] :
             {std::tuple{0, "v", number("99")}, std::tuple{1, "v", number("98")},
              std::tuple{1, "label", json::object{{"type", "Text"}, {"value", "c"}}}}) {
            // Three saves on one kept result: `v` in both rows, then a text column in the second
            // row, so a column other than the first edited one is covered as well.
            const auto applied = resolved("apply_update", edit(id, row, column, value));
            ASSERT_TRUE(applied.is_object()) << "row " << row << " " << column;
            EXPECT_EQ(applied.at("rows_affected"), 1);
        }
        // The cut value of the edited result still opens in full.
        const auto full =
            resolved("cell_fetch_by_query", {{"request", {{"query_id", id}, {"row", 0}, {"col", 2}}}});
        ASSERT_TRUE(full.is_object());
        // Row 0, column 2 is the `note` of id 1, stored as 3000 characters. Its row has just been
        // edited through `v`, and the fetch must still find it.
        EXPECT_EQ(full.at("value").at("value").as_string().size(), 3000u);

        EXPECT_EQ(rows_of("SELECT id, v, label FROM public." + dup + " ORDER BY id"), "1|10|a\n2|11|b\n");
        EXPECT_EQ(rows_of("SELECT id, v, label FROM " + s2 + "." + dup + " ORDER BY id"), "1|99|a\n2|98|c\n");
        // Resets the rows for the second query form: 10 + 1 - 1 gives 10 and 10 + 2 - 1 gives 11.
        // Both labels become 'a', and the second pass sets the label of id 2 to 'c' again.
        run("UPDATE " + s2 + "." + dup + " SET v = 10 + id - 1, label = 'a'");
    }

    run("DROP TABLE IF EXISTS public." + dup);
    run("DROP SCHEMA IF EXISTS " + s2 + " CASCADE");
}

// A transaction's session reaches only its own database on PostgreSQL: a statement naming another one is
// refused, never answered with the session's own rows, and the transaction goes on. MySQL's session reaches
// every database, so it answers the one named.
TEST_F(EditTargetCommands, ATransactionAnswersOnlyTheDatabaseItCanReach) {
    if (!launched()) return;
    open(kPostgresServer);
    const std::string other = "postgres";
    // Outside a transaction the other database answers normally, which shows that the refusals
    // below come from the open transaction.
    EXPECT_EQ(rows_of("SELECT current_database()", {{"database", other}}), other + "\n");
    const std::string table = tag_ + "_tx";
    run("DROP TABLE IF EXISTS " + table);
    run("CREATE TABLE " + table + " (id int PRIMARY KEY)");
    ASSERT_TRUE(resolved("connection_tx_begin", {{"connectionId", connection_}}).is_object());
    // This uncommitted row is the marker: it can be counted later only if the refusals left the
    // transaction running.
    run("INSERT INTO " + table + " VALUES (1)");
    // Uses execute instead of run, because run would record the expected refusal as a test
    // failure.
    const auto refused = json_of(execute("SELECT current_database()", {{"database", other}}));
    ASSERT_TRUE(refused.is_object()) << json::serialize(refused);
    EXPECT_EQ(refused.at("code"), "Permission");
    EXPECT_EQ(refused.at("message"), "Cannot query a sibling database inside the current transaction");
    const auto browse = rejected("table_browse", {{"request",
                                                   {{"connection_id", connection_},
                                                    {"database", other},
                                                    {"schema", "pg_catalog"},
                                                    {"table", "pg_namespace"}}}});
    ASSERT_TRUE(browse.is_object());
    EXPECT_EQ(browse.at("message"), "Cannot query a sibling database inside the current transaction");
    // Naming the session's own database is allowed, and the count of 1 includes the uncommitted
    // row, so the statement ran inside the transaction.
    EXPECT_EQ(rows_of("SELECT count(*) FROM " + table, {{"database", kPostgresServer.setting("DATABASE")}}),
              "1\n");
    const auto committed = resolved("connection_tx_commit", {{"connectionId", connection_}});
    ASSERT_TRUE(committed.is_object());
    EXPECT_EQ(rows_of("SELECT count(*) FROM " + table), "1\n");
    run("DROP TABLE IF EXISTS " + table);

    open(kMariadbServer);
    const std::string db = tag_ + "_txdb";
    const json::object home{{"database", kMariadbServer.setting("DATABASE")}};
    run("DROP DATABASE IF EXISTS " + db, home);
    // The database and table are created before the transaction begins, since MySQL commits
    // implicitly on such statements.
    run("CREATE DATABASE " + db, home);
    run("CREATE TABLE " + db + ".t (id INT PRIMARY KEY)", home);
    run("INSERT INTO " + db + ".t VALUES (7)", home);
    ASSERT_TRUE(resolved("connection_tx_begin", {{"connectionId", connection_}}).is_object());
    // `t` is unqualified, so the answer proves that the context database was switched within the
    // transaction: DATABASE() names it and the row is 7.
    EXPECT_EQ(rows_of("SELECT DATABASE(), id FROM t", {{"database", db}}), db + "|7\n");
    ASSERT_TRUE(resolved("connection_tx_rollback", {{"connectionId", connection_}}).is_object());
    run("DROP DATABASE IF EXISTS " + db, home);
}

// A generated column is shown but never offered for writing (the server refuses it), and a table whose
// name holds a space is edited like any other.
TEST_F(EditTargetCommands, GeneratedColumnsAreNotWritableAndSpacedNamesAreEditable) {
    if (!launched()) return;
    // Holds what differs between the engines: the syntax of a generated column and the quoting of
    // a name with a space.
    struct Engine {
        const TestServer& server;
        std::string generated;
        std::string spaced;
    };
    const std::string g = tag_ + "_g";
    const std::string spaced = tag_ + " t";
    for (const Engine& engine :
         {Engine{kMariadbServer, "twice INT AS (a * 2) VIRTUAL", "`" + spaced + "`"},
          Engine{kPostgresServer, "twice int GENERATED ALWAYS AS (a * 2) STORED", "\"" + spaced + "\""}}) {
        SCOPED_TRACE(engine.server.engine_name);
        open(engine.server);
        run("DROP TABLE IF EXISTS " + g);
        run("DROP TABLE IF EXISTS " + engine.spaced);
        run("CREATE TABLE " + g + " (id INT PRIMARY KEY, a INT, " + engine.generated + ")");
        // The column list leaves out `twice`, because the server computes it and the row must not
        // supply a value.
        run("INSERT INTO " + g + " (id, a) VALUES (1, 5)");
        run("CREATE TABLE " + engine.spaced + " (id INT PRIMARY KEY, v INT)");
        run("INSERT INTO " + engine.spaced + " VALUES (1, 5)");

        const auto [id, editability] = updatable("SELECT id, a, twice FROM " + g);
        ASSERT_FALSE(id.empty());
        const auto& map = editability.at("column_map").as_array();
        ASSERT_EQ(map.size(), 3u);
        // The map follows the select list: index 1 is `a` and index 2 is the generated `twice`.
        EXPECT_TRUE(map[1].at("writable").as_bool());
        EXPECT_FALSE(map[2].at("writable").as_bool());
        EXPECT_EQ(rejection_message("apply_update", edit(id, 0, "twice", number("1"))),
                  "column 'twice' is not writable");
        ASSERT_TRUE(resolved("apply_update", edit(id, 0, "a", number("6"))).is_object());
        // Saving 6 into `a` makes the server recompute `twice` as 6 * 2 = 12.
        EXPECT_EQ(rows_of("SELECT a, twice FROM " + g), "6|12\n");

        const auto [spaced_id, spaced_editability] = updatable("SELECT * FROM " + engine.spaced);
        ASSERT_FALSE(spaced_id.empty());
        // The base table is reported by its bare name; the quotes belong to the SQL text alone.
        EXPECT_EQ(std::string(spaced_editability.at("base_table").at("name").as_string()), spaced);
        const auto applied = resolved("apply_update", edit(spaced_id, 0, "v", number("6")));
        ASSERT_TRUE(applied.is_object());
        EXPECT_EQ(applied.at("rows_affected"), 1);
        EXPECT_EQ(rows_of("SELECT v FROM " + engine.spaced), "6\n");

        run("DROP TABLE IF EXISTS " + g);
        run("DROP TABLE IF EXISTS " + engine.spaced);
    }
}

}  // namespace
}  // namespace vennart::test
