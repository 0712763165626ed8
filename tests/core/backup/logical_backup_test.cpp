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
#include "platform/secret_store.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"
#include "tests/core/engines/postgres/pg_test_support.hpp"
#include "tests/core/engines/sqlite/sqlite_test_support.hpp"

namespace vennart {
namespace {

namespace fs = std::filesystem;

TEST(LogicalScript, StatementsKeepKeysIndexesAndForeignKeyActions) {
    const TableRef orders{.schema = "shop", .table = "order\"s"};
    const TableDetails details{
        .columns = {{.name = "id", .type_name = "integer", .nullable = false, .primary_key = true},
                    {.name = "cust", .type_name = "integer"},
                    {.name = "note", .type_name = "text", .nullable = false}},
        .indexes = {{.name = "orders_pkey", .unique = true, .columns = {"id"}},
                    {.name = "by_cust", .unique = false, .columns = {"cust"}},
                    {.name = "id_note", .unique = true, .columns = {"id", "note"}}},
        .foreign_keys = {{.name = "to_cust",
                          .columns = {"cust"},
                          .ref_schema = "shop",
                          .ref_table = "customers",
                          .ref_columns = {"id"},
                          .on_delete = "CASCADE",
                          .on_update = "NO ACTION"},
                         {.name = "odd",
                          .columns = {"cust"},
                          .ref_schema = "shop",
                          .ref_table = "customers",
                          .ref_columns = {"id"},
                          .on_delete = "CASCADE; DROP TABLE x"}}};
    EXPECT_EQ(logical_create_table(EngineKind::postgres, orders, details),
              "CREATE TABLE \"shop\".\"order\"\"s\" (\n  \"id\" integer NOT NULL,\n  \"cust\" integer,\n"
              "  \"note\" text NOT NULL,\n  PRIMARY KEY (\"id\")\n);\n\n");
    EXPECT_EQ(logical_index_statements(EngineKind::postgres, orders, details),
              (std::vector<std::string>{
                  "CREATE INDEX \"by_cust\" ON \"shop\".\"order\"\"s\" (\"cust\");",
                  "CREATE UNIQUE INDEX \"id_note\" ON \"shop\".\"order\"\"s\" (\"id\", \"note\");"}));
    // An action the engine did not report as one of its words is left out rather than spliced in.
    EXPECT_EQ(
        logical_foreign_key_statements(EngineKind::postgres, orders, details),
        (std::vector<std::string>{
            "ALTER TABLE \"shop\".\"order\"\"s\" ADD CONSTRAINT \"to_cust\" FOREIGN KEY (\"cust\") "
            "REFERENCES "
            "\"shop\".\"customers\" (\"id\") ON DELETE CASCADE;",
            "ALTER TABLE \"shop\".\"order\"\"s\" ADD CONSTRAINT \"odd\" FOREIGN KEY (\"cust\") REFERENCES "
            "\"shop\".\"customers\" (\"id\");"}));

    // SQLite: the single-column key keeps its comma before the PRIMARY KEY line, foreign keys are table
    // constraints, and an automatic index name is not reused as it is reserved.
    const TableRef child{.schema = "main", .table = "child"};
    const TableDetails sqlite_details{
        .columns = {{.name = "id", .type_name = "INTEGER", .primary_key = true},
                    {.name = "x", .type_name = "TEXT"}},
        .indexes = {{.name = "sqlite_autoindex_child_1", .unique = true, .columns = {"id", "x"}},
                    {.name = "by_expression", .unique = false, .columns = {"lower(x)", "id"}}},
        .foreign_keys = {{.name = "fk_0",
                          .columns = {"id"},
                          .ref_schema = "main",
                          .ref_table = "parent",
                          .ref_columns = {"id"},
                          .on_delete = "SET NULL",
                          .on_update = "CASCADE"}}};
    EXPECT_EQ(logical_create_table(EngineKind::sqlite, child, sqlite_details),
              "CREATE TABLE \"child\" (\n  \"id\" INTEGER,\n  \"x\" TEXT,\n  PRIMARY KEY (\"id\"),\n  "
              "CONSTRAINT \"fk_0\" "
              "FOREIGN KEY "
              "(\"id\") REFERENCES \"parent\" (\"id\") ON DELETE SET NULL ON UPDATE CASCADE\n);\n\n");
    EXPECT_EQ(
        logical_index_statements(EngineKind::sqlite, child, sqlite_details),
        (std::vector<std::string>{"CREATE UNIQUE INDEX \"autoindex_child_1\" ON \"child\" (\"id\", \"x\");",
                                  // A key on an expression is written as the index's definition writes it.
                                  "CREATE INDEX \"by_expression\" ON \"child\" (lower(x), \"id\");"}));
    EXPECT_TRUE(logical_foreign_key_statements(EngineKind::sqlite, child, sqlite_details).empty());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One backup job run to its end; answers its end record and the script.
struct Ran {
    JobFinished finished;
    std::optional<JobProgress> progress;
    std::string script;
};

Ran run_backup(AppState& state, BackupStartRequest request) {
    const JobHandle job = state.jobs->create(JobKind::backup);
    request.mode = BackupMode::logical_sql;
    Ran ran{backup_job(state, request, job), state.jobs->progress_snapshot(job.job_id), {}};
    ran.script = read_file(request.path);
    return ran;
}

// Runs the script on the open connection through the SQL import, as a user restoring it would.
void restore(AppState& state, const std::string& connection_id, const fs::path& script,
             const std::string& transaction) {
    const JobHandle job = state.jobs->create(JobKind::import_sql);
    const JobFinished done = run_sql_import_job(
        state, {.connection_id = connection_id, .path = script.string(), .transaction = transaction}, job);
    ASSERT_TRUE(done.ok) << transaction << ": " << done.error->message << " ("
                         << done.error->hint.value_or("") << ")";
}

// --- SQLite ---------------------------------------------------------------------------------------------

class Sqlite {
  public:
    explicit Sqlite(const fs::path& path) : connection_(*open_sqlite_connection(path.string())) {}
    Status exec(const std::string& sql) const {
        char* message = nullptr;
        const int rc = sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, &message);
        const std::string text = message ? message : "";
        sqlite3_free(message);
        if (rc != SQLITE_OK) return fail(ErrorCode::Engine, text);
        return {};
    }
    // Every row of the query, each value with its storage class, in one text.
    std::string dump(const std::string& sql) const {
        std::string_view tail;
        auto statement = prepare_statement(connection_, sql, tail);
        if (!statement) return "<" + statement.error().message + ">";
        std::string out;
        while (sqlite3_step(statement->get()) == SQLITE_ROW) {
            for (int c = 0; c < statement->column_count(); ++c) {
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

class SqliteLogicalBackup : public ::testing::Test {
  protected:
    void SetUp() override {
        db = folder.path() / "app.db";
        copy = folder.path() / "copy.db";
        std::vector<ConnectionProfile> profiles = {
            {.id = "p-app", .name = "app", .engine = EngineKind::sqlite, .sqlite_path = db.string()},
            {.id = "p-copy", .name = "copy", .engine = EngineKind::sqlite, .sqlite_path = copy.string()}};
        state =
            std::make_unique<AppState>(folder.path(), folder.path() / "connections.json", std::move(profiles),
                                       folder.path() / "query", keyring_secret_store());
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
        auto opened = open_connection(*state, "p-copy", std::nullopt);
        EXPECT_TRUE(opened) << opened.error().message;
        return opened ? opened->connection_id : std::string();
    }

    sqlite_test::TempFolder folder;
    fs::path db;
    fs::path copy;
    std::unique_ptr<AppState> state;
    std::string connection_id;
};

TEST_F(SqliteLogicalBackup, ScriptRunIntoAnEmptyDatabaseGivesBackEveryRowKeyAndAction) {
    const fs::path script = folder.path() / "out" / "backup.sql";
    const Ran ran = run_backup(*state, {.connection_id = connection_id, .path = script.string()});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    ASSERT_TRUE(ran.progress);
    EXPECT_EQ(ran.progress->phase, "done");
    EXPECT_EQ(ran.progress->message, "logical_sql");
    EXPECT_EQ(ran.progress->rows_done, 7u);
    EXPECT_EQ(ran.progress->bytes_done, ran.script.size());
    EXPECT_TRUE(ran.script.starts_with("-- Vennart logical_sql backup\n"));
    EXPECT_EQ(ran.script.find("CREATE TABLE \"v\""), std::string::npos);

    restore(*state, open_copy(), script, "all");
    const Sqlite original(db);
    const Sqlite restored(copy);
    for (const char* table : {"kinds", "a_child", "z_parent"}) {
        const std::string all = fmt::format("SELECT * FROM \"{}\" ORDER BY 1", table);
        EXPECT_EQ(restored.dump(all), original.dump(all)) << table;
    }
    for (const char* sql :
         {"SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('a_child')",
          "SELECT name, \"unique\" FROM pragma_index_list('kinds') ORDER BY 1",
          // The index on expressions is made again over the same expressions, which a search can use.
          "EXPLAIN QUERY PLAN SELECT id FROM kinds WHERE lower(t) = 'a' AND i + 1 = 2",
          "SELECT name, \"notnull\", pk FROM pragma_table_info('kinds')"}) {
        EXPECT_EQ(restored.dump(sql), original.dump(sql)) << sql;
    }
    ASSERT_TRUE(restored.exec("DELETE FROM z_parent WHERE id = 1"));
    EXPECT_EQ(restored.dump("SELECT count(*) FROM a_child"), "1:1|\n");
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
        ASSERT_TRUE(restored.exec("PRAGMA foreign_keys = OFF; DROP TABLE emp; DROP TABLE ca; DROP TABLE cb"));
    }
}

TEST_F(SqliteLogicalBackup, PartialScriptsAndCancellation) {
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
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".cancelled.sql")) << entry.path();
}

TEST_F(SqliteLogicalBackup, RowsWrittenDuringTheBackupDoNotTearIt) {
    ASSERT_TRUE(
        Sqlite(db).exec("CREATE TABLE pa(id INTEGER PRIMARY KEY, v BLOB); CREATE TABLE pb(id INTEGER PRIMARY "
                        "KEY, v BLOB)"));
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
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
        ASSERT_TRUE(restored.exec(ran.script));
        EXPECT_EQ(restored.dump("SELECT (SELECT count(*) FROM pa) = (SELECT count(*) FROM pb)"), "1:1|\n");
    }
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
        state->connect = [](ConnectSecrets, const ConnectionProfile& p) {
            return connect_engine(pgtest::secrets(), p);
        };
        auto opened = open_connection(*state, profile.id, std::nullopt);
        ASSERT_TRUE(opened) << opened.error().message;
        connection_id = opened->connection_id;
        engine = *get_open_connection(*state, connection_id);
        scratch = std::make_unique<pgtest::Scratch>(*engine);
        schema = scratch->name();
    }

