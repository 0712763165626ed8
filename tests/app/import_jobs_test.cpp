// The import jobs through the built program: CSV, JSON and SQL dumps into SQLite and PostgreSQL.
#include <chrono>
#include <thread>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Builds the "target" part of an import request. The calls here pass "create" for a table the job
// is to make and "existing" for one that is already there. The server fixtures have builders of
// their own, which add the schema or the database.
json::object target(const std::string& table, const std::string& mode) {
    return {{"table", table}, {"mode", mode}};
}

// One entry of a request's "columns": which field of the file goes to which table column, and as
// what kind of value. Left out, `type` becomes an empty "type_name", not a missing key; the
// imports into existing tables mostly leave it so.
json::object map(const std::string& source, const std::string& target, const std::string& kind,
                 const std::string& type = "") {
    return {{"source", source}, {"target", target}, {"type_kind", kind}, {"type_name", type}};
}

// Flattens an end record's error to "message | hint", so that one comparison covers both. It is
// looked at apart from "ok", because an import with "skip" ends with "ok" true and still carries
// an error that counts the refused rows. No error gives "", and a hint that is no string gives the
// word null, as in "json path required | null".
std::string error_of(const json::object& end) {
    if (!end.contains("error") || !end.at("error").is_object()) return "";
    const auto& e = end.at("error").as_object();
    return std::string(e.at("message").as_string()) + " | " +
           (e.at("hint").is_string() ? std::string(e.at("hint").as_string()) : std::string("null"));
}

// What the tests need of either engine: a connection, statements, and the place new tables go.
class ImportJobs : public LaunchedProgram {
  protected:
    // Calls the base SetUp by its qualified name, since `SqliteImportJobs::SetUp` comes here and
    // an unqualified call would come back to it. When the program is not launched, `connection_`
    // stays empty, and each test returns at its own `launched()` check.
    void open_sqlite_db() {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        const auto opened = open_sqlite(box_.work / "jobs.db");
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());
    }

    // Answers the path it wrote, so that a call can stand right inside a request and the file
    // exists before the job is started.
    fs::path file(const std::string& name, const std::string& content) {
        const fs::path path = box_.work / name;
        write_file(path, content);
        return path;
    }

    // Runs one statement on whatever `connection_` names at that moment. An answer that is no
    // object comes back as an empty object and is not checked here, so a setup statement that
    // fails shows up in a later expectation.
    json::object run(const std::string& sql) {
        const auto answer =
            resolved("query_execute", {{"request", {{"connection_id", connection_}, {"sql", sql}}}});
        return answer.is_object() ? answer.as_object() : json::object{};
    }

    // The first cell of each row of a query, as text.
    std::vector<std::string> column(const std::string& sql) {
        const auto answer = run(sql);
        std::vector<std::string> out;
        // A query without an answer gives an empty list, which differs from {"0"}: a failed count
        // can't pass for a count of zero.
        if (answer.empty()) return out;
        // Reads the first page alone. The tests therefore ask for few rows, or fold many into one
        // cell with count, group_concat or a checksum.
        for (const auto& row : answer.at("first_page").at("rows").as_array()) {
            const auto& cell = row.as_array().at(0).as_object();
            // A cell without a "value" key is told as the text null. The queries that care about
            // NULL use quote(), coalesce() or concat_ws() instead, so that it shows within the
            // text.
            if (!cell.contains("value")) {
                out.push_back("null");
            } else {
                const auto& v = cell.at("value");
                // Strings are taken as they are, without JSON quotes; other values are serialized,
                // so that the number 42 and the string "42" both compare equal to "42".
                out.push_back(v.is_string() ? std::string(v.as_string()) : json::serialize(v));
            }
        }
        return out;
    }

    // Only starts the job: the answer is its id, and the work goes on after this returns. The
    // request is taken by value, because the connection is added to it here. An answer that is no
    // object gives an empty id.
    std::string start(const std::string& command, json::object request) {
        request["connection_id"] = connection_;
        const auto answer = resolved(command, {{"request", request}});
        return answer.is_object() ? std::string(answer.at("job_id").as_string()) : std::string();
    }

    // The job's end record, waiting for it with a generous deadline.
    json::object finished(const std::string& job_id) {
        // The steady clock keeps the deadline right even if the wall clock is set while a job
        // runs.
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < deadline) {
            // An answer that is no object is read as "not finished yet", so the loop asks again
            // after 30 ms.
            const auto answer = resolved("job_get_finished", {{"jobId", job_id}});
            if (answer.is_object()) return answer.as_object();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // The caller gets an empty object after this failure, and its next `at("ok")` throws, so
        // the test doesn't run on with a made-up result.
        ADD_FAILURE() << "job " << job_id << " did not finish";
        return {};
    }

    // An empty object means that there is no progress record to show.
    // `CancelKeepsTheRowsWrittenSoFar` polls for just that change.
    json::object progress(const std::string& job_id) {
        const auto answer = resolved("job_get_progress", {{"jobId", job_id}});
        return answer.is_object() ? answer.as_object() : json::object{};
    }

    // Start and wait in one step, for the tests that look at a job once it has ended. A test that
    // must act while the job runs calls `start` and `finished` itself.
    json::object run_job(const std::string& command, json::object request) {
        const std::string id = start(command, std::move(request));
        last_job_ = id;
        // Without an id there is nothing to wait for; asking anyway would use up the two minutes
        // of `finished`.
        return id.empty() ? json::object{} : finished(id);
    }

    // A CSV of every kind of column into a new table with the server's type names: a quote, a backslash,
    // a semicolon and a backtick in a name, and a Bool that is none in the third row, skipped and told.
    void import_typed_csv(json::object into, const std::vector<std::string>& types) {
        // Inside a quoted field a doubled quote stands for one, so the first row's last field is
        // {"a":1}. The second row leaves name, at and doc empty, which the callers expect as NULL.
        // The third row has a good date and a good document but must not be written, since one bad
        // field refuses the whole row.
        const fs::path csv =
            file("typed.csv",
                 "id,name,ok,at,doc\n1,\"O'Brien \\ x; `y`\",yes,2024-01-02 03:04:05,\"{\"\"a\"\":1}\"\n"
                 "2,,f,,\n3,z,maybe,2024-01-03,[]\n");
        // The five names in `types` are taken by position: id, name, ok, at, doc. `at` throws if a
        // caller passes fewer.
        const json::array columns{map("id", "id", "Number", types.at(0)),
                                  map("name", "name", "Text", types.at(1)),
                                  map("ok", "ok", "Bool", types.at(2)), map("at", "at", "Time", types.at(3)),
                                  map("doc", "doc", "Json", types.at(4))};
        const auto end =
            run_job("import_csv_apply",
                    {{"path", csv.string()}, {"target", into}, {"columns", columns}, {"on_error", "skip"}});
        EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
        // Rows are counted from the first record after the header, so 'maybe' on the file's fourth
        // line is csv row 3. The place is told twice, once in the message and once as the hint.
        EXPECT_EQ(error_of(end),
                  "1 row failed; the first (csv row 3): 'maybe' is not a true/false value for column ok | "
                  "csv row 3");
    }

    // Imports 1000 ids whose 600th repeats the 599th into a keyed table made afresh for "stop" and "skip":
    // the rows before the refusal stay, and with "skip" the rows after it too. Answers the file.
    fs::path refusal_deep_in_a_file(const json::object& into, const std::string& table) {
        std::string csv = "id\n";
        // The loop writes 599 at both 599 and 600 and leaves 600 out, so the file has 1000 rows
        // with 999 different ids.
        for (int i = 1; i <= 1000; ++i) csv += std::to_string(i == 600 ? 599 : i) + "\n";
        const fs::path path = file("long.csv", csv);
        // What one setting of on_error must give: `error` is a piece to be found in the error
        // text, not the whole of it, because the engine's own wording stands between the fixed
        // parts.
        struct Case {
            std::string on_error;
            std::string error;
            std::string count;
            std::int64_t progress;
        };
        // With "stop" the table must hold the 599 rows before the refusal, while the progress
        // record is expected at 500: the progress is not a count of the rows kept. With "skip"
        // both are 999, which is 1000 rows less the repeated one.
        const std::vector<Case> cases = {
            {"stop", "| csv row 600", "599", 500},
            {"skip", "1 row failed; the first (csv row 600): ", "999", 999},
        };
        for (const auto& c : cases) {
            // Each case needs an empty table, or the second would meet the ids the first one left.
            // `table` is the name as SQL takes it, with a schema where there is one, while `into`
            // names the same table in the request.
            run("DROP TABLE IF EXISTS " + table);
            run("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY)");
            const auto end = run_job("import_csv_apply", {{"path", path.string()},
                                                          {"target", into},
                                                          {"columns", json::array{map("id", "id", "Number")}},
                                                          {"on_error", c.on_error}});
            EXPECT_NE(error_of(end).find(c.error), std::string::npos) << c.on_error << ": " << error_of(end);
            EXPECT_EQ(column("SELECT count(*) FROM " + table), (std::vector<std::string>{c.count}))
                << c.on_error;
            EXPECT_EQ(progress(last_job_).at("rows_done"), c.progress) << c.on_error;
        }
        // After the loop the table still holds the 999 rows of the "skip" case.
        // `rows_held_by_the_users_transaction` takes this file and that table, and empties the
        // table first.
        return path;
    }

    // One script for `expect_session_kept` and what should come of it. The cases are written as
    // plain brace lists, so the order of the fields matters: name, script, in_users_transaction,
    // ok, rows.
    struct SessionCase {
        std::string name;
        std::string script;
        bool in_users_transaction = false;
        bool ok = true;
        // The count of `table` after the import, which is emptied before it.
        std::string rows;
    };

    // A script's session settings end with it, whether it ran through, stopped (inside a transaction of its
    // own, which is rolled back) or ran inside the user's transaction: `session_sql` then reads what it read
    // before, and no transaction is left open. The shared session is read inside a transaction of the user's,
    // whose statements every engine runs on it. Answers the session as read before.
    std::vector<std::string> expect_session_kept(const std::string& session_sql, const std::string& table,
                                                 const std::vector<SessionCase>& cases) {
        const auto begin = [&] { return resolved("connection_tx_begin", {{"connectionId", connection_}}); };
        const auto rollback = [&] { resolved("connection_tx_rollback", {{"connectionId", connection_}}); };
        EXPECT_TRUE(begin().is_object());
        // The reading that the later ones are compared with, taken before a script has run. The
        // transaction around it is ended at once, so that the loop starts with none open.
        const auto own = column(session_sql);
        rollback();
        for (const auto& c : cases) {
            // Runs before the user's transaction begins, so the emptying stays whatever becomes of
            // the case, and `rows` counts this case's rows alone.
            run("DELETE FROM " + table);
            if (c.in_users_transaction) {
                EXPECT_TRUE(begin().is_object()) << c.name;
            }
            const auto end = run_job("import_sql_start", {{"path", file("session.sql", c.script).string()}});
            EXPECT_EQ(end.at("ok"), c.ok) << c.name << ": " << json::serialize(end);
            if (c.in_users_transaction) {
                // Read before the commit: the settings must be back as soon as the import ends,
                // not merely when the transaction around it does.
                EXPECT_EQ(column(session_sql), own) << c.name;
                // The commit has to succeed, which shows that the import neither ended nor spoiled
                // the user's transaction. It also keeps the script's row for the count below.
                EXPECT_TRUE(resolved("connection_tx_commit", {{"connectionId", connection_}}).is_object())
                    << c.name;
            }
            // This begin is a probe as well as the frame for the next reading: it is expected to
            // work only if the import closed what it opened.
            EXPECT_TRUE(begin().is_object()) << c.name << ": a transaction was left open";
            EXPECT_EQ(column(session_sql), own) << c.name;
            rollback();
            // Counted after the rollback and outside a transaction, so it shows what was really
            // committed.
            EXPECT_EQ(column("SELECT count(*) FROM " + table), (std::vector<std::string>{c.rows})) << c.name;
        }
        return own;
    }

    // The file of `refusal_deep_in_a_file` imported with "skip" inside an explicit transaction of the user's:
    // the rows are seen in it and gone once it is rolled back.
    void rows_held_by_the_users_transaction(const fs::path& path, const json::object& into,
                                            const std::string& table) {
        run("DELETE FROM " + table);
        // ASSERT_TRUE returns from the function it stands in, which works here because this helper
        // answers nothing. The helpers that answer a value use EXPECT instead.
        ASSERT_TRUE(resolved("connection_tx_begin", {{"connectionId", connection_}}).is_object());
        const auto end = run_job("import_csv_apply", {{"path", path.string()},
                                                      {"target", into},
                                                      {"columns", json::array{map("id", "id", "Number")}},
                                                      {"on_error", "skip"}});
        EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
        // `column` reads through the same connection, within the open transaction, and so sees the
        // 999 rows that are not committed yet.
        EXPECT_EQ(column("SELECT count(*) FROM " + table), (std::vector<std::string>{"999"}));
        EXPECT_EQ(resolved("connection_tx_rollback", {{"connectionId", connection_}}).at("in_transaction"),
                  false);
        // The proof that the import did not commit on its own: rows written in a transaction of
        // its own, or after an implicit commit, would outlive the rollback.
        EXPECT_EQ(column("SELECT count(*) FROM " + table), (std::vector<std::string>{"0"}));
    }

    // The connection that `run`, `start` and the transaction calls use. It is read anew at each
    // call, so the MariaDB tests can switch to another one by assigning it.
    std::string connection_;
    // The id of the latest job started through `run_job`, kept so that a test can ask for its
    // progress after the end. A job begun with `start` alone does not change it.
    std::string last_job_;
};

