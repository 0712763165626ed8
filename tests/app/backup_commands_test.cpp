// backup_start and restore_sqlite_file through the built program: the refusals of the commands, a job's
// end record, and the restore's checks with their exact texts.
#include <chrono>
#include <thread>

#include <boost/json/serialize.hpp>

#include "app_test_support.hpp"

namespace vennart::test {
namespace {

// Runs the backup, restore, export and SQL import commands of the launched program against real
// SQLite files in box_.work. SetUp opens app.db there and keeps its connection id for the tests'
// requests. A backup takes two steps: start_backup gives a job id, and finished_job polls until
// that job has an end record, so a backup file is read only after both. Requests that must be
// turned down go through rejected and those that must succeed through resolved; the tests then
// compare message texts and the bytes or rows left behind.
class BackupCommands : public LaunchedProgram {
  protected:
    void SetUp() override {
        LaunchedProgram::SetUp();
        // Without a launched program there is nothing to call, so db and connection stay empty.
        if (!launched()) return;
        db = box_.work / "app.db";
        auto opened = open_sqlite(db);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
        // empty connection id.
        ASSERT_FALSE(opened.empty());
        connection = std::string(opened.at("connection_id").as_string());
        // SQLite writes nothing to a new database file until something is stored in it, so this
        // table gives app.db a real header. The export requests further down also name it as their
        // source.
        auto created =
            call("query_execute",
                 {{"request", {{"connection_id", connection}, {"sql", "CREATE TABLE t(x TEXT)"}}}});
        ASSERT_EQ(created.result_int(), 200) << created.body();
    }

    // The job's end record, waited for with a generous deadline.
    boost::json::object finished_job(const std::string& job_id) const {
        // The steady clock is not moved by changes to the system time, so the 60 seconds hold
        // whatever happens to the wall clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // An answer that is not an object counts as "not finished yet" and is asked for again
            // after 50 ms.
            const auto finished = resolved("job_get_finished", {{"jobId", job_id}});
            if (finished.is_object()) return finished.as_object();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // FAIL() cannot be used in a function that returns a value, so the failure is recorded
        // without leaving. The empty object then makes the caller's at("ok") throw, which also
        // ends the test.
        ADD_FAILURE() << "job " << job_id << " did not finish";
        return {};
    }

    // Returns the new job's id, or an empty string when the answer is not an object. The backup
    // itself may still be running on return, so pass the id to finished_job before touching the
    // file.
    std::string start_backup(const boost::json::object& request) const {
        const auto started = resolved("backup_start", {{"request", request}});
        return started.is_object() ? std::string(started.at("job_id").as_string()) : std::string();
    }

