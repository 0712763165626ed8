// The schema, table-detail, cell-edit, row and structure commands on each engine, called by name through the
// command table on a state whose cache clock the test moves. Each engine is a real one; a counting wrapper
// only tells how often the commands reached it.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/ipc/command_table.hpp"
#include "app_test_support.hpp"
#include "core/conn/app_state.hpp"
#include "core/conn/connect.hpp"
#include "core/conn/meta_cache.hpp"
#include "core/runtime/clock.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/engines/mysql/mysql_test_support.hpp"
#include "tests/core/engines/postgres/pg_test_support.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;

// Passes every operation to the real engine, counting the metadata reads.
class CountingEngine final : public DatabaseEngine {
  public:
    // The handle must not be null, since each forwarded call goes through it without a check.
    explicit CountingEngine(EngineHandle inner) : inner_(std::move(inner)) {}
    // Gives the tests a way past the counters and the commands, for setup SQL that must not
    // disturb either.
    DatabaseEngine& inner() { return *inner_; }

    // Atomic, so the counts stay right whichever thread a command does its reading on.
    std::atomic<int> schema_tree_calls{0};
    std::atomic<int> describe_calls{0};
    std::atomic<int> foreign_key_calls{0};

    EngineKind kind() const override { return inner_->kind(); }
    const std::string& server_version() const override { return inner_->server_version(); }
    const std::optional<std::string>& flavor() const override { return inner_->flavor(); }
    Status ping() override { return inner_->ping(); }
    Result<SchemaSnapshot> schema_tree(const SchemaTreeOptions& options) override {
        // Counted before the call is passed on, so a read that fails counts as well.
        ++schema_tree_calls;
        return inner_->schema_tree(options);
    }
    Result<TableDetails> columns(const std::optional<std::string>& schema,
                                 const std::string& table) override {
        // Not counted: describe_calls speaks for describe_table alone.
        return inner_->columns(schema, table);
    }
    Result<TableDetails> describe_table(const std::optional<std::string>& database,
                                        const std::optional<std::string>& schema,
                                        const std::string& table) override {
        ++describe_calls;
        return inner_->describe_table(database, schema, table);
    }
    Result<std::vector<ForeignKeyLink>> foreign_keys(const std::optional<std::string>& database,
                                                     const std::optional<std::string>& schema) override {
        ++foreign_key_calls;
        return inner_->foreign_keys(database, schema);
    }
    Result<std::unique_ptr<ResultCursor>> execute(const ExecuteRequest& request, QueryOptions options,
                                                  CancellationToken cancel) override {
        return inner_->execute(request, std::move(options), std::move(cancel));
    }
    Result<UpdatePreview> preview_update(const ApplyUpdateRequest& request) override {
        return inner_->preview_update(request);
    }
    Result<std::uint64_t> apply_update(const ApplyUpdateRequest& request) override {
        return inner_->apply_update(request);
    }
    Result<std::string> native_create_sql(const std::optional<std::string>& schema,
                                          const std::string& table) override {
        return inner_->native_create_sql(schema, table);
    }
    Result<std::string> table_ddl(const std::optional<std::string>& database,
                                  const std::optional<std::string>& schema,
                                  const std::string& table) override {
        return inner_->table_ddl(database, schema, table);
    }
    Status drop_table(const std::optional<std::string>& schema, const std::string& table) override {
        return inner_->drop_table(schema, table);
    }
    Status create_table(const CreateTableRequest& r) override { return inner_->create_table(r); }
    Status add_column(const AddColumnRequest& r) override { return inner_->add_column(r); }
    Status drop_column(const DropColumnRequest& r) override { return inner_->drop_column(r); }
    Status alter_column(const AlterColumnRequest& r) override { return inner_->alter_column(r); }
    Status create_index(const CreateIndexRequest& r) override { return inner_->create_index(r); }
    Status drop_index(const DropIndexRequest& r) override { return inner_->drop_index(r); }
    Status add_foreign_key(const AddForeignKeyRequest& r) override { return inner_->add_foreign_key(r); }
    Status drop_constraint(const DropConstraintRequest& r) override { return inner_->drop_constraint(r); }
    Result<std::uint64_t> insert_row(const InsertRowRequest& r) override { return inner_->insert_row(r); }
    Result<std::uint64_t> delete_rows(const DeleteRowsRequest& r) override { return inner_->delete_rows(r); }
    Status begin() override { return inner_->begin(); }
    Status commit() override { return inner_->commit(); }
    Status rollback() override { return inner_->rollback(); }
    bool in_transaction() const override { return inner_->in_transaction(); }
    Status execute_statement(const std::string& sql) override { return inner_->execute_statement(sql); }

  private:
    EngineHandle inner_;
};

// The tagged form in which the commands take a value. Numbers travel as text too, such as type
// Number with value "1"; a NULL has the type Null and no value member.
json::object cell(const std::string& type, const std::string& value) {
    return {{"type", type}, {"value", value}};
}

// Boost.JSON keeps members in the order they were added, so comparing this list checks the order
// of the keys as well as their names.
std::vector<std::string> keys_of(const json::value& v) {
    std::vector<std::string> out;
    for (const auto& member : v.as_object()) out.emplace_back(member.key());
    return out;
}

// Runs each test against an engine given as parameter. A call goes from the command table through
// context_ to the state, finds the open connection under id_ and reaches the real engine through
// the counting wrapper. Tests therefore see both the answer and whether it came from a cache.
class SchemaEditCommands : public ::testing::TestWithParam<EngineKind> {
  protected:
    void SetUp() override {
        // Made before anything that can fail: TearDown runs even after a fatal failure in SetUp,
        // and it uses the state.
        state_ = std::make_shared<AppState>(tmp_.path(), tmp_ / "connections.json",
                                            std::vector<ConnectionProfile>{}, tmp_ / "query",
                                            keyring_secret_store());
        // Starts at the real time but then stands still until a test moves it, so no cached entry
        // ages by itself however slowly a test runs.
        now_ = now_epoch_ms();
        state_->clock_ms = [this] { return now_.load(); };
        EngineHandle real;
        if (postgres()) {
            // The PostgreSQL tests share one database; a scratch schema keeps this test's tables
            // apart from those of others.
            real = pgtest::connect();
            scratch_ = std::make_unique<pgtest::Scratch>(*real);
            schema_ = scratch_->name();
        } else if (mysql()) {
            database_ = std::make_unique<mytest::Scratch>();
            // The scratch database brings its own engine, and its name doubles as the schema name
            // in requests.
            real = database_->engine;
            schema_ = database_->name();
        } else {
            // SQLite needs no scratch object: its file lies in the test's own temporary folder.
            ConnectionProfile profile{{.name = "local", .engine = EngineKind::sqlite}, "p"};
            profile.sqlite_path = (tmp_ / "edit.db").string();
            auto connected = connect_engine(ConnectSecrets{}, profile);
            ASSERT_TRUE(connected) << connected.error().message;
            real = connected->engine;
        }
        engine_ = std::make_shared<CountingEngine>(real);
        // Registers the connection directly, without the connect command, so that the commands
        // find the wrapper rather than the bare engine.
        auto entry = std::make_shared<OpenConnection>();
        entry->info.connection_id = id_;
        entry->info.engine = GetParam();
        entry->engine = engine_;
        state_->connections.insert(id_, entry);
        context_.state = state_;
    }

