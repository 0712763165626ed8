// Logical SQL backups of real SQLite files and real PostgreSQL and MariaDB servers: scripts that, restored
// into an empty database by the SQL import, give back every row (binary values in full), the indexes and
// the foreign keys with their actions, and that hold one consistent picture while other connections write.
// Runs under ThreadSanitizer.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/backup/backup_job.hpp"
#include "core/backup/logical_backup.hpp"
#include "core/conn/open_connections.hpp"
#include "core/engines/sqlite/sqlite_connection.hpp"
#include "core/import/import_jobs.hpp"
#include "core/text/utf8.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"
#include "tests/core/engines/postgres/pg_test_support.hpp"
#include "tests/core/engines/sqlite/sqlite_test_support.hpp"
#include "tests/support/client_programs.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte, so the size can be compared with the job's byte count. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa". The INSERT prefixes counted in this file cannot overlap themselves.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One backup job run to its end; answers its end record and the script.
struct Ran {
    JobFinished finished;
    // Empty when the job list has no snapshot for the job, so it has to be checked before it is
    // read.
    std::optional<JobProgress> progress;
    std::string script;
};

// Takes the request by value because it sets the mode itself, whatever the caller put there. The
// job runs on the calling thread, so the script is complete, or the job has failed, by the time
// the file is read.
Ran run_backup(AppState& state, BackupStartRequest request) {
    const JobHandle job = state.jobs->create(JobKind::backup);
    request.mode = BackupMode::logical_sql;
    // Values in a braced list are evaluated from left to right, so the progress snapshot is taken
    // after backup_job has returned and shows the final state.
    Ran ran{backup_job(state, request, job), state.jobs->progress_snapshot(job.job_id), {}};
    ran.script = read_file(request.path);
    return ran;
}

// Runs the script on the open connection through the SQL import, as a user restoring it would.
void restore(AppState& state, const std::string& connection_id, const fs::path& script,
             const std::string& transaction) {
    // The import gets a job of its own kind. The transaction word is handed on as it is: the tests
    // use "all" for a script that is applied whole or not at all, and "off" for statements that
    // stand alone.
    const JobHandle job = state.jobs->create(JobKind::import_sql);
    const JobFinished done = run_sql_import_job(
        state, {.connection_id = connection_id, .path = script.string(), .transaction = transaction}, job);
    // An assertion in a helper returns from the helper alone; the calling test goes on and its own
    // comparisons then fail as well.
    ASSERT_TRUE(done.ok) << transaction << ": " << done.error->message << " ("
                         << done.error->hint.value_or("") << ")";
}

// --- SQLite ---------------------------------------------------------------------------------------------

class Sqlite {
  public:
    // A direct handle on a database file, beside the program's own connection. The result is
    // dereferenced at once, so the file must be one that can be opened. The live backup test also
    // relies on it to make a new file.
    explicit Sqlite(const fs::path& path) : connection_(*open_sqlite_connection(path.string())) {}
    Status exec(const std::string& sql) const {
        char* message = nullptr;
        const int rc = sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, &message);
        // The message belongs to SQLite, so it is copied before it is freed. It is null when there
        // was no error, and sqlite3_free accepts null.
        const std::string text = message ? message : "";
        sqlite3_free(message);
        if (rc != SQLITE_OK) return fail(ErrorCode::Engine, text);
        return {};
    }
    // Every row of the query, each value with its storage class, in one text.
    std::string dump(const std::string& sql) const {
        // Only the first statement of the text is prepared; whatever follows it lands in tail and
        // is not run. Queries given to dump() therefore have to be single statements.
        std::string_view tail;
        auto statement = prepare_statement(connection_, sql, tail);
        // A query that does not prepare gives its message in angle brackets, so that a failed
        // comparison prints the reason.
        if (!statement) return "<" + statement.error().message + ">";
        std::string out;
        while (sqlite3_step(statement->get()) == SQLITE_ROW) {
            for (int c = 0; c < statement->column_count(); ++c) {
                // The pointer is null for NULL and for an empty blob, hence the fallback below.
                // The length comes from SQLite and not from a terminator, so zero bytes inside a
                // blob are kept. The class number tells values apart that would print alike: the
                // integer 1 gives "1:1|", an empty text "3:|" and NULL "5:|".
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement->get(), c));
                out += std::to_string(sqlite3_column_type(statement->get(), c)) + ":";
                out.append(bytes ? bytes : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), c)));
                out += "|";
            }
            out += "\n";
        }
        return out;
    }

  private:
    SqliteConnection connection_;
};

// Fixture with two SQLite profiles: app.db, filled before it is opened, and copy.db, which stays
// unopened until a test calls open_copy(). Backups and restores go through the program's state,
// while short-lived Sqlite handles prepare the data and compare the two files from outside.
class SqliteLogicalBackup : public ::testing::Test {
  protected:
    void SetUp() override {
        db = folder.path() / "app.db";
        copy = folder.path() / "copy.db";
        std::vector<ConnectionProfile> profiles = {
            {{.name = "app", .engine = EngineKind::sqlite, .sqlite_path = db.string()}, "p-app"},
            {{.name = "copy", .engine = EngineKind::sqlite, .sqlite_path = copy.string()}, "p-copy"}};
        state =
            std::make_unique<AppState>(folder.path(), folder.path() / "connections.json", std::move(profiles),
                                       folder.path() / "query", keyring_secret_store());
        // The values are ones that a script can easily spoil: the smallest 64-bit integer, a
        // quote, backslash, semicolon and line break inside one text, a blob of 1 MiB, an empty
        // text beside NULLs, and a blob holding a zero byte and a quote. The rows add up to seven:
        // two in kinds, two in z_parent and three in a_child. The handle is a temporary and is
        // closed at the end of the statement.
        ASSERT_TRUE(Sqlite(db).exec(
            "CREATE TABLE kinds(id INTEGER PRIMARY KEY, i INTEGER, r REAL, t TEXT NOT NULL, b BLOB, n "
            "NUMERIC);"
            "INSERT INTO kinds VALUES (1, -9223372036854775808, 0.1, 'O''Brien \\ ; \n line', "
            "  randomblob(1048576), 12.50);"
            "INSERT INTO kinds VALUES (2, NULL, 1e300, '', x'00ff27', NULL);"
            "CREATE INDEX kinds_t ON kinds(t, i);"
            "CREATE INDEX kinds_lower ON kinds(lower(t), i + 1);"
            // The child sorts before its parent, and references it with actions of both kinds.
            "CREATE TABLE a_child(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL REFERENCES z_parent(id) ON "
            "DELETE CASCADE ON UPDATE SET NULL, UNIQUE (parent, id));"
            "CREATE TABLE z_parent(id INTEGER PRIMARY KEY, name TEXT);"
            "INSERT INTO z_parent VALUES (1, 'one'), (2, 'two');"
            "INSERT INTO a_child VALUES (10, 1), (11, 1), (12, 2);"
            "CREATE VIEW v AS SELECT * FROM kinds;"));
        auto opened = open_connection(*state, "p-app", std::nullopt);
        ASSERT_TRUE(opened) << opened.error().message;
        connection_id = opened->connection_id;
    }