    // The file SetUp opens; the sidecar names in the overwrite test are built by adding a suffix
    // to this path.
    fs::path db;
    std::string connection;
};

// Errors in the path reject backup_start itself, while a connection that is not open is only found
// by the job and shows up in its end record.
TEST_F(BackupCommands, BackupStartRefusesBadPathsBeforeAnyJobAndJobsReportTheRest) {
    // One byte is enough, since the refusal depends on the file being there and not on its
    // content.
    write_file(box_.work / "taken.db", "x");
    const auto taken = rejected("backup_start", {{"request",
                                                  {{"connection_id", connection},
                                                   {"path", (box_.work / "taken.db").string()},
                                                   {"mode", "sqlite_file"}}}});
    // Comparing the serialized object checks the full set of keys as well as their texts, so an
    // added field fails here too.
    EXPECT_EQ(boost::json::serialize(taken),
              R"({"code":"Syntax","engine_code":"file_exists","hint":"The backup would replace it",)"
              R"("message":"A file named taken.db already exists"})");
    // A path of two blanks must count as no path at all.
    EXPECT_EQ(rejection_message(
                  "backup_start",
                  {{"request", {{"connection_id", connection}, {"path", "  "}, {"mode", "sqlite_file"}}}}),
              "backup path is required (user-chosen)");

    // The mode is sent here as an object with the mode's name as its key, elsewhere as a plain
    // string. Both forms must be accepted, or no job id would come back.
    const auto missing = finished_job(start_backup({{"connection_id", "not-open"},
                                                    {"path", (box_.work / "x.db").string()},
                                                    {"mode", {{"sqlite_file", nullptr}}}}));
    EXPECT_EQ(missing.at("ok"), false);
    // A failed job still names the path it was asked to write.
    EXPECT_EQ(missing.at("path").as_string(), (box_.work / "x.db").string());
    EXPECT_EQ(missing.at("error").at("message"), "connection not open");

    // The test does not create the backups folder, so the backup has to make it.
    const fs::path copy = box_.work / "backups" / "copy.db";
    const auto done = finished_job(
        start_backup({{"connection_id", connection}, {"path", copy.string()}, {"mode", "sqlite_file"}}));
    EXPECT_EQ(done.at("ok"), true) << boost::json::serialize(done);
    // An SQLite file opens with this text and a zero byte; 15 characters leave the zero out.
    EXPECT_EQ(read_file(copy).substr(0, 15), "SQLite format 3");
}

TEST_F(BackupCommands, RestoreChecksAnswerTheirTexts) {
    const fs::path backup = box_.work / "backup.db";
    const auto made = finished_job(
        start_backup({{"connection_id", connection}, {"path", backup.string()}, {"mode", "sqlite_file"}}));
    // Most rows below use this backup as their source, so going on without it would only give
    // misleading failures.
    ASSERT_EQ(made.at("ok"), true);
    write_file(box_.work / "notes.txt", "not a database at all");
    fs::create_directories(box_.work / "folder");
    // The link leads to the backup, so as a destination it is the source under another name. The
    // restore has to compare the files and not the spellings.
    fs::create_symlink(backup, box_.work / "link.db");
    write_file(box_.work / "existing.db", "");

    const std::string b = backup.string();
    const std::string w = box_.work.string();
    // Each row differs from a valid request in one respect and gives the message for it. A tab
    // makes a destination invalid, but in the backup path it only leads to "source sqlite file
    // missing"; a zero byte is what makes that path invalid. The length 7 in that row keeps the
    // characters after the zero, which a plain literal would cut off at "/a".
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
        // Stops before at() would throw on something that is not an object; the expected message
        // tells which row failed.
        ASSERT_TRUE(body.is_object()) << c.message;
        EXPECT_EQ(body.at("code"), "Syntax") << c.message;
        EXPECT_EQ(body.at("message").as_string(), c.message);
    }
    // The loop checks only code and message, so the last row is sent again for its engine_code and
    // hint.
    const auto existing = rejected("restore_sqlite_file",
                                   {{"request", {{"path", b}, {"destination_path", w + "/existing.db"}}}});
    EXPECT_EQ(existing.at("engine_code"), "file_exists");
    EXPECT_EQ(existing.at("hint"), "The restore would replace it");

