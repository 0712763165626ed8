// The paths of the user's files that the import, export, backup and restore commands take, through the
// built program: relative paths, pipes and devices are refused, and nothing lands in the working folder.
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;

// Fixture that opens an SQLite database through the running program and then sends it commands
// with awkward paths. SetUp makes app.db and keeps its connection id, which commands() puts into
// most of the requests it builds. The tests send those requests and check the refusal, either in
// the reply itself or, where a job was started, in the end record that finished_job() waits for.
class UserFiles : public LaunchedProgram {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        // A return in the base SetUp leaves only that function, so the state is asked again here.
        // The tests ask once more for the same reason.
        if (!launched()) return;
        files_ = box_.root / "files";
        fs::create_directories(files_);
        const auto opened = open_sqlite(files_ / "app.db");
        ASSERT_FALSE(opened.empty());
        connection_ = std::string(opened.at("connection_id").as_string());
        const auto made =
            call("query_execute",
                 {{"request", {{"connection_id", connection_}, {"sql", "CREATE TABLE t(x TEXT)"}}}});
        ASSERT_EQ(made.result_int(), 200) << made.body();
    }

    // The job's end record, waited for with a generous deadline.
    json::object finished_job(const json::value& started) const {
        // A reply that is not an object gives an empty record, as a timeout does, and reading a
        // key of it with at() then throws.
        if (!started.is_object()) return {};
        const json::value job_id = started.at("job_id");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // An answer that is not an object counts as not finished yet. The loop asks again
            // every 50 ms until the 60 seconds are over.
            const auto finished = resolved("job_get_finished", {{"jobId", job_id}});
            if (finished.is_object()) return finished.as_object();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "job " << json::serialize(job_id) << " did not finish";
        return {};
    }

    // Each command that reads or writes a user's file, with `path` where the file goes. A restore is
    // named twice: once for its backup, once for its destination.
    std::vector<std::pair<std::string, json::object>> commands(const std::string& path) const {
        const json::object target{{"table", "t"}, {"mode", "existing"}};
        const json::array columns{
            {{"source", "x"}, {"target", "x"}, {"type_kind", "Text"}, {"type_name", ""}}};
        const json::object table{{"type", "table"}, {"table", "t"}};
        // In the two restores just one path is the one under test; the other is an absolute path
        // in files_, so a refusal can be put down to the path given.
        const std::string elsewhere = (files_ / "restored.db").string();
        const std::string backup = (files_ / "app.db").string();
        // The order matters: the first test pairs these entries by index with its list of expected
        // words.
        return {
            {"import_csv_preview",
             {{"request", {{"connection_id", connection_}, {"path", path}, {"target", target}}}}},
            {"import_json_preview",
             {{"request", {{"connection_id", connection_}, {"path", path}, {"target", target}}}}},
            {"import_sql_preview", {{"path", path}}},
            {"import_csv_apply",
             {{"request",
               {{"connection_id", connection_}, {"path", path}, {"target", target}, {"columns", columns}}}}},
            {"import_json_apply",
             {{"request",
               {{"connection_id", connection_}, {"path", path}, {"target", target}, {"columns", columns}}}}},
            {"import_sql_start", {{"request", {{"connection_id", connection_}, {"path", path}}}}},
            {"export_start",
             {{"request",
               {{"connection_id", connection_}, {"source", table}, {"format", "csv"}, {"path", path}}}}},
            {"backup_start",
             {{"request", {{"connection_id", connection_}, {"path", path}, {"mode", "sqlite_file"}}}}},
            {"restore_sqlite_file", {{"request", {{"path", path}, {"destination_path", elsewhere}}}}},
            {"restore_sqlite_file", {{"request", {{"path", backup}, {"destination_path", path}}}}},
        };
    }

    fs::path files_;
    std::string connection_;
};

// A sorted set makes two listings comparable, since directory iteration has no fixed order.
// Subfolders are named but not entered.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(UserFiles, RelativePathsAreRefusedBeforeAnythingIsReadOrWritten) {
    if (!launched()) return;
    // The program's working folder holds a file of each name, so that a relative path would find one.
    for (const char* name : {"data", "app.db"}) write_file(box_.work / name, "x\n");
    const auto before = names_in(box_.work);
    // One word per entry of commands(), in the same order. Entry 5, import_sql_start, says "sql
    // dump", while entry 2, import_sql_preview, says "sql"; entries 8 and 9 are the two ends of a
    // restore.
    const std::vector<std::string> expected = {"csv",      "json",   "sql",    "csv",    "json",
                                               "sql dump", "export", "backup", "backup", "destination"};
    for (const std::string& path : {"data", "./app.db", "sub/out.csv"}) {
        const auto cases = commands(path);
        // Guards expected[i] below: a command added to one list and not to the other stops the
        // test here.
        ASSERT_EQ(cases.size(), expected.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& [command, args] = cases[i];
            const auto error = rejected(command, args);
            ASSERT_TRUE(error.is_object()) << command << " " << path << ": " << json::serialize(error);
            EXPECT_EQ(
                json::serialize(error),
                json::serialize(json::object{{"code", "Syntax"},
                                             {"engine_code", nullptr},
                                             {"hint", "pass user-chosen absolute path"},
                                             {"message", "The " + expected[i] + " path must be absolute"}}))
                << command << " " << path;
        }
    }
    EXPECT_EQ(names_in(box_.work), before);
}

TEST_F(UserFiles, PipesDevicesAndFoldersAreNotReadAsFiles) {
    if (!launched()) return;
    const fs::path fifo = files_ / "pipe";
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a command that simply opened it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The empty path is a placeholder, replaced for each case below.
    const auto cases = commands("");
    for (const fs::path& path : {fifo, fs::path("/dev/zero"), files_}) {
        for (const auto& [name, start] : cases) {
            // Leaves the six import commands, which read the path they are given; three paths make
            // eighteen refusals.
            if (name == "restore_sqlite_file" || name == "export_start" || name == "backup_start") continue;
            auto args = start;
            // import_sql_preview takes its path at the top level, the others inside "request". The
            // reference must point into args, because args is what gets sent.
            auto& request = args.contains("request") ? args["request"].as_object() : args;
            request["path"] = path.string();
            const auto res = call(name, args);
            json::value error;
            // A refusal may come at once as a 400, or later as the failed end of a job that was
            // accepted with 200. Both branches leave the error in the same variable for the shared
            // checks.
            if (res.result_int() == 200) {
                const auto end = finished_job(json_of(res));
                EXPECT_EQ(end.at("ok"), false) << name << " " << path;
                error = end.at("error");
            } else {
                EXPECT_EQ(res.result_int(), 400) << name << " " << path << ": " << res.body();
                error = json_of(res);
            }
            ASSERT_TRUE(error.is_object()) << name << " " << path << ": " << json::serialize(error);
            EXPECT_EQ(error.at("code"), "Syntax") << name << " " << path;
            EXPECT_EQ(error.at("message"), "That path is not a file") << name << " " << path;
        }
    }
}

}  // namespace
}  // namespace vennart::test