    void TearDown() override {
        // Disposes of the queries still kept for the connection and waits for that to end, so none
        // is using the tables when the scratch objects below are released.
        state_->queries.dispose_connection_queries(id_).wait();
        scratch_.reset();
        database_.reset();
    }

    bool postgres() const { return GetParam() == EngineKind::postgres; }
    bool mysql() const { return GetParam() == EngineKind::mysql; }
    bool sqlite() const { return GetParam() == EngineKind::sqlite; }

    // The database and schema names the engine gives its tree; a MySQL database is its own one schema.
    std::string database_name() const {
        // For MySQL this is the same name as tree_schema(), and for SQLite both are main. The two
        // differ on PostgreSQL only.
        return postgres() ? pgtest::env().at("VENNART_TEST_PG_DATABASE") : mysql() ? schema_ : "main";
    }
    std::string tree_schema() const { return sqlite() ? "main" : schema_; }

    // A table's name in setup SQL.
    std::string q(const std::string& table) const {
        // Puts quotes around the names but does not double quotes inside them, so it suits the
        // plain names used in setup. SQLite gets the table name alone, the others the schema or
        // database in front.
        if (mysql()) return "`" + schema_ + "`.`" + table + "`";
        return postgres() ? "\"" + schema_ + "\".\"" + table + "\"" : "\"" + table + "\"";
    }

    // Runs on the real engine, behind the commands' back: no cache is dropped and no count moves.
    // Tests also use it to change a table without the application noticing. A failed assertion
    // here ends this helper, not the calling test.
    void exec(const std::string& sql) {
        auto done = engine_->inner().execute_statement(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message;
    }

    ipc::Reply call(std::string_view name, const json::object& args) {
        // Built once and shared by the tests; what differs between them is passed in with
        // context_.
        static const auto commands = ipc::standard_commands();
        const auto entry = std::ranges::find(commands, name, &ipc::CommandEntry::name);
        // A misspelt command name throws and so fails the test, instead of passing as a refusal in
        // the tests that expect one.
        if (entry == commands.end()) throw std::runtime_error("no command " + std::string(name));
        const json::value value(args);
        return entry->body(context_, ipc::Args(name, value));
    }

    // A refusal is reported but does not stop the test; the caller then gets a JSON null. That is
    // why callers check is_object() before reading members.
    json::value ok(std::string_view name, const json::object& args) {
        const ipc::Reply reply = call(name, args);
        EXPECT_TRUE(reply.resolved) << name << ": " << reply.json;
        return reply.resolved ? json::parse(reply.json) : json::value();
    }

    // The error object of a refused call.
    json::object refused(std::string_view name, const json::object& args) {
        const ipc::Reply reply = call(name, args);
        EXPECT_FALSE(reply.resolved) << name << ": " << reply.json;
        const auto parsed = json::parse(reply.json);
        // Some refusals are a bare string instead of an object. Wrapping it lets the callers read
        // message either way.
        return parsed.is_object() ? parsed.as_object() : json::object{{"message", parsed}};
    }

    // Plain arguments spell the key connectionId, while the objects sent under request spell it
    // connection_id, as target() does.
    json::object connection() const { return {{"connectionId", id_}}; }

    // A request naming the test's table: its connection, schema (PostgreSQL, MySQL) and name.
    json::object target(const std::string& table, json::object fields = {}) const {
        // Set after the caller's fields have come in, so the connection, the schema and the table
        // here win over any of the same name.
        fields["connection_id"] = id_;
        if (!sqlite()) fields["schema"] = schema_;
        fields["table"] = table;
        return fields;
    }

    // The plain arguments naming a table.
    json::object table_args(const std::string& table) const {
        json::object args{{"connectionId", id_}, {"table", table}};
        // SQLite requests leave the schema out, so they also exercise the case in which none is
        // given.
        if (!sqlite()) args["schema"] = schema_;
        return args;
    }

    // Runs a query as the grid does; answers its first page's answer.
    json::object query(const std::string& sql) {
        // The result stays registered under its query_id, which is what the edit tests refer to
        // later.
        const auto answer = ok("query_execute", {{"request", {{"connection_id", id_}, {"sql", sql}}}});
        return answer.is_object() ? answer.as_object() : json::object{};
    }

    // The rows of a query as texts (NULL as "NULL").
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        // Runs the query anew on each call, so it shows the table as it is now and not the page an
        // earlier query kept. A refused query gives no rows.
        std::vector<std::vector<std::string>> out;
        const auto answer = query(sql);
        if (answer.empty()) return out;
        for (const auto& row : answer.at("first_page").at("rows").as_array()) {
            auto& texts = out.emplace_back();
            for (const auto& c : row.as_array()) {
                texts.emplace_back(
                    c.as_object().contains("value") ? json::value_to<std::string>(c.at("value")) : "NULL");
            }
        }
        return out;
    }

    // Goes through the command and therefore through the cache of table descriptions. A test that
    // expects fresh columns here is also testing that a change dropped the cached ones.
    json::object describe(const std::string& table) {
        const auto details = ok("get_table_details", table_args(table));
        return details.is_object() ? details.as_object() : json::object{};
    }

    // Keeps the order of the list; an item without a name makes it throw.
    static std::vector<std::string> names(const json::value& list) {
        std::vector<std::string> out;
        for (const auto& item : list.as_array()) out.emplace_back(item.at("name").as_string());
        return out;
    }

    // Declared first and so destroyed last: the state and the SQLite engine, which have their
    // files in this folder, go before it.
    TempDir tmp_;
    std::shared_ptr<AppState> state_;
    // The time in epoch milliseconds that the state's clock answers. Tests assign or add to it
    // instead of sleeping.
    std::atomic<std::uint64_t> now_{0};
    // The same object the open connection holds, so its counters show what the commands did.
    std::shared_ptr<CountingEngine> engine_;
    std::unique_ptr<pgtest::Scratch> scratch_;
    // A MySQL test's own database, its engine's current one.
    std::unique_ptr<mytest::Scratch> database_;
    // The scratch schema on PostgreSQL, the scratch database on MySQL, and empty on SQLite.
    std::string schema_;
    // The key under which the connection is registered; the cached trees are filed under it as
    // well.
    const std::string id_ = "7c0d5f0e-1111-4aaa-8bbb-000000000001";
    ipc::CommandContext context_;
};

// Makes the engine's name the suffix of each test's name, so a failure says which engine it came
// from.
std::string engine_name(const ::testing::TestParamInfo<EngineKind>& info) {
    return std::string(engine_kind_name(info.param));
}

// --- the schema snapshot ---------------------------------------------------------------------------------

