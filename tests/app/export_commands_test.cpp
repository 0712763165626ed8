// Exports through the built program: tables, bundles and kept query results as CSV, JSON and SQL files,
// followed through the job commands and events.
#include <chrono>
#include <cstdio>
#include <thread>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"
#include "tests/services/service_env.hpp"
#include "tests/support/waiting.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;

// Wraps a path for the shell commands below. The path itself must hold no single quote, as nothing
// is escaped.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Directory order is unspecified, so the names are sorted before they are compared. Hidden entries
// are listed too, which lets the tests notice staged files; subfolders are named but not entered,
// and a missing folder throws.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::ranges::sort(names);
    return names;
}

// Drives an export from request to end record: `request` builds the arguments, `start` gets a job
// id, and `finished` polls for the record of that id. The derived fixtures reuse these helpers
// with a server connection in `connection_`.
class ExportCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        db_ = box_.work / "app.db";
        auto opened = open_sqlite(db_);
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());
        // Exports get a folder of their own, apart from the database file, so a listing of it
        // shows exactly what the exports left behind.
        out_ = box_.work / "out";
        fs::create_directories(out_);
    }

    Response execute(const std::string& sql, std::optional<std::string> query_id = std::nullopt) {
        // The page size of 1000 matters to the tests of kept results: a query with more rows than
        // that has a first page that is not the whole result.
        json::object args{
            {"request", {{"connection_id", connection_}, {"sql", sql}, {"max_rows_page", 1000}}}};
        if (query_id) args["queryId"] = *query_id;
        return call("query_execute", args);
    }

    json::object run(const std::string& sql) {
        auto res = execute(sql);
        // A failed statement is recorded without ending the test, and the caller gets an empty
        // object, on which at() would throw.
        EXPECT_EQ(res.result_int(), 200) << sql << ": " << res.body();
        return res.result_int() == 200 ? json_of(res).as_object() : json::object{};
    }

    // `source` says what to export: a table, a list of tables or a kept query. Overwriting is off
    // unless asked for, so a test that writes one path twice has to pass true.
    json::object request(json::value source, const std::string& format, const fs::path& path,
                         json::object options = {}, bool overwrite = false) {
        return {{"connection_id", connection_}, {"source", std::move(source)},   {"format", format},
                {"path", path.string()},        {"options", std::move(options)}, {"overwrite", overwrite}};
    }

    static json::object table(const std::string& name) { return {{"type", "table"}, {"table", name}}; }

    // Starts the export; answers its job id.
    std::string start(const json::object& export_request) {
        // An empty id means that the export was rejected before a job existed; the job's own
        // failures appear later in its end record.
        const auto started = resolved("export_start", {{"request", export_request}});
        return started.is_object() ? std::string(started.at("job_id").as_string()) : std::string();
    }

    // The job's end record, polled until it exists.
    json::object finished(const std::string& job_id) {
        json::value done;
        EXPECT_TRUE(eventually([&] {
            // The command answers null while the job has no end record, so an object is the sign
            // that it is over. `done` keeps the last answer for use after the polling stops.
            done = resolved("job_get_finished", {{"jobId", job_id}});
            return done.is_object();
        })) << "job "
            << job_id << " never finished";
        return done.is_object() ? done.as_object() : json::object{};
    }

    json::object export_and_wait(const json::object& export_request) {
        const std::string id = start(export_request);
        // Polling is skipped when no job was started, so a rejected request does not cost the
        // whole waiting time.
        return id.empty() ? json::object{} : finished(id);
    }

    // Gives an empty string when the record has no `error` member, so a comparison with an
    // expected message fails instead of throwing.
    static std::string error_message(const json::object& done) {
        const auto* error = done.if_contains("error");
        return error ? std::string(error->at("message").as_string()) : std::string();
    }

    // Database file that the program has open; one test also reads it with the sqlite3 tool to get
    // an independent answer.
    fs::path db_;
    std::string connection_;
    fs::path out_;
};