// Opens its database in SetUp through the shared helper. `ImportJobs` opens nothing by itself, so
// that the server fixtures can do it in their own way.
class SqliteImportJobs : public ImportJobs {
  protected:
    void SetUp() override { open_sqlite_db(); }
};

TEST_F(SqliteImportJobs, CsvIntoANewTableAndAnExistingOneWithStopAndSkip) {
    if (!launched()) return;
    // The third name holds a comma and doubled quotes and must arrive as C, "Jr" in one piece. Its
    // last field is empty, which means NULL and not false.
    const fs::path csv = file("people.csv", "id,name,active\n1,Ann,yes\n2,Bob,off\n3,\"C, \"\"Jr\"\"\",\n");
    const json::array columns{map("id", "id", "Number", "INTEGER"), map("name", "name", "Text", "TEXT"),
                              map("active", "active", "Bool", "INTEGER")};
    auto end =
        run_job("import_csv_apply",
                {{"path", csv.string()}, {"target", target("people", "create")}, {"columns", columns}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_FALSE(end.contains("error"));
    // The whole record is compared as text, so a key that is added, missing or moved fails here as
    // well as a wrong number.
    EXPECT_EQ(json::serialize(progress(last_job_)),
              "{\"job_id\":\"" + last_job_ +
                  "\",\"kind\":\"import_csv\",\"phase\":\"done\",\"rows_done\":3,\"bytes_done\":0}");
    // quote() turns NULL into the word NULL. Without it, joining a NULL with || would make the
    // whole cell NULL.
    EXPECT_EQ(column("SELECT name || ':' || quote(active) FROM people ORDER BY id"),
              (std::vector<std::string>{"Ann:1", "Bob:0", "C, \"Jr\":NULL"}));

    // Into the existing table: the fourth data record does not fit (a Bool that is none), the sixth has a
    // field too many.
    const fs::path more =
        file("more.csv", "id,name,active\n4,D,1\n5,E,0\n6,F,t\n7,G,maybe\n8,H,1\n9,I,1,x\n10,J,f\n");
    // Without on_error the import stops at the first failure. Rows 4, 5 and 6 are in by then, so
    // the table has 3 + 3 = 6 rows.
    end = run_job("import_csv_apply",
                  {{"path", more.string()}, {"target", target("people", "existing")}, {"columns", columns}});
    EXPECT_EQ(end.at("ok"), false);
    EXPECT_EQ(error_of(end), "'maybe' is not a true/false value for column active | csv row 4");
    EXPECT_EQ(column("SELECT count(*) FROM people"), (std::vector<std::string>{"6"}));

    // Takes back the three rows of the stopped run, so that the same file can be imported again
    // without ids 4 to 6 appearing twice.
    run("DELETE FROM people WHERE id > 3");
    end = run_job("import_csv_apply", {{"path", more.string()},
                                       {"target", target("people", "existing")},
                                       {"columns", columns},
                                       {"on_error", "skip"}});
    EXPECT_EQ(end.at("ok"), true);
    // A field that doesn't fit and a record with a field too many are counted together, but the
    // first one alone is described.
    EXPECT_EQ(error_of(end),
              "2 rows failed; the first (csv row 4): 'maybe' is not a true/false value for column "
              "active | csv row 4");
    // Seven records less the two refused ones, ids 7 and 9.
    EXPECT_EQ(progress(last_job_).at("rows_done"), 5);
    // The inner query sorts the ids before group_concat joins them; the list would otherwise
    // depend on the order in which rows are read.
    EXPECT_EQ(column("SELECT group_concat(id) FROM (SELECT id FROM people ORDER BY id)"),
              (std::vector<std::string>{"1,2,3,4,5,6,8,10"}));

    // A refused INSERT stops with the engine's message and the row's number.
    run("CREATE TABLE strict_ids (id INTEGER PRIMARY KEY)");
    end = run_job("import_csv_apply", {{"path", file("dup.csv", "id\n1\n2\n2\n3\n").string()},
                                       {"target", target("strict_ids", "existing")},
                                       {"columns", json::array{map("id", "id", "Number")}}});
    EXPECT_EQ(end.at("ok"), false);
    // Row 3 is the second 2. The engine's own message is not compared, just the place; row 4 is
    // not tried, which leaves ids 1 and 2.
    EXPECT_NE(error_of(end).find("| csv row 3"), std::string::npos) << error_of(end);
    EXPECT_EQ(column("SELECT count(*) FROM strict_ids"), (std::vector<std::string>{"2"}));
}

TEST_F(SqliteImportJobs, CsvRequestChecksAndNothingCreatedBeforeTheFileIsKnownGood) {
    if (!launched()) return;
    const fs::path csv = file("a.csv", "a\n1\n");
    const json::array columns{map("a", "a", "Number")};
    // These are refused when the command is called, before there is a job, and so are checked with
    // `rejection_message`. A path of blanks counts as none, and on_error must match in case too.
    // The later requests do start a job and fail in its end record.
    const std::vector<std::pair<json::object, std::string>> refusals = {
        {{{"path", "  "}, {"target", target("t", "create")}, {"columns", columns}}, "csv path required"},
        {{{"path", csv.string()},
          {"target", target("t", "create")},
          {"columns", columns},
          {"on_error", "Skip"}},
         "on_error must be stop|skip"},
    };
    // Taken by copy, because the list is const and each request still needs its connection.
    for (auto [request, message] : refusals) {
        request["connection_id"] = connection_;
        EXPECT_EQ(rejection_message("import_csv_apply", {{"request", request}}), message);
    }
    auto end = run_job("import_csv_apply", {{"path", csv.string()},
                                            {"target", target("t", "create")},
                                            {"columns", columns},
                                            {"delimiter", ";;"}});
    EXPECT_EQ(error_of(end), "CSV separator must be one ASCII character | null");
    end = run_job("import_csv_apply", {{"path", (box_.work / "none.csv").string()},
                                       {"target", target("t", "create")},
                                       {"columns", columns}});
    // The message for a file that can't be opened is left open; what matters is that the job
    // fails.
    EXPECT_EQ(end.at("ok"), false);
    end = run_job("import_csv_apply",
                  {{"path", csv.string()}, {"target", target("t", "create")}, {"columns", json::array{}}});
    EXPECT_EQ(error_of(end), "create table requires at least one column | null");
    // Five requests have named table t with "create" by now, and none may have left it behind, not
    // even empty.
    EXPECT_EQ(column("SELECT count(*) FROM sqlite_master WHERE name = 't'"), (std::vector<std::string>{"0"}));

    // Without a header row the sources are numbered; a source the file lacks gives NULL.
    end = run_job("import_csv_apply",
                  {{"path", file("n.csv", "1,x,2\n3,y,4\n").string()},
                   {"target", target("numbered", "create")},
                   {"has_header", false},
                   {"columns", json::array{map("col_1", "a", "Number"), map("col_3", "c", "Number"),
                                           map("col_9", "z", "Text")}}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column("SELECT a || '/' || c || '/' || quote(z) FROM numbered ORDER BY a"),
              (std::vector<std::string>{"1/2/NULL", "3/4/NULL"}));
}

// What the preview proposes imports each file column into its own table column: a byte-order mark is no
// part of the first name, and two columns of one name are told apart by position.
TEST_F(SqliteImportJobs, ThePreviewsMappingImportsEachFileColumnWhereItSays) {
    if (!launched()) return;
    // Imports with the columns just as the preview proposed them, without touching them, and
    // answers the preview for a closer look. It checks with EXPECT, as a lambda that answers a
    // value can't use ASSERT.
    const auto preview_and_import = [&](const fs::path& csv, const json::object& into) {
        const auto preview = resolved(
            "import_csv_preview",
            {{"request", {{"connection_id", connection_}, {"path", csv.string()}, {"target", into}}}});
        EXPECT_TRUE(preview.is_object()) << csv;
        if (!preview.is_object()) return json::object{};
        const auto end =
            run_job("import_csv_apply",
                    {{"path", csv.string()}, {"target", into}, {"columns", preview.at("columns")}});
        EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
        return preview.as_object();
    };

    // The table has its columns in the other order than the file, so an import that went by
    // position alone would put the names into id.
    run("CREATE TABLE named (name TEXT, id INTEGER)");
    // The mark may stand directly before "id" because i is no hex digit and ends the \xBF escape.
    // A name that begins with a to f would need the literal split in two.
    auto preview =
        preview_and_import(file("bom.csv", "\xEF\xBB\xBFid,name\n1,a\n2,b\n"), target("named", "existing"));
    EXPECT_EQ(json::serialize(preview.at("warnings")), "[]");
    EXPECT_EQ(preview.at("columns").at(0).at("source"), "id");
    EXPECT_EQ(column("SELECT name || ':' || quote(id) FROM named ORDER BY id"),
              (std::vector<std::string>{"a:1", "b:2"}));

    preview = preview_and_import(file("twice.csv", "a,a,b\n1,2,3\n"), target("twice", "create"));
    std::vector<std::string> targets;
    for (const auto& c : preview.at("columns").as_array()) targets.emplace_back(c.at("target").as_string());
    // The second column named a is proposed as a_2, so that the new table gets three different
    // names.
    EXPECT_EQ(targets, (std::vector<std::string>{"a", "a_2", "b"}));
    EXPECT_EQ(column("SELECT a || '/' || a_2 || '/' || b FROM twice"), (std::vector<std::string>{"1/2/3"}));

    // A target the person renamed still takes its own column's values.
    run("CREATE TABLE renamed (first INTEGER, second INTEGER)");
    // Changes the targets and leaves each source as the preview gave it, since that is what tells
    // the two columns named a apart. The last column, b, is dropped because the table has just
    // two.
    json::array columns = preview.at("columns").as_array();
    columns[0].as_object()["target"] = "first";
    columns[1].as_object()["target"] = "second";
    columns.pop_back();
    const auto end = run_job("import_csv_apply", {{"path", (box_.work / "twice.csv").string()},
                                                  {"target", target("renamed", "existing")},
                                                  {"columns", columns}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column("SELECT first || '/' || second FROM renamed"), (std::vector<std::string>{"1/2"}));

    run("CREATE TABLE from_json (id INTEGER)");
    const json::array json_columns{map("id", "id", "Number", "INTEGER")};
    // The same byte-order mark before both forms of JSON input: an array, and one object to a
    // line.
    for (const std::string& text :
         {std::string("\xEF\xBB\xBF[{\"id\":1}]"), std::string("\xEF\xBB\xBF{\"id\":2}\n")}) {
        const auto done = run_job("import_json_apply", {{"path", file("bom.json", text).string()},
                                                        {"target", target("from_json", "existing")},
                                                        {"columns", json_columns}});
        EXPECT_EQ(done.at("ok"), true) << json::serialize(done);
        // The array round ends here. Only the file with one object to a line, which is still on
        // disk as bom.json, is also previewed, to see that the mark is not taken into the name id.
        if (text.find('[') != std::string::npos) continue;
        EXPECT_EQ(resolved("import_json_preview", {{"request",
                                                    {{"connection_id", connection_},
                                                     {"path", (box_.work / "bom.json").string()},
                                                     {"target", target("from_json", "existing")}}}})
                      .at("columns")
                      .at(0)
                      .at("source"),
                  "id");
    }
    EXPECT_EQ(column("SELECT group_concat(id) FROM from_json"), (std::vector<std::string>{"1,2"}));
}

TEST_F(SqliteImportJobs, JsonArrayAndNdjsonIntoNewTables) {
    if (!launched()) return;
    const json::array columns{map("id", "id", "Number", "INTEGER"), map("tags", "tags", "Json"),
                              map("ok", "ok", "Bool", "INTEGER"), map("missing", "missing", "Text")};
    std::string array = "[";
    // Writes b before a in each object, while the query below expects {"a":[7],"b":1}: the stored
    // text has its keys sorted. Odd ids are true, so id 7 gives a 1 for ok, and "missing" is in
    // none of the objects and becomes NULL.
    for (int i = 1; i <= 250; ++i) {
        array += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
                 ",\"tags\":{\"b\":1,\"a\":[" + std::to_string(i) +
                 "]},\"ok\":" + (i % 2 ? "true" : "false") + "}";
    }
    array += "]";
    auto end = run_job("import_json_apply", {{"path", file("a.json", array).string()},
                                             {"target", target("docs", "create")},
                                             {"columns", columns}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    const auto done = progress(last_job_);
    EXPECT_EQ(done.at("rows_done"), 250);
    // For a JSON array the number of rows is known, so the record also carries it as the total.
    EXPECT_EQ(done.at("total_hint"), 250);
    EXPECT_EQ(column("SELECT tags || ok || quote(missing) FROM docs WHERE id = 7"),
              (std::vector<std::string>{"{\"a\":[7],\"b\":1}1NULL"}));

    run("CREATE TABLE lines (id INTEGER PRIMARY KEY, v TEXT)");
    // The blank second line is no row: the repeated id stands on the file's third line but is json
    // row 2. One line ends with a carriage return too, which must not spoil its object.
    const fs::path lines =
        file("l.ndjson", "{\"id\":1,\"v\":\"a\"}\n\n{\"id\":1,\"v\":\"dup\"}\r\n{\"id\":3,\"v\":null}\n");
    const json::array line_columns{map("id", "id", "Number"), map("v", "v", "Text")};
    end = run_job(
        "import_json_apply",
        {{"path", lines.string()}, {"target", target("lines", "existing")}, {"columns", line_columns}});
    EXPECT_EQ(end.at("ok"), false);
    EXPECT_NE(error_of(end).find("| json row 2"), std::string::npos) << error_of(end);
    // The stopped run has left id 1 in the table, so now both the first and the second row are
    // refused and just id 3 is new. That makes 2 failures and 2 rows in all.
    end = run_job("import_json_apply", {{"path", lines.string()},
                                        {"target", target("lines", "existing")},
                                        {"columns", line_columns},
                                        {"on_error", "skip"}});
    EXPECT_EQ(end.at("ok"), true);
    EXPECT_NE(error_of(end).find("2 rows failed; the first (json row 1)"), std::string::npos)
        << error_of(end);
    EXPECT_EQ(column("SELECT count(*) FROM lines"), (std::vector<std::string>{"2"}));

    // The first line alone would be a good row. The table must still not exist afterwards, so the
    // form of the lines has to be checked before the table is created.
    end = run_job("import_json_apply", {{"path", file("bad.ndjson", "{\"id\":9}\n[1]\n").string()},
                                        {"target", target("never", "create")},
                                        {"columns", line_columns}});
    EXPECT_EQ(error_of(end), "NDJSON line 2 must be an object | null");
    EXPECT_EQ(column("SELECT count(*) FROM sqlite_master WHERE name = 'never'"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(rejection_message("import_json_apply", {{"request",
                                                       {{"connection_id", connection_},
                                                        {"path", " "},
                                                        {"target", target("x", "create")},
                                                        {"columns", line_columns}}}}),
              "json path required");
}

TEST_F(SqliteImportJobs, SqlDumpModesSessionAndSkippedFailures) {
    if (!launched()) return;
    // A temporary table lives only in the session that made it: the later statements must see it.
    const fs::path session = file("session.sql",
                                  "CREATE TEMP TABLE scratch (v);\nINSERT INTO scratch VALUES (41);\n"
                                  "CREATE TABLE kept AS SELECT v + 1 AS v FROM scratch;\n");
    auto end = run_job("import_sql_start", {{"path", session.string()}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    // 41 + 1: reaching 42 takes all three statements on one connection.
    EXPECT_EQ(column("SELECT v FROM kept"), (std::vector<std::string>{"42"}));

    std::string script = "CREATE TABLE n (v INTEGER);\n";
    for (int i = 1; i <= 119; ++i) script += "INSERT INTO n VALUES (" + std::to_string(i) + ");\n";
    // The mode is accepted with blanks around it and in capitals, unlike on_error, where "Skip" is
    // refused.
    end = run_job("import_sql_start", {{"path", file("n.sql", script).string()}, {"transaction", " ALL "}});
    EXPECT_EQ(end.at("ok"), true);
    // One CREATE and 119 INSERTs make 120 statements. A script counts in "statements_done", and
    // "rows_done" stays 0 even though rows were inserted.
    EXPECT_EQ(json::serialize(progress(last_job_)),
              "{\"job_id\":\"" + last_job_ +
                  "\",\"kind\":\"import_sql\",\"phase\":\"done\",\"rows_done\":0,\"statements_done\":120,"
                  "\"bytes_done\":0,\"total_hint\":120}");

    const std::string failing =
        "CREATE TABLE f (v INTEGER);\nINSERT INTO f VALUES (1);\nINSERT INTO nope VALUES (2);\n"
        "INSERT INTO f VALUES (3);\n";
    // "all" wins over "stop_on_error" false: the third statement ends the import and takes the
    // first two back with it. SQLite rolls back a CREATE TABLE like other changes, so f is gone
    // and the same script can run again below.
    end = run_job(
        "import_sql_start",
        {{"path", file("f.sql", failing).string()}, {"transaction", "all"}, {"stop_on_error", false}});
    EXPECT_EQ(error_of(end), "no such table: nope | sql statement 3");
    EXPECT_EQ(column("SELECT count(*) FROM sqlite_master WHERE name = 'f'"), (std::vector<std::string>{"0"}));

    end = run_job("import_sql_start", {{"path", file("f.sql", failing).string()},
                                       {"transaction", "per_statement"},
                                       {"stop_on_error", false}});
    EXPECT_EQ(end.at("ok"), true);
    EXPECT_EQ(error_of(end),
              "1 statement failed; the first (sql statement 3): no such table: nope | sql statement 3");
    // Four statements less the failed one; the INSERT after it has run, which is why the table
    // holds 1 and 3.
    EXPECT_EQ(progress(last_job_).at("statements_done"), 3);
    EXPECT_EQ(column("SELECT group_concat(v) FROM f"), (std::vector<std::string>{"1,3"}));

    // Both fail inside the job, not when the command is called. The second shows that a BEGIN is
    // found in small letters and behind a comment, since a script that handles transactions itself
    // can't be wrapped in one.
    const std::vector<std::pair<json::object, std::string>> failures = {
        {{{"path", file("m.sql", "SELECT 1;").string()}, {"transaction", "none"}},
         "Unknown SQL import transaction mode"},
        {{{"path", file("t.sql", "SELECT 1;\n/* c */ begin;\n").string()}, {"transaction", "all"}},
         "Remove transaction statements from the script or turn off all-or-nothing mode"},
    };
    for (const auto& [request, message] : failures) {
        end = run_job("import_sql_start", request);
        EXPECT_EQ(error_of(end), message + " | null");
    }
    EXPECT_EQ(
        rejection_message("import_sql_start", {{"request", {{"connection_id", connection_}, {"path", ""}}}}),
        "sql dump path required");
}

// A script that reads as it goes (a SELECT, a reading PRAGMA) runs through in every mode, its rows dropped,
// as the server engines run it.
TEST_F(SqliteImportJobs, ReadingStatementsRunInEveryMode) {
    if (!launched()) return;
    // Six statements; the line with the note is not counted. IF NOT EXISTS lets the same file run
    // once for each mode, and each run adds one row, which gives the 3 at the end.
    const fs::path script = file("reads.sql",
                                 "CREATE TABLE IF NOT EXISTS r (v INTEGER);\nSELECT count(*) FROM r;\n"
                                 "PRAGMA user_version;\nPRAGMA table_info(r);\n-- a note\nSELECT 1;\n"
                                 "INSERT INTO r VALUES (1);\n");
    for (const char* mode : {"off", "all", "per_statement"}) {
        const auto end = run_job("import_sql_start", {{"path", script.string()}, {"transaction", mode}});
        EXPECT_EQ(end.at("ok"), true) << mode << ": " << json::serialize(end);
        EXPECT_EQ(error_of(end), "") << mode;
        EXPECT_EQ(progress(last_job_).at("statements_done"), 6) << mode;
    }
    EXPECT_EQ(column("SELECT count(*) FROM r"), (std::vector<std::string>{"3"}));
}

// A dump made by the sqlite3 shell turns foreign keys off and wraps its statements in one transaction.
TEST_F(SqliteImportJobs, ADumpsPragmasEndWithIt) {
    if (!launched()) return;
    run("CREATE TABLE kept (v INTEGER)");
    // Both switches are set to the opposite of what the session is expected to have, 1 and 0. A
    // setting that outlived the script would therefore change the reading.
    const std::string pragmas = "PRAGMA foreign_keys = OFF;\nPRAGMA recursive_triggers = ON;\n";
    const auto own = expect_session_kept(
        "SELECT (SELECT * FROM pragma_foreign_keys) || ' ' || (SELECT * FROM pragma_recursive_triggers)",
        "kept",
        {{"ran through", pragmas + "BEGIN TRANSACTION;\nINSERT INTO kept VALUES (1);\nCOMMIT;\n", false, true,
          "1"},
         {"stopped in its own transaction",
          pragmas +
              "BEGIN TRANSACTION;\nINSERT INTO kept VALUES (1);\nINSERT INTO nope VALUES (2);\nCOMMIT;\n",
          false, false, "0"},
         {"inside the user's transaction", pragmas + "INSERT INTO kept VALUES (1);\n", true, true, "1"}});
    // Checks the starting point itself: if the session already had the script's values, the
    // comparisons above would prove nothing.
    EXPECT_EQ(own, (std::vector<std::string>{"1 0"}));

    // Statement by statement, the switch itself runs outside a transaction, where it takes effect: a row may
    // name a parent that comes later.
    const auto end = run_job(
        "import_sql_start",
        {{"path",
          file(
              "tree.sql",
              "PRAGMA foreign_keys = OFF;\nCREATE TABLE node (id INTEGER PRIMARY KEY, parent INTEGER "
              "REFERENCES node (id));\nINSERT INTO node VALUES (1, 2);\nINSERT INTO node VALUES (2, NULL);\n")
              .string()},
         {"transaction", "per_statement"}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column("SELECT group_concat(id || ':' || coalesce(parent, '-')) FROM node"),
              (std::vector<std::string>{"1:2,2:-"}));
}

// Rows are written in batches: a refusal deep in the file keeps every row before it, and with "skip"
// every row after it; an explicit transaction of the user's holds the rows until it ends.
TEST_F(SqliteImportJobs, ARefusedRowInALongFileKeepsTheRowsAroundItAsIfWrittenAlone) {
    if (!launched()) return;
    const fs::path path = refusal_deep_in_a_file(target("keyed", "existing"), "keyed");
    // Needs the table that the line before leaves behind, and the same file.
    rows_held_by_the_users_transaction(path, target("keyed", "existing"), "keyed");
}

// Rows are written while the later ones are read: a field that does not fit, read after a refused row whose
// batch is still being written, is not told as the first failure.
TEST_F(SqliteImportJobs, TheFirstSkippedFailureIsTheFirstInTheFile) {
    if (!launched()) return;
    run("CREATE TABLE keyed (id INTEGER PRIMARY KEY)");
    std::string csv = "id\n";
    // Row 600 is refused by the engine for its key, and row 900 already when its text is read as a
    // number. The second kind can be noticed first, yet row 600 must be the one told. 1000 less 2
    // leaves 998.
    for (int i = 1; i <= 1000; ++i)
        csv += (i == 900 ? std::string("x") : std::to_string(i == 600 ? 599 : i)) + "\n";
    const auto end = run_job("import_csv_apply", {{"path", file("two.csv", csv).string()},
                                                  {"target", target("keyed", "existing")},
                                                  {"columns", json::array{map("id", "id", "Number")}},
                                                  {"on_error", "skip"}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_NE(error_of(end).find("2 rows failed; the first (csv row 600): "), std::string::npos)
        << error_of(end);
    EXPECT_EQ(column("SELECT count(*) FROM keyed"), (std::vector<std::string>{"998"}));
}

TEST_F(SqliteImportJobs, CancelKeepsTheRowsWrittenSoFar) {
    if (!launched()) return;
    std::string csv = "v\n";
    // Enough rows that the import should still be at work when the cancel arrives.
    for (int i = 0; i < 200000; ++i) csv += std::to_string(i) + "\n";
    // Uses `start`, since `run_job` would come back only after the job had ended.
    const std::string id = start("import_csv_apply", {{"path", file("big.csv", csv).string()},
                                                      {"target", target("big", "create")},
                                                      {"columns", json::array{map("v", "v", "Number")}}});
    ASSERT_FALSE(id.empty());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Waits until the job shows progress, so that the cancel meets a running import and not one
    // that has yet to begin.
    while (Clock::now() < deadline && progress(id).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    resolved("job_cancel", {{"jobId", id}});
    // A cancelled job also gets an end record. Waiting for it makes sure that the count below is
    // final.
    const auto end = finished(id);
    EXPECT_EQ(end.at("ok"), false);
    EXPECT_EQ(end.at("error").at("code"), "Cancelled");
    EXPECT_EQ(end.at("error").at("message"), "import cancelled");
    const auto kept = column("SELECT count(*) FROM big");
    ASSERT_EQ(kept.size(), 1u);
    // The two bounds belong together: at least 100 rows show that written rows are kept, and fewer
    // than 200000 that the cancel really cut the import short.
    EXPECT_GE(std::stoi(kept[0]), 100);
    EXPECT_LT(std::stoi(kept[0]), 200000);
}

}  // namespace
}  // namespace vennart::test

namespace vennart::test {
namespace {

// Gives each test a schema of its own on a shared server, made in SetUp and dropped in TearDown.
// The tests name it in their requests through `in_schema` and spell it out in their SQL.
class PostgresImportJobs : public ImportJobs {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        const auto opened = open_server(kPostgresServer, "require");
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());
        // The process id keeps runs that go on at the same time apart. As ids come round again, an
        // earlier run's schema may still be there and is dropped first.
        schema_ = "imp_" + std::to_string(::getpid());
        run("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        run("CREATE SCHEMA " + schema_);
    }

    void TearDown() override {
        // TearDown also runs after a SetUp that stopped early, when there is no connection to drop
        // anything with.
        if (!connection_.empty()) run("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    }

    json::object in_schema(const std::string& table, const std::string& mode) {
        return {{"schema", schema_}, {"table", table}, {"mode", mode}};
    }

    std::string schema_;
};

TEST_F(PostgresImportJobs, CsvAndJsonIntoNewTablesBoundAsTheirColumnsType) {
    if (!launched()) return;
    import_typed_csv(in_schema("people", "create"), {"BIGINT", "TEXT", "BOOLEAN", "TIMESTAMP", "JSONB"});
    // concat_ws leaves NULLs out, so "2|f" says that name, at and doc are NULL. The space in {"a":
    // 1} is how PostgreSQL prints JSONB, which shows that the field was stored as a document and
    // not as the file's text.
    EXPECT_EQ(column("SELECT concat_ws('|', id, name, ok, at, doc) FROM " + schema_ + ".people ORDER BY id"),
              (std::vector<std::string>{"1|O'Brien \\ x; `y`|t|2024-01-02 03:04:05|{\"a\": 1}", "2|f"}));

    const fs::path lines =
        file("d.ndjson", "{\"id\":1,\"tags\":[\"a\"],\"ok\":true}\n{\"id\":2,\"ok\":false}\n");
    auto end = run_job("import_json_apply", {{"path", lines.string()},
                                             {"target", in_schema("docs", "create")},
                                             {"columns", json::array{map("id", "id", "Number", "BIGINT"),
                                                                     map("tags", "tags", "Json", "JSONB"),
                                                                     map("ok", "ok", "Bool", "BOOLEAN")}}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column("SELECT concat_ws('|', id, tags, ok) FROM " + schema_ + ".docs ORDER BY id"),
              (std::vector<std::string>{"1|[\"a\"]|t", "2|f"}));
}

TEST_F(PostgresImportJobs, ARefusedRowInALongFileKeepsTheRowsAroundItAsIfWrittenAlone) {
    if (!launched()) return;
    // The request names schema and table apart, while the SQL in the helper needs them joined with
    // a dot.
    refusal_deep_in_a_file(in_schema("keyed", "existing"), schema_ + ".keyed");
}

TEST_F(PostgresImportJobs, ADumpsSessionSettingsApplyToItsLaterStatementsAndAllOrNothingLeavesNothing) {
    if (!launched()) return;
    // The later statements name the table without a schema, so it lands in the test's schema only
    // if the SET still holds for them. The check afterwards names the schema in full and doesn't
    // lean on the setting.
    auto end = run_job("import_sql_start",
                       {{"path", file("s.sql", "SET search_path TO " + schema_ +
                                                   ";\nCREATE TABLE s (v int);\nINSERT INTO s VALUES (1);\n")
                                     .string()}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column("SELECT v FROM " + schema_ + ".s"), (std::vector<std::string>{"1"}));

    // The third statement puts a text into an int column. PostgreSQL takes a CREATE TABLE back
    // with its transaction, so not even the empty table may remain.
    const std::string failing = "CREATE TABLE " + schema_ + ".a (v int);\nINSERT INTO " + schema_ +
                                ".a VALUES (1);\nINSERT INTO " + schema_ + ".a VALUES ('x');\n";
    end = run_job("import_sql_start", {{"path", file("a.sql", failing).string()}, {"transaction", "all"}});
    EXPECT_NE(error_of(end).find("| sql statement 3"), std::string::npos) << error_of(end);
    EXPECT_EQ(
        column("SELECT count(*) FROM pg_tables WHERE schemaname = '" + schema_ + "' AND tablename = 'a'"),
        (std::vector<std::string>{"0"}));

    // Table t doesn't exist, so the answer shows that COPY is recognized, even behind a comment,
    // and not just sent to the server to fail there.
    end = run_job("import_sql_start", {{"path", file("c.sql", "/* x */ COPY t (a) FROM STDIN;\n").string()}});
    EXPECT_EQ(error_of(end),
              "COPY FROM stdin is not supported in SQL file import | Re-export the dump with --inserts "
              "(pg_dump) or import the data as CSV");
}

// pg_dump empties search_path, and with --role or --use-set-session-authorization it switches the
// session's user; RESET covers what the session had not set itself (application_name comes from the
// connection).
TEST_F(PostgresImportJobs, ADumpsSettingsEndWithItAndTheSessionKeepsItsOwn) {
    if (!launched()) return;
    const std::string database = kPostgresServer.setting("DATABASE");
    const std::string user = kPostgresServer.setting("USER");
    // Roles belong to the whole server and not to a schema, so dropping the schema won't remove
    // this one. It has its own name by process id and is dropped at the end of the test.
    const std::string role = "imp_role_" + std::to_string(::getpid());
    // An empty answer is the sign of success, and raising client_min_messages silences the notice
    // that DROP ROLE IF EXISTS gives for a missing role. The GRANT is what allows the connection's
    // user to SET ROLE to it.
    ASSERT_EQ(
        superuser_psql(database, "SET client_min_messages = warning; DROP ROLE IF EXISTS " + role +
                                     "; CREATE ROLE " + role + " NOLOGIN; GRANT " + role + " TO " + user),
        "");
    const std::string table = schema_ + ".kept";
    run("CREATE TABLE " + table + " (v int)");
    // The table is named with its schema because the first statement empties search_path. The
    // INSERT comes before SET ROLE, since the new role is given no rights on the schema or the
    // table.
    const std::string settings =
        "SELECT pg_catalog.set_config('search_path', '', false);\nSET statement_timeout = 0;\n"
        "SET DateStyle = 'German';\nSET application_name = 'dump';\nINSERT INTO " +
        table + " VALUES (1);\nSET ROLE " + role + ";\n";
    const auto own = expect_session_kept(
        "SELECT concat_ws(' ', current_user, current_setting('search_path'), "
        "current_setting('statement_timeout'), current_setting('DateStyle'), "
        "current_setting('application_name'))",
        table,
        {{"ran through", settings, false, true, "1"},
         {"stopped in its own transaction",
          "BEGIN;\n" + settings + "INSERT INTO " + table + " VALUES ('x');\n", false, false, "0"},
         {"inside the user's transaction", settings, true, true, "1"}});
    // Spells out the session as it was before the scripts. Each of the five values differs from
    // what the script sets, so none can be left over unnoticed.
    EXPECT_EQ(own, (std::vector<std::string>{user + " \"$user\", public 2min ISO, MDY Vennart"}));
    EXPECT_EQ(superuser_psql(database, "DROP ROLE " + role), "");
}

TEST_F(PostgresImportJobs, APgDumpWithInsertsImportsIntoAnEmptySchemaWithEqualRowsAndChecksums) {
    if (!launched()) return;
    const std::string s = schema_;
    run("CREATE TABLE " + s +
        ".items (id int PRIMARY KEY, name text, price numeric(10,2), ok boolean, data bytea, "
        "doc jsonb, at timestamptz)");
    // The names hold a quote, a semicolon, a comment start, a line break and $$, each of which
    // could make a script be cut in the wrong place. The md5 values give bytes of many kinds for
    // the bytea column.
    run("INSERT INTO " + s +
        ".items SELECT i, 'it''s; -- ' || i || E'\\n$$', i * 1.25, i % 2 = 0, "
        "decode(md5(i::text), 'hex'), jsonb_build_object('i', i, 's', 'a;b'), "
        "timestamptz '2024-01-01 00:00:00+00' + i * interval '1 hour' FROM generate_series(1, 500) i");
    // The audit table and its trigger come after the 500 rows, so audit is empty when the dump is
    // made.
    run("CREATE TABLE " + s + ".audit (n int)");
    run("CREATE FUNCTION " + s + ".note() RETURNS trigger LANGUAGE plpgsql AS $body$ BEGIN INSERT INTO " + s +
        ".audit VALUES (1); RETURN NEW; END; $body$");
    run("CREATE TRIGGER t AFTER INSERT ON " + s + ".items FOR EACH ROW EXECUTE FUNCTION " + s + ".note()");
    // One text for the whole table: the number of rows, and a hash over them in the order of id,
    // so that neither a lost nor a changed row goes unnoticed.
    const std::string checksum =
        "SELECT count(*) || ':' || md5(string_agg(i::text, ',' ORDER BY id)) FROM " + s + ".items i";
    const auto before = column(checksum);
    ASSERT_EQ(before.size(), 1u);

    const fs::path dump = box_.work / "dump.sql";
    const TestServer& server = kPostgresServer;
    const std::string command = "PGPASSWORD='" + server.password() +
                                "' PGSSLMODE=require /usr/lib/postgresql/15/bin/pg_dump --inserts -h " +
                                server.setting("HOST") + " -p " + server.setting("PORT") + " -U " +
                                server.setting("USER") + " -n " + s + " -f " + dump.string() + " " +
                                server.setting("DATABASE");
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The dump of a schema also creates it, so everything is removed here and must come back from
    // the file alone.
    run("DROP SCHEMA " + s + " CASCADE");

    // "all" runs the whole dump in one transaction, which takes in the function whose body has
    // semicolons of its own.
    const auto end = run_job("import_sql_start", {{"path", dump.string()}, {"transaction", "all"}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column(checksum), before);
    // pg_dump writes triggers after the data. Had the trigger been there while the rows went in,
    // audit would count them.
    EXPECT_EQ(column("SELECT count(*) FROM " + s + ".audit"), (std::vector<std::string>{"0"}));
}

}  // namespace
}  // namespace vennart::test

namespace vennart::test {
namespace {

// A database of its own on the test services' MariaDB, named by the profile so that a dump's statements
// find their tables without a USE.
class MysqlImportJobs : public ImportJobs {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        database_ = "vennart_imp_" + std::to_string(::getpid());
        // Opened without a database, since the one for this test doesn't exist yet. This
        // connection creates it, and the second, opened with its name, is what the tests use.
        connection_ = open();
        ASSERT_FALSE(connection_.empty());
        admin_ = connection_;
        run("DROP DATABASE IF EXISTS " + database_);
        run("CREATE DATABASE " + database_);
        connection_ = open(database_);
        ASSERT_FALSE(connection_.empty());
    }

    void TearDown() override {
        // Empty when SetUp gave up before it had a connection; there is then nothing to drop.
        if (admin_.empty()) return;
        // `run` uses `connection_`, so the admin connection is put there. It works even if opening
        // the second one failed.
        connection_ = admin_;
        run("DROP DATABASE IF EXISTS " + database_);
    }

    // Without a name the session starts in no database of the tests' choosing. An open that fails
    // gives an empty id for the caller to check.
    std::string open(const std::optional<std::string>& database = std::nullopt) {
        const auto opened = open_server(kMariadbServer, "require", database);
        return opened.empty() ? std::string() : std::string(opened.at("connection_id").as_string());
    }

    json::object in_database(const std::string& table, const std::string& mode) {
        return {{"database", database_}, {"table", table}, {"mode", mode}};
    }

    // A mariadb-dump of the test database into `path` (the password travels in the environment).
    int dump_into(const fs::path& path) const {
        const TestServer& server = kMariadbServer;
        const std::string command = "MYSQL_PWD='" + server.password() +
                                    "' mariadb-dump --hex-blob --ssl -h " + server.setting("HOST") + " -P " +
                                    server.setting("PORT") + " -u " + server.setting("USER") + " -r " +
                                    path.string() + " " + database_;
        // The status as std::system gives it; 0 means that the dump was written.
        return std::system(command.c_str());
    }

    // The connection not bound to the test's database, so it can drop and create that database
    // while no `connection_` depends on it.
    std::string admin_;
    std::string database_;
};

TEST_F(MysqlImportJobs, CsvAndJsonIntoNewAndExistingTablesBoundAsTheirColumnsType) {
    if (!launched()) return;
    import_typed_csv(in_database("people", "create"), {"BIGINT", "TEXT", "TINYINT(1)", "DATETIME", "JSON"});
    // The same rows as on PostgreSQL, but a true is 1 here and the document keeps the file's
    // spelling, without a space.
    EXPECT_EQ(column("SELECT concat_ws('|', id, name, ok, at, doc) FROM people ORDER BY id"),
              (std::vector<std::string>{"1|O'Brien \\ x; `y`|1|2024-01-02 03:04:05|{\"a\":1}", "2|0"}));

    // Into an existing table, stopping at a duplicate key with the row's number.
    run("ALTER TABLE people ADD PRIMARY KEY (id)");
    auto end = run_job("import_csv_apply",
                       {{"path", file("q.csv", "id,name\n4,d\n1,dup\n5,e\n").string()},
                        {"target", in_database("people", "existing")},
                        {"columns", json::array{map("id", "id", "Number"), map("name", "name", "Text")}}});
    EXPECT_EQ(end.at("ok"), false);
    EXPECT_NE(error_of(end).find("Duplicate entry '1' for key 'PRIMARY' | csv row 2"), std::string::npos)
        << error_of(end);
    EXPECT_EQ(column("SELECT group_concat(id ORDER BY id) FROM people"), (std::vector<std::string>{"1,2,4"}));

    const fs::path docs = file("d.json", "[{\"id\":1,\"tags\":[\"a\"],\"ok\":true},{\"id\":2,\"ok\":false}]");
    end = run_job("import_json_apply", {{"path", docs.string()},
                                        {"target", in_database("docs", "create")},
                                        {"columns", json::array{map("id", "id", "Number", "BIGINT"),
                                                                map("tags", "tags", "Json", "JSON"),
                                                                map("ok", "ok", "Bool", "TINYINT(1)")}}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    // docs has no key, so id 3 may come twice and nothing is skipped. The second of them lacks
    // tags and ok and shows as a bare "3", while an empty object is a value and is kept as {}.
    const fs::path lines = file("d.ndjson", "{\"id\":3,\"ok\":true}\n{\"id\":3}\n{\"id\":4,\"tags\":{}}\n");
    end = run_job("import_json_apply",
                  {{"path", lines.string()},
                   {"target", in_database("docs", "existing")},
                   {"columns", json::array{map("id", "id", "Number"), map("tags", "tags", "Json"),
                                           map("ok", "ok", "Bool")}},
                   {"on_error", "skip"}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column("SELECT concat_ws('|', id, tags, ok) FROM docs ORDER BY id"),
              (std::vector<std::string>{"1|[\"a\"]|1", "2|0", "3|1", "3", "4|{}"}));
}

// Batches run in a transaction of their own only outside the user's: on MySQL a START TRANSACTION inside it
// would commit it.
// A JSON number reaches its column with every digit it was written with, in the preview and the import.
TEST_F(MysqlImportJobs, JsonNumbersKeepEveryDigit) {
    if (!launched()) return;
    run("CREATE TABLE nums (id INT, d DECIMAL(40,10), o LONGTEXT, e TEXT)");
    // A double holds about 17 digits and nothing beyond roughly 1.8e308, so each of d, x and e
    // would be changed or lost if it passed through one on the way.
    const fs::path path = file("n.json",
                               "[{\"id\":5,\"d\":12345678901234567890.123456789,"
                               "\"o\":{\"x\":123456789012345678901234567890},\"e\":1e400}]");
    const auto preview = resolved("import_json_preview", {{"request",
                                                           {{"connection_id", connection_},
                                                            {"path", path.string()},
                                                            {"target", in_database("nums", "existing")}}}});
    ASSERT_TRUE(preview.is_object());
    const std::string sample = json::serialize(preview.at("sample"));
    EXPECT_NE(sample.find("12345678901234567890.123456789"), std::string::npos) << sample;
    // The nested object appears in the sample as a string, so its quotes are escaped once more
    // when the sample is serialized.
    EXPECT_NE(sample.find("{\\\"x\\\":123456789012345678901234567890}"), std::string::npos) << sample;
    EXPECT_NE(sample.find("1e400"), std::string::npos) << sample;

    const auto end = run_job("import_json_apply",
                             {{"path", path.string()},
                              {"target", in_database("nums", "existing")},
                              {"columns", json::array{map("id", "id", "Number"), map("d", "d", "Number"),
                                                      map("o", "o", "Json"), map("e", "e", "Text")}}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    // The last 0 of the first number comes from the column, DECIMAL(40,10), which fills nine
    // decimals up to ten. The other digits are those of the file.
    EXPECT_EQ(column("SELECT concat_ws('|', d, o, e) FROM nums"),
              (std::vector<std::string>{
                  "12345678901234567890.1234567890|{\"x\":123456789012345678901234567890}|1e400"}));
}

TEST_F(MysqlImportJobs, ARefusedRowInALongFileKeepsTheRowsAroundItAsIfWrittenAlone) {
    if (!launched()) return;
    const fs::path path = refusal_deep_in_a_file(in_database("keyed", "existing"), "keyed");
    // The helper before has dropped and created the table. That has to be over before the user's
    // transaction begins, because on MySQL such statements commit an open one.
    rows_held_by_the_users_transaction(path, in_database("keyed", "existing"), "keyed");
}

TEST_F(MysqlImportJobs, ADumpsSessionSettingsApplyToItsLaterStatementsAndModesBehave) {
    if (!launched()) return;
    // ANSI_QUOTES makes the double-quoted names of the later statements identifiers.
    auto end = run_job("import_sql_start",
                       {{"path", file("s.sql",
                                      "SET SESSION sql_mode = 'ANSI_QUOTES';\n"
                                      "CREATE TABLE \"quoted\" (v int);\n"
                                      "DELIMITER $$\nCREATE TRIGGER tq BEFORE INSERT ON \"quoted\" "
                                      "FOR EACH ROW BEGIN SET NEW.v = NEW.v * 2; END$$\n"
                                      "DELIMITER ;\nINSERT INTO \"quoted\" VALUES (21);\n")
                                     .string()}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column("SELECT v FROM quoted"), (std::vector<std::string>{"42"}));

    const std::string failing =
        "CREATE TABLE f (v int);\nINSERT INTO f VALUES (1);\nINSERT INTO nope VALUES (2);\n"
        "INSERT INTO f VALUES (3);\n";
    // Refused before the first statement: f must not exist afterwards, although its CREATE comes
    // before the failing line.
    end = run_job("import_sql_start", {{"path", file("f.sql", failing).string()}, {"transaction", "all"}});
    EXPECT_EQ(error_of(end),
              "All-or-nothing SQL import is unavailable for MySQL because DDL may commit implicitly | null");
    EXPECT_EQ(end.at("error").at("code"), "Permission");
    EXPECT_EQ(column("SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + database_ +
                     "' AND table_name = 'f'"),
              (std::vector<std::string>{"0"}));

    // The same file runs now, with the failed statement left out: 1 and 3 are kept.
    end = run_job("import_sql_start", {{"path", file("f.sql", failing).string()},
                                       {"transaction", "per_statement"},
                                       {"stop_on_error", false}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_NE(error_of(end).find("1 statement failed; the first (sql statement 3): "), std::string::npos)
        << error_of(end);
    EXPECT_EQ(column("SELECT group_concat(v ORDER BY v) FROM f"), (std::vector<std::string>{"1,3"}));

    // With neither a mode nor "stop_on_error" given, the script stops at the failure and keeps
    // what ran before it. Two values for a one-column table are refused whatever the sql_mode is.
    end = run_job("import_sql_start",
                  {{"path", file("g.sql",
                                 "INSERT INTO f VALUES (4);\nINSERT INTO f VALUES ('x', 1);\n"
                                 "INSERT INTO f VALUES (5);\n")
                                .string()}});
    EXPECT_NE(error_of(end).find("| sql statement 2"), std::string::npos) << error_of(end);
    EXPECT_EQ(column("SELECT group_concat(v ORDER BY v) FROM f"), (std::vector<std::string>{"1,3,4"}));
}

// A dump's USE and SET statements (character set, foreign key and unique checks, sql_mode, time zone) end
// with it; with autocommit off a stopped script's rows go with its transaction, as when its session ends.
TEST_F(MysqlImportJobs, ADumpsDatabaseAndVariablesEndWithIt) {
    if (!launched()) return;
    run("CREATE TABLE kept (v int)");
    // The first line is a comment that the server executes. After USE the session is in another
    // database, so the INSERT names its own in full.
    const std::string settings =
        "/*!40101 SET NAMES latin1 */;\nSET FOREIGN_KEY_CHECKS = 0, UNIQUE_CHECKS = 0;\n"
        "SET sql_mode = 'NO_AUTO_VALUE_ON_ZERO';\nSET time_zone = '+05:00';\nUSE information_schema;\n"
        "INSERT INTO " +
        database_ + ".kept VALUES (1);\n";
    const std::string failing = "INSERT INTO " + database_ + ".kept VALUES ('x', 2);\n";
    // The two stopped cases differ in autocommit alone. With it on, the row was committed by its
    // own statement and stays; with it off, the row is part of an open transaction and goes, hence
    // 1 and 0.
    const auto own = expect_session_kept(
        "SELECT concat_ws(' ', DATABASE(), @@autocommit, @@foreign_key_checks, @@unique_checks, "
        "@@time_zone, @@character_set_client, @@sql_mode)",
        "kept",
        {{"ran through", settings, false, true, "1"},
         {"stopped", settings + failing, false, false, "1"},
         {"stopped with autocommit off", "SET autocommit = 0;\n" + settings + failing, false, false, "0"},
         {"inside the user's transaction", settings, true, true, "1"}});
    ASSERT_EQ(own.size(), 1u);
    // Just the beginning is compared, because the sql_mode that follows depends on the server. The
    // next check makes sure that the script's mode isn't already part of it, or a leftover could
    // not be told.
    EXPECT_TRUE(own.front().starts_with(database_ + " ON ON ON SYSTEM utf8mb4 ")) << own.front();
    EXPECT_EQ(own.front().find("NO_AUTO_VALUE_ON_ZERO"), std::string::npos) << own.front();
}

TEST_F(MysqlImportJobs, AMariadbDumpImportsIntoAnEmptyDatabaseWithEqualRowsAndChecksums) {
    if (!launched()) return;
    run("CREATE TABLE parent (id int PRIMARY KEY, name varchar(60))");
    run("CREATE TABLE items (id int PRIMARY KEY, parent_id int, name text, price decimal(10,2), ok boolean, "
        "data blob, doc json, at datetime(3), FOREIGN KEY (parent_id) REFERENCES parent (id))");
    run("CREATE TABLE audit (n int)");
    // Made before items is filled, unlike in the PostgreSQL test, so audit has 500 rows of its own
    // to be dumped.
    run("CREATE TRIGGER note AFTER INSERT ON items FOR EACH ROW INSERT INTO audit VALUES (1)");
    // seq_1_to_10 is a table that MariaDB provides by its name alone, with the numbers 1 to 10 in
    // the column seq.
    run("INSERT INTO parent SELECT seq, concat('p', seq) FROM seq_1_to_10");
    // seq % 10 + 1 runs from 1 to 10, so each row finds its parent. The names carry quotes,
    // semicolons, a line break, a backslash, backticks and a comment end, and the times have
    // milliseconds that must survive.
    run("INSERT INTO items SELECT seq, seq % 10 + 1, concat('it''s; -- ', seq, '\\n\\\\ `$$` */'), seq * "
        "1.25, "
        "seq % 2, unhex(md5(seq)), json_object('i', seq, 's', 'a;b'), "
        "timestamp '2024-01-01 00:00:00.125' + interval seq hour FROM seq_1_to_500");
    // The blob goes in as hex, so that the joined text doesn't depend on how raw bytes are read as
    // characters. The order by id makes the hash the same for the same rows.
    const std::string checksum =
        "SELECT concat(count(*), ':', md5(group_concat(concat_ws(',', id, parent_id, name, price, ok, "
        "hex(data), "
        "doc, at) ORDER BY id SEPARATOR '/'))) FROM items";
    const auto before = column(checksum);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(column("SELECT count(*) FROM audit"), (std::vector<std::string>{"500"}));

    const fs::path dump = box_.work / "dump.sql";
    ASSERT_EQ(dump_into(dump), 0);
    // Dropping the database takes it away from the session that uses it as its default, so this is
    // done through the admin connection and a new one is opened on the empty database.
    connection_ = admin_;
    run("DROP DATABASE " + database_);
    run("CREATE DATABASE " + database_);
    connection_ = open(database_);

    // No mode is given, since "all" is refused for this engine.
    const auto end = run_job("import_sql_start", {{"path", dump.string()}});
    EXPECT_EQ(end.at("ok"), true) << json::serialize(end);
    EXPECT_EQ(column(checksum), before);
    // Still 500 and not 1000: the rows of audit come from the dump, and the trigger must not fire
    // for the items that are read back in. The last check shows that the trigger was restored
    // nonetheless.
    EXPECT_EQ(column("SELECT count(*) FROM audit"), (std::vector<std::string>{"500"}));
    EXPECT_EQ(
        column("SELECT count(*) FROM information_schema.triggers WHERE trigger_schema = '" + database_ + "'"),
        (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace vennart::test