TEST_P(SchemaEditCommands, SnapshotIsReusedBelowSixtySecondsAndARefreshDropsForeignKeyLists) {
    // A table and a view, so that the tree shows both kinds.
    exec("CREATE TABLE " + q("t") + " (id INTEGER PRIMARY KEY, v TEXT)");
    exec("CREATE VIEW " + q("w") + " AS SELECT id FROM " + q("t"));

    const json::value first = ok("schema_get", connection());
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(keys_of(first),
              (std::vector<std::string>{"databases", "fetched_at_ms", "incomplete", "pending_databases"}));
    // The right schema has to be searched for, because the PostgreSQL database may hold schemas of
    // other tests. The pointer leads into first, which is const and outlives it.
    const json::object* ours = nullptr;
    for (const auto& database : first.at("databases").as_array()) {
        EXPECT_EQ(keys_of(database), (std::vector<std::string>{"name", "schemas"}));
        for (const auto& schema : database.at("schemas").as_array()) {
            if (database.at("name") == json::value(database_name()) &&
                schema.at("name") == json::value(tree_schema()))
                ours = &schema.as_object();
        }
    }
    ASSERT_NE(ours, nullptr) << json::serialize(first);
    // Comparing the serialized text below fixes the order of the members as well as their values.
    const std::string where = "\"schema\":\"" + tree_schema() + "\",\"database\":\"" + database_name() + "\"";
    EXPECT_EQ(json::serialize(ours->at("tables")), "[{\"name\":\"t\"," + where +
                                                       ",\"kind\":\"table\"},{\"name\":\"w\"," + where +
                                                       ",\"kind\":\"view\"}]");
    EXPECT_EQ(engine_->schema_tree_calls, 1);

    // The age is counted from the snapshot's own stamp. At 59999 ms the stored tree is answered
    // again, stamp included; at 60000 ms it is read anew, so the limit itself already counts as
    // too old.
    const std::uint64_t fetched = first.at("fetched_at_ms").to_number<std::uint64_t>();
    now_ = fetched + 59999;
    EXPECT_EQ(ok("schema_get", connection()), first);
    EXPECT_EQ(engine_->schema_tree_calls, 1);
    now_ = fetched + 60000;
    ok("schema_get", connection());
    EXPECT_EQ(engine_->schema_tree_calls, 2);

    json::object fk_args = connection();
    if (!sqlite()) fk_args["schema"] = schema_;
    // Asked twice, read once: the second answer comes from the cache. Describing the table adds no
    // foreign key read either, so the count stays at 1.
    ok("list_foreign_keys", fk_args);
    ok("list_foreign_keys", fk_args);
    describe("t");
    EXPECT_EQ(engine_->foreign_key_calls, 1);
    // Taken after the first description, so the comparison further down shows whether the refresh
    // caused another.
    const int described = engine_->describe_calls;

    // The clock has not moved since the last read, so this third read comes from the refresh and
    // not from age.
    ok("schema_refresh", connection());
    EXPECT_EQ(engine_->schema_tree_calls, 3);
    // The refresh dropped the foreign key list along with the tree, hence a second read.
    ok("list_foreign_keys", fk_args);
    EXPECT_EQ(engine_->foreign_key_calls, 2);
    describe("t");
    EXPECT_EQ(engine_->describe_calls, described) << "table descriptions outlive a refresh";

    EXPECT_EQ(refused("schema_get", {{"connectionId", "nope"}}).at("message"), "connection not open");
}

TEST_P(SchemaEditCommands, LoadingADatabaseMergesItIntoTheCachedTree) {
    exec("CREATE TABLE " + q("t") + " (id INTEGER PRIMARY KEY)");
    // The name is trimmed before it is checked, so blanks and a tab count as empty. The call is
    // refused before the engine is asked for anything.
    const auto blank = refused("schema_load_database", {{"connectionId", id_}, {"database", " \t "}});
    EXPECT_EQ(blank.at("message"), "database name required");
    EXPECT_EQ(blank.at("code"), "Syntax");
    EXPECT_EQ(engine_->schema_tree_calls, 0);

    // Into an empty slot: a tree of that database alone, stored.
    const std::string own = database_name();
    // The blanks around the name are trimmed off, and the entry is filed under the bare name.
    const json::value loaded =
        ok("schema_load_database", {{"connectionId", id_}, {"database", "  " + own + " "}});
    ASSERT_TRUE(loaded.is_object());
    EXPECT_EQ(names(loaded.at("databases")), std::vector<std::string>{own});
    EXPECT_EQ(loaded.at("incomplete"), false);
    EXPECT_EQ(loaded.at("pending_databases"), json::array{});
    EXPECT_EQ(loaded.at("fetched_at_ms").to_number<std::uint64_t>(), now_.load());
    // Served from the tree just stored, as the unchanged count shows.
    EXPECT_EQ(ok("schema_get", connection()), loaded);
    EXPECT_EQ(engine_->schema_tree_calls, 1);

    // Into a tree still waiting for databases: the entry is replaced in place and leaves the pending list.
    const std::string other = postgres() ? "postgres"
                              : mysql()  ? mytest::env().at("VENNART_TEST_MARIADB_DATABASE")
                                         : "other";
    // Places a tree in the cache by hand: X comes before this database, whose entry is still
    // empty, and this database is listed as pending twice. Merging must keep X in front and remove
    // both mentions, leaving just the other database pending.
    snapshot_cache_put(*state_, id_,
                       SchemaSnapshot{.databases = {{.name = "X"}, {.name = own}},
                                      .fetched_at_ms = 1,
                                      .incomplete = true,
                                      .pending_databases = {own, other, own}});
    // Moves the clock so that the merged tree's stamp differs from the first load's; a stamp
    // carried over would show.
    now_ += 5;
    const json::value merged = ok("schema_load_database", {{"connectionId", id_}, {"database", own}});
    ASSERT_TRUE(merged.is_object());
    EXPECT_EQ(names(merged.at("databases")), (std::vector<std::string>{"X", own}));
    // Other tests add schemas to PostgreSQL's shared database meanwhile: this test's own schema is compared.
    const auto own_part = [&](const json::value& database) -> json::value {
        if (!postgres()) return database;
        for (const auto& schema : database.at("schemas").as_array()) {
            if (schema.at("name").as_string() == tree_schema()) return schema;
        }
        // Null when the schema is missing. Two missing schemas would compare equal, which is why
        // the loaded side is also checked not to be null.
        return json::value();
    };
    EXPECT_EQ(own_part(merged.at("databases").at(1)), own_part(loaded.at("databases").at(0)));
    EXPECT_FALSE(own_part(loaded.at("databases").at(0)).is_null());
    EXPECT_EQ(merged.at("pending_databases"), json::array{json::value(other)});
    // One database is still waiting, so the tree stays incomplete.
    EXPECT_EQ(merged.at("incomplete"), true);
    EXPECT_EQ(merged.at("fetched_at_ms").to_number<std::uint64_t>(), now_.load());

    // This database has no entry yet, so it is added at the end. With nothing left pending the
    // tree turns complete.
    const json::value last = ok("schema_load_database", {{"connectionId", id_}, {"database", other}});
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(names(last.at("databases")), (std::vector<std::string>{"X", own, other}));
    EXPECT_EQ(last.at("pending_databases"), json::array{});
    EXPECT_EQ(last.at("incomplete"), false);
}

// --- table details ----------------------------------------------------------------------------------------

