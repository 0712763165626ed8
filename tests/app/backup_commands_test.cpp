// backup_start and restore_sqlite_file through the built program: the refusals of the commands, a job's
// end record, and the restore's checks with their exact texts.
#include <chrono>
#include <thread>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

class BackupCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        if (!launched()) return;
        db = box_.work / "app.db";
        auto opened = open_sqlite(db);
        ASSERT_FALSE(opened.empty());
        connection = std::string(opened.at("connection_id").as_string());
        auto created =
            call("query_execute",
                 {{"request", {{"connection_id", connection}, {"sql", "CREATE TABLE t(x TEXT)"}}}});
        ASSERT_EQ(created.result_int(), 200) << created.body();
    }

    // The job's end record, waited for with a generous deadline.
    boost::json::object finished_job(const std::string& job_id) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto finished = resolved("job_get_finished", {{"jobId", job_id}});
            if (finished.is_object()) return finished.as_object();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "job " << job_id << " did not finish";
        return {};
    }

    std::string start_backup(const boost::json::object& request) const {
        const auto started = resolved("backup_start", {{"request", request}});
        return started.is_object() ? std::string(started.at("job_id").as_string()) : std::string();
    }

    fs::path db;
    std::string connection;
};

TEST_F(BackupCommands, BackupStartRefusesBadPathsBeforeAnyJobAndJobsReportTheRest) {
    write_file(box_.work / "taken.db", "x");
    const auto taken = rejected("backup_start", {{"request",
                                                  {{"connection_id", connection},
                                                   {"path", (box_.work / "taken.db").string()},
                                                   {"mode", "sqlite_file"}}}});
    EXPECT_EQ(boost::json::serialize(taken),
              R"({"code":"Syntax","engine_code":"file_exists","hint":"The backup would replace it",)"
              R"("message":"A file named taken.db already exists"})");
    EXPECT_EQ(rejection_message(
                  "backup_start",
                  {{"request", {{"connection_id", connection}, {"path", "  "}, {"mode", "sqlite_file"}}}}),
              "backup path is required (user-chosen)");

    const auto missing = finished_job(start_backup({{"connection_id", "not-open"},
                                                    {"path", (box_.work / "x.db").string()},
                                                    {"mode", {{"sqlite_file", nullptr}}}}));
    EXPECT_EQ(missing.at("ok"), false);
    EXPECT_EQ(missing.at("path").as_string(), (box_.work / "x.db").string());
    EXPECT_EQ(missing.at("error").at("message"), "connection not open");

    const fs::path copy = box_.work / "backups" / "copy.db";
    const auto done = finished_job(
        start_backup({{"connection_id", connection}, {"path", copy.string()}, {"mode", "sqlite_file"}}));
    EXPECT_EQ(done.at("ok"), true) << boost::json::serialize(done);
    EXPECT_EQ(read_file(copy).substr(0, 15), "SQLite format 3");
}