    // The connection to the empty database the scripts are restored into.
    std::string open_copy() {
        // ASSERT_TRUE needs a function that returns nothing, so this one uses EXPECT_TRUE and
        // answers an empty id on failure.
        auto opened = open_connection(*state, "p-copy", std::nullopt);
        EXPECT_TRUE(opened) << opened.error().message;
        return opened ? opened->connection_id : std::string();
    }

    // Members are destroyed in reverse order, so the state, with its open connections, goes before
    // the folder that holds the databases.
    sqlite_test::TempFolder folder;
    fs::path db;
    fs::path copy;
    std::unique_ptr<AppState> state;
    std::string connection_id;
};

TEST_F(SqliteLogicalBackup, ScriptRunIntoAnEmptyDatabaseGivesBackEveryRowKeyAndAction) {
    // Nothing here makes the folder "out", so the backup has to create the missing parent of its
    // target.
    const fs::path script = folder.path() / "out" / "backup.sql";
    const Ran ran = run_backup(*state, {.connection_id = connection_id, .path = script.string()});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    ASSERT_TRUE(ran.progress);
    EXPECT_EQ(ran.progress->phase, "done");
    EXPECT_EQ(ran.progress->message, "logical_sql");
    // Two, two and three rows of the three tables. The view v shows the rows of kinds again but
    // must not add to the count.
    EXPECT_EQ(ran.progress->rows_done, 7u);
    EXPECT_EQ(ran.progress->bytes_done, ran.script.size());
    EXPECT_TRUE(ran.script.starts_with("-- Vennart logical_sql backup\n"));
    // The view must not come back as a table holding copies of its rows.
    EXPECT_EQ(ran.script.find("CREATE TABLE \"v\""), std::string::npos);

    restore(*state, open_copy(), script, "all");
    const Sqlite original(db);
    const Sqlite restored(copy);
    for (const char* table : {"kinds", "a_child", "z_parent"}) {
        // The first column is the integer primary key in all three tables, so ordering by it gives
        // both files one definite row order.
        const std::string all = fmt::format("SELECT * FROM \"{}\" ORDER BY 1", table);
        EXPECT_EQ(restored.dump(all), original.dump(all)) << table;
    }
    // These compare structure and not rows: foreign key actions, index uniqueness, NOT NULL and
    // key columns. The query plan names the index it searches, so equal plans mean that the
    // restored expression index serves the same search.
    for (const char* sql :
         {"SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('a_child')",
          "SELECT name, \"unique\" FROM pragma_index_list('kinds') ORDER BY 1",
          // The index on expressions is made again over the same expressions, which a search can use.
          "EXPLAIN QUERY PLAN SELECT id FROM kinds WHERE lower(t) = 'a' AND i + 1 = 2",
          "SELECT name, \"notnull\", pk FROM pragma_table_info('kinds')"}) {
        EXPECT_EQ(restored.dump(sql), original.dump(sql)) << sql;
    }
    // Behaviour is tried as well as the catalogue: deleting parent 1 must take children 10 and 11
    // with it and leave 12, hence a count of 1. The cascade runs because the connection enforces
    // foreign keys.
    ASSERT_TRUE(restored.exec("DELETE FROM z_parent WHERE id = 1"));
    EXPECT_EQ(restored.dump("SELECT count(*) FROM a_child"), "1:1|\n");
}

// Defaults, checks, AUTOINCREMENT with its next value, an expression index, a view and a trigger: the
// script, loaded by the sqlite3 shell or by the SQL import into an empty file, gives the same schema and
// tables that take the same INSERTs.
TEST_F(SqliteLogicalBackup, ScriptRebuildsDefaultsAutoincrementViewsAndTriggers) {
    // The trigger turns the names into capitals, so the DELETE finds 'CID' and not 'cid'. It
    // removes id 3 while sqlite_sequence still holds 3. The next id must therefore be 4; a script
    // that restored the rows without the sequence would hand out 3 again.
    ASSERT_TRUE(Sqlite(db).exec(
        "CREATE TABLE customers(id INTEGER PRIMARY KEY AUTOINCREMENT, status TEXT NOT NULL DEFAULT 'new' "
        "CHECK (status <> ''), name TEXT, amount NUMERIC(12,3) DEFAULT 0.5);"
        "CREATE INDEX customers_name ON customers(name, amount DESC) WHERE status <> 'gone';"
        "CREATE VIEW open_customers AS SELECT id, name FROM customers WHERE status = 'new';"
        "CREATE TRIGGER customers_shout AFTER INSERT ON customers BEGIN UPDATE customers SET name = "
        "upper(name) WHERE id = NEW.id; END;"
        "INSERT INTO customers(name) VALUES ('ann'), ('bob'), ('cid');"
        "DELETE FROM customers WHERE name = 'CID';"));
    // Gathers in one text all that must match: the stored SQL of the table, index, trigger and
    // view, the AUTOINCREMENT counters and the rows. An index or trigger carries its table's name
    // in tbl_name, so filtering on that column finds them too.
    const auto picture = [](const Sqlite& file) {
        return file.dump(
                   "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE tbl_name IN ('customers', "
                   "'open_customers', 'sqlite_sequence') ORDER BY name") +
               file.dump("SELECT * FROM sqlite_sequence ORDER BY name") +
               file.dump("SELECT * FROM customers ORDER BY id");
    };
    const std::string before = picture(Sqlite(db));
    const fs::path script = folder.path() / "rebuild.sql";
    const Ran ran = run_backup(
        *state, {.connection_id = connection_id,
                 .path = script.string(),
                 .tables = std::vector<TableRef>{{.table = "customers"}, {.table = "open_customers"}}});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;

    const auto takes_the_same_inserts = [&](const fs::path& file, const std::string& how) {
        const Sqlite restored(file);
        // The picture is compared first, because the INSERT that follows changes the rows and the
        // counter.
        EXPECT_EQ(picture(restored), before) << how;
        ASSERT_TRUE(restored.exec("INSERT INTO customers(name) VALUES ('x')"));
        // Read by position: id 4 continues the sequence, 'new' is the default, the capital X comes
        // from the trigger, and class 2 shows that the default 0.5 is stored as a real number.
        EXPECT_EQ(restored.dump("SELECT id, status, name, amount FROM customers WHERE name = 'X'"),
                  "1:4|3:new|3:X|2:0.5|\n")
            << how;
    };
    const fs::path shell_copy = folder.path() / "shell.db";
    // The helper answers text, and an empty one is taken as a load without complaint. The shell
    // gets a file of its own, so the import below still starts from an empty copy.
    EXPECT_EQ(test::sqlite3_file(shell_copy.string(), script.string()), "");
    takes_the_same_inserts(shell_copy, "sqlite3");
    restore(*state, open_copy(), script, "all");
    takes_the_same_inserts(copy, "import");
}