TEST_F(ExportCommands, EveryValueKindInEachFormat) {
    run("CREATE TABLE kinds(id INTEGER PRIMARY KEY, flag BOOLEAN, amount REAL, label TEXT, data BLOB, "
        "absent TEXT, js TEXT, big NUMERIC)");
    // Row 1 brings a formula-like text, a blob, JSON-shaped text and a 20-digit number. Row 2
    // brings a negative number, quotes with a comma, an empty blob and text that is not JSON, so
    // quoting, empty and NULL cases meet in one table.
    run("INSERT INTO kinds VALUES (1, 1, 12.5, '=HYPERLINK(\"x\")', X'0001ff', NULL, "
        "'{\"b\":[1,2],\"a\":null}', "
        "'12345678901234567890'), (2, 0, -5, 'say \"hi\", ok', X'', NULL, 'not json', 7)");

    // `expected` is the whole file, byte for byte. With the formula guard on, a CSV text starting
    // with `=` gets a leading apostrophe, while the number -5 does not. The blob 00 01 ff becomes
    // AAH/ with length 3. JSON members are written in alphabetical order, CSV and SQL columns in
    // table order.
    struct Case {
        std::string format;
        json::object options;
        std::string expected;
    };
    // SQLite keeps a 20-digit NUMERIC as a double, and has no JSON type: the engine's values, written as they
    // are.
    const Case cases[] = {
        {"csv",
         {},
         "id,flag,amount,label,data,absent,js,big\n"
         "1,1,12.5,\"'=HYPERLINK(\"\"x\"\")\",base64:AAH/;len=3,,\"{\"\"b\"\":[1,2],\"\"a\"\":null}\","
         "12345678901234567000\n"
         "2,0,-5,\"say \"\"hi\"\", ok\",base64:;len=0,,not json,7\n"},
        {"csv",
         {{"csv_header", false}, {"csv_formula_guard", false}, {"max_rows", 1}},
         "1,1,12.5,\"=HYPERLINK(\"\"x\"\")\",base64:AAH/;len=3,,\"{\"\"b\"\":[1,2],\"\"a\"\":null}\","
         "12345678901234567000\n"},
        {"json",
         {{"json_pretty", false}},
         R"j([{"absent":null,"amount":12.5,"big":12345678901234567000,"data":{"base64":"AAH/","len":3},)j"
         R"j("flag":1,"id":1,"js":"{\"b\":[1,2],\"a\":null}","label":"=HYPERLINK(\"x\")"},)j"
         R"j({"absent":null,"amount":-5,"big":7,"data":{"base64":"","len":0},"flag":0,"id":2,"js":"not json",)j"
         R"j("label":"say \"hi\", ok"}])j"},
        {"sql",
         {},
         "INSERT INTO \"kinds\" (\"id\", \"flag\", \"amount\", \"label\", \"data\", \"absent\", \"js\", "
         "\"big\") "
         "VALUES (1, 1, 12.5, '=HYPERLINK(\"x\")', X'0001ff', NULL, '{\"b\":[1,2],\"a\":null}', "
         "12345678901234567000);\n"
         "INSERT INTO \"kinds\" (\"id\", \"flag\", \"amount\", \"label\", \"data\", \"absent\", \"js\", "
         "\"big\") "
         "VALUES (2, 0, -5, 'say \"hi\", ok', X'', NULL, 'not json', 7);\n"},
    };
    for (const auto& c : cases) {
        const fs::path path = out_ / ("kinds." + c.format);
        // Overwrite is on because both CSV cases write to kinds.csv; four cases therefore end in
        // three files.
        const auto done = export_and_wait(request(table("kinds"), c.format, path, c.options, true));
        EXPECT_EQ(done.at("ok"), true) << c.format << ": " << json::serialize(done);
        EXPECT_EQ(done.at("path"), json::value(path.string()));
        EXPECT_EQ(read_file(path), c.expected) << c.format;
    }
    // The exact listing also shows that no temporary file stayed next to the finished ones.
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"kinds.csv", "kinds.json", "kinds.sql"}));
}

