// Logical SQL backups of real SQLite files and a real PostgreSQL server: scripts that, run into an empty
// database, give back every row (binary values in full), the indexes and the foreign keys with their
// actions, and that hold one consistent picture while other connections write.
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
#include "platform/secret_store.hpp"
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
        .columns = {{.name = "id", .type_name = "INTEGER", .primary_key = true}},
        .indexes = {{.name = "sqlite_autoindex_child_1", .unique = true, .columns = {"id", "x"}}},
        .foreign_keys = {{.name = "fk_0",
                          .columns = {"id"},
                          .ref_schema = "main",
                          .ref_table = "parent",
                          .ref_columns = {"id"},
                          .on_delete = "SET NULL",
                          .on_update = "CASCADE"}}};
    EXPECT_EQ(logical_create_table(EngineKind::sqlite, child, sqlite_details),
              "CREATE TABLE \"child\" (\n  \"id\" INTEGER,\n  PRIMARY KEY (\"id\"),\n  CONSTRAINT \"fk_0\" "
              "FOREIGN KEY "
              "(\"id\") REFERENCES \"parent\" (\"id\") ON DELETE SET NULL ON UPDATE CASCADE\n);\n\n");
    EXPECT_EQ(logical_index_statements(EngineKind::sqlite, child, sqlite_details),
              (std::vector<std::string>{
                  "CREATE UNIQUE INDEX \"autoindex_child_1\" ON \"child\" (\"id\", \"x\");"}));
    EXPECT_TRUE(logical_foreign_key_statements(EngineKind::sqlite, child, sqlite_details).empty());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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
        std::vector<ConnectionProfile> profiles = {
            {.id = "p-app", .name = "app", .engine = EngineKind::sqlite, .sqlite_path = db.string()}};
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

    sqlite_test::TempFolder folder;
    fs::path db;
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

    const fs::path restored_path = folder.path() / "restored.db";
    const Sqlite original(db);
    const Sqlite restored(restored_path);
    const auto ran_script = restored.exec(ran.script);
    ASSERT_TRUE(ran_script) << ran_script.error().message;
    for (const char* table : {"kinds", "a_child", "z_parent"}) {
        const std::string all = fmt::format("SELECT * FROM \"{}\" ORDER BY 1", table);
        EXPECT_EQ(restored.dump(all), original.dump(all)) << table;
    }
    for (const char* sql :
         {"SELECT \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('a_child')",
          "SELECT name, \"unique\" FROM pragma_index_list('kinds') ORDER BY 1",
          "SELECT name, \"notnull\", pk FROM pragma_table_info('kinds')"}) {
        EXPECT_EQ(restored.dump(sql), original.dump(sql)) << sql;
    }
    ASSERT_TRUE(restored.exec("DELETE FROM z_parent WHERE id = 1"));
    EXPECT_EQ(restored.dump("SELECT count(*) FROM a_child"), "1:1|\n");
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
         "-- Vennart logical_sql backup\nINSERT INTO \"z_parent\" (\"id\", \"name\") VALUES (1, 'one');\n"
         "INSERT INTO \"z_parent\" (\"id\", \"name\") VALUES (2, 'two');\n\n"},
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
    exec(ran.script);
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
        std::size_t n = 0;
        const std::string head = fmt::format("INSERT INTO \"{}\".\"{}\"", schema, table);
        for (std::size_t at = ran.script.find(head); at != std::string::npos;
             at = ran.script.find(head, at + 1))
            ++n;
        return n;
    };
    EXPECT_GE(count("pa"), 20000u);
    EXPECT_EQ(count("pa"), count("pb"));
}

}  // namespace
}  // namespace vennart
