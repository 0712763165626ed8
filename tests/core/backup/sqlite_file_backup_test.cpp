// SQLite file backups and restores on real files: copies taken while another connection writes, the
// fallback through SQLite's backup API, and replacements that never mix an old database into a new one.
// Runs under ThreadSanitizer.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "core/backup/backup_job.hpp"
#include "core/backup/sqlite_file_backup.hpp"
#include "core/backup/sqlite_restore.hpp"
#include "core/conn/open_connections.hpp"
#include "core/engines/sqlite/sqlite_connection.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/engines/sqlite/sqlite_test_support.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;

// Statements on a connection of the test's own, outside the program's registry.
class Direct {
  public:
    // Opens with the program's own open_sqlite_connection, so it gets the same settings as the
    // program's connections, yet AppState never hears of it. To the code under test it is a
    // stranger holding the file.
    explicit Direct(const fs::path& path) : connection_(*open_sqlite_connection(path.string())) {}
    // A failed statement is reported by ASSERT_EQ, which returns from exec alone: the calling test
    // goes on, so a broken setup statement can show up again as later failures.
    void exec(const std::string& sql) const {
        char* message = nullptr;
        const int rc = sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, &message);
        // The message has to be copied before sqlite3_free releases it. On success SQLite leaves
        // the pointer null, which sqlite3_free accepts.
        const std::string text = message ? message : "";
        sqlite3_free(message);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
    }
    // Returns the first column of the first row as text. A statement that fails to prepare or to
    // step gives "<no row>", and an SQL NULL gives "NULL", so a comparison with an expected value
    // fails with a readable word instead of crashing.
    std::string text(const std::string& sql) const {
        std::string_view tail;
        auto statement = prepare_statement(connection_, sql, tail);
        if (!statement || sqlite3_step(statement->get()) != SQLITE_ROW) return "<no row>";
        const auto* t = sqlite3_column_text(statement->get(), 0);
        // The pointer from sqlite3_column_text belongs to the statement and dies with it. Building
        // the returned string copies the text while the statement still exists.
        return t ? reinterpret_cast<const char*>(t) : "NULL";
    }

  private:
    SqliteConnection connection_;
};