TEST_F(SqliteLogicalBackup, RowsOfSelfReferencingAndCyclicTablesRestoreWithChecksOn) {
    // Each table holds a row whose referenced row comes later in its table, or in the other table.
    ASSERT_TRUE(Sqlite(db).exec(
        "PRAGMA foreign_keys = OFF;"
        "CREATE TABLE emp(id INTEGER PRIMARY KEY, boss INTEGER REFERENCES emp(id) ON DELETE CASCADE);"
        "INSERT INTO emp VALUES (1, 3), (2, 1), (3, NULL);"
        "CREATE TABLE ca(id INTEGER PRIMARY KEY, cb INTEGER REFERENCES cb(id));"
        "CREATE TABLE cb(id INTEGER PRIMARY KEY, ca INTEGER REFERENCES ca(id));"
        "INSERT INTO ca VALUES (1, 2); INSERT INTO cb VALUES (2, 1);"));
    const fs::path script = folder.path() / "cyclic.sql";
    const Ran ran = run_backup(
        *state, {.connection_id = connection_id,
                 .path = script.string(),
                 .tables = std::vector<TableRef>{{.table = "emp"}, {.table = "ca"}, {.table = "cb"}}});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;

    const std::string copy_id = open_copy();
    const EngineHandle copy_engine = *get_open_connection(*state, copy_id);
    const Sqlite original(db);
    const Sqlite restored(copy);
    for (const char* transaction : {"all", "off"}) {
        restore(*state, copy_id, script, transaction);
        for (const char* sql : {"SELECT * FROM emp ORDER BY 1", "SELECT * FROM ca", "SELECT * FROM cb"})
            EXPECT_EQ(restored.dump(sql), original.dump(sql)) << transaction << ": " << sql;
        EXPECT_EQ(restored.dump("PRAGMA foreign_key_check"), "") << transaction;
        // The program's connection checks foreign keys again once the script is done.
        auto checks = test::collect(*copy_engine, "PRAGMA foreign_keys");
        ASSERT_TRUE(checks);
        EXPECT_EQ(checks->rows.at(0).at(0).text, "1") << transaction;
        // Clears the copy for the second mode. Dropping a table deletes its rows first, which
        // enforcement could refuse for tables that refer to each other, so this handle turns it
        // off.
        ASSERT_TRUE(restored.exec("PRAGMA foreign_keys = OFF; DROP TABLE emp; DROP TABLE ca; DROP TABLE cb"));
    }
}

TEST_F(SqliteLogicalBackup, PartialScriptsAndCancellation) {
    // The expected scripts are compared whole. With neither schema nor data just the heading is
    // left. An empty table list selects nothing, unlike an absent list, which the first test uses
    // to back up everything. A script of rows alone still switches the foreign key checks off
    // before them and on again at the end.
    const struct {
        bool schema;
        bool data;
        std::optional<std::vector<TableRef>> tables;
        std::string script;
    } cases[] = {
        {false, false, std::nullopt, "-- Vennart logical_sql backup\n"},
        {true, true, std::vector<TableRef>{}, "-- Vennart logical_sql backup\n\n"},
        {false, true, std::vector<TableRef>{{.table = "z_parent"}},
         "-- Vennart logical_sql backup\nPRAGMA foreign_keys = OFF;\nPRAGMA defer_foreign_keys = ON;\n"
         "INSERT INTO \"z_parent\" (\"id\", \"name\") VALUES (1, 'one');\n"
         "INSERT INTO \"z_parent\" (\"id\", \"name\") VALUES (2, 'two');\n\nPRAGMA foreign_keys = ON;\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path path = folder.path() / fmt::format("part{}.sql", n++);
        const Ran ran = run_backup(*state, {.connection_id = connection_id,
                                            .path = path.string(),
                                            .tables = c.tables,
                                            .include_data = c.data,
                                            .include_schema = c.schema});
        EXPECT_TRUE(ran.finished.ok);
        EXPECT_EQ(ran.script, c.script);
    }

    const JobHandle job = state->jobs->create(JobKind::backup);
    // The job is cancelled before it starts, so the outcome does not depend on how fast the backup
    // runs.
    ASSERT_TRUE(state->jobs->cancel(job.job_id));
    const fs::path path = folder.path() / "cancelled.sql";
    const JobFinished cancelled = backup_job(
        *state, {.connection_id = connection_id, .path = path.string(), .mode = BackupMode::logical_sql},
        job);
    EXPECT_FALSE(cancelled.ok);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code, ErrorCode::Cancelled);
    EXPECT_EQ(cancelled.error->message, "backup cancelled");
    EXPECT_FALSE(fs::exists(path));
    // A name made of a dot and the target's name would be a partly written file left beside the
    // target; none may stay behind after the cancellation.
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".cancelled.sql")) << entry.path();
}

TEST_F(SqliteLogicalBackup, RowsWrittenDuringTheBackupDoNotTearIt) {
    ASSERT_TRUE(
        Sqlite(db).exec("CREATE TABLE pa(id INTEGER PRIMARY KEY, v BLOB); CREATE TABLE pb(id INTEGER PRIMARY "
                        "KEY, v BLOB)"));
    // Shared between the test and the writer thread, hence atomic. The counter goes up once per
    // round of the writer, and the wait for 50 rounds makes sure that writing is well under way
    // before the first backup.
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        // The writer has a connection of its own, as another program would. Each round adds one
        // row to pa and one to pb in a single transaction, so in any consistent view of the file
        // the two tables have equal counts.
        const Sqlite w(db);
        while (!stop.load()) {
            (void)w.exec(
                "BEGIN IMMEDIATE; INSERT INTO pa(v) VALUES (randomblob(5000)); "
                "INSERT INTO pb(v) VALUES (randomblob(5000)); COMMIT");
            commits.fetch_add(1);
        }
    });
    while (commits.load() < 50) std::this_thread::yield();
    for (int round = 0; round < 3; ++round) {
        const fs::path path = folder.path() / fmt::format("live{}.sql", round);
        const Ran ran =
            run_backup(*state, {.connection_id = connection_id,
                                .path = path.string(),
                                .tables = std::vector<TableRef>{{.table = "pa"}, {.table = "pb"}}});
        ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
        const Sqlite restored(folder.path() / fmt::format("live{}.db", round));
        // The script runs directly on a new file in one call, without the import, because only the
        // counts in the script matter here.
        ASSERT_TRUE(restored.exec(ran.script));
        // Reading pa and pb at different moments would let a row committed in between show up in
        // pb alone. The comparison yields the integer 1 when the counts agree, which dump() writes
        // as "1:1|".
        EXPECT_EQ(restored.dump("SELECT (SELECT count(*) FROM pa) = (SELECT count(*) FROM pb)"), "1:1|\n");
    }
    // The flag has to be set before the join, since the writer loops until it sees it.
    stop.store(true);
    writer.join();
}

// --- PostgreSQL -----------------------------------------------------------------------------------------

class PostgresLogicalBackup : public ::testing::Test {
  protected:
    void SetUp() override {
        const ConnectionProfile profile = pgtest::profile();
        state = std::make_unique<AppState>(folder.path(), folder.path() / "connections.json",
                                           std::vector<ConnectionProfile>{profile}, folder.path() / "query",
                                           keyring_secret_store());
        // Replaces the way the state connects, so that the test server's secrets are used in place
        // of those passed in, which the lambda ignores.
        state->connect = [](ConnectSecrets, const ConnectionProfile& p) {
            return connect_engine(pgtest::secrets(), p);
        };
        auto opened = open_connection(*state, profile.id, std::nullopt);
        ASSERT_TRUE(opened) << opened.error().message;
        connection_id = opened->connection_id;
        // This is the engine behind connection_id, so the tests' own SQL, the backup and the
        // restore refer to the same open connection. The scratch schema is made through it, and
        // table names without a schema land there.
        engine = *get_open_connection(*state, connection_id);
        scratch = std::make_unique<pgtest::Scratch>(*engine);
        schema = scratch->name();
    }