    void exec(const std::string& sql) {
        auto done = engine->execute_statement(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message;
    }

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
    std::unique_ptr<pgtest::Scratch> scratch;
    std::string schema;
};

TEST_F(PostgresLogicalBackup, ScriptRunIntoAnEmptySchemaGivesBackEveryRowKeyAndAction) {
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
    const Ran ran = run_backup(*state, {.connection_id = connection_id,
                                        .path = script.string(),
                                        .tables = refs({"child", "kinds", "parent"})});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    EXPECT_EQ(ran.progress->rows_done, 7u);

    exec(fmt::format("DROP SCHEMA {0} CASCADE; CREATE SCHEMA {0}", schema));
    restore(*state, connection_id, script, "all");
    EXPECT_EQ(checksums(), before);
    EXPECT_EQ(one(fmt::format("SELECT count(*) FROM pg_indexes WHERE schemaname = '{}'", schema)), "5");
    exec("DELETE FROM parent WHERE id = 1");
    EXPECT_EQ(one(fmt::format("SELECT count(*) FROM {}.child", schema)), "1");
}

TEST_F(PostgresLogicalBackup, RowsWrittenDuringTheBackupDoNotTearIt) {
    exec(
        "CREATE TABLE pa(id serial PRIMARY KEY, v text); CREATE TABLE pb(id serial PRIMARY KEY, v text);"
        "INSERT INTO pa(v) SELECT repeat('x', 200) FROM generate_series(1, 20000);"
        "INSERT INTO pb(v) SELECT v FROM pa");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        auto own = pgtest::connect();
        (void)own->execute_statement("SET search_path TO " + schema);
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
    stop.store(true);
    writer.join();
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    const auto count = [&](std::string_view table) {
        return occurrences(ran.script, fmt::format("INSERT INTO \"{}\".\"{}\"", schema, table));
    };
    EXPECT_GE(count("pa"), 20000u);
    EXPECT_EQ(count("pa"), count("pb"));
}

// --- MariaDB --------------------------------------------------------------------------------------------

class MariadbLogicalBackup : public ::testing::Test {
  protected:
    void SetUp() override {
        ConnectionProfile source_profile = source.profile_of();
        ConnectionProfile target_profile = target.profile_of();
        target_profile.id = "5a0c2a9e-0000-4000-8000-0000000000b2";
        state = std::make_unique<AppState>(folder.path(), folder.path() / "connections.json",
                                           std::vector<ConnectionProfile>{source_profile, target_profile},
                                           folder.path() / "query", keyring_secret_store());
        state->connect = [](ConnectSecrets, const ConnectionProfile& p) {
            return connect_engine(mytest::secrets(), p);
        };
        for (auto [profile, id] :
             {std::pair{&source_profile, &source_id}, std::pair{&target_profile, &target_id}}) {
            auto opened = open_connection(*state, profile->id, std::nullopt);
            ASSERT_TRUE(opened) << opened.error().message;
            *id = opened->connection_id;
        }
    }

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