// Inserts one row into each of two tables per transaction until stopped, so that any consistent picture
// holds as many rows in one as in the other.
class PairWriter {
  public:
    // Opens its connection inside the thread, so that it is used by that thread alone. The
    // constructor returns only after 20 commits, which means that writing is well under way, and
    // the -wal filled, before the test takes its first copy.
    explicit PairWriter(const fs::path& db) {
        thread_ = std::thread([this, db] {
            Direct writer(db);
            while (!stop_.load()) {
                // Both inserts share one transaction, so a reader sees both rows or neither. BEGIN
                // IMMEDIATE takes the write lock at the start, which avoids a lock upgrade failing
                // between the two inserts.
                writer.exec(
                    "BEGIN IMMEDIATE; INSERT INTO a(v) VALUES (randomblob(2000)); "
                    "INSERT INTO b(v) VALUES (randomblob(2000)); COMMIT");
                commits_.fetch_add(1);
            }
        });
        while (commits_.load() < 20) std::this_thread::yield();
    }
    // The flag must be set before the join, otherwise the loop never ends and the join waits
    // forever. Joining also keeps the members alive for as long as the thread reads them.
    ~PairWriter() {
        stop_.store(true);
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> commits_{0};
    std::thread thread_;
};

// Provides a program state with one registered, open SQLite connection to app.db. Tables a and b
// start with 300 rows each, and PairWriter adds to both in step, so equal counts of at least 300
// are the mark of a consistent copy.
class SqliteFileBackup : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        db = folder.path() / "app.db";
        std::vector<ConnectionProfile> profiles = {
            {{.name = "app", .engine = EngineKind::sqlite, .sqlite_path = db.string()}, "p-app"}};
        state =
            std::make_unique<AppState>(folder.path(), folder.path() / "connections.json", std::move(profiles),
                                       folder.path() / "query", keyring_secret_store());
        auto opened = open_connection(*state, "p-app", std::nullopt);
        ASSERT_TRUE(opened) << opened.error().message;
        connection_id = opened->connection_id;
        // The tables are created through a separate connection after the program has opened the
        // file. Table b is filled from a, so the counts start equal; 300 blobs of 3000 bytes make
        // about 900 kB per table, enough pages for a copy to overlap with writes.
        Direct(db).exec(
            "CREATE TABLE a(id INTEGER PRIMARY KEY, v BLOB); CREATE TABLE b(id INTEGER PRIMARY KEY, v BLOB);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
            "INSERT INTO a(v) SELECT randomblob(3000) FROM n;"
            "INSERT INTO b(v) SELECT v FROM a");
    }

    // Calls the copy itself, without the job record that backup_job keeps. Overwriting is allowed
    // here, and the token stays null unless a test wants to cancel.
    Result<std::uint64_t> backup_to(const fs::path& path, const CancellationToken* job_token = nullptr) {
        return backup_sqlite_file(*state,
                                  BackupStartRequest{.connection_id = connection_id,
                                                     .path = path.string(),
                                                     .mode = BackupMode::sqlite_file,
                                                     .overwrite = true},
                                  "3f2a9c1e-0000", job_token);
    }

    // The copy opens cleanly, passes the integrity check and holds one consistent picture.
    static void expect_sound_copy(const fs::path& copy) {
        Direct reader(copy);
        EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(reader.text("SELECT (SELECT count(*) FROM a) = (SELECT count(*) FROM b)"), "1");
        // Equal counts alone would also hold for two empty tables; the lower bound proves that the
        // starting rows came along.
        EXPECT_GE(std::stoi(reader.text("SELECT count(*) FROM a")), 300);
    }

    // Looks only at the folder itself, not below it. A missing folder makes directory_iterator
    // throw, so callers also rely on the folder existing.
    static std::vector<std::string> leftovers(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().ends_with(".tmp")) names.push_back(entry.path().filename());
        return names;
    }

    sqlite_test::TempFolder folder;
    fs::path db;
    std::unique_ptr<AppState> state;
    std::string connection_id;
};

TEST_F(SqliteFileBackup, CopiesTakenWhileAnotherConnectionWritesAreWholeAndConsistent) {
    // The writer lives until the end of the test, so all three copies and the checks on them run
    // while commits keep arriving.
    PairWriter writer(db);
    for (int round = 0; round < 3; ++round) {
        const fs::path copy = folder.path() / "out" / fmt::format("copy{}.db", round);
        auto size = backup_to(copy);
        ASSERT_TRUE(size) << size.error().message;
        // The reported size must be that of the finished file on disk, not an estimate taken from
        // the source, which may have grown meanwhile.
        EXPECT_EQ(*size, fs::file_size(copy));
        expect_sound_copy(copy);
    }
    EXPECT_TRUE(leftovers(folder.path() / "out").empty());
}

// The copy's statement belongs to the job: a cancelled job copies nothing and leaves nothing behind.
TEST_F(SqliteFileBackup, ACancelledJobStopsTheCopy) {
    CancellationToken job;
    // Cancelled before the copy starts, so the outcome doesn't depend on timing.
    job.cancel();
    const fs::path copy = folder.path() / "out" / "cancelled.db";
    auto size = backup_to(copy, &job);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().code, ErrorCode::Cancelled) << size.error().message;
    EXPECT_FALSE(fs::exists(copy));
    // The out folder must exist even after a cancelled copy, since listing a missing one would
    // throw: the target's parent is created before the cancellation takes effect.
    EXPECT_TRUE(leftovers(folder.path() / "out").empty());
}