TEST_F(BackupCommands, RestoreChecksAnswerTheirTexts) {
    const fs::path backup = box_.work / "backup.db";
    const auto made = finished_job(
        start_backup({{"connection_id", connection}, {"path", backup.string()}, {"mode", "sqlite_file"}}));
    ASSERT_EQ(made.at("ok"), true);
    write_file(box_.work / "notes.txt", "not a database at all");
    fs::create_directories(box_.work / "folder");
    fs::create_symlink(backup, box_.work / "link.db");
    write_file(box_.work / "existing.db", "");

    const std::string b = backup.string();
    const std::string w = box_.work.string();
    const struct {
        std::string path;
        std::string destination;
        std::string message;
    } cases[] = {
        {b, "   ", "destination path is required (user-chosen)"},
        {b, w + "/out\t.db", "The destination path contains an invalid character"},
        {b, "/", "The destination path must end in a file name"},
        {b, w + "/   ", "The destination file name is not valid"},
        {" \n ", w + "/out.db", "path and destination_path required"},
        {w + std::string("/a\0b.db", 7), w + "/out.db", "The backup path contains an invalid character"},
        {w + "/no\tsuch.db", w + "/out.db", "source sqlite file missing"},
        {w + "/folder", w + "/out.db", "The backup path is not a file"},
        {w + "/notes.txt", w + "/out.db",
         "That file is not a SQLite database, so it cannot be restored as one"},
        {b, w + "/folder", "The destination is not a file"},
        {b, w + "/link.db",
         "The backup and the destination are the same file. Choose a different backup file or "
         "destination."},
        {b, w + "/./backup.db",
         "The backup and the destination are the same file. Choose a different backup "
         "file or destination."},
        {b, w + "/existing.db", "A file named existing.db already exists"},
    };
    for (const auto& c : cases) {
        const auto body = rejected("restore_sqlite_file",
                                   {{"request", {{"path", c.path}, {"destination_path", c.destination}}}});
        ASSERT_TRUE(body.is_object()) << c.message;
        EXPECT_EQ(body.at("code"), "Syntax") << c.message;
        EXPECT_EQ(body.at("message").as_string(), c.message);
    }
    const auto existing = rejected("restore_sqlite_file",
                                   {{"request", {{"path", b}, {"destination_path", w + "/existing.db"}}}});
    EXPECT_EQ(existing.at("engine_code"), "file_exists");
    EXPECT_EQ(existing.at("hint"), "The restore would replace it");

    // A destination in a folder that does not exist yet needs no overwrite; an existing one does.
    const fs::path fresh = box_.work / "new" / "place" / "restored.db";
    EXPECT_TRUE(
        resolved("restore_sqlite_file", {{"request", {{"path", b}, {"destination_path", fresh.string()}}}})
            .is_null());
    EXPECT_EQ(read_file(fresh), read_file(backup));
    EXPECT_TRUE(
        resolved("restore_sqlite_file",
                 {{"request", {{"path", b}, {"destination_path", w + "/existing.db"}, {"overwrite", true}}}})
            .is_null());
}

TEST_F(BackupCommands, ALogicalBackupRestoresThroughTheSqlImport) {
    const auto rows_of = [&](const std::string& connection_id) {
        const auto answer = resolved(
            "query_execute",
            {{"request",
              {{"connection_id", connection_id},
               {"sql", "SELECT id, boss, length(note), hex(substr(note, -8)) FROM emp ORDER BY id"}}}});
        return answer.is_object() ? boost::json::serialize(answer.at("first_page").at("rows"))
                                  : std::string();
    };
    // A table that references itself, its first row pointing at a later one.
    for (const char* sql : {"CREATE TABLE emp(id INTEGER PRIMARY KEY, boss INTEGER REFERENCES emp(id) ON "
                            "DELETE CASCADE, note BLOB)",
                            "PRAGMA foreign_keys = OFF",
                            "INSERT INTO emp VALUES (1, 2, x'00ff'), (2, NULL, randomblob(1048576))",
                            "PRAGMA foreign_keys = ON"}) {
        ASSERT_FALSE(
            resolved("query_execute", {{"request", {{"connection_id", connection}, {"sql", sql}}}}).is_null())
            << sql;
    }
    const fs::path script = box_.work / "backup.sql";
    const auto made =
        finished_job(start_backup({{"connection_id", connection},
                                   {"path", script.string()},
                                   {"mode", "logical_sql"},
                                   {"tables", boost::json::array{boost::json::object{{"table", "emp"}}}}}));
    ASSERT_EQ(made.at("ok"), true) << boost::json::serialize(made);

    const auto opened = open_sqlite(box_.work / "restored.db");
    ASSERT_FALSE(opened.empty());
    const std::string restored(opened.at("connection_id").as_string());
    const auto started = resolved(
        "import_sql_start",
        {{"request", {{"connection_id", restored}, {"path", script.string()}, {"transaction", "all"}}}});
    ASSERT_TRUE(started.is_object()) << boost::json::serialize(started);
    const auto imported = finished_job(std::string(started.at("job_id").as_string()));
    ASSERT_EQ(imported.at("ok"), true) << boost::json::serialize(imported);
    const std::string original = rows_of(connection);
    EXPECT_NE(original.find("1048576"), std::string::npos) << original;
    EXPECT_EQ(rows_of(restored), original);
}

}  // namespace
}  // namespace vennart::test
