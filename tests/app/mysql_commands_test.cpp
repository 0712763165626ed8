// A MySQL connection (the test services' MariaDB) through the built program: opening, paging, cancelling,
// browsing and the transaction flag.
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Runs SQL and catalogue commands against a live MariaDB server through the launched program and
// checks the JSON answers. Set-up opens an encrypted connection and creates a database named after
// the process id, which tear-down drops again. Statements pass through execute, which fills in the
// connection and database, and mostly through run, which also expects status 200. Set-up has to
// store the connection id before the first statement, because each request carries it. The tests
// cover paging and cancelling, the rollback of a transaction, and sessions killed from outside by
// the root user.
class MysqlCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        database_ = "vennart_app_" + std::to_string(::getpid());
        const auto opened = open_server(kMariadbServer, "require");
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.at("tls").at("state"), "encrypted_unverified");
        EXPECT_EQ(opened.at("engine"), "mysql");
        EXPECT_EQ(opened.at("flavor"), "mariadb");
        connection_ = std::string(opened.at("connection_id").as_string());
        // Process ids come round again, so a database left by an earlier run may carry this name.
        // Both statements go through outside(), since execute would otherwise name a database that
        // does not exist yet.
        run("DROP DATABASE IF EXISTS " + database_, outside());
        run("CREATE DATABASE " + database_, outside());
    }

    void TearDown() override {
        // An empty id means the connection was never opened, so there is nothing to drop.
        if (!connection_.empty()) run("DROP DATABASE IF EXISTS " + database_, outside());
        if (program_) {
            // The password the connection was opened with must not turn up in the program's error
            // output.
            EXPECT_EQ(program_->err().find(kMariadbServer.password()), std::string::npos);
        }
    }

    // A request run in the test user's own database, for statements on the test's database as a whole.
    json::object outside() const { return {{"database", kMariadbServer.setting("DATABASE")}}; }

    Response execute(const std::string& sql, json::object extra = {},
                     std::optional<std::string> query_id = {}) {
        extra["connection_id"] = connection_;
        extra["sql"] = sql;
        // A database given by the caller wins over the test's own, which is what outside() relies
        // on.
        if (!extra.contains("database")) extra["database"] = database_;
        json::object args{{"request", extra}};
        if (query_id) args["queryId"] = *query_id;
        return call("query_execute", args);
    }

    // A failed statement is recorded with its SQL and yields an empty object. The test carries on,
    // so a caller that needs the fields first checks for empty: at() throws on a missing key.
    json::object run(const std::string& sql, json::object extra = {}) {
        auto res = execute(sql, std::move(extra));
        EXPECT_EQ(res.result_int(), 200) << sql << ": " << res.body();
        return res.result_int() == 200 ? json_of(res).as_object() : json::object{};
    }

    std::string connection_;
    std::string database_;
};