TEST_F(SqliteFileBackup, WithoutVacuumIntoTheBackupApiCopiesUnderWriters) {
    // vacuum_into takes the error of a first attempt and chooses the next step from it. Handing it
    // a made-up syntax error near INTO forces the backup API path even where the linked SQLite
    // knows VACUUM INTO.
    const AppError unknown_statement = make_error(ErrorCode::Syntax, "near \"INTO\": syntax error");
    const fs::path temp = folder.path() / ".copy.db.x.tmp";
    PairWriter writer(db);
    // The database has a write-ahead log in use and the file may be written meanwhile: a byte copy could
    // tear, the backup API cannot.
    ASSERT_GT(fs::file_size(fs::path(db.string() + "-wal")), 0u);
    for (int round = 0; round < 3; ++round) {
        // Each round starts without a target, so a sound copy from the round before can't hide a
        // failure. Removing a file that isn't there is no error.
        fs::remove(temp);
        ASSERT_TRUE(vacuum_into(unknown_statement, db, temp));
        expect_sound_copy(temp);
    }
}

TEST_F(SqliteFileBackup, SecondAttemptKeepsTheFirstErrorWhenNoFallbackApplies) {
    const fs::path temp = folder.path() / ".copy.db.x.tmp";
    // Errors after which another attempt makes no sense: the target exists, time ran out, or the
    // user cancelled. Each must come back unchanged, so the caller sees the original cause.
    const struct {
        AppError first;
    } cases[] = {
        {make_error(ErrorCode::Engine, "output file already exists")},
        {make_error(ErrorCode::Timeout, "statement timeout")},
        {make_error(ErrorCode::Cancelled, "query cancelled")},
    };
    for (const auto& c : cases) {
        auto outcome = vacuum_into(c.first, db, temp);
        ASSERT_FALSE(outcome) << c.first.message;
        EXPECT_EQ(outcome.error(), c.first);
    }
    // A first failure of another kind is followed by a second VACUUM INTO of its own, which succeeds here.
    ASSERT_TRUE(
        vacuum_into(make_error(ErrorCode::Engine, "cannot VACUUM from within a transaction"), db, temp));
    expect_sound_copy(temp);
}

TEST_F(SqliteFileBackup, JobReportsOneDoneRecordOrItsFailure) {
    // Runs the job to its end on this thread and takes the progress snapshot afterwards, so the
    // snapshot holds the final record and no waiting is needed.
    const auto run = [&](BackupStartRequest request) {
        const JobHandle job = state->jobs->create(JobKind::backup);
        JobFinished finished = backup_job(*state, request, job);
        return std::pair(std::move(finished), state->jobs->progress_snapshot(job.job_id));
    };
    // Neither new nor new/folder exists, so the job has to create the whole chain of parents. This
    // request leaves overwrite at its default, as nothing stands in the way.
    const fs::path copy = folder.path() / "new" / "folder" / "copy.db";
    auto [done, progress] =
        run({.connection_id = connection_id, .path = copy.string(), .mode = BackupMode::sqlite_file});
    EXPECT_TRUE(done.ok) << (done.error ? done.error->message : "");
    EXPECT_EQ(done.path, copy.string());
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->phase, "done");
    EXPECT_EQ(progress->message, "sqlite_file");
    EXPECT_EQ(progress->bytes_done, fs::file_size(copy));

    // The link has another name but leads to the source. Comparing path strings would miss it; the
    // check must recognise the file behind the path.
    fs::create_symlink(db, folder.path() / "link.db");
    const struct {
        std::string connection;
        fs::path path;
        ErrorCode code;
        std::string message;
    } failures[] = {
        {"no-such-connection", folder.path() / "x.db", ErrorCode::Connect, "connection not open"},
        {connection_id, db, ErrorCode::Syntax, "The backup cannot be saved over the database it is copying"},
        {connection_id, folder.path() / "link.db", ErrorCode::Syntax,
         "The backup cannot be saved over the database it is copying"},
    };
    for (const auto& f : failures) {
        auto [finished, ignored] = run({.connection_id = f.connection,
                                        .path = f.path.string(),
                                        .mode = BackupMode::sqlite_file,
                                        .overwrite = true});
        EXPECT_FALSE(finished.ok);
        // The path is reported on failure too, exactly as requested: for link.db it stays the
        // link's name, not the database it leads to.
        EXPECT_EQ(finished.path, f.path.string());
        ASSERT_TRUE(finished.error);
        EXPECT_EQ(finished.error->code, f.code) << f.message;
        EXPECT_EQ(finished.error->message, f.message);
    }
    // Two of the refused jobs aimed at the source itself with overwriting allowed, so the source
    // is checked for damage.
    EXPECT_EQ(Direct(db).text("PRAGMA integrity_check"), "ok");

    // A target that cannot be replaced by a file: the rename fails and no temporary file stays behind.
    fs::create_directories(folder.path() / "dir.db" / "inside");
    auto [refused, unused] = run({.connection_id = connection_id,
                                  .path = (folder.path() / "dir.db").string(),
                                  .mode = BackupMode::sqlite_file,
                                  .overwrite = true});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(leftovers(folder.path()).empty());
}