TEST_F(ExportCommands, LongValuesArriveWholeAndTheScriptLoadsBackEqual) {
    run("CREATE TABLE big(id INTEGER PRIMARY KEY, note TEXT, data BLOB, num TEXT, formula TEXT)");
    // The printf form repeats 'n' 10240 times, and the blob is 1048576 random bytes. Since its
    // content differs from run to run, the checks compare dumps and lengths instead of fixed text.
    run("INSERT INTO big VALUES (1, printf('%.*c', 10240, 'n'), randomblob(1048576), '12345678901234567890', "
        "'=2+2'), (2, 'short', NULL, NULL, '-3')");

    EventListener events(endpoint_.port, endpoint_.token);
    // The listener counts once a first event reaches it.
    std::optional<json::object> warm;
    // Each try runs a query, whose event proves that the socket is connected. Starting the job
    // before that could lose its first events. The waits add up to at most 100 times 50 ms, about
    // 5 seconds.
    for (int i = 0; i < 100 && !warm; ++i) {
        run("SELECT 1");
        warm = events.next(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(warm) << "the events socket never delivered";
    const fs::path script = out_ / "big.sql";
    // The table definition has to be in the script, because it is loaded into a new database file
    // that has no table yet.
    const std::string id = start(request(table("big"), "sql", script, {{"include_ddl", true}}));
    // Events until the end record; then, after a quiet moment, a query's event shows what followed it.
    std::vector<json::object> seen;
    for (;;) {
        const auto event = events.read();
        // Events of the warm-up queries may still be queued. They are skipped before `job_id` is
        // read, because at() throws when a member is missing.
        if (event.at("event") == "query_editability") continue;
        if (event.at("payload").at("job_id") != json::value(id)) continue;
        seen.push_back(event);
        if (event.at("event") == "job_finished") break;
    }
    // The pause gives a wrongly repeated end event time to be sent before the marker query below.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    run("SELECT 2");
    // Reads up to the marker query's own event; a second end record sent before it would be met on
    // the way.
    for (auto late = events.read(); late.at("event") != "query_editability"; late = events.read()) {
        EXPECT_NE(late.at("event"), "job_finished") << "a second job_finished";
    }
    ASSERT_GE(seen.size(), 2u);
    // Adding 1 to the index keeps the last event out of the loop without subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].at("event"), "job_progress");
    // The event just before the end record must be the progress report with phase `done`, so a
    // listener sees the final phase before the result.
    EXPECT_EQ(seen[seen.size() - 2].at("payload").at("phase"), "done");
    EXPECT_EQ(seen.back().at("payload").at("ok"), true) << json::serialize(seen.back());

    const fs::path copy = box_.work / "copy.db";
    shell("sqlite3 " + quoted(copy) + " < " + quoted(script));
    const std::string dump = "SELECT id, note, hex(data), num, formula FROM big ORDER BY id";
    // The program still has this file open, so the tool is told to wait up to 30 seconds for a
    // lock. Using hex(data) keeps the blob comparable as text.
    const std::string original = shell("sqlite3 -cmd '.timeout 30000' " + quoted(db_) + " '" + dump + "'");
    // Hex needs two characters per byte, so a complete blob gives more than 2 * 1048576 = 2097152
    // characters. Without this check, two equally short dumps would pass as equal.
    EXPECT_GT(original.size(), 2u * 1048576);
    EXPECT_EQ(shell("sqlite3 " + quoted(copy) + " '" + dump + "'"), original);

    const fs::path doc = out_ / "big.json";
    ASSERT_EQ(export_and_wait(request(table("big"), "json", doc)).at("ok"), true);
    const auto rows = json::parse(read_file(doc)).as_array();
    EXPECT_EQ(rows[0].at("note").as_string().size(), 10240u);
    // Base64 writes 4 characters for each started group of 3 bytes: (1048576 + 2) / 3 is 349526,
    // times 4 is 1398104.
    EXPECT_EQ(rows[0].at("data").at("base64").as_string().size(), 4u * ((1048576 + 2) / 3));
    // The column is TEXT, so the digits stay a JSON string and are not turned into a number.
    EXPECT_EQ(rows[0].at("num"), json::value("12345678901234567890"));
    const fs::path sheet = out_ / "big.csv";
    ASSERT_EQ(export_and_wait(request(table("big"), "csv", sheet)).at("ok"), true);
    // The two NULLs become empty fields. The text '-3' gets the formula guard's apostrophe, since
    // a leading minus in a text counts as a formula start.
    EXPECT_NE(read_file(sheet).find("\n2,short,,,'-3\n"), std::string::npos);
}

TEST_F(ExportCommands, BundlesAsZipFolderAndOneScriptWithDistinctNames) {
    for (const char* name : {"\"a b\"", "a_b", "c"}) {
        run(std::string("CREATE TABLE ") + name + "(v TEXT)");
        // name[0] is the first character of the SQL spelling, which for the quoted name is the
        // double quote. The three tables thus hold `in "`, `in a` and `in c`, and each exported
        // file can be traced to its table.
        run(std::string("INSERT INTO ") + name + " VALUES ('in ' || " + "'" + name[0] + "')");
    }
    // "a b" comes first although its file name has to change to a_b, which collides with the
    // second table. This order shows that the real a_b keeps its name even when it is listed
    // later.
    const json::array tables{{{"table", "a b"}}, {{"table", "a_b"}}, {{"table", "c"}}};
    const auto bundle = [&](const char* kind) {
        return json::object{{"type", "tables"}, {"tables", tables}, {"bundle", kind}};
    };

    const fs::path archive = out_ / "three.zip";
    auto done = export_and_wait(request(bundle("zip"), "csv", archive));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    EXPECT_NE(shell("unzip -t " + quoted(archive)).find("No errors detected"), std::string::npos);
    const std::string listing = shell("zipinfo -T " + quoted(archive));
    for (const char* name : {"a_b.csv", "a_b_2.csv", "c.csv"}) {
        // The entries carry plain file permissions and the fixed time 1980-01-01, the earliest a
        // ZIP entry can hold, so the time of the export does not show in the listing.
        EXPECT_NE(listing.find(std::string("-rw-r--r--")), std::string::npos);
        EXPECT_NE(listing.find(std::string("19800101.000000 ") + name), std::string::npos) << listing;
    }
    EXPECT_EQ(names_in(out_), std::vector<std::string>{"three.zip"}) << "the staging folder is gone";

    // The folder does not exist yet; the export creates it.
    const fs::path folder = out_ / "folder";
    done = export_and_wait(request(bundle("folder"), "json", folder));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a_b.json", "a_b_2.json", "c.json"}));
    // The table named like a safe file keeps the name; the one whose name had to change gives way.
    EXPECT_EQ(json::parse(read_file(folder / "a_b.json")), json::parse(R"([{"v":"in a"}])"));
    EXPECT_EQ(json::parse(read_file(folder / "a_b_2.json")), json::parse(R"([{"v":"in \""}])"));

    const fs::path script = out_ / "all.sql";
    done = export_and_wait(request(bundle("sql_combined"), "sql", script));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    // The combined script has no file names to make distinct, so the tables appear under their
    // real names, in the order requested, with a blank line after each one.
    EXPECT_EQ(read_file(script),
              "INSERT INTO \"a b\" (\"v\") VALUES ('in \"');\n\n"
              "INSERT INTO \"a_b\" (\"v\") VALUES ('in a');\n\n"
              "INSERT INTO \"c\" (\"v\") VALUES ('in c');\n\n");

    // An empty `message` means that just the failure is checked, not its wording.
    struct Refused {
        std::string bundle;
        std::string format;
        json::array tables;
        std::string message;
    };
    const Refused refusals[] = {
        {"zip", "csv", {}, "tables list empty"},
        {"sql_combined", "json", tables, "sql_combined requires format=sql"},
        {"folder", "csv", {{{"table", "c"}}, {{"table", "missing"}}}, ""},
    };
    for (const auto& r : refusals) {
        const fs::path target = out_ / ("refused-" + r.bundle);
        json::object source{{"type", "tables"}, {"tables", r.tables}, {"bundle", r.bundle}};
        done = export_and_wait(request(source, r.format, target));
        // These refusals do not come from export_start: the job starts, and its end record carries
        // the error.
        EXPECT_EQ(done.at("ok"), false) << r.bundle;
        if (!r.message.empty()) {
            EXPECT_EQ(error_message(done), r.message);
        }
    }
    // A folder bundle that fails before its first file leaves no folder behind.
    done = export_and_wait(
        request(json::object{{"type", "tables"}, {"tables", {{{"table", "missing"}}}}, {"bundle", "folder"}},
                "csv", out_ / "never"));
    EXPECT_EQ(done.at("ok"), false);
    EXPECT_FALSE(fs::exists(out_ / "never"));
    // Nothing was left by the refusals except the folder bundle's first table.
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"all.sql", "folder", "refused-folder", "three.zip"}));
    // The table `c` was written before the missing one was reached, and its finished file is kept.
    EXPECT_EQ(names_in(out_ / "refused-folder"), std::vector<std::string>{"c.csv"});
}