    void exec(const std::string& sql) {
        auto done = engine->execute_statement(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message;
    }

    // Gives the first cell of the first row. A failed query gives its message in angle brackets,
    // which the tests also use on purpose, to look for the expected text of a refused INSERT.
    std::string one(const std::string& sql) {
        auto got = pgtest::collect(*engine, sql);
        if (!got) return "<" + got.error().message + ">";
        if (got->rows.empty()) return "<no row>";
        return got->rows[0][0].text;
    }

    std::vector<TableRef> refs(std::initializer_list<const char*> names) const {
        std::vector<TableRef> out;
        for (const char* name : names) out.push_back({.schema = schema, .table = name});
        return out;
    }

    sqlite_test::TempFolder folder;
    std::unique_ptr<AppState> state;
    std::string connection_id;
    EngineHandle engine;
    // Built from the engine and declared after it, so it is destroyed while the engine is still
    // there.
    std::unique_ptr<pgtest::Scratch> scratch;
    std::string schema;
};

TEST_F(PostgresLogicalBackup, ScriptRunIntoAnEmptySchemaGivesBackEveryRowKeyAndAction) {
    // The values try the limits of a text script: a numeric with more digits than a double holds,
    // NaN, an array with a NULL element, microseconds and a bytea with a zero byte. An md5 text
    // has 32 characters, so 32768 of them make the 1,048,576 bytes that the next check confirms.
    exec(
        "CREATE TABLE parent(id integer PRIMARY KEY, name text UNIQUE);"
        "CREATE TABLE child(id bigint PRIMARY KEY, parent integer REFERENCES parent(id) ON DELETE CASCADE ON "
        "UPDATE "
        "RESTRICT, note text NOT NULL);"
        "CREATE INDEX child_note ON child(note, id);"
        "CREATE TABLE kinds(id integer PRIMARY KEY, b boolean, n numeric, f double precision, t text, "
        "y bytea, j jsonb, u uuid, ts timestamp, d date, a integer[]);"
        "INSERT INTO parent VALUES (1, 'one'), (2, 'two');"
        "INSERT INTO child VALUES (10, 1, 'O''Brien \\ back'), (11, 1, ''), (12, 2, 'x');"
        "INSERT INTO kinds VALUES (1, true, 12345678901234567890.0123456789, 0.1, E'tab\\tquote''', "
        "  (SELECT string_agg(md5(i::text), '')::bytea FROM generate_series(1, 32768) i), "
        "  '{\"k\": [1, 2.50]}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '2024-02-29 23:59:59.123456', "
        "  '1999-12-31', '{1,NULL,3}'),"
        "  (2, false, NULL, 'NaN', NULL, '\\x00ff27', NULL, NULL, NULL, NULL, NULL)");
    ASSERT_EQ(one(fmt::format("SELECT length(y) FROM {}.kinds WHERE id = 1", schema)), "1048576");
    // A row cast to text takes in all its columns, and ordering by id makes the checksum
    // independent of storage order. Over an empty table string_agg gives NULL, which would blank
    // the whole line, hence the coalesce. The last line adds the delete and update action letters
    // of the foreign keys.
    const auto checksums = [&] {
        std::string out;
        for (const char* table : {"parent", "child", "kinds"})
            out += one(fmt::format(
                       "SELECT count(*) || ':' || md5(coalesce(string_agg(t::text, '|' ORDER BY id), '')) "
                       "FROM {}.{} t",
                       schema, table)) +
                   "\n";
        return out +
               one("SELECT string_agg(conname || confdeltype || confupdtype, ',' ORDER BY conname) FROM "
                   "pg_constraint WHERE contype = 'f' AND connamespace = '" +
                   schema + "'::regnamespace");
    };
    const std::string before = checksums();

    const fs::path script = folder.path() / "pg.sql";
    // The child is listed before its parent, so the script cannot simply follow the order of the
    // request when it sets up the foreign key.
    const Ran ran = run_backup(*state, {.connection_id = connection_id,
                                        .path = script.string(),
                                        .tables = refs({"child", "kinds", "parent"})});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    EXPECT_EQ(ran.progress->rows_done, 7u);

    // The schema is made again under the same name because the script names the schema of its
    // tables.
    exec(fmt::format("DROP SCHEMA {0} CASCADE; CREATE SCHEMA {0}", schema));
    restore(*state, connection_id, script, "all");
    EXPECT_EQ(checksums(), before);
    // Five indexes: the primary keys of the three tables, the one behind UNIQUE on parent.name,
    // and child_note.
    EXPECT_EQ(one(fmt::format("SELECT count(*) FROM pg_indexes WHERE schemaname = '{}'", schema)), "5");
    exec("DELETE FROM parent WHERE id = 1");
    // Children 10 and 11 belong to parent 1 and go with it through the restored cascade; 12 stays.
    EXPECT_EQ(one(fmt::format("SELECT count(*) FROM {}.child", schema)), "1");
}

// A table as a person builds it: a serial key, defaults, checks, typed lengths, a GiST index, an expression
// index with a predicate, an identity column, a view and a trigger. The script, loaded by psql or by the
// SQL import into an empty schema, gives tables with the same types that take the same INSERTs.
TEST_F(PostgresLogicalBackup, ScriptRebuildsTypesDefaultsSequencesIndexesViewsAndTriggers) {
    // The deleted customer uses up id 3, so the next serial value is 4 although two rows remain.
    // The identity column starts at 100 and has given out 100 and 101, so 102 comes next. The
    // trigger runs before the insert, which is why the DELETE looks for 'CID'.
    exec(
        "CREATE TABLE customers(id bigserial PRIMARY KEY, status text NOT NULL DEFAULT 'new' CHECK (status "
        "<> "
        "''), name text, code character(84), url varchar(2048), amount numeric(12,3) DEFAULT 0.5, at point, "
        "flags bit(5), seen timestamp(3) DEFAULT now(), b boolean, f double precision, y bytea, j jsonb, "
        "u uuid, d date, a integer[], during int4range, UNIQUE (code, id));"
        "CREATE TABLE orders(no int GENERATED ALWAYS AS IDENTITY (START WITH 100) PRIMARY KEY, customer "
        "bigint "
        "REFERENCES customers(id) ON DELETE CASCADE, total numeric CONSTRAINT positive CHECK (total >= 0));"
        "CREATE INDEX customers_at ON customers USING gist (at);"
        "CREATE INDEX customers_during ON customers USING gist (during);"
        "CREATE INDEX customers_name ON customers (lower(name), amount DESC) INCLUDE (code) WHERE status <> "
        "'gone';"
        "CREATE VIEW open_customers AS SELECT id, name FROM customers WHERE status = 'new';"
        "CREATE FUNCTION shout() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.name := upper(NEW.name); "
        "RETURN NEW; END$$;"
        "CREATE TRIGGER customers_shout BEFORE INSERT ON customers FOR EACH ROW EXECUTE FUNCTION shout();"
        "INSERT INTO customers(name, code, url, amount, at, flags, b, f, y, j, u, d, a, during) VALUES "
        "  ('ann', 'c1', repeat('u', 2048), 1.5, '(1,2)', B'10101', true, 0.1, '\\x00ff', '{\"k\": 1}', "
        "  'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '1999-12-31', '{1,NULL}', '[1,5)'),"
        "  ('bob', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        "  ('cid', 'c3', NULL, NULL, '(3,4)', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '[2,3)');"
        "DELETE FROM customers WHERE name = 'CID';"
        "INSERT INTO orders(customer, total) VALUES (1, 10), (2, 0)");
    // The name is turned into the schema's id when a query runs, so the text stays usable after
    // the schema is dropped and made again with a new id.
    const std::string in_schema = "'" + schema + "'::regnamespace";
    // Rows are ordered by their whole text, since the three relations share no key column. The
    // catalogue queries add column types with lengths, defaults and identity, then indexes,
    // constraints, views and triggers, as PostgreSQL itself spells them.
    const auto picture = [&] {
        std::string out;
        for (const char* table : {"customers", "orders", "open_customers"})
            out += one(fmt::format("SELECT count(*) || ':' || md5(coalesce(string_agg(t::text, '|' ORDER BY "
                                   "t::text), '')) FROM {}.{} t",
                                   schema, table)) +
                   "\n";
        for (
            const char* catalogue :
            {"SELECT string_agg(c.relname || '.' || a.attname || ' ' || format_type(a.atttypid, a.atttypmod) "
             "|| a.attnotnull || a.attidentity::text || coalesce(pg_get_expr(d.adbin, d.adrelid), '-'), ', ' "
             "ORDER "
             "BY c.relname, a.attnum) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid LEFT JOIN "
             "pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE c.relnamespace = {} AND "
             "a.attnum > 0 AND NOT a.attisdropped",
             "SELECT string_agg(pg_get_indexdef(indexrelid), '; ' ORDER BY c.relname) FROM pg_index i JOIN "
             "pg_class "
             "c "
             "ON c.oid = i.indexrelid WHERE c.relnamespace = {}",
             "SELECT string_agg(conname || ' ' || pg_get_constraintdef(oid), '; ' ORDER BY conname) FROM "
             "pg_constraint WHERE connamespace = {}",
             "SELECT string_agg(relname || ' ' || relkind::text || coalesce(pg_get_viewdef(oid), ''), '; ' "
             "ORDER BY "
             "relname) FROM pg_class WHERE relnamespace = {} AND relkind <> 'i'",
             "SELECT string_agg(pg_get_triggerdef(t.oid), '; ') FROM pg_trigger t JOIN pg_class c ON c.oid = "
             "t.tgrelid WHERE c.relnamespace = {} AND NOT t.tgisinternal"})
            out += one(fmt::format(fmt::runtime(catalogue), in_schema)) + "\n";
        return out;
    };
    const std::string before = picture();
    // Two pictures that both lacked a part would still be equal. These checks make sure that the
    // typed length and the range index are in the picture before it serves as the yardstick.
    EXPECT_NE(before.find("customers.code character(84)"), std::string::npos) << before;
    EXPECT_NE(before.find("USING gist (during)"), std::string::npos) << before;

    const fs::path script = folder.path() / "rebuild.sql";
    const Ran ran = run_backup(*state, {.connection_id = connection_id,
                                        .path = script.string(),
                                        .tables = refs({"orders", "customers", "open_customers"})});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    // Two customers and two orders; the view has rows to show but adds none to the count.
    EXPECT_EQ(ran.progress->rows_done, 4u);

    // Dropping the schema also drops the function shout(), so the trigger can return only if the
    // script creates the function as well.
    const std::string empty = fmt::format("DROP SCHEMA {0} CASCADE; CREATE SCHEMA {0}", schema);
    const auto takes_the_same_inserts = [&](const std::string& how) {
        // Comes before the INSERTs below, which add rows and move the sequences on.
        EXPECT_EQ(picture(), before) << how;
        // The answer joins id, status and name: 4 from the sequence, "new" from the default, and X
        // in capitals from the trigger.
        EXPECT_EQ(one(fmt::format(
                      "INSERT INTO {}.customers(name) VALUES ('x') RETURNING id || status || name", schema)),
                  "4newX")
            << how;
        // Refers to customer 4, which the INSERT above has just made, so the order of these two
        // checks is fixed.
        EXPECT_EQ(
            one(fmt::format("INSERT INTO {}.orders(customer, total) VALUES (4, 1) RETURNING no", schema)),
            "102")
            << how;
        // A column that is GENERATED ALWAYS refuses a value given by hand. If it came back as a
        // plain integer with a default, this INSERT would succeed and one() would answer 1.
        EXPECT_NE(one(fmt::format("INSERT INTO {}.orders(no, total) VALUES (1, 1) RETURNING no", schema))
                      .find("cannot insert a non-DEFAULT value into column \"no\""),
                  std::string::npos)
            << how;
        // The check must come back under its own name, which PostgreSQL quotes in the message.
        EXPECT_NE(one(fmt::format("INSERT INTO {}.orders(total) VALUES (-1) RETURNING no", schema))
                      .find("violates check constraint \"positive\""),
                  std::string::npos)
            << how;
    };
    exec(empty);
    EXPECT_EQ(test::psql_file(script.string()), "");
    takes_the_same_inserts("psql");
    exec(empty);
    restore(*state, connection_id, script, "all");
    takes_the_same_inserts("import");

    // All or nothing: a restore stopped by its last index leaves no table behind.
    exec(empty);
    // Indexes and tables share one set of names within a PostgreSQL schema, so this table blocks
    // the index customers_name. That index is made late in the script, after tables and rows, so
    // there is much to undo.
    exec(fmt::format("CREATE TABLE {}.customers_name(x int)", schema));
    const JobHandle job = state->jobs->create(JobKind::import_sql);
    const JobFinished failed = run_sql_import_job(
        *state, {.connection_id = connection_id, .path = script.string(), .transaction = "all"}, job);
    ASSERT_FALSE(failed.ok);
    // Sequences and indexes are listed in pg_class too, so finding just the blocking table shows
    // that nothing of the restore survived the rollback.
    EXPECT_EQ(
        one(fmt::format("SELECT string_agg(relname, ',') FROM pg_class WHERE relnamespace = {}", in_schema)),
        "customers_name");
}

TEST_F(PostgresLogicalBackup, RowsWrittenDuringTheBackupDoNotTearIt) {
    // pb is filled from pa, so both start with 20,000 rows, and from then on the writer adds to
    // them in pairs.
    exec(
        "CREATE TABLE pa(id serial PRIMARY KEY, v text); CREATE TABLE pb(id serial PRIMARY KEY, v text);"
        "INSERT INTO pa(v) SELECT repeat('x', 200) FROM generate_series(1, 20000);"
        "INSERT INTO pb(v) SELECT v FROM pa");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        // A new session does not share the fixture's search_path, so the schema has to be set
        // before the short table names can be used.
        auto own = pgtest::connect();
        (void)own->execute_statement("SET search_path TO " + schema);
        // Both INSERTs are sent as one text, which PostgreSQL runs as one transaction when it
        // arrives as a simple query. A snapshot then holds both rows of a pair or neither.
        while (!stop.load()) {
            (void)own->execute_statement("INSERT INTO pa(v) VALUES ('w'); INSERT INTO pb(v) VALUES ('w')");
            commits.fetch_add(1);
        }
    });
    while (commits.load() < 20) std::this_thread::yield();
    const Ran ran = run_backup(*state, {.connection_id = connection_id,
                                        .path = (folder.path() / "live.sql").string(),
                                        .tables = refs({"pa", "pb"}),
                                        .include_schema = false});
    // The writer is stopped once the backup has returned, so rows keep arriving for as long as the
    // tables are being read.
    stop.store(true);
    writer.join();
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    // Counts the rows in the script without restoring it: each row has an INSERT of its own that
    // starts with the quoted schema and table names.
    const auto count = [&](std::string_view table) {
        return occurrences(ran.script, fmt::format("INSERT INTO \"{}\".\"{}\"", schema, table));
    };
    // The rows present at the start set the lower bound. The exact number depends on when the
    // backup took its view, so beyond that the two counts are compared just with each other.
    EXPECT_GE(count("pa"), 20000u);
    EXPECT_EQ(count("pa"), count("pb"));
}