    // A destination in a folder that does not exist yet needs no overwrite; an existing one does.
    const fs::path fresh = box_.work / "new" / "place" / "restored.db";
    // A restore answers null and has no job to wait for: the file is complete when the call
    // returns, which lets the next check read it at once.
    EXPECT_TRUE(
        resolved("restore_sqlite_file", {{"request", {{"path", b}, {"destination_path", fresh.string()}}}})
            .is_null());
    EXPECT_EQ(read_file(fresh), read_file(backup));
    EXPECT_TRUE(
        resolved("restore_sqlite_file",
                 {{"request", {{"path", b}, {"destination_path", w + "/existing.db"}, {"overwrite", true}}}})
            .is_null());
}

// No export or backup is written over the file of an open database or one of its sidecars, whatever the
// spelling: the database would be replaced by a text file.
TEST_F(BackupCommands, NothingIsWrittenOverAnOpenDatabase) {
    const auto sql = [&](const std::string& text) {
        return resolved("query_execute", {{"request", {{"connection_id", connection}, {"sql", text}}}});
    };
    ASSERT_TRUE(sql("CREATE TABLE other(y TEXT)").is_object());
    // This row is read back at the end to show that the database kept its content.
    ASSERT_TRUE(sql("INSERT INTO other VALUES ('kept')").is_object());
    fs::create_symlink(db, box_.work / "link.db");
    const std::string w = box_.work.string();
    // The targets are the plain path, a detour through "/./", a symbolic link, and the two sidecar
    // names SQLite forms by adding to the file name.
    for (const std::string& target :
         {db.string(), w + "/./app.db", w + "/link.db", db.string() + "-journal", db.string() + "-wal"}) {
        // With overwrite set, an existing file is no reason to refuse, so only the rule about open
        // databases can turn the request down.
        const boost::json::object export_request{{"connection_id", connection},
                                                 {"source", {{"type", "table"}, {"table", "t"}}},
                                                 {"format", "csv"},
                                                 {"path", target},
                                                 {"overwrite", true}};
        const auto exported = rejected("export_start", {{"request", export_request}});
        ASSERT_TRUE(exported.is_object()) << target;
        EXPECT_EQ(exported.at("code"), "Syntax") << target;
        EXPECT_EQ(exported.at("message"), "The export cannot replace the file of an open database") << target;
        // Both modes must be refused by backup_start itself; a refusal that came only in a job's
        // end record would not reach rejected.
        for (const char* mode : {"logical_sql", "sqlite_file"}) {
            const auto backed_up = rejected(
                "backup_start",
                {{"request",
                  {{"connection_id", connection}, {"path", target}, {"mode", mode}, {"overwrite", true}}}});
            ASSERT_TRUE(backed_up.is_object()) << target;
            EXPECT_EQ(backed_up.at("message"), "The backup cannot replace the file of an open database")
                << target;
        }
    }
    EXPECT_EQ(read_file(db).substr(0, 15), "SQLite format 3");
    // The open connection keeps its own write-ahead log beside the file; it must still be one (empty after a
    // checkpoint, else starting with the log's magic number), not an export written over it.
    const fs::path wal = db.string() + "-wal";
    // Whether a log exists depends on the journal mode and on checkpoints, so its absence is
    // accepted.
    if (fs::exists(wal)) {
        const std::string log = read_file(wal);
        // The fourth byte of the magic number varies with the checksum byte order, so only the
        // first three are compared.
        EXPECT_TRUE(log.empty() || log.substr(0, 3) == std::string("\x37\x7f\x06", 3)) << log.substr(0, 40);
    }
    // Reading through the connection from SetUp shows that it still works, which the header check
    // on the file cannot.
    EXPECT_EQ(sql("SELECT y FROM other").at("first_page").at("rows").at(0).at(0).at("value"), "kept");
}

// A backup cut short is refused before anything is replaced: the destination keeps its old content.
TEST_F(BackupCommands, ADamagedBackupIsNotRestored) {
    const auto sql = [&](const std::string& text) {
        return resolved("query_execute", {{"request", {{"connection_id", connection}, {"sql", text}}}});
    };
    ASSERT_TRUE(sql("CREATE TABLE big(n INTEGER, pad TEXT)").is_object());
    // Counts i from 1 to 3000 and pads each row with 200 letters, about 600,000 bytes, so that a
    // third of the file still holds many whole pages.
    ASSERT_TRUE(sql("INSERT INTO big WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i "
                    "< 3000) SELECT i, printf('%.*c', 200, 'p') FROM c")
                    .is_object());
    const fs::path backup = box_.work / "good.db";
    ASSERT_EQ(
        finished_job(
            start_backup({{"connection_id", connection}, {"path", backup.string()}, {"mode", "sqlite_file"}}))
            .at("ok"),
        true);
    // Read before anything is deleted, so the backup holds 3000 rows while the destination will
    // hold 10. A restore that went through would therefore be seen.
    const std::string whole = read_file(backup);
    const fs::path destination = box_.work / "old.db";
    fs::copy_file(backup, destination);
    const auto old = open_sqlite(destination);
    ASSERT_FALSE(old.empty());
    const std::string old_connection(old.at("connection_id").as_string());
    ASSERT_TRUE(
        resolved("query_execute",
                 {{"request", {{"connection_id", old_connection}, {"sql", "DELETE FROM big WHERE n > 10"}}}})
            .is_object());
    // Must be read after the DELETE, or the test's own change would look like damage done by the
    // restore.
    const std::string before = read_file(destination);
    // A result being read on the destination: a refused restore leaves it open.
    const auto reading = resolved("query_execute", {{"request",
                                                     {{"connection_id", old_connection},
                                                      {"sql", "SELECT n FROM big ORDER BY n"},
                                                      {"max_rows_page", 2}}}});
    ASSERT_TRUE(reading.is_object());
    // A page of 2 out of 10 rows leaves the result open with rows 1 and 2 delivered, so the next
    // page has to begin at 3.
    ASSERT_FALSE(reading.at("first_page").at("exhausted").as_bool());

    // One cut keeps a third of the file, with a sound header but missing pages. The other keeps
    // 100 bytes, which is just the header of an SQLite file.
    for (const std::size_t keep : {whole.size() / 3, std::size_t{100}}) {
        const fs::path cut = box_.work / ("cut-" + std::to_string(keep) + ".db");
        write_file(cut, whole.substr(0, keep));
        const auto refused = rejected(
            "restore_sqlite_file",
            {{"request",
              {{"path", cut.string()}, {"destination_path", destination.string()}, {"overwrite", true}}}});
        ASSERT_TRUE(refused.is_object()) << keep;
        EXPECT_EQ(refused.at("code"), "Syntax") << keep;
        // Only the start of the message is fixed; what follows may differ between the two cuts.
        EXPECT_TRUE(std::string(refused.at("message").as_string()).starts_with("The backup is damaged"))
            << boost::json::serialize(refused);
        EXPECT_EQ(read_file(destination), before) << keep;
    }
    const auto count = resolved(
        "query_execute",
        {{"request", {{"connection_id", old_connection}, {"sql", "SELECT count(*) AS n FROM big"}}}});
    ASSERT_TRUE(count.is_object());
    // Cell values arrive as text, hence "10" and not the number.
    EXPECT_EQ(count.at("first_page").at("rows").at(0).at(0).at("value"), "10");
    // Fetching from the result opened before the refusals shows that they did not close it or move
    // its position.
    const auto next = resolved("query_fetch_page", {{"queryId", reading.at("query_id")}});
    ASSERT_TRUE(next.is_object());
    EXPECT_EQ(next.at("rows").at(0).at(0).at("value"), "3");
    // Looks for working files a refused restore left behind. It relies on the name containing
    // "restore", so no file of this test may use that word. Subfolders are not searched.
    for (const auto& entry : fs::directory_iterator(box_.work))
        EXPECT_EQ(entry.path().filename().string().find("restore"), std::string::npos) << entry.path();
}

// Writes a table as an SQL script, runs the script into a new database and compares the rows of
// both.
TEST_F(BackupCommands, ALogicalBackupRestoresThroughTheSqlImport) {
    // Describes the blob by its length and its last 8 bytes in hex, which keeps the compared text
    // short and still shows a cut or shifted end. A failed query gives an empty string.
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
        // The order matters: foreign keys are off while the rows go in and on again before the
        // backup is taken, all on the same connection.
        ASSERT_FALSE(
            resolved("query_execute", {{"request", {{"connection_id", connection}, {"sql", sql}}}}).is_null())
            << sql;
    }
    const fs::path script = box_.work / "backup.sql";
    // The request names emp alone, so the table t from SetUp is not asked for.
    const auto made =
        finished_job(start_backup({{"connection_id", connection},
                                   {"path", script.string()},
                                   {"mode", "logical_sql"},
                                   {"tables", boost::json::array{boost::json::object{{"table", "emp"}}}}}));
    ASSERT_EQ(made.at("ok"), true) << boost::json::serialize(made);

    // Nothing else creates emp in this database, so its rows can only come from the script.
    const auto opened = open_sqlite(box_.work / "restored.db");
    ASSERT_FALSE(opened.empty());
    const std::string restored(opened.at("connection_id").as_string());
    const auto started = resolved(
        "import_sql_start",
        {{"request", {{"connection_id", restored}, {"path", script.string()}, {"transaction", "all"}}}});
    ASSERT_TRUE(started.is_object()) << boost::json::serialize(started);
    // Imports run as jobs with the same kind of end record, so finished_job serves them too.
    const auto imported = finished_job(std::string(started.at("job_id").as_string()));
    ASSERT_EQ(imported.at("ok"), true) << boost::json::serialize(imported);
    const std::string original = rows_of(connection);
    // Two failed queries would give two equal empty strings. Finding the blob's length, 1048576,
    // proves that rows were read before they are compared.
    EXPECT_NE(original.find("1048576"), std::string::npos) << original;
    EXPECT_EQ(rows_of(restored), original);
}

}  // namespace
}  // namespace vennart::test