TEST_P(SchemaEditCommands, TableDetailsAnswerColumnsIndexesAndForeignKeys) {
    // Three tables give c both a single-column and a two-column foreign key, so the answer has to
    // keep the columns of each key together and in order.
    exec("CREATE TABLE " + q("p1") + " (id INTEGER PRIMARY KEY)");
    exec("CREATE TABLE " + q("p2") + " (a INTEGER NOT NULL, b INTEGER NOT NULL, PRIMARY KEY (a, b))");
    exec("CREATE TABLE " + q("c") +
         " (x INTEGER NOT NULL, y VARCHAR(10) NOT NULL, note TEXT DEFAULT 'n', p1_id INTEGER REFERENCES " +
         q("p1") + " (id), pa INTEGER, pb INTEGER, PRIMARY KEY (x, y), FOREIGN KEY (pa, pb) REFERENCES " +
         q("p2") + " (a, b))");
    // Named explicitly, so the same index can be looked for on the three engines.
    exec("CREATE UNIQUE INDEX c_note ON " + q("c") + " (note)");

    const json::object details = describe("c");
    ASSERT_FALSE(details.empty());
    EXPECT_EQ(keys_of(details), (std::vector<std::string>{"table", "columns", "indexes", "foreign_keys"}));
    EXPECT_EQ(details.at("table").at("name"), "c");
    EXPECT_EQ(details.at("table").at("kind"), "table");

    struct Column {
        std::string name;
        bool nullable;
        bool primary_key;
        json::value default_value;
    };
    // MariaDB's catalogue writes the text NULL for a nullable column without a default: that is no default.
    const json::value no_default = nullptr;
    // The expected columns in the order of the table. The default of note is compared as each
    // catalogue writes it: PostgreSQL adds the cast, the others answer the quoted text.
    const std::vector<Column> want = {
        {"x", false, true, nullptr},
        {"y", false, true, nullptr},
        {"note", true, false, postgres() ? "'n'::text" : "'n'"},
        {"p1_id", true, false, no_default},
        {"pa", true, false, no_default},
        {"pb", true, false, no_default},
    };
    const auto& columns = details.at("columns").as_array();
    // Fatal on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(columns.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(keys_of(columns[i]), (std::vector<std::string>{"name", "type_name", "type_kind", "nullable",
                                                                 "primary_key", "default_value"}));
        EXPECT_EQ(columns[i].at("name"), json::value(want[i].name));
        EXPECT_EQ(columns[i].at("nullable"), want[i].nullable);
        EXPECT_EQ(columns[i].at("primary_key"), want[i].primary_key);
        EXPECT_EQ(columns[i].at("default_value"), want[i].default_value);
    }
    EXPECT_EQ(columns[0].at("type_kind"), "Number");

    const json::value unique_index = json::parse(R"({"name":"c_note","unique":true,"columns":["note"]})");
    const auto& indexes = details.at("indexes").as_array();
    // Searched for instead of compared as a whole list, since the engines differ in which indexes
    // they list for a primary key.
    EXPECT_NE(std::ranges::find(indexes, unique_index), indexes.end()) << json::serialize(indexes);

    const json::value ref_schema(tree_schema());
    const auto& keys = details.at("foreign_keys").as_array();
    ASSERT_EQ(keys.size(), 2u) << json::serialize(keys);
    // The order and the generated names of foreign keys are left to the engine. Each key is
    // flattened to a text such as ["p1_id"]->p1["id"] and the texts are sorted, so neither
    // matters.
    std::vector<std::string> seen;
    for (const auto& fk : keys) {
        EXPECT_EQ(keys_of(fk),
                  (std::vector<std::string>{"name", "columns", "ref_schema", "ref_table", "ref_columns"}));
        EXPECT_EQ(fk.at("ref_schema"), ref_schema);
        seen.push_back(json::serialize(fk.at("columns")) + "->" +
                       std::string(fk.at("ref_table").as_string()) + json::serialize(fk.at("ref_columns")));
    }
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (std::vector<std::string>{R"(["p1_id"]->p1["id"])", R"(["pa","pb"]->p2["a","b"])"}));

    // Cached per database, schema and table.
    describe("c");
    EXPECT_EQ(engine_->describe_calls, 1);
    json::object with_database = table_args("c");
    // Names the database that was meant anyway, yet it counts as another cache key, so the engine
    // is asked a second time.
    with_database["database"] = database_name();
    ok("get_table_details", with_database);
    EXPECT_EQ(engine_->describe_calls, 2);

    json::object fk_args = connection();
    if (!sqlite()) fk_args["schema"] = schema_;
    const json::value links = ok("list_foreign_keys", fk_args);
    ASSERT_TRUE(links.is_array());
    // Two links for three referencing columns: the key over pa and pb is one link with two
    // columns.
    ASSERT_EQ(links.as_array().size(), 2u) << json::serialize(links);
    for (const auto& link : links.as_array()) {
        EXPECT_EQ(keys_of(link),
                  (std::vector<std::string>{"name", "from_schema", "from_table", "from_columns", "to_schema",
                                            "to_table", "to_columns"}));
        EXPECT_EQ(link.at("from_table"), "c");
    }
}

// --- cell edits -------------------------------------------------------------------------------------------

TEST_P(SchemaEditCommands, AnEditChangesExactlyTheRowTheQueryShowed) {
    // The key has two columns and two rows share id 1, so an update that matched on id alone would
    // change both and be noticed.
    exec("CREATE TABLE " + q("t") +
         " (id INTEGER NOT NULL, k VARCHAR(20) NOT NULL, v TEXT, PRIMARY KEY (id, k))");
    exec("INSERT INTO " + q("t") + " VALUES (1, 'a', 'one'), (1, 'b', 'two'), (2, 'a', 'three')");
    // The ordering fixes the row offsets used below: 0 is (1, a), 1 is (1, b) and 2 is (2, a).
    const std::string select = "SELECT * FROM " + q("t") + " ORDER BY id, k";
    const std::string query_id = std::string(query(select).at("query_id").as_string());

    // The query names the connection, whatever the request says.
    const json::object edit{{"connection_id", "somewhere-else"},
                            {"query_id", query_id},
                            {"row_offset", 1},
                            {"column", "v"},
                            {"value", cell("Text", "it's new")}};
    const json::value preview = ok("preview_update", {{"request", edit}});
    ASSERT_TRUE(preview.is_object());
    EXPECT_EQ(keys_of(preview), (std::vector<std::string>{"sql", "preview_rows_affected_hint"}));
    // The text must show the new value with its quote doubled and the key part 'b', which was
    // taken from the kept row at offset 1 since the request does not name it.
    const std::string sql(preview.at("sql").as_string());
    EXPECT_TRUE(sql.starts_with("UPDATE ")) << sql;
    EXPECT_NE(sql.find("'it''s new'"), std::string::npos) << sql;
    EXPECT_NE(sql.find("'b'"), std::string::npos) << sql;
    // A preview leaves the query's kept result in place.
    EXPECT_EQ(ok("preview_update", {{"request", edit}}), preview);

    EXPECT_EQ(json::serialize(ok("apply_update", {{"request", edit}})), R"({"rows_affected":1})");
    // The write keeps the edited result, so the person's next edit of it is saved too.
    json::object next = edit;
    // Uses the same query_id again after a write, this time for row (1, a).
    next["row_offset"] = 0;
    EXPECT_EQ(json::serialize(ok("apply_update", {{"request", next}})), R"({"rows_affected":1})");
    EXPECT_EQ(rows(select), (std::vector<std::vector<std::string>>{
                                {"1", "a", "it's new"}, {"1", "b", "it's new"}, {"2", "a", "three"}}));

    // A row whose key changed meanwhile is matched by nothing.
    const std::string again = std::string(query(select).at("query_id").as_string());
    // Done behind the kept result, which still remembers the key (2, a) while the table now has
    // (2, z).
    exec("UPDATE " + q("t") + " SET k = 'z' WHERE id = 2");
    const json::object stale{{"connection_id", id_},
                             {"query_id", again},
                             {"row_offset", 2},
                             {"column", "v"},
                             {"value", cell("Text", "lost")}};
    // Matching nothing is a normal answer with a count of zero, not a refusal.
    EXPECT_EQ(json::serialize(ok("apply_update", {{"request", stale}})), R"({"rows_affected":0})");

    // Without a query the request names its table and key, and goes to the engine as sent.
    json::array key{cell("Number", "1"), cell("Text", "a")};
    // Key columns and key values are paired by position, here id with 1 and k with a.
    json::object named = target("t", {{"pk_columns", json::array{"id", "k"}},
                                      {"pk_values", key},
                                      {"column", "v"},
                                      {"value", {{"type", "Null"}}}});
    EXPECT_EQ(json::serialize(ok("apply_update", {{"request", named}})), R"({"rows_affected":1})");
    EXPECT_EQ(rows(select).at(0), (std::vector<std::string>{"1", "a", "NULL"}));
}