    sqlite_test::TempFolder folder;
    mytest::Scratch source;
    mytest::Scratch target;
    std::unique_ptr<AppState> state;
    std::string source_id;
    std::string target_id;
};

TEST_F(MariadbLogicalBackup, ScriptRestoredIntoAnEmptyDatabaseGivesBackEveryRowKeyAndAction) {
    DatabaseEngine& db = *source.engine;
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
    const auto checksums = [&](DatabaseEngine& engine, const std::string& database) {
        std::string out;
        for (const auto& [table, columns] : tables) {
            std::string values;
            for (std::string_view rest = columns; !rest.empty();) {
                const std::size_t comma = rest.find(", ");
                values += fmt::format("IFNULL(HEX({}), 'null'), ", rest.substr(0, comma));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
            }
            out +=
                one(engine, fmt::format("SELECT CONCAT(COUNT(*), ':', MD5(GROUP_CONCAT(MD5(CONCAT_WS('|', {} "
                                        "'')) ORDER BY id))) FROM {}",
                                        values, table)) +
                "\n";
        }
        return out + one(engine,
                         "SELECT GROUP_CONCAT(constraint_name, delete_rule, update_rule) FROM "
                         "information_schema.referential_constraints WHERE constraint_schema = '" +
                             database + "'");
    };

    const fs::path script = folder.path() / "maria.sql";
    const Ran ran = run_backup(*state, {.connection_id = source_id, .path = script.string()});
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    EXPECT_EQ(ran.progress->rows_done, 9u);
    // The script names no database, so it restores into any.
    EXPECT_EQ(ran.script.find(source.name()), std::string::npos);

    restore(*state, target_id, script, "off");
    DatabaseEngine& copy = *target.engine;
    const std::string before = checksums(db, source.name());
    EXPECT_TRUE(before.starts_with("2:") && before.ends_with("child_parentCASCADERESTRICT")) << before;
    EXPECT_EQ(checksums(copy, target.name()), before);
    const std::string indexes =
        "SELECT GROUP_CONCAT(table_name, index_name, non_unique, column_name, IFNULL(sub_part, '-'), "
        "index_type "
        "ORDER BY table_name, index_name, seq_in_index) "
        "FROM information_schema.statistics WHERE table_schema = '";
    const std::string source_indexes = one(db, indexes + source.name() + "'");
    EXPECT_NE(source_indexes.find("notesbody_bin1bin7BTREE"), std::string::npos) << source_indexes;
    EXPECT_NE(source_indexes.find("notesbody_words1body-FULLTEXT"), std::string::npos) << source_indexes;
    EXPECT_EQ(one(copy, indexes + target.name() + "'"), source_indexes);
    exec(copy, "DELETE FROM parent WHERE id = 1");
    EXPECT_EQ(one(copy, "SELECT COUNT(*) FROM child"), "1");
}

TEST_F(MariadbLogicalBackup, RowsWrittenDuringTheBackupDoNotTearIt) {
    exec(*source.engine, "CREATE TABLE pa(id INT AUTO_INCREMENT PRIMARY KEY, v TEXT)");
    exec(*source.engine, "CREATE TABLE pb(id INT AUTO_INCREMENT PRIMARY KEY, v TEXT)");
    exec(*source.engine,
         "INSERT INTO pa(v) SELECT REPEAT('x', 200) FROM information_schema.columns a, "
         "information_schema.columns b LIMIT 20000");
    exec(*source.engine, "INSERT INTO pb(v) SELECT v FROM pa");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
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
    stop.store(true);
    writer.join();
    ASSERT_TRUE(ran.finished.ok) << ran.finished.error->message;
    const auto count = [&](std::string_view table) {
        return occurrences(ran.script, fmt::format("INSERT INTO `{}`", table));
    };
    EXPECT_GE(count("pa"), 20000u);
    EXPECT_EQ(count("pa"), count("pb"));
}

}  // namespace
}  // namespace vennart