// --- MariaDB --------------------------------------------------------------------------------------------

class MariadbLogicalBackup : public ::testing::Test {
  protected:
    void SetUp() override {
        ConnectionProfile source_profile = source.profile_of();
        ConnectionProfile target_profile = target.profile_of();
        // Both databases are reached through one state, which finds a profile by its id, so the
        // target gets an id of its own.
        target_profile.id = "5a0c2a9e-0000-4000-8000-0000000000b2";
        state = std::make_unique<AppState>(folder.path(), folder.path() / "connections.json",
                                           std::vector<ConnectionProfile>{source_profile, target_profile},
                                           folder.path() / "query", keyring_secret_store());
        state->connect = [](ConnectSecrets, const ConnectionProfile& p) {
            return connect_engine(mytest::secrets(), p);
        };
        // Each profile is paired with the member that receives its connection id. The pairs hold
        // pointers, so the assignment reaches the fixture and not a copy.
        for (auto [profile, id] :
             {std::pair{&source_profile, &source_id}, std::pair{&target_profile, &target_id}}) {
            auto opened = open_connection(*state, profile->id, std::nullopt);
            ASSERT_TRUE(opened) << opened.error().message;
            *id = opened->connection_id;
        }
    }

    // The helpers take the engine as an argument because the tests compare two databases, source
    // and target, with the same queries.
    static void exec(DatabaseEngine& engine, const std::string& sql) {
        auto done = engine.execute_statement(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message;
    }

    static std::string one(DatabaseEngine& engine, const std::string& sql) {
        auto got = mytest::collect(engine, sql);
        if (!got) return "<" + got.error().message + ">";
        if (got->rows.empty()) return "<no row>";
        return got->rows[0][0].text;
    }

    // The table's row count and an MD5 over every value of the named columns of every row, rows in the order
    // of the first column.
    static std::string checksum(DatabaseEngine& engine, std::string_view table, std::string_view columns) {
        std::string values;
        // Turns the column list into SQL: "id, name" becomes IFNULL(HEX(id), 'null'),
        // IFNULL(HEX(name), 'null'), with a trailing comma. HEX compares bytes whatever the
        // character set. CONCAT_WS leaves out NULL arguments, so a NULL is written as 'null',
        // which no hex text can equal. The list must be separated by a comma and exactly one
        // space.
        for (std::string_view rest = columns; !rest.empty();) {
            const std::size_t comma = rest.find(", ");
            values += fmt::format("IFNULL(HEX({}), 'null'), ", rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        }
        // The empty string closes the list after its trailing comma. Hashing each row first keeps
        // what GROUP_CONCAT has to join to 32 characters a row, even for a row with a blob of 1
        // MiB, because MariaDB cuts that function's result at a set length.
        return one(engine, fmt::format("SELECT CONCAT(COUNT(*), ':', MD5(GROUP_CONCAT(MD5(CONCAT_WS('|', {} "
                                       "'')) ORDER BY {}))) FROM {}",
                                       values, columns.substr(0, columns.find(',')), table));
    }

    sqlite_test::TempFolder folder;
    mytest::Scratch source;
    mytest::Scratch target;
    std::unique_ptr<AppState> state;
    std::string source_id;
    std::string target_id;
};

TEST_F(MariadbLogicalBackup, ScriptRestoredIntoAnEmptyDatabaseGivesBackEveryRowKeyAndAction) {
    DatabaseEngine& db = *source.engine;
    // The statements are sent one by one. They insert nine rows: two parents, three children, two
    // kinds and two notes. The four bytes 00 FF 27 5C, a zero, a byte that is not UTF-8, a quote
    // and a backslash, are repeated 262,144 times to give the 1,048,576 bytes checked below.
    for (const char* sql :
         {"CREATE TABLE parent(id INT PRIMARY KEY, name VARCHAR(40) UNIQUE)",
          "CREATE TABLE child(id BIGINT PRIMARY KEY, parent INT NOT NULL, note TEXT NOT NULL, "
          "KEY child_note (parent, id), CONSTRAINT child_parent FOREIGN KEY (parent) REFERENCES parent(id) "
          "ON DELETE CASCADE ON UPDATE RESTRICT)",
          "CREATE TABLE kinds(id INT PRIMARY KEY, b TINYINT(1), n DECIMAL(30,10), f DOUBLE, t TEXT, "
          "y LONGBLOB, j JSON, ts DATETIME(6), d DATE, tm TIME, e ENUM('a','b'), u BIGINT UNSIGNED, "
          "bits BIT(8))",
          // Indexes over the leading part of a column, which MySQL refuses to create over a TEXT or BLOB
          // column without that part's length, the primary key among them, and a full-text one, which
          // takes the whole column.
          "CREATE TABLE notes(id INT NOT NULL, title VARCHAR(200) NOT NULL, body TEXT, bin BLOB, "
          "PRIMARY KEY (title(12), id), UNIQUE KEY title_head (title(30)), KEY body_head (body(20)), "
          "KEY body_bin (id, body(5), bin(7)), FULLTEXT KEY body_words (body))",
          "INSERT INTO parent VALUES (1, 'one'), (2, 'two')",
          "INSERT INTO notes VALUES (1, 'a title', REPEAT('b', 100), UNHEX('0001')), (2, 'other', NULL, "
          "NULL)",
          "INSERT INTO child VALUES (10, 1, 'O''Brien \\\\ back'), (11, 1, ''), (12, 2, 'x')",
          "INSERT INTO kinds VALUES (1, 1, 12345678901234567890.0123456789, 0.1, 'tab\\tquote''', "
          "REPEAT(UNHEX('00FF275C'), 262144), '{\"k\": [1, 2.50]}', '2024-02-29 23:59:59.123456', "
          "'1999-12-31', '-838:59:59', 'b', 18446744073709551615, b'10100101'), "
          "(2, 0, NULL, -1e300, NULL, '', NULL, NULL, NULL, NULL, NULL, NULL, NULL)"}) {
        exec(db, sql);
    }
    ASSERT_EQ(one(db, "SELECT LENGTH(y) FROM kinds WHERE id = 1"), "1048576");
    // Per table: the row count and an MD5 over every value of every row, in key order.
    const std::pair<const char*, const char*> tables[] = {
        {"parent", "id, name"},
        {"child", "id, parent, note"},
        {"kinds", "id, b, n, f, t, y, j, ts, d, tm, e, u, bits"},
        {"notes", "id, title, body, bin"}};
    // The referential constraints are filtered by database name, so the name is passed along with
    // the engine. The name itself is not part of the result, which lets source and target be
    // compared directly.
    const auto checksums = [&](DatabaseEngine& engine, const std::string& database) {
        std::string out;
        for (const auto& [table, columns] : tables) out += checksum(engine, table, columns) + "\n";
        return out + one(engine,
                         "SELECT GROUP_CONCAT(constraint_name, delete_rule, update_rule) FROM "
                         "information_schema.referential_constraints WHERE constraint_schema = '" +
                             database + "'");
    };

    const fs::path script = folder.path() / "maria.sql";
    // Without a table list the backup takes the whole database, so the script must find an order
    // in which parent and child can be restored.
    const Ran ran = run_backup(*state, {.connection_id = source_id, .path = script.string()});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    EXPECT_EQ(ran.progress->rows_done, 9u);
    // The script names no database, so it restores into any.
    EXPECT_EQ(ran.script.find(source.name()), std::string::npos);

    // MariaDB commits at each CREATE TABLE, so a script that makes tables and fills them cannot be
    // held in one transaction.
    restore(*state, target_id, script, "off");
    DatabaseEngine& copy = *target.engine;
    const std::string before = checksums(db, source.name());
    // Guards against comparing two empty results: parent has two rows, and the text ends with the
    // name of the foreign key and its delete and update rules.
    EXPECT_TRUE(before.starts_with("2:") && before.ends_with("child_parentCASCADERESTRICT")) << before;
    EXPECT_EQ(checksums(copy, target.name()), before);
    const std::string indexes =
        "SELECT GROUP_CONCAT(table_name, index_name, non_unique, column_name, IFNULL(sub_part, '-'), "
        "index_type "
        "ORDER BY table_name, index_name, seq_in_index) "
        "FROM information_schema.statistics WHERE table_schema = '";
    const std::string source_indexes = one(db, indexes + source.name() + "'");
    // The fields run together: table notes, index body_bin, not unique (1), column bin, its first
    // 7 bytes, BTREE. In the full-text entry below, the dash stands for an index on the whole
    // column.
    EXPECT_NE(source_indexes.find("notesbody_bin1bin7BTREE"), std::string::npos) << source_indexes;
    EXPECT_NE(source_indexes.find("notesbody_words1body-FULLTEXT"), std::string::npos) << source_indexes;
    EXPECT_EQ(one(copy, indexes + target.name() + "'"), source_indexes);
    exec(copy, "DELETE FROM parent WHERE id = 1");
    EXPECT_EQ(one(copy, "SELECT COUNT(*) FROM child"), "1");
}

// Geometry, typed lengths, defaults, AUTO_INCREMENT with its next value, checks, a spatial index, a view
// and a trigger: the script, loaded by the mariadb client or by the SQL import into an empty database,
// gives tables with the same column definitions that take the same INSERTs.
TEST_F(MariadbLogicalBackup, ScriptRebuildsGeometryDefaultsAutoIncrementViewsAndTriggers) {
    DatabaseEngine& db = *source.engine;
    // The third customer is deleted under the name that the trigger gave it, so id 3 is used up
    // and the next is 4. Orders begin at 100 and two are made, which leaves 102 as the next
    // number.
    for (
        const char* sql :
        {"CREATE TABLE customers(id BIGINT AUTO_INCREMENT PRIMARY KEY, status VARCHAR(10) NOT NULL DEFAULT "
         "'new', name TEXT, code CHAR(84), g GEOMETRY, p POINT NOT NULL, amount DECIMAL(12,3) DEFAULT 0.5, "
         "seen TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3), "
         "b TINYINT(1), f DOUBLE, y LONGBLOB, j JSON, d DATE, tm TIME, e ENUM('a','b') DEFAULT 'b', "
         "u BIGINT UNSIGNED, bits BIT(8), CONSTRAINT status_set CHECK (status <> ''), SPATIAL KEY at (p))",
         "CREATE TABLE orders(no INT AUTO_INCREMENT PRIMARY KEY, customer BIGINT, total DECIMAL(10,2) CHECK "
         "(total >= 0), CONSTRAINT orders_customer FOREIGN KEY (customer) REFERENCES customers(id) ON DELETE "
         "CASCADE) AUTO_INCREMENT = 100",
         "CREATE VIEW open_customers AS SELECT id, name FROM customers WHERE status = 'new'",
         "CREATE TRIGGER customers_shout BEFORE INSERT ON customers FOR EACH ROW SET NEW.name = "
         "UPPER(NEW.name)",
         "INSERT INTO customers(name, code, g, p, seen, b, f, y, j, d, tm, u, bits) VALUES ('ann', 'c1', "
         "ST_GeomFromText('LINESTRING(0 0, 1 1, 2 0)', 4326), POINT(1, 2), '2024-01-02 03:04:05.678', 1, "
         "0.1, "
         "UNHEX('00FF275C0A'), '{\"k\": 1}', '1999-12-31', '-838:59:59', 18446744073709551615, b'10100101'), "
         "('bob', NULL, NULL, POINT(0, 0), '2024-01-02 03:04:05', NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
         "NULL), ('cid', NULL, NULL, POINT(3, 4), '2024-01-02 03:04:05', NULL, NULL, NULL, NULL, NULL, NULL, "
         "NULL, NULL)",
         "DELETE FROM customers WHERE name = 'CID'",
         "INSERT INTO orders(customer, total) VALUES (1, 10), (2, 0)"}) {
        exec(db, sql);
    }
    // Geometry is binary: read as bytes, never as text.
    auto geometry = mytest::collect(db, "SELECT g FROM customers WHERE id = 1");
    ASSERT_TRUE(geometry) << geometry.error().message;
    EXPECT_EQ(geometry->rows.at(0).at(0).kind, CellKind::Bytes);
    EXPECT_EQ(geometry->columns.at(0).type_kind, TypeKind::Bytes);

    // Describes one database as text: the rows of both tables and the view, then columns, next
    // AUTO_INCREMENT values, indexes, checks, foreign keys and triggers. Names of databases are
    // used for filtering and stay out of the result, so the pictures of source and target can be
    // equal.
    const auto picture = [&](DatabaseEngine& engine, const std::string& database) {
        const std::string in = "WHERE table_schema = '" + database + "'";
        std::string out;
        for (const auto& [table, columns] :
             {std::pair{"customers",
                        "id, status, name, code, g, p, amount, seen, b, f, y, j, d, tm, e, u, bits"},
              std::pair{"orders", "no, customer, total"}, std::pair{"open_customers", "id, name"}}) {
            out += checksum(engine, table, columns) + "\n";
        }
        for (const std::string& catalogue :
             {"SELECT GROUP_CONCAT(table_name, '.', column_name, ' ', column_type, is_nullable, IFNULL("
              "column_default, '-'), extra ORDER BY table_name, ordinal_position) FROM "
              "information_schema.columns " +
                  in,
              "SELECT GROUP_CONCAT(table_name, ' ', table_type, IFNULL(auto_increment, '-') ORDER BY "
              "table_name) "
              "FROM information_schema.tables " +
                  in,
              "SELECT GROUP_CONCAT(table_name, index_name, non_unique, column_name, index_type ORDER BY "
              "table_name, index_name, seq_in_index) FROM information_schema.statistics " +
                  in,
              "SELECT GROUP_CONCAT(constraint_name, check_clause ORDER BY constraint_name) FROM "
              "information_schema.check_constraints WHERE constraint_schema = '" +
                  database + "'",
              "SELECT GROUP_CONCAT(constraint_name, delete_rule, update_rule) FROM "
              "information_schema.referential_constraints WHERE constraint_schema = '" +
                  database + "'",
              "SELECT GROUP_CONCAT(trigger_name, action_timing, event_manipulation, action_statement) FROM "
              "information_schema.triggers WHERE trigger_schema = '" +
                  database + "'"})
            out += one(engine, catalogue) + "\n";
        return out;
    };
    const std::string before = picture(db, source.name());
    // The column type, its nullability and its default follow one another without a gap, so this
    // reads as char(84), YES, NULL. The next check likewise finds 102 directly after the table
    // type of orders.
    EXPECT_NE(before.find("customers.code char(84)YESNULL"), std::string::npos) << before;
    EXPECT_NE(before.find("orders BASE TABLE102"), std::string::npos) << before;

    const fs::path script = folder.path() / "rebuild.sql";
    const Ran ran = run_backup(*state, {.connection_id = source_id, .path = script.string()});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    EXPECT_EQ(ran.script.find(source.name()), std::string::npos);

    DatabaseEngine& copy = *target.engine;
    const auto takes_the_same_inserts = [&](const std::string& how) {
        // Has to be first, since the INSERTs below move the AUTO_INCREMENT values that are part of
        // the picture.
        EXPECT_EQ(picture(copy, target.name()), before) << how;
        // The point is given because p is NOT NULL and has no default; the columns left out must
        // fill themselves from the restored defaults.
        exec(copy, "INSERT INTO customers(name, p) VALUES ('x', POINT(5, 5))");
        // Joined without gaps: id 4, status "new", the name in capitals from the trigger, 0.500
        // from the default 0.5 with three decimals, and the enum's default b.
        EXPECT_EQ(one(copy, "SELECT CONCAT(id, status, name, amount, e) FROM customers WHERE name = 'X'"),
                  "4newX0.500b")
            << how;
        exec(copy, "INSERT INTO orders(customer, total) VALUES (4, 1)");
        EXPECT_EQ(one(copy, "SELECT MAX(no) FROM orders"), "102") << how;
        // Ann, Bob and the new row all have the status "new", so the restored view shows three.
        EXPECT_EQ(one(copy, "SELECT COUNT(*) FROM open_customers"), "3") << how;
        // Empties the target for the next way of loading. Orders refers to customers through a
        // foreign key, so it has to be dropped first; the trigger goes with its table.
        for (const char* drop : {"DROP VIEW open_customers", "DROP TABLE orders", "DROP TABLE customers"})
            exec(copy, drop);
    };
    // The client is told which database to use, because the script itself names none.
    EXPECT_EQ(test::mariadb_file(target.name(), script.string()), "");
    takes_the_same_inserts("mariadb");
    restore(*state, target_id, script, "off");
    takes_the_same_inserts("import");
}

// A dump is bytes: strings of binary columns and of other character sets hold bytes that are not UTF-8,
// and mariadb-dump writes them as they are.
TEST_F(MariadbLogicalBackup, DefaultDumpWithBinaryBytesImports) {
    DatabaseEngine& db = *source.engine;
    exec(db,
         "CREATE TABLE bin(id INT PRIMARY KEY, v VARBINARY(16), b BLOB, l VARCHAR(10) CHARACTER SET latin1, "
         "g GEOMETRY)");
    // The bytes include those that a dump has to escape in a quoted string, such as zero, quote,
    // backslash and line break, and others that are not valid UTF-8, such as a lone 80 or the
    // latin1 letters E9 E8.
    exec(db,
         "INSERT INTO bin VALUES (1, UNHEX('FF00275C0A0D1A22E9'), UNHEX('C3FFFE'), UNHEX('E9E8'), POINT(1, "
         "2)), "
         "(2, UNHEX('80'), NULL, 'plain', NULL)");
    const fs::path dump = folder.path() / "dump.sql";
    ASSERT_EQ(test::mariadb_dump(source.name(), dump.string()), "");
    const std::string bytes = read_file(dump);
    // Lossy decoding replaces invalid bytes and leaves valid UTF-8 as it is, so a difference
    // proves that the dump really holds raw bytes. Without them the import below would show
    // nothing about such dumps.
    ASSERT_NE(decode_utf8_lossy(bytes), bytes) << "the dump holds only UTF-8";

    restore(*state, target_id, dump, "off");
    // HEX shows the stored bytes, so a byte changed on the way cannot be hidden by a conversion to
    // text. The columns that are NULL in the second row become dashes, because a NULL would make
    // GROUP_CONCAT skip that row.
    const std::string all =
        "SELECT GROUP_CONCAT(id, HEX(v), IFNULL(HEX(b), '-'), HEX(l), IFNULL(HEX(g), '-') ORDER BY id) FROM "
        "bin";
    EXPECT_EQ(one(*target.engine, all), one(db, all));
}

TEST_F(MariadbLogicalBackup, RowsWrittenDuringTheBackupDoNotTearIt) {
    exec(*source.engine, "CREATE TABLE pa(id INT AUTO_INCREMENT PRIMARY KEY, v TEXT)");
    exec(*source.engine, "CREATE TABLE pb(id INT AUTO_INCREMENT PRIMARY KEY, v TEXT)");
    // The catalogue table is joined with itself just to get enough rows, and the limit cuts the
    // result to 20,000. Its contents do not matter.
    exec(*source.engine,
         "INSERT INTO pa(v) SELECT REPEAT('x', 200) FROM information_schema.columns a, "
         "information_schema.columns b LIMIT 20000");
    exec(*source.engine, "INSERT INTO pb(v) SELECT v FROM pa");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        // The two INSERTs are sent as separate statements here, so the pair is tied together by an
        // explicit begin and commit on the writer's own connection. Without them a consistent view
        // could hold one row of a pair.
        auto own = mytest::connect(source.profile_of());
        while (!stop.load()) {
            (void)own->begin();
            (void)own->execute_statement("INSERT INTO pa(v) VALUES ('w')");
            (void)own->execute_statement("INSERT INTO pb(v) VALUES ('w')");
            (void)own->commit();
            commits.fetch_add(1);
        }
    });
    while (commits.load() < 20) std::this_thread::yield();
    const Ran ran = run_backup(
        *state,
        {.connection_id = source_id, .path = (folder.path() / "live.sql").string(), .include_schema = false});
    // Comes after the backup has returned, so the writer is active during the whole read, and
    // before any assertion that could leave the test while the thread runs.
    stop.store(true);
    writer.join();
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    // MariaDB names are quoted with backticks, and the script gives the table without its
    // database, so the prefix differs from the PostgreSQL one.
    const auto count = [&](std::string_view table) {
        return occurrences(ran.script, fmt::format("INSERT INTO `{}`", table));
    };
    EXPECT_GE(count("pa"), 20000u);
    // The backup reads pa and pb one after the other while pairs keep arriving. Equal counts mean
    // that both were read from the same view of the database.
    EXPECT_EQ(count("pa"), count("pb"));
}

}  // namespace
}  // namespace vennart