// Problems with the target path are rejected by export_start itself, so no job id exists for them.
// The last part contrasts this with a connection that is not open, which is found out only inside
// the job.
TEST_F(ExportCommands, TargetChecksAnswerBeforeAJobStarts) {
    run("CREATE TABLE t(v TEXT)");
    run("INSERT INTO t VALUES ('new')");
    write_file(out_ / "taken.csv", "old");
    fs::create_directories(out_ / "dir");
    fs::create_directories(out_ / "full");
    // A hidden file is enough to make a folder count as not empty.
    write_file(out_ / "full" / ".hidden", "x");

    struct Case {
        json::object source;
        fs::path path;
        bool overwrite;
        std::string message;
        json::value engine_code;
        json::value hint;
    };
    // Used against an existing file, a filled folder and a path that does not exist. The case with
    // the existing file has overwrite on and is still refused, because a folder cannot take a
    // file's place.
    const json::object folder_bundle{
        {"type", "tables"}, {"tables", {{{"table", "t"}}}}, {"bundle", "folder"}};
    const Case cases[] = {
        {table("t"), out_ / "taken.csv", false, "A file named taken.csv already exists", "file_exists",
         "The export would replace it"},
        {table("t"), out_ / "dir", true, "That path is a folder. Give the export a file name.", nullptr,
         nullptr},
        {folder_bundle, out_ / "taken.csv", true,
         "A file with that name exists; a folder bundle needs a folder", nullptr, nullptr},
        {folder_bundle, out_ / "full", false, "A folder named full already has files in it", "file_exists",
         nullptr},
        {table("t"), "  ", false, "export path is required (user-chosen)", nullptr, nullptr},
        {table("t"), out_ / "..", false, "The export path must end in a file name", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto error =
            rejected("export_start", {{"request", request(c.source, "csv", c.path, {}, c.overwrite)}});
        ASSERT_TRUE(error.is_object()) << c.path;
        EXPECT_EQ(error.at("code"), "Syntax") << c.path;
        EXPECT_EQ(error.at("message"), json::value(c.message)) << c.path;
        EXPECT_EQ(error.at("engine_code"), c.engine_code) << c.path;
        EXPECT_EQ(error.at("hint"), c.hint) << c.path;
    }
    // The refused exports must not have touched the file; its old content is read before the
    // allowed overwrite replaces it.
    EXPECT_EQ(read_file(out_ / "taken.csv"), "old");

    EXPECT_EQ(export_and_wait(request(table("t"), "csv", out_ / "taken.csv", {}, true)).at("ok"), true);
    EXPECT_EQ(read_file(out_ / "taken.csv"), "v\nnew\n");
    // Here the path does not exist yet, so the folder bundle may start with overwrite off.
    EXPECT_EQ(export_and_wait(request(folder_bundle, "csv", out_ / "empty-dir")).at("ok"), true);

    // A connection that is not open is the job's failure; unknown jobs answer null or "job not found".
    json::object lost = request(table("t"), "csv", out_ / "lost.csv");
    // The target path is valid, so the request gets past the checks above and the job itself meets
    // the unknown connection.
    lost["connection_id"] = "no-such-connection";
    EXPECT_EQ(error_message(export_and_wait(lost)), "connection not open");
    EXPECT_TRUE(resolved("job_get_progress", {{"jobId", "nope"}}).is_null());
    EXPECT_TRUE(resolved("job_get_finished", {{"jobId", "nope"}}).is_null());
    EXPECT_EQ(rejection_message("job_cancel", {{"jobId", "nope"}}), "job not found");
}

TEST_F(ExportCommands, CancelBetweenPagesLeavesNoTemporaryFile) {
    run("CREATE TABLE many(id INTEGER PRIMARY KEY, v TEXT)");
    // 400000 rows take many pages to read, which gives the cancel time to arrive while the export
    // is still under way.
    run("INSERT INTO many(v) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "400000) "
        "SELECT printf('row %d', i) FROM n");
    const std::string id = start(request(table("many"), "csv", out_ / "many.csv"));
    ASSERT_FALSE(id.empty());
    // The cancel command answers null straight away; how the job ended is read from its end
    // record.
    EXPECT_TRUE(resolved("job_cancel", {{"jobId", id}}).is_null());
    const auto done = finished(id);
    EXPECT_EQ(done.at("ok"), false);
    EXPECT_EQ(done.at("error").at("code"), "Cancelled");
    EXPECT_EQ(error_message(done), "export cancelled");
    // Neither the target file nor a temporary one may be left, since a cancelled export is never
    // put in place.
    EXPECT_TRUE(names_in(out_).empty());
}

// Cancelling the job stops the statement it is waiting for, not only the pages after it.
TEST_F(ExportCommands, CancelInterruptsTheRunningStatement) {
    // max() gives its single row only after the whole recursion of 100000000000 steps, so the
    // export gets no page to stop after. The job can end in time only if the running statement is
    // interrupted.
    run("CREATE VIEW endless AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "100000000000) SELECT max(i) AS m FROM n");
    const std::string id = start(request(table("endless"), "csv", out_ / "endless.csv"));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] {
        const auto progress = resolved("job_get_progress", {{"jobId", id}});
        // Waiting for the `read` phase makes sure that the cancel does not hit the job while it is
        // still being prepared.
        return progress.is_object() && progress.at("phase") == "read";
    }));
    // Let the statement start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(resolved("job_cancel", {{"jobId", id}}).is_null());
    json::value done;
    // Polls by itself instead of calling `finished`, so that it can set a limit of 30 seconds and
    // its own failure message.
    EXPECT_TRUE(eventually(
        [&] {
            done = resolved("job_get_finished", {{"jobId", id}});
            return done.is_object();
        },
        std::chrono::seconds(30)))
        << "the statement ran on after the cancel";
    // When the wait has run out, `done` is still null and there is no record to read a message
    // from.
    if (done.is_object()) {
        EXPECT_EQ(error_message(done.as_object()), "export cancelled");
    }
    EXPECT_TRUE(names_in(out_).empty());
}