// Adds a backup file whose only table is restored. As app.db has a and b instead, one query tells
// whether the old or the new database is being read.
class SqliteRestore : public SqliteFileBackup {
  protected:
    void SetUp() override {
        // The base setup must run first: it creates the state and the connection and checks the
        // folder that the backup is written to.
        SqliteFileBackup::SetUp();
        backup = folder.path() / "backup.db";
        Direct b(backup);
        b.exec("CREATE TABLE restored(x TEXT); INSERT INTO restored VALUES ('from the backup')");
    }

    Status restore(const fs::path& to, bool overwrite = true) {
        return restore_sqlite_database(
            *state, RestoreSqliteFileRequest{
                        .path = backup.string(), .destination_path = to.string(), .overwrite = overwrite});
    }

    // Looks the connection up by its id on every call, so after a restore it reads through
    // whatever engine is registered then. Errors come back as text in angle brackets, which makes
    // a failed comparison show the cause.
    std::string read_through_connection(const std::string& sql) {
        auto engine = get_open_connection(*state, connection_id);
        if (!engine) return "<" + engine.error().message + ">";
        auto cursor = (*engine)->execute(ExecuteRequest{.connection_id = connection_id, .sql = sql}, {}, {});
        if (!cursor) return "<" + cursor.error().message + ">";
        auto page = (*cursor)->next_page(0, 10, {});
        if (!page || page->rows.size() == 0) return "<no row>";
        return std::string(page->rows[0][0].text);
    }

    fs::path backup;
};

TEST_F(SqliteRestore, OpenConnectionKeepsItsIdAndReadsTheRestoredRows) {
    // Reading before the restore proves that the connection is live on the old file. A connection
    // still holding that file afterwards would go on answering 300.
    ASSERT_EQ(read_through_connection("SELECT count(*) FROM a"), "300");
    const auto restored = restore(db);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(read_through_connection("SELECT x FROM restored"), "from the backup");
    EXPECT_EQ(read_through_connection("SELECT count(*) FROM sqlite_master WHERE name = 'a'"), "0");
}

TEST_F(SqliteRestore, OpenTransactionOnTheDestinationRefusesAndLeavesTheConnection) {
    auto engine = get_open_connection(*state, connection_id);
    ASSERT_TRUE(engine);
    ASSERT_TRUE((*engine)->begin());
    const auto refused = restore(db);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Permission);
    EXPECT_EQ(refused.error().message,
              "Finish or roll back the open transaction before restoring over this database");
    EXPECT_TRUE((*engine)->in_transaction());
    // The registry must still hand out the very same engine: the refusal comes before the
    // connection is closed or replaced, or else its transaction would be lost.
    EXPECT_EQ(*get_open_connection(*state, connection_id), *engine);
    ASSERT_TRUE((*engine)->rollback());
}