TEST_F(MysqlCommands, QueriesPageAtTheRequestedSizeAndCancelQuickly) {
    if (!launched()) return;
    // The seq_1_to_1000000 table comes from MariaDB's sequence engine, so a million rows need no
    // inserts.
    auto first =
        run("SELECT seq FROM seq_1_to_1000000", {{"max_rows_page", 1000}, {"max_rows_total", 1000000}});
    ASSERT_FALSE(first.empty());
    const std::string id(first.at("query_id").as_string());
    std::size_t rows = first.at("first_page").at("rows").as_array().size();
    EXPECT_EQ(rows, 1000u);
    // The first answer holds 1,000 rows, which leaves 999 pages of 1,000. The bound of 1,100 only
    // stops a result that never reports its end.
    for (int guard = 0; guard < 1100; ++guard) {
        const auto page = resolved("query_fetch_page", {{"queryId", id}});
        ASSERT_TRUE(page.is_object());
        rows += page.at("rows").as_array().size();
        if (page.at("exhausted").as_bool()) break;
    }
    EXPECT_EQ(rows, 1000000u);

    const std::string sleeper = "1c4e1c5e-5b7a-4d4e-9f00-00000000c0df";
    // The call blocks until the statement ends, so it gets a thread of its own. Choosing the id
    // here lets the cancel name the query before any answer has come back.
    auto running = std::async(std::launch::async, [&] { return execute("SELECT SLEEP(30)", {}, sleeper); });
    // Running means the server has it.
    for (int i = 0; i < 200; ++i) {
        // The comparison is with the whole statement text, so this probe, whose own text is
        // longer, does not count itself.
        auto seen =
            run("SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'SELECT SLEEP(30)'");
        if (seen.at("first_page").at("rows").at(0).at(0).at("value") == "1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto asked = Clock::now();
    resolved("query_cancel", {{"queryId", sleeper}});
    // Ten seconds is well short of the thirty the statement sleeps, so a ready answer comes from
    // the cancel and not from the sleep running out.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    const auto answer = running.get();
    EXPECT_EQ(answer.result_int(), 400);
    const auto error = json_of(answer);
    EXPECT_EQ(error.at("code"), "Cancelled");
    EXPECT_EQ(error.at("message"), "query cancelled");
    RecordProperty("cancel_ms", static_cast<int>(took.count()));
    // The cancel must stop only that statement: the same connection id still answers.
    auto after = run("SELECT 1");
    EXPECT_EQ(after.at("first_page").at("rows").at(0).at(0).at("value"), "1");
}

TEST_F(MysqlCommands, TransactionKeepsItsWorkUntilRollback) {
    if (!launched()) return;
    // The table is made before the transaction begins, as structure changes are refused inside
    // one.
    run("CREATE TABLE " + database_ + ".r (id INT PRIMARY KEY)");
    const auto begun = resolved("connection_tx_begin", {{"connectionId", connection_}});
    ASSERT_TRUE(begun.is_object());
    EXPECT_EQ(begun.at("in_transaction"), true);
    run("INSERT INTO " + database_ + ".r VALUES (1)");
    // A statement that would commit the insert behind the user's back is refused, also when it is
    // written as an executable comment, which the server runs as statement text.
    for (const std::string& sql :
         {"CREATE TABLE " + database_ + ".s (a INT)", "/*! CREATE TABLE " + database_ + ".s (a INT) */",
          "/*!50100 CREATE TABLE " + database_ + ".s (a INT) */",
          "/*M! CREATE TABLE " + database_ + ".s (a INT) */",
          "/* note */ /*M!100100 DROP TABLE " + database_ + ".r */"}) {
        const auto refused = json_of(execute(sql));
        EXPECT_EQ(refused.at("code"), "Syntax") << sql;
        EXPECT_EQ(refused.at("message"), "finish the transaction before changing structure") << sql;
    }
    // The refusals must leave the transaction open with its row visible. Had one of the CREATE
    // statements run, its implicit commit would make the count after the rollback 1 instead of 0.
    auto pending = run("SELECT COUNT(*) FROM " + database_ + ".r");
    EXPECT_EQ(pending.at("first_page").at("rows").at(0).at(0).at("value"), "1");
    const auto rolled = resolved("connection_tx_rollback", {{"connectionId", connection_}});
    ASSERT_TRUE(rolled.is_object());
    EXPECT_EQ(rolled.at("in_transaction"), false);
    auto count = run("SELECT COUNT(*) FROM " + database_ + ".r");
    EXPECT_EQ(count.at("first_page").at("rows").at(0).at(0).at("value"), "0");
}

// The server ends the program's sessions (a restart, an administrator's KILL, a lost network): the next
// catalogue read opens the shared connection again instead of answering an empty database, and nothing
// empty is cached meanwhile.
TEST_F(MysqlCommands, ALostSharedConnectionIsOpenedAgainNotReadAsAnEmptyDatabase) {
    if (!launched()) return;
    // The table refers to itself, so this one statement supplies both the two columns and the
    // single foreign key checked further down.
    run("CREATE TABLE " + database_ +
        ".kept (id INT PRIMARY KEY, parent INT, FOREIGN KEY (parent) REFERENCES " + database_ +
        ".kept (id))");
    // This second connection is opened on the test's database, so its sessions carry that name in
    // the process list, where kill_sessions looks for them.
    const auto opened = open_server(kMariadbServer, "require", database_);
    ASSERT_FALSE(opened.empty());
    const std::string connection(opened.at("connection_id").as_string());
    const json::object by_id{{"connectionId", connection}};
    // Gathers the table names of all databases and schemas. A refused command gives an empty list,
    // which then fails the comparison instead of throwing.
    const auto tables = [](const json::value& tree) {
        std::vector<std::string> names;
        if (!tree.is_object()) return names;
        for (const auto& db : tree.at("databases").as_array())
            for (const auto& schema : db.at("schemas").as_array())
                for (const auto& table : schema.at("tables").as_array())
                    names.emplace_back(table.at("name").as_string());
        return names;
    };
    ASSERT_EQ(tables(resolved("schema_refresh", by_id)), std::vector<std::string>{"kept"});

    const std::string root = "mariadb -uroot --socket=" + kMariadbServer.setting("SOCKET") + " -N -e ";
    // The -N switch leaves out the column heading, so each line is one session id. The root client
    // names no database and therefore does not select itself. The result counts the kills sent,
    // not those that succeeded.
    const auto kill_sessions = [&] {
        const std::string ids =
            shell(root + "\"SELECT id FROM information_schema.processlist WHERE db = '" + database_ + "'\"");
        std::istringstream lines(ids);
        int killed = 0;
        for (std::string id; std::getline(lines, id);) {
            if (id.empty()) continue;
            shell(root + "'KILL CONNECTION " + id + "' 2>&1");
            ++killed;
        }
        return killed;
    };
    // With no session killed, the reads that follow would prove nothing about reopening.
    ASSERT_GT(kill_sessions(), 0);
    EXPECT_EQ(tables(resolved("schema_refresh", by_id)), std::vector<std::string>{"kept"});
    // Reads again without asking for a refresh, where an empty tree kept from the loss would show.
    EXPECT_EQ(tables(resolved("schema_get", by_id)), std::vector<std::string>{"kept"});

    // Sessions are killed anew before each command, so that each one meets the loss itself and
    // does not profit from a reopening by the one before.
    ASSERT_GT(kill_sessions(), 0);
    const auto details = resolved("get_table_details",
                                  {{"connectionId", connection}, {"database", database_}, {"table", "kept"}});
    ASSERT_TRUE(details.is_object());
    EXPECT_EQ(details.at("columns").as_array().size(), 2u);
    ASSERT_GT(kill_sessions(), 0);
    const auto links = resolved("list_foreign_keys", {{"connectionId", connection}, {"database", database_}});
    ASSERT_TRUE(links.is_array());
    EXPECT_EQ(links.as_array().size(), 1u);
    ASSERT_GT(kill_sessions(), 0);
    const auto begun = resolved("connection_tx_begin", by_id);
    ASSERT_TRUE(begun.is_object());
    EXPECT_EQ(begun.at("in_transaction"), true);

    // Inside a transaction the lost session took the transaction with it: that is said, not hidden by a
    // fresh session.
    ASSERT_GT(kill_sessions(), 0);
    const auto lost = call("schema_refresh", by_id);
    EXPECT_EQ(lost.result_int(), 400) << lost.body();
    // The answer is not checked here; what counts is that the next refresh works again once the
    // transaction has been given up.
    call("connection_tx_rollback", by_id);
    EXPECT_EQ(tables(resolved("schema_refresh", by_id)), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace vennart::test