// A run that is killed leaves its staged files; the next start removes them.
TEST_F(ExportCommands, StagedFilesOfAKilledRunGoAtTheNextStart) {
    run("CREATE VIEW endless AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "100000000000) SELECT max(i) AS m FROM n");
    ASSERT_FALSE(start(request(table("endless"), "csv", out_ / "endless.csv")).empty());
    // A second job with another kind of staging: the first works towards a single file, this one
    // towards a zip bundle. Both read the endless view, so neither can finish before the program
    // is killed.
    ASSERT_FALSE(
        start(
            request(json::object{{"type", "tables"}, {"tables", {{{"table", "endless"}}}}, {"bundle", "zip"}},
                    "csv", out_ / "bundle.zip"))
            .empty());
    // Both jobs must have staged something in the output folder before the kill, or the later
    // check for an empty folder would prove nothing.
    ASSERT_TRUE(eventually([&] { return names_in(out_).size() == 2; })) << names_in(out_).size();
    program_.reset();
    // The two entries survive the end of the program, so their later absence is the work of the
    // next start.
    ASSERT_EQ(names_in(out_).size(), 2u);

    // The first run's file is removed, so a ready.json found after the relaunch can only come from
    // the new run.
    fs::remove(box_.out / "ready.json");
    // Calls the base version directly: this fixture's own SetUp would also open the database
    // again, which the check does not need.
    LaunchedProgram::SetUp();
    ASSERT_TRUE(launched());
    EXPECT_TRUE(names_in(out_).empty());
    // The program's own staging folder must be empty as well. The folder itself has to exist,
    // because listing a missing one throws.
    EXPECT_TRUE(names_in(box_.xdg / "Vennart" / "staging").empty());
}