TEST_F(SqliteRestore, DestinationHeldByAnotherProcessIsRefusedAndUnchanged) {
    const fs::path other = folder.path() / "other.db";
    Direct(other).exec("CREATE TABLE t(x); INSERT INTO t VALUES ('old')");
    // Another program writes to the destination and keeps it open, its changes still in the -wal. Its
    // busy timeout lets it wait out the moments when this test's own connections hold the file's locks
    // (opening, closing), as any real program would; without one its row is lost to "database is locked".
    const std::string command = fmt::format("sqlite3 -cmd '.timeout 30000' '{}' > /dev/null", other.string());
    // A real second process is used because it is known neither to the registry nor to this
    // process's SQLite library; only the locks on the file can reveal it. The shell reads from the
    // pipe and stays open until pclose ends its input.
    FILE* holder = ::popen(command.c_str(), "w");
    ASSERT_NE(holder, nullptr);
    // Without automatic checkpoints the inserted row stays in the -wal. The flush is needed
    // because stdio would otherwise keep the short text in its buffer, and the shell would wait
    // for input.
    std::fputs("PRAGMA wal_autocheckpoint = 0;\nINSERT INTO t VALUES ('held');\n", holder);
    std::fflush(holder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls until both rows, 'old' and 'held', are visible. Closing these short connections
    // doesn't fold the -wal into the database, as the shell still has the file open.
    while (Direct(other).text("SELECT count(*) FROM t") != "2" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(fs::file_size(other.string() + "-wal"), 0u);

    const auto refused = restore(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Permission);
    EXPECT_EQ(refused.error().message,
              "The database file is still in use. Close other tabs/windows that use it and try again.");
    // The row 'held' was left in the -wal, so reading both rows shows that the refused restore
    // kept the sidecar as well as the main file.
    EXPECT_EQ(Direct(other).text("SELECT group_concat(x) FROM t"), "old,held");
    EXPECT_TRUE(leftovers(folder.path()).empty());
    ::pclose(holder);

    // Once the other program is gone, the restore goes through and leaves no old sidecar behind.
    const fs::path stale = other.string() + "-journal";
    std::FILE* junk = std::fopen(stale.c_str(), "w");
    std::fclose(junk);
    ::chmod(other.c_str(), 0640);
    ASSERT_TRUE(restore(other));
    EXPECT_EQ(Direct(other).text("SELECT x FROM restored"), "from the backup");
    for (const char* suffix : {"-journal"}) EXPECT_FALSE(fs::exists(other.string() + suffix)) << suffix;
    struct stat st {};
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    // The restored file takes over the permissions of the one it replaces. The mask drops the file
    // type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SqliteRestore, StaleSidecarsOfAFormerDatabaseAreNeverReadWithTheNewOne) {
    // A -wal left beside a name whose database is gone belongs to another database.
    const fs::path gone = folder.path() / "gone.db";
    {
        Direct old(gone);
        old.exec("PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(x); INSERT INTO t VALUES (1)");
        // The -wal has to be copied while the connection is open: closing the last connection
        // checkpoints it and deletes the file. Set aside, it can be put back after the database is
        // removed.
        fs::copy_file(gone.string() + "-wal", folder.path() / "kept-wal");
    }
    fs::remove(gone);
    fs::copy_file(folder.path() / "kept-wal", gone.string() + "-wal");
    // Passes without permission to overwrite because the main file is gone; a sidecar alone
    // doesn't count as an existing database.
    ASSERT_TRUE(restore(gone, false));
    // Must be checked before the next connection opens, as that one may create a -wal of its own
    // under the same name.
    EXPECT_FALSE(fs::exists(gone.string() + "-wal"));
    Direct fresh(gone);
    EXPECT_EQ(fresh.text("PRAGMA integrity_check"), "ok");
    // Pages replayed from the old -wal would bring table t back or fail the integrity check. Only
    // the backup's table may be listed.
    EXPECT_EQ(fresh.text("SELECT group_concat(name) FROM sqlite_master"), "restored");
}

}  // namespace
}  // namespace vennart