// Walks the checks that stand between an edit request and the engine. Real queries supply the
// results where they can, and hand-made ones supply the rest.
TEST_P(SchemaEditCommands, TheTargetChecksRefuseInTheirOrder) {
    exec("CREATE TABLE " + q("t") + " (id INTEGER PRIMARY KEY, v TEXT)");
    exec("INSERT INTO " + q("t") + " VALUES (1, 'one')");
    // One row, so offset 0 exists and offset 1 does not.
    const std::string star = std::string(query("SELECT *, v AS w FROM " + q("t")).at("query_id").as_string());
    const std::string counted =
        std::string(query("SELECT count(*) AS n FROM " + q("t")).at("query_id").as_string());
    // The reason is read from the registry instead of being written out, so the test does not
    // depend on its wording.
    const std::string counted_reason = state_->queries.get_editability(counted)->reason.value_or("unknown");

    // Results the executor never keeps in these shapes, put in the registry as they would stand.
    const auto keep = [&](const std::string& query_id, QueryEditability editability, bool read_only,
                          std::vector<CellTruncation> cut) {
        PageRows rows;
        const std::vector<ColumnMeta> columns{{.name = "id"}, {.name = "v"}};
        // A single row whose key cell holds a shortened text, as a long value cut for display
        // would.
        const PageCells cells{Row{CellValue::make_text("1…"), CellValue::make_text("one")}};
        // Done while editability still has its key columns; it is moved into the registry entry
        // further down.
        keep_page_rows(editability.pk_columns, columns, cells, {}, 0, rows, cut);
        editability.query_id = query_id;
        state_->queries.results.insert(query_id, QueryState{.editability = std::move(editability),
                                                            .connection_id = id_,
                                                            .page_rows = std::move(rows),
                                                            .read_only = read_only});
    };
    // The common starting point for the kept results. Each of them departs from it in one respect,
    // so a refusal can be traced to that one thing.
    const QueryEditability updatable{.updatable = true,
                                     .base_table = BaseTable{.name = "t"},
                                     .pk_columns = {"id"},
                                     .column_map = {{0, "id", true}, {1, "v", true}}};
    keep("read-only", updatable, true, {});
    QueryEditability tableless = updatable;
    tableless.base_table.reset();
    keep("tableless", tableless, false, {});
    keep("cut-key", updatable, false, {CellTruncation{.row = 0, .col = 0, .len = std::nullopt}});
    // The key column is not among the shown columns id and v, so the row offers no value to match
    // on.
    QueryEditability unshown = updatable;
    unshown.pk_columns = {"code"};
    keep("unshown-key", unshown, false, {});

    const json::value value = cell("Text", "x");
    struct Case {
        json::object request;
        std::string code;
        std::string message;
    };
    // A request with query_id but no row_offset is refused for the missing offset even though the
    // query never ran, so that check comes before the lookup. From there the cases move on to the
    // result as a whole, the row, its key and finally the column.
    const std::vector<Case> cases = {
        {{{"connection_id", id_}, {"table", "t"}, {"column", "v"}, {"value", value}},
         "Syntax",
         "table + pk_columns required when query_id omitted"},
        {{{"connection_id", id_}, {"pk_columns", json::array{"id"}}, {"column", "v"}, {"value", value}},
         "Syntax",
         "table + pk_columns required when query_id omitted"},
        {{{"connection_id", id_}, {"query_id", "never-ran"}, {"column", "v"}, {"value", value}},
         "Syntax",
         "row_offset required with query_id"},
        {{{"connection_id", id_},
          {"query_id", "never-ran"},
          {"row_offset", 0},
          {"column", "v"},
          {"value", value}},
         "Engine",
         "query editability not found"},
        {{{"connection_id", id_},
          {"query_id", counted},
          {"row_offset", 0},
          {"column", "n"},
          {"value", value}},
         "Permission",
         "query not updatable: " + counted_reason},
        {{{"connection_id", id_},
          {"query_id", "read-only"},
          {"row_offset", 0},
          {"column", "v"},
          {"value", value}},
         "Permission",
         "connection is read-only"},
        {{{"connection_id", id_},
          {"query_id", "tableless"},
          {"row_offset", 0},
          {"column", "v"},
          {"value", value}},
         "Internal",
         "updatable query missing base_table"},
        {{{"connection_id", id_}, {"query_id", star}, {"row_offset", 1}, {"column", "v"}, {"value", value}},
         "Engine",
         "row_offset 1 not in loaded pages"},
        // A key cell cut for display with no full value kept: no prefix match on it.
        {{{"connection_id", id_},
          {"query_id", "cut-key"},
          {"row_offset", 0},
          {"column", "v"},
          {"value", value}},
         "Engine",
         "could not extract PK from row"},
        {{{"connection_id", id_},
          {"query_id", "unshown-key"},
          {"row_offset", 0},
          {"column", "v"},
          {"value", value}},
         "Engine",
         "could not extract PK from row"},
        {{{"connection_id", id_}, {"query_id", star}, {"row_offset", 0}, {"column", "W"}, {"value", value}},
         "Permission",
         "column 'W' is not writable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::serialize(c.request));
        // Both commands must refuse alike: a preview must not promise an edit that applying it
        // would turn down.
        for (const char* command : {"preview_update", "apply_update"}) {
            const auto error = refused(command, {{"request", c.request}});
            EXPECT_EQ(error.at("code"), json::value(c.code));
            EXPECT_EQ(error.at("message"), json::value(c.message));
            EXPECT_TRUE(error.at("engine_code").is_null());
            // The unknown query is the one refusal here that comes with a hint, since running the
            // query again solves it.
            EXPECT_EQ(error.at("hint"), c.message == "query editability not found"
                                            ? json::value("run query again")
                                            : json::value(nullptr));
        }
    }
    // No refusal disposed of anything; the same result still resolves.
    const json::object fine{
        {"connection_id", id_}, {"query_id", star}, {"row_offset", 0}, {"column", "v"}, {"value", value}};
    ok("preview_update", {{"request", fine}});
    // The loop sent refused edits against this same result, and it still accepts a valid one.
    EXPECT_EQ(json::serialize(ok("apply_update", {{"request", fine}})), R"({"rows_affected":1})");
}

// --- rows -------------------------------------------------------------------------------------------------

TEST_P(SchemaEditCommands, RowsAreInsertedAndDeletedAllOrNothing) {
    // Row 3 of d will be referenced from r, which makes it the one row that cannot be deleted.
    exec("CREATE TABLE " + q("d") + " (id INTEGER PRIMARY KEY, v TEXT)");
    exec("CREATE TABLE " + q("r") + " (d_id INTEGER REFERENCES " + q("d") + " (id))");
    for (int id = 1; id <= 3; ++id) {
        const json::value inserted = ok(
            "insert_row", {{"request", target("d", {{"columns", json::array{"id", "v"}},
                                                    {"values", json::array{cell("Number", std::to_string(id)),
                                                                           cell("Text", "x")}}})}});
        // The answer is the bare number of rows, unlike apply_update, which answers an object.
        EXPECT_EQ(json::serialize(inserted), "1");
    }
    // Foreign keys must be enforced for the refusal below. SQLite does that only on connections
    // that turn it on, so this also tests how the engine opens its file.
    exec("INSERT INTO " + q("r") + " VALUES (3)");

    const auto key = [](int id) { return json::array{cell("Number", std::to_string(id))}; };
    // Rows 1 and 2 could go, row 3 is still referenced. The refusal must undo the whole call, so
    // the three rows are found again afterwards. The message is the engine's own, so it is merely
    // checked not to be empty.
    const auto error = refused(
        "delete_rows", {{"request", target("d", {{"pk_columns", json::array{"id"}},
                                                 {"pk_rows", json::array{key(1), key(2), key(3)}}})}});
    EXPECT_FALSE(error.at("message").as_string().empty());
    EXPECT_EQ(rows("SELECT id FROM " + q("d") + " ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));

    const json::value deleted =
        ok("delete_rows", {{"request", target("d", {{"pk_columns", json::array{"id"}},
                                                    {"pk_rows", json::array{key(1), key(2)}}})}});
    EXPECT_EQ(json::serialize(deleted), "2");
    // An empty list of keys is refused, so a delete without a row condition is never built from
    // it.
    EXPECT_EQ(
        refused("delete_rows",
                {{"request", target("d", {{"pk_columns", json::array{"id"}}, {"pk_rows", json::array{}}})}})
            .at("message"),
        "delete requires primary key rows");
    // One column with no value: the counts are compared before any SQL is made.
    EXPECT_EQ(refused("insert_row",
                      {{"request", target("d", {{"columns", json::array{"id"}}, {"values", json::array{}}})}})
                  .at("message"),
              "columns/values length mismatch");
}

// --- structure
// ----------------------------------------------------------------------------------------------

TEST_P(SchemaEditCommands, StructureChangesAnswerNullAndShowInTheTable) {
    // Columns may be given as arrays of name, type and an optional key flag, as here, or as
    // objects with named members, as in the next call.
    ok("create_table",
       {{"request", target("parent", {{"columns", json::array{json::array{"id", "INTEGER", true}}}})}});
    const json::value made = ok(
        "create_table",
        {{"request",
          target("s_t",
                 {{"columns", json::array{{{"name", "id"}, {"type_name", "INTEGER"}, {"primary_key", true}},
                                          {{"name", "name"}, {"type_name", "VARCHAR(20)"}}}}})}});
    EXPECT_TRUE(made.is_null());
    json::object ddl_args = table_args("s_t");
    const json::value ddl = ok("table_ddl", ddl_args);
    ASSERT_TRUE(ddl.is_object());
    EXPECT_EQ(keys_of(ddl), (std::vector<std::string>{"table", "ddl"}));
    EXPECT_EQ(ddl.at("table"), "s_t");
    // The engines word the rest differently, so no more than the statement's start is looked for.
    EXPECT_NE(std::string(ddl.at("ddl").as_string()).find("CREATE TABLE"), std::string::npos) << ddl;

    // The snapshot taken now knows both tables; every change below drops it.
    ok("schema_get", connection());
    // Reads through the command each time it is called, so it follows the table as the steps
    // change it.
    const auto column_names = [&] { return names(describe("s_t").at("columns")); };
    const std::string sqlite_fk = "SQLite cannot add foreign keys after table creation — recreate the table";
    const std::string sqlite_alter =
        "SQLite cannot alter column type, nullability, or default — add/drop column only";
    const std::string sqlite_constraint = "SQLite cannot drop foreign key constraints after table creation";
    // One structure change, with the check that shows its effect in the table's description.
    struct Step {
        std::string command;
        json::object request;
        // The engine's refusal on SQLite, which cannot make this change; empty when it can.
        std::string sqlite_refusal;
        // Run after the change succeeded; skipped where SQLite refuses it.
        std::function<void()> shows;
    };
    // The steps build on one another: the foreign key needs qty, and it has to be dropped again
    // before qty can go. Changing the order would make a later step fail for the wrong reason.
    const std::vector<Step> steps = {
        {"add_column",
         target("s_t",
                {{"name", "qty"}, {"type_name", "INTEGER"}, {"not_null", true}, {"default_value", "7"}}),
         "",
         [&] {
             // The new column comes third, after id and name.
             const auto qty = describe("s_t").at("columns").at(2);
             EXPECT_EQ(qty.at("name"), "qty");
             EXPECT_EQ(qty.at("default_value"), "7");
             EXPECT_EQ(qty.at("nullable"), false);
         }},
        {"create_index",
         target("s_t", {{"name", "uq_name"}, {"columns", json::array{"name"}}, {"unique", true}}), "",
         [&] {
             const json::value index = json::parse(R"({"name":"uq_name","unique":true,"columns":["name"]})");
             const auto indexes = describe("s_t").at("indexes").as_array();
             EXPECT_NE(std::ranges::find(indexes, index), indexes.end()) << json::serialize(indexes);
         }},
        {"add_foreign_key",
         target("s_t", {{"name", "fk_parent"},
                        {"columns", json::array{"qty"}},
                        {"ref_table", "parent"},
                        {"ref_columns", json::array{"id"}},
                        {"on_delete", "cascade"}}),
         sqlite_fk,
         [&] {
             EXPECT_EQ(names(describe("s_t").at("foreign_keys")), std::vector<std::string>{"fk_parent"});
         }},
        {"alter_column", target("s_t", {{"name", "name"}, {"type_name", "TEXT"}}), sqlite_alter,
         [&] { EXPECT_EQ(describe("s_t").at("columns").at(1).at("type_name"), "text"); }},
        {"drop_constraint", target("s_t", {{"name", "fk_parent"}}), sqlite_constraint,
         [&] { EXPECT_EQ(describe("s_t").at("foreign_keys"), json::array{}); }},
        {"drop_index", target("s_t", {{"name", "uq_name"}}), "",
         [&] {
             // PostgreSQL and MySQL list the primary key; MySQL keeps the index it made for the foreign key.
             const std::vector<std::string> left = names(describe("s_t").at("indexes"));
             // SQLite lists nothing here, because an INTEGER PRIMARY KEY is the row id itself and
             // needs no index.
             const std::vector<std::string> want = sqlite() ? std::vector<std::string>{}
                                                   : postgres()
                                                       ? std::vector<std::string>{"s_t_pkey"}
                                                       : std::vector<std::string>{"fk_parent", "PRIMARY"};
             EXPECT_EQ(left, want);
         }},
        {"drop_column", target("s_t", {{"name", "qty"}}), "",
         [&] {
             EXPECT_EQ(column_names(), (std::vector<std::string>{"id", "name"}));
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        // A snapshot is cached at this point, from before the loop or from the end of the previous
        // step, and the clock stands still. One more read after the step therefore means that the
        // step dropped the snapshot.
        const int trees = engine_->schema_tree_calls;
        if (sqlite() && !step.sqlite_refusal.empty()) {
            EXPECT_EQ(refused(step.command, {{"request", step.request}}).at("message"),
                      json::value(step.sqlite_refusal));
            ok("schema_get", connection());
            EXPECT_EQ(engine_->schema_tree_calls, trees) << "a refused change drops nothing";
            continue;
        }
        EXPECT_TRUE(ok(step.command, {{"request", step.request}}).is_null());
        // Comes after earlier descriptions of the same table, so it fails if the change left a
        // cached description in place.
        step.shows();
        ok("schema_get", connection());
        EXPECT_EQ(engine_->schema_tree_calls, trees + 1) << "the change dropped the snapshot";
    }

    EXPECT_TRUE(ok("drop_table", table_args("s_t")).is_null());
    // A table that is gone is described with no columns instead of being refused.
    EXPECT_EQ(describe("s_t").at("columns"), json::array{});
    const json::value tree = ok("schema_get", connection());
    // The name is searched with its quotes, so it matches a whole JSON string and not a part of a
    // longer name.
    EXPECT_EQ(json::serialize(tree).find("\"s_t\""), std::string::npos)
        << "the dropped table left the snapshot";
}

// A table dropped and made again with another key within the cache's minute: an edit from a new query must
// use the new key, or it would change every row sharing the old one.
TEST_P(SchemaEditCommands, ARecreatedTablesNewKeyIsUsedAtOnce) {
    // The first version of the table has its key on id.
    exec("CREATE TABLE " + q("t") + " (id INTEGER PRIMARY KEY, code VARCHAR(10), v TEXT)");
    const std::string select = "SELECT * FROM " + q("t") + " ORDER BY code";
    // Run for its side effect: the application now has had reason to look up the table and learn
    // that id is its key.
    query(select);

    // Dropped and created through the commands, not through exec, since it is the commands that
    // must drop what is cached about the table.
    EXPECT_TRUE(ok("drop_table", table_args("t")).is_null());
    EXPECT_TRUE(ok("create_table",
                   {{"request", target("t", {{"columns", json::array{json::array{"id", "INTEGER"},
                                                                     json::array{"code", "VARCHAR(10)", true},
                                                                     json::array{"v", "TEXT"}}}})}})
                    .is_null());
    // Both rows have id 1. An update matched on the old key would change two rows, one on the new
    // key changes one.
    exec("INSERT INTO " + q("t") + " VALUES (1, 'a', 'x'), (1, 'b', 'y')");
    const std::string query_id = std::string(query(select).at("query_id").as_string());
    // The second query must already report the new key; the edit below then relies on it.
    EXPECT_EQ(state_->queries.get_editability(query_id)->pk_columns, std::vector<std::string>{"code"});
    const json::object edit{{"connection_id", id_},
                            {"query_id", query_id},
                            {"row_offset", 0},
                            {"column", "v"},
                            {"value", cell("Text", "changed")}};
    EXPECT_EQ(json::serialize(ok("apply_update", {{"request", edit}})), R"({"rows_affected":1})");
    EXPECT_EQ(rows(select), (std::vector<std::vector<std::string>>{{"1", "a", "changed"}, {"1", "b", "y"}}));
}

// Tries awkward names in the places where a name enters SQL, and then checks that types and
// defaults cannot carry further SQL along.
TEST_P(SchemaEditCommands, HostileNamesAreQuotedOrRefused) {
    struct Name {
        std::string text;
        // Empty when the name is taken as it is.
        std::string refusal;
    };
    // The first three hold the quoting characters of the engines' dialects and must work as
    // ordinary names. The others are refused. The name with the NUL is given its length, because a
    // plain literal would end at that character.
    const std::vector<Name> names_ = {
        {"we\"ird", ""},
        {"back`tick", ""},
        {"br[ack]et", ""},
        {"semi;colon", "name rejected"},
        {std::string("nu\0l", 4), "name rejected"},
        {std::string(200, 'n'), "name too long"},
    };
    for (const auto& name : names_) {
        // Serialized for the trace, so the NUL shows up as an escape.
        SCOPED_TRACE(json::serialize(json::value(name.text)));
        const json::object column{{"name", name.text}, {"type_name", "INTEGER"}, {"primary_key", true}};
        // As a table and as a column name.
        for (const auto& request :
             {target(name.text, {{"columns", json::array{json::array{"id", "INTEGER", true}}}}),
              target("plain", {{"columns", json::array{column}}})}) {
            // Nothing was created in this case, so there is nothing to describe or drop.
            if (!name.refusal.empty()) {
                const auto error = refused("create_table", {{"request", request}});
                EXPECT_EQ(error.at("message"), json::value(name.refusal));
                EXPECT_EQ(error.at("code"), "Syntax");
                continue;
            }
            EXPECT_TRUE(ok("create_table", {{"request", request}}).is_null());
            const std::string table(request.at("table").as_string());
            // Tells the two requests apart by the form of their column: the array form belongs to
            // the awkward table name, whose column is id, and the object form carries the awkward
            // column name.
            EXPECT_EQ(describe(table).at("columns").at(0).at("name"),
                      request.at("columns").at(0).is_array() ? json::value("id") : json::value(name.text));
            // Makes room for the next name, which creates the table plain again.
            EXPECT_TRUE(ok("drop_table", table_args(table)).is_null());
        }
    }
    // Type names and defaults are checked, never spliced.
    exec("CREATE TABLE " + q("keep") + " (id INTEGER PRIMARY KEY)");
    // Index, constraint and referenced names are quoted too.
    for (const auto& name : names_) {
        if (!name.refusal.empty()) continue;
        SCOPED_TRACE(json::serialize(json::value(name.text)));
        EXPECT_TRUE(ok("create_index",
                       {{"request", target("keep", {{"name", name.text}, {"columns", json::array{"id"}}})}})
                        .is_null());
        // Both sides are serialized, so a double quote in the name is escaped the same way in each
        // and the search can find it.
        EXPECT_NE(
            json::serialize(describe("keep").at("indexes")).find(json::serialize(json::value(name.text))),
            std::string::npos);
        EXPECT_TRUE(ok("drop_index", {{"request", target("keep", {{"name", name.text}})}}).is_null());
    }
    // A NUL would end the statement's text early in the client library: every place naming a table refuses
    // it before any SQL is made.
    const std::string nul("ke\0ep", 5);
    // The table name is fine here and the schema carries the NUL, so the schema has to be checked
    // by itself. SQLite requests normally have no schema; here they do.
    json::object in_schema = table_args("keep");
    in_schema["schema"] = nul;
    json::object in_database = connection();
    in_database["database"] = nul;
    const json::array key{json::array{cell("Number", "1")}};
    // The NUL appears in turn as a table, schema, database and column name, across commands that
    // read, change rows and change the structure.
    for (const auto& [command, args] : std::vector<std::pair<std::string, json::object>>{
             {"drop_table", table_args(nul)},
             {"drop_table", in_schema},
             {"get_table_details", table_args(nul)},
             {"table_ddl", table_args(nul)},
             {"list_foreign_keys", in_database},
             {"schema_load_database", in_database},
             {"drop_column", {{"request", target(nul, {{"name", "id"}})}}},
             {"insert_row",
              {{"request", target(nul, {{"columns", json::array{"id"}}, {"values", key.at(0)}})}}},
             {"delete_rows",
              {{"request", target(nul, {{"pk_columns", json::array{"id"}}, {"pk_rows", key}})}}},
             {"apply_update",
              {{"request", target(nul, {{"pk_columns", json::array{"id"}},
                                        {"pk_values", key.at(0)},
                                        {"column", "id"},
                                        {"value", cell("Number", "2")}})}}},
             {"preview_update",
              {{"request", target("keep", {{"pk_columns", json::array{"id"}},
                                           {"pk_values", key.at(0)},
                                           {"column", nul},
                                           {"value", cell("Number", "2")}})}}},
         }) {
        SCOPED_TRACE(command + " " + json::serialize(args));
        const auto error = refused(command, args);
        // The same message and code everywhere, so the refusal comes from the common name check
        // and not from an engine's own error.
        EXPECT_EQ(error.at("message"), "name rejected");
        EXPECT_EQ(error.at("code"), "Syntax");
    }
    // A type and a default that each try to end the statement and start another.
    const std::vector<std::pair<json::object, std::string>> fragments = {
        {target("keep", {{"name", "a"}, {"type_name", "INTEGER); DROP TABLE keep; --"}}),
         "type name contains unsupported characters"},
        {target("keep", {{"name", "a"}, {"type_name", "INTEGER"}, {"default_value", "0; DROP TABLE keep"}}),
         "default expression rejected"},
    };
    for (const auto& [request, message] : fragments) {
        EXPECT_EQ(refused("add_column", {{"request", request}}).at("message"), json::value(message));
    }
    // Neither refused column was added, and the table itself is still there.
    EXPECT_EQ(names(describe("keep").at("columns")), std::vector<std::string>{"id"});

    // A default is read by the engine's own rules: a backslash-escaped quote, an E'' string or a dollar
    // quote cannot end a string early and slip another clause of ALTER TABLE in after it.
    exec("CREATE TABLE " + q("held") + " (id INTEGER PRIMARY KEY, vb VARCHAR(10))");
    // A stored value, so that losing and remaking vb would show even if the column names looked
    // right afterwards.
    exec("INSERT INTO " + q("held") + " (id, vb) VALUES (1, 'kept')");
    for (const std::string smuggled : {
             R"('\'' , DROP COLUMN vb , ADD COLUMN z2 VARCHAR(5) DEFAULT '\'')",
             R"('\'' , ADD COLUMN z2 VARCHAR(5) DEFAULT '\'')",
             R"(E'\'' , ADD COLUMN z2 VARCHAR(5) DEFAULT E'\'')",
             R"($$'$$ , ADD COLUMN z2 VARCHAR(5) DEFAULT $$'$$)",
             "1 , ADD COLUMN z2 INTEGER",
         }) {
        SCOPED_TRACE(smuggled);
        // That the call is refused is enough here. The message is left open because the engines
        // read these texts by different rules.
        refused(
            "add_column",
            {{"request",
              target("held", {{"name", "a"}, {"type_name", "VARCHAR(10)"}, {"default_value", smuggled}})}});
        // The same text as the default of an existing column. SQLite refuses this for any default,
        // since it cannot alter columns.
        refused("alter_column", {{"request", target("held", {{"name", "vb"}, {"default_value", smuggled}})}});
        // Checked after each text: vb is still there, and neither a nor z2 was added.
        EXPECT_EQ(names(describe("held").at("columns")), (std::vector<std::string>{"id", "vb"}));
    }
    // The type name must not be able to bring in a second clause either.
    refused("add_column",
            {{"request", target("held", {{"name", "a"}, {"type_name", "INTEGER, ADD COLUMN z2 INTEGER"}})}});
    EXPECT_EQ(names(describe("held").at("columns")), (std::vector<std::string>{"id", "vb"}));
    // The row's value came through the whole series unchanged.
    EXPECT_EQ(rows("SELECT vb FROM " + q("held")), (std::vector<std::vector<std::string>>{{"kept"}}));
}

// The PostgreSQL and MySQL instances need their test servers; SQLite runs on a file alone.
INSTANTIATE_TEST_SUITE_P(Engines, SchemaEditCommands,
                         ::testing::Values(EngineKind::sqlite, EngineKind::postgres, EngineKind::mysql),
                         engine_name);

}  // namespace
}  // namespace vennart::test

namespace vennart::test {
namespace {

// The engines whose server refuses to drop what a view depends on.
class DependentDrops : public SchemaEditCommands {};

// The view reads the column note, so both dropping the table and dropping that column run into it.
TEST_P(DependentDrops, ADropAViewDependsOnIsRefusedAndDropsNothing) {
    exec("CREATE TABLE " + q("t") + " (id INTEGER PRIMARY KEY, note TEXT)");
    exec("CREATE VIEW " + q("v") + " AS SELECT note FROM " + q("t"));
    // Fills the tree cache and, with the next line, the description cache, so that any further
    // read counted below would mean that a refused drop had emptied one of them.
    ok("schema_get", connection());
    describe("t");
    const int trees = engine_->schema_tree_calls;
    const int described = engine_->describe_calls;

    for (const auto& [command, args] : std::vector<std::pair<std::string, json::object>>{
             {"drop_table", table_args("t")},
             {"drop_column", {{"request", target("t", {{"name", "note"}})}}},
         }) {
        SCOPED_TRACE(command);
        const auto error = refused(command, args);
        // PostgreSQL's SQLSTATE for dependent objects that still exist, passed on unchanged.
        EXPECT_EQ(error.at("engine_code"), "2BP01");
        // PostgreSQL names the dependent view in the detail of its error, not in the main message,
        // so the command has to carry the detail along.
        EXPECT_NE(std::string(error.at("message").as_string()).find("view v depends on"), std::string::npos)
            << json::serialize(error);
    }
    // This answer comes from the cache, as the next check confirms, so by itself it does not prove
    // that the table survived. The query on the view at the end does.
    EXPECT_EQ(names(describe("t").at("columns")), (std::vector<std::string>{"id", "note"}));
    EXPECT_EQ(engine_->describe_calls, described) << "a refused drop leaves the caches";
    ok("schema_get", connection());
    EXPECT_EQ(engine_->schema_tree_calls, trees);
    // The table holds no rows. What counts is that the query runs: the view and the column it
    // reads are still there.
    EXPECT_EQ(rows("SELECT note FROM " + q("v")).size(), 0u);
}

// Runs the one test declared for DependentDrops; the tests of the base fixture are not repeated
// under this name.
INSTANTIATE_TEST_SUITE_P(Engines, DependentDrops, ::testing::Values(EngineKind::postgres), engine_name);

}  // namespace
}  // namespace vennart::test