TEST_F(ExportCommands, KeptResultsAreExportedWithoutRunningAWriteAgain) {
    run("CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT)");
    // 2500 rows exceed the first page of 1000, and 1500 characters per note exceed what the kept
    // page shows uncut. An export that just wrote out the kept page would fail on both counts.
    run("INSERT INTO t(note) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "SELECT printf('%.*c', 1500, 'x') FROM n");
    const auto query = [](const std::string& id) {
        return json::object{{"type", "query"}, {"query_id", id}};
    };

    // A read: run again for whole values and every row, whatever the row limit of a table export says.
    const auto read = run("SELECT id, note FROM t");
    const fs::path all = out_ / "all.csv";
    auto done = export_and_wait(request(query(std::string(read.at("query_id").as_string())), "csv", all,
                                        {{"csv_header", false}, {"max_rows", 10}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    const std::string text = read_file(all);
    // The header is written although the options turn it off: an export of a query does not follow
    // `csv_header` any more than `max_rows`.
    EXPECT_TRUE(text.starts_with("id,note\n1," + std::string(1500, 'x') + "\n"));
    // One header line and 2500 rows make 2501 newlines; no cell contains a line break.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2501);

    // A write with RETURNING: its rows are the ones the user saw, and nothing is deleted twice.
    const auto deleted = run("DELETE FROM t WHERE id > 2400 RETURNING id, note");
    const fs::path gone = out_ / "gone.json";
    done = export_and_wait(request(query(std::string(deleted.at("query_id").as_string())), "json", gone,
                                   {{"json_pretty", false}, {"max_rows", 10}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    const auto rows = json::parse(read_file(gone)).as_array();
    // Ids 2401 to 2500 were deleted, which is 100 rows, so the limit of 10 had no effect here
    // either.
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows[0].at("note").as_string().size(), 1500u) << "the cut preview was restored";
    // 2500 minus the 100 deleted rows leaves 2400; the export has neither deleted again nor
    // brought anything back.
    EXPECT_EQ(run("SELECT count(*) AS n FROM t").at("first_page").at("rows").at(0).at(0).at("value"), "2400");

    // A fetch that fails after the first page fails the job, whether the rows come from a table or a query.
    run("CREATE VIEW breaks AS SELECT CASE WHEN id < 1500 THEN id ELSE abs(-9223372036854775807 - 1) END AS "
        "v FROM t");
    // abs() of the smallest 64-bit integer cannot be represented, so SQLite raises "integer
    // overflow" at id 1500. That lies beyond the first page of 1000 rows, so the failure comes
    // from a later fetch.
    done = export_and_wait(request(table("breaks"), "csv", out_ / "breaks.csv"));
    EXPECT_EQ(done.at("ok"), false);
    EXPECT_EQ(error_message(done), "integer overflow");
    // The query itself succeeds, because its first page ends at id 1000. The error appears when
    // the export reads the rest.
    const auto breaking = run("SELECT v FROM breaks");
    done = export_and_wait(
        request(query(std::string(breaking.at("query_id").as_string())), "csv", out_ / "q.csv"));
    EXPECT_EQ(error_message(done), "integer overflow");

    // Three refusals: a kept read exported as SQL, which names no table to insert into; an UPDATE,
    // which has no rows; and an id that was never a query.
    struct Refused {
        std::string query_id;
        std::string format;
        std::string message;
    };
    const auto statement = run("UPDATE t SET note = 'y' WHERE id = 1");
    const Refused refusals[] = {
        {std::string(read.at("query_id").as_string()), "sql",
         "sql export from query_id requires table source (use type=table)"},
        {std::string(statement.at("query_id").as_string()), "csv",
         "query export has no rows — re-run the query or export the table"},
        {"00000000-0000-4000-8000-000000000000", "csv", "query not found or already finished"},
    };
    for (const auto& r : refusals) {
        done = export_and_wait(request(query(r.query_id), r.format, out_ / "refused.out"));
        EXPECT_EQ(error_message(done), r.message) << r.query_id;
    }
    // The failed and refused exports left nothing, not even the one that broke after some rows had
    // been read.
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"all.csv", "gone.json"}));
}

// The same exports from a PostgreSQL server; a script loads back into an empty database with equal rows.
class PostgresExport : public ExportCommands {
  protected:
    void SetUp() override {
        // The settings are loaded before the launch because psql, which works beside the program,
        // needs the database name from them.
        auto loaded =
            load_service_env({"VENNART_TEST_PG_HOST", "VENNART_TEST_PG_PORT", "VENNART_TEST_PG_USER",
                              "VENNART_TEST_PG_PASSWORD", "VENNART_TEST_PG_DATABASE",
                              "VENNART_TEST_PG_SOCKET_DIR", "VENNART_TEST_PG_SUPERUSER"});
        ASSERT_TRUE(loaded) << loaded.error();
        env_ = *loaded;
        // Goes past ExportCommands::SetUp, which would open a SQLite file; `connection_` and
        // `out_` are then filled here, as the inherited helpers need both.
        LaunchedProgram::SetUp();
        if (!launched()) return;
        const auto opened = open_server(kPostgresServer, "disable");
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());
        schema_ = "exp_" + std::to_string(::getpid());
        // A second, empty database for loading scripts back. A test that needs it creates it;
        // TearDown drops it either way.
        copy_db_ = "exp_copy_" + std::to_string(::getpid());
        run("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        run("CREATE SCHEMA " + schema_);
        out_ = box_.work / "out";
        fs::create_directories(out_);
    }

    void TearDown() override {
        // Uses execute instead of run, so trouble while cleaning up does not turn into a test
        // failure. The id is empty when SetUp did not get as far as a connection.
        if (!connection_.empty()) execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        psql(env_.at("VENNART_TEST_PG_DATABASE"), "DROP DATABASE IF EXISTS " + copy_db_);
    }

    // Runs either the given SQL or, when `file` is named, a script from disk; the tests pass an
    // empty `sql` in that case.
    std::string psql(const std::string& database, const std::string& sql, const std::string& file = {}) {
        return superuser_psql(database, sql, file);
    }

    // Unlike the SQLite helper, this names the schema, since the tables live in the schema made
    // for this run.
    json::object table_source(const std::string& name) {
        return {{"type", "table"}, {"schema", schema_}, {"table", name}};
    }

    ServiceEnv env_;
    std::string schema_;
    std::string copy_db_;
};

// A JSON value is written with the numbers the server holds, digit for digit.
TEST_F(PostgresExport, JsonCellsKeepTheirNumbers) {
    const std::string t = schema_ + ".docs";
    run("CREATE TABLE " + t + " (doc jsonb)");
    // The values are ones a double would damage: 30 digits, an exponent beyond its range, and
    // trailing zeros. The server keeps them exactly, so any loss would come from the export.
    run("INSERT INTO " + t + " VALUES ('{\"big\":123456789012345678901234567890,\"x\":1e400,\"d\":0.1000}')");
    const fs::path path = out_ / "docs.json";
    const auto done = export_and_wait(request(table_source("docs"), "json", path, {{"json_pretty", false}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    // Compares raw text, because parsing the document would round the very digits under test.
    const std::string text = read_file(path);
    // 1e400 is written out as a 1 followed by 400 zeros.
    EXPECT_EQ(text, "[{\"doc\":{\"big\":123456789012345678901234567890,\"d\":0.1000,\"x\":1" +
                        std::string(400, '0') + "}}]");
}

TEST_F(PostgresExport, EveryValueKindLoadsBackEqualAndKeepsItsDigits) {
    const std::string t = schema_ + ".kinds";
    run("CREATE TABLE " + t +
        "(id int PRIMARY KEY, flag boolean, amount numeric(30,2), big numeric(30,0), "
        "label text, note text, data bytea, absent text, doc jsonb, at timestamptz)");
    // The blob joins 65536 MD5 sums of 16 bytes each, which makes 1048576 bytes. Row 2 puts
    // look-alikes side by side: an empty string and an empty blob, a JSON null in `doc`, and SQL
    // NULL in `absent` and `at`.
    run("INSERT INTO " + t +
        " VALUES (1, true, 12.50, 12345678901234567890, '=1+2', repeat('n', 10240), "
        "(SELECT string_agg(decode(md5(i::text), 'hex'), ''::bytea ORDER BY i) FROM generate_series(1, "
        "65536) i), "
        "NULL, '{\"b\":[1,2],\"a\":null}', '2024-01-02 03:04:05+00'), "
        "(2, false, -5, 7, 'it''s \\ here', '', '\\x', NULL, 'null', NULL)");

    const fs::path script = out_ / "kinds.sql";
    auto done = export_and_wait(request(table_source("kinds"), "sql", script, {{"include_ddl", true}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    EXPECT_EQ(psql(env_.at("VENNART_TEST_PG_DATABASE"), "CREATE DATABASE " + copy_db_), "");
    // The script's table belongs to this schema, so the schema is created in the empty database
    // before the script runs.
    EXPECT_EQ(psql(copy_db_, "CREATE SCHEMA " + schema_), "");
    EXPECT_EQ(psql(copy_db_, "", script.string()), "");
    // Casting the whole row to text covers all its columns in one sum. Ordering by id makes the
    // sum independent of the order in which the rows are stored.
    const std::string checksum =
        "SELECT count(*), md5(string_agg(k::text, '|' ORDER BY id)), "
        "sum(length(data)) FROM " +
        t + " k";
    const std::string original = psql(env_.at("VENNART_TEST_PG_DATABASE"), checksum);
    // Row 2 adds 0 bytes, so the total is 1048576. Checking it on the original keeps the
    // comparison below from passing on two equally wrong answers.
    EXPECT_NE(original.find("|1048576"), std::string::npos) << original;
    EXPECT_EQ(psql(copy_db_, checksum), original);

    const fs::path doc = out_ / "kinds.json";
    done = export_and_wait(request(table_source("kinds"), "json", doc, {{"json_pretty", false}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    const std::string text = read_file(doc);
    EXPECT_NE(text.find(R"("big":12345678901234567890,)"), std::string::npos);
    // The digits are looked for in the raw text, since a parser would read 12.50 as 12.5 and hide
    // a lost zero.
    EXPECT_NE(text.find(R"("amount":12.50,)"), std::string::npos);
    EXPECT_NE(text.find(R"("doc":{"a":null,"b":[1,2]})"), std::string::npos);
    const auto rows = json::parse(text).as_array();
    EXPECT_EQ(rows[0].at("data").at("len"), 1048576);
    EXPECT_EQ(rows[0].at("note").as_string().size(), 10240u);

    const fs::path sheet = out_ / "kinds.csv";
    done = export_and_wait(request(table_source("kinds"), "csv", sheet, {{"max_rows", 1}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    const std::string csv = read_file(sheet);
    // The text '=1+2' has the guard's apostrophe, while the boolean and the numbers are written as
    // the server gives them.
    EXPECT_TRUE(csv.starts_with(
        "id,flag,amount,big,label,note,data,absent,doc,at\n1,true,12.50,12345678901234567890,'=1+2,"))
        << csv.substr(0, 200);
    // The header and the single row allowed by `max_rows`.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
}

// "Include CREATE TABLE" writes what rebuilds the table from scratch: its sequence, full column types,
// defaults, checks and indexes of every method; loaded into an empty database the table takes the same
// INSERTs.
TEST_F(PostgresExport, TableDefinitionRebuildsTheTableFromScratch) {
    const std::string t = schema_ + ".customers";
    // bigserial brings its own sequence, and the types with a length, character(84) and
    // varchar(2048), would change meaning if the script wrote them without it.
    run("CREATE TABLE " + t +
        "(id bigserial PRIMARY KEY, status text NOT NULL DEFAULT 'new' CHECK (status <> ''), name text, "
        "code character(84), url varchar(2048), at point)");
    run("CREATE INDEX customers_at ON " + t + " USING gist (at)");
    // An index on an expression with a condition: a script that listed just the indexed columns
    // could not rebuild it.
    run("CREATE INDEX customers_name ON " + t + " (lower(name)) WHERE status <> 'gone'");
    // The first url fills its 2048 characters completely, so a rebuilt column that is any shorter
    // could not take the row.
    run("INSERT INTO " + t +
        "(name, code, url, at) VALUES ('ann', 'c1', repeat('u', 2048), '(1,2)'), ('bob', "
        "'c2', NULL, NULL)");

    const fs::path script = out_ / "customers.sql";
    auto done = export_and_wait(request(table_source("customers"), "sql", script, {{"include_ddl", true}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    EXPECT_EQ(psql(env_.at("VENNART_TEST_PG_DATABASE"), "CREATE DATABASE " + copy_db_), "");
    EXPECT_EQ(psql(copy_db_, "CREATE SCHEMA " + schema_), "");
    // The script sets its sequence where the original stands, which psql prints.
    EXPECT_EQ(psql(copy_db_, "", script.string()), "2\n");
    // Three queries in one call: the columns with their full types, the index definitions in
    // sorted order, and a count with a checksum of the rows.
    const std::string described =
        "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' ORDER BY attnum) FROM "
        "pg_attribute WHERE attrelid = '" +
        t +
        "'::regclass AND attnum > 0; SELECT string_agg(pg_get_indexdef(indexrelid), '; ' ORDER BY "
        "pg_get_indexdef(indexrelid)) FROM "
        "pg_index WHERE indrelid = '" +
        t + "'::regclass; SELECT count(*), md5(string_agg(c::text, '|' ORDER BY id)) FROM " + t + " c";
    const std::string original = psql(env_.at("VENNART_TEST_PG_DATABASE"), described);
    // Makes sure that the description really shows the lengths, so that equal answers below mean
    // equal types.
    EXPECT_NE(original.find("code character(84), url character varying(2048)"), std::string::npos)
        << original;
    EXPECT_EQ(psql(copy_db_, described), original);
    const std::string insert = "INSERT INTO " + t + "(name) VALUES ('x') RETURNING id, status, length(code)";
    // The same INSERT goes to both databases. Two ids are used up, so both should give 3, with the
    // default status 'new' and no code; a sequence left at its start would collide or answer
    // another id.
    EXPECT_EQ(psql(copy_db_, insert), psql(env_.at("VENNART_TEST_PG_DATABASE"), insert));
}

// The same exports from a MariaDB server; a script loads back through the SQL import into an empty
// database with equal rows.
class MariadbExport : public ExportCommands {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        database_ = "vennart_exp_" + std::to_string(::getpid());
        copy_db_ = "vennart_exp_copy_" + std::to_string(::getpid());
        // The first connection names no database, because the two databases of this run do not
        // exist yet.
        connection_ = open_database(std::nullopt);
        ASSERT_FALSE(connection_.empty());
        for (const auto& name : {database_, copy_db_}) {
            run("DROP DATABASE IF EXISTS " + name);
            run("CREATE DATABASE " + name);
        }
        copy_connection_ = open_database(copy_db_);
        // From here `connection_` points at the source database, so unqualified table names in
        // `run` and in the exports mean its tables. The connection to the copy was opened just
        // before and is kept apart.
        connection_ = open_database(database_);
        out_ = box_.work / "out";
        fs::create_directories(out_);
    }

    void TearDown() override {
        // Runs without checking the answers, so a failed cleanup does not fail the test. An empty
        // id means that there is no connection to clean up through.
        if (!connection_.empty())
            for (const auto& name : {database_, copy_db_}) execute("DROP DATABASE IF EXISTS " + name);
    }

    std::string open_database(const std::optional<std::string>& database) {
        const auto opened = open_server(kMariadbServer, "require", database);
        // Turns a failed open into an empty id, which SetUp checks for the first connection.
        return opened.empty() ? std::string() : std::string(opened.at("connection_id").as_string());
    }

    // The first value of the statement's first row on `connection`.
    std::string one(const std::string& connection, const std::string& sql) {
        const auto res = call("query_execute", {{"request", {{"connection_id", connection}, {"sql", sql}}}});
        // A failed statement gives back the response body, so the server's message shows up in the
        // failed comparison instead of a thrown exception.
        if (res.result_int() != 200) return res.body();
        const json::value answer = json_of(res);
        const auto& rows = answer.at("first_page").at("rows").as_array();
        if (rows.empty()) return "<no row>";
        const auto& value = rows.at(0).at(0).at("value");
        return value.is_string() ? std::string(value.as_string()) : json::serialize(value);
    }

    std::string database_;
    std::string copy_db_;
    std::string copy_connection_;
};

TEST_F(MariadbExport, EveryValueKindLoadsBackEqualAndKeepsItsDigits) {
    run("CREATE TABLE kinds(id INT PRIMARY KEY, flag BOOLEAN, amount DECIMAL(30,2), big DECIMAL(30,0), "
        "label TEXT, note TEXT, data LONGBLOB, absent TEXT, doc JSON, at DATETIME(6), u BIGINT UNSIGNED)");
    // The blob repeats 5 bytes 209716 times, which makes 1048580. The bytes are a zero, FF, a
    // quote, a backslash and a line feed, which a script must write without changing its own
    // structure. The last column holds the largest unsigned 64-bit value.
    run("INSERT INTO kinds VALUES (1, TRUE, 12.50, 12345678901234567890, '=1+2', REPEAT('n', 10240), "
        "REPEAT(UNHEX('00FF275C0A'), 209716), NULL, '{\"b\":[1,2],\"a\":null}', '2024-01-02 03:04:05.5', "
        "18446744073709551615), "
        "(2, FALSE, -5, 7, 'it''s \\\\ here', '', '', NULL, 'null', NULL, 0)");
    // Front ends name a MySQL table with its database as the schema.
    const json::object source{{"type", "table"}, {"schema", database_}, {"table", "kinds"}};

    const fs::path script = out_ / "kinds.sql";
    auto done = export_and_wait(request(source, "sql", script, {{"include_ddl", true}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    // The script is loaded by the program's own import on the connection to the copy, so this
    // covers the way from export to import. The import is a job too, and `finished` follows it in
    // the same manner.
    const auto imported = resolved(
        "import_sql_start",
        {{"request",
          {{"connection_id", copy_connection_}, {"path", script.string()}, {"transaction", "off"}}}});
    ASSERT_TRUE(imported.is_object()) << json::serialize(imported);
    const auto loaded = finished(std::string(imported.at("job_id").as_string()));
    ASSERT_EQ(loaded.at("ok"), true) << json::serialize(loaded);
    std::string values;
    // CONCAT_WS skips NULL arguments, so NULL is replaced by the word 'null', which HEX never
    // produces; an empty value stays an empty string and remains distinguishable. Each piece ends
    // in a comma, and the '' added below closes the list.
    for (const char* column :
         {"id", "flag", "amount", "big", "label", "note", "data", "absent", "doc", "at", "u"})
        values += fmt::format("IFNULL(HEX({}), 'null'), ", column);
    // Each row is reduced to one MD5 before the rows are joined, which keeps the joined text short
    // however large the blob is.
    const std::string checksum =
        "SELECT CONCAT(COUNT(*), ':', SUM(LENGTH(data)), ':', "
        "MD5(GROUP_CONCAT(MD5(CONCAT_WS('|', " +
        values + "'')) ORDER BY id))) FROM kinds";
    const std::string original = one(connection_, checksum);
    // Two rows and 1048580 blob bytes in total, as row 2's blob is empty. This pins the original
    // down before the copy is compared with it.
    EXPECT_TRUE(original.starts_with("2:1048580:")) << original;
    EXPECT_EQ(one(copy_connection_, checksum), original);

    const fs::path doc = out_ / "kinds.json";
    done = export_and_wait(request(source, "json", doc, {{"json_pretty", false}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    const std::string text = read_file(doc);
    EXPECT_NE(text.find(R"("big":12345678901234567890,)"), std::string::npos);
    EXPECT_NE(text.find(R"("amount":12.50,)"), std::string::npos);
    // `u` is the last member in alphabetical order, so a closing brace follows it; the value must
    // appear with its full 20 digits.
    EXPECT_NE(text.find(R"("u":18446744073709551615})"), std::string::npos);
    const auto rows = json::parse(text).as_array();
    EXPECT_EQ(rows[0].at("data").at("len"), 1048580);
    EXPECT_EQ(rows[0].at("note").as_string().size(), 10240u);

    const fs::path sheet = out_ / "kinds.csv";
    done = export_and_wait(request(source, "csv", sheet, {{"max_rows", 1}}));
    ASSERT_EQ(done.at("ok"), true) << json::serialize(done);
    const std::string csv = read_file(sheet);
    // BOOLEAN is a small integer for this server, so the flag reads 1 here, where PostgreSQL gives
    // true.
    EXPECT_TRUE(
        csv.starts_with("id,flag,amount,big,label,note,data,absent,doc,at,u\n1,1,12.50,"
                        "12345678901234567890,'=1+2,"))
        << csv.substr(0, 200);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
}

// MySQL runs an INSERT with RETURNING as a command: its kept result has no rows to export, and the export
// refuses rather than run the INSERT again.
TEST_F(MariadbExport, AKeptInsertReturningIsRefusedWithoutInsertingAgain) {
    run("CREATE TABLE log(id INT AUTO_INCREMENT PRIMARY KEY, note TEXT)");
    const auto inserted =
        run("INSERT INTO log(note) SELECT REPEAT('x', 1500) FROM information_schema.columns a, "
            "information_schema.columns b LIMIT 1200 RETURNING id, note");
    ASSERT_TRUE(inserted.contains("query_id")) << json::serialize(inserted);
    const auto done = export_and_wait(request({{"type", "query"}, {"query_id", inserted.at("query_id")}},
                                              "json", out_ / "inserted.json", {{"json_pretty", false}}));
    EXPECT_EQ(done.at("ok"), false);
    EXPECT_EQ(error_message(done), "query export has no rows — re-run the query or export the table");
    // Running the INSERT again for the export would have raised the count to 2400.
    EXPECT_EQ(one(connection_, "SELECT COUNT(*) FROM log"), "1200");
    EXPECT_TRUE(names_in(out_).empty());
}

}  // namespace
}  // namespace vennart::test
