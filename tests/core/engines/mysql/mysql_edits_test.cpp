// Runs under ThreadSanitizer.
// Row edits, transactions and structure changes on the test services' MariaDB.
#include <chrono>
#include <thread>

#include "tests/core/engines/mysql/mysql_test_support.hpp"
#include "tests/support/prepared_insert_checks.hpp"

namespace vennart {
namespace {

using namespace mytest;

// Returns the first column of every row as text, with SQL NULL shown as "NULL". A query that fails
// throws, so it cannot be mistaken for one that returned no rows.
std::vector<std::string> column_of(DatabaseEngine& engine, const std::string& sql) {
    auto got = collect(engine, sql);
    if (!got) throw std::runtime_error(got.error().message);
    std::vector<std::string> out;
    for (const Row& row : got->rows) out.push_back(row.at(0).is_null() ? "NULL" : row.at(0).text);
    return out;
}

// The same request is previewed and then applied. The preview is text for reading, with the values
// written in as literals, and it tolerates an incomplete key; applying does not, and the values
// read back show that they were stored unchanged.
TEST(MysqlEdits, PreviewShowsLiteralsAndApplyBindsValues) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE t (id INT PRIMARY KEY, v TEXT, d DECIMAL(30,10))"));
    ASSERT_TRUE(engine.execute_statement("INSERT INTO t VALUES (1, 'a', 0)"));

    ApplyUpdateRequest r;
    r.table = "t";
    // Two key columns but one value: the preview fills the gap with NULL, where apply_update
    // refuses.
    r.pk_columns = {"id", "k2"};
    // The blanks around the number are dropped and it appears without quotes.
    r.pk_values = {CellValue::number(" 1 ")};
    r.column = "v";
    // The value is it\'s, with one backslash. As a literal both the backslash and the quote are
    // doubled, giving it\\''s, which the expected string spells with each backslash escaped once
    // more for C++.
    r.value = CellValue::make_text("it\\'s");
    auto preview = engine.preview_update(r);
    ASSERT_TRUE(preview);
    EXPECT_EQ(
        preview->sql,
        fmt::format("UPDATE `{}`.`t` SET `v` = 'it\\\\''s' WHERE `id` = 1 AND `k2` = NULL", scratch.name()));
    EXPECT_EQ(preview->preview_rows_affected_hint, 1u);
    // Text that is not base64 is previewed as the empty literal X'' and raises no error.
    r.value = CellValue::bytes_encoded("not base64", 3);
    // An empty database name leaves the table unqualified in the statement.
    r.database = "";
    EXPECT_EQ(engine.preview_update(r)->sql, "UPDATE `t` SET `v` = X'' WHERE `id` = 1 AND `k2` = NULL");

    // Applying needs every key value.
    auto incomplete = engine.apply_update(r);
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().message, "Update requires complete primary-key values");
    // The key is complete now, so the next refusal comes from the column being part of it.
    r.pk_columns = {"id"};
    r.column = "id";
    auto key = engine.apply_update(r);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message, "Primary-key columns are read-only");

    r.column = "v";
    r.value = CellValue::make_text("it\\'s");
    auto applied = engine.apply_update(r);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(*applied, 1u);
    r.column = "d";
    // Twenty digits before the point and ten after fill DECIMAL(30,10) exactly. A double holds
    // about 17 significant digits, so reading the same text back shows that the number did not
    // pass through one.
    r.value = CellValue::number("12345678901234567890.0123456789");
    ASSERT_TRUE(engine.apply_update(r));
    EXPECT_EQ(column_of(engine, "SELECT v FROM t"), std::vector<std::string>{"it\\'s"});
    EXPECT_EQ(column_of(engine, "SELECT d FROM t"),
              std::vector<std::string>{"12345678901234567890.0123456789"});
    // Four base64 characters with one pad make two bytes, while the size given is 500. The update
    // is refused with a Syntax error.
    r.value = CellValue::bytes_encoded("AAE=", 500);
    auto cut = engine.apply_update(r);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, ErrorCode::Syntax);
}

// Values that look like SQL must arrive as plain text, and a delete of several rows must remove
// all of them or none. The foreign key from c to p supplies a row that cannot be deleted in the
// middle of the list.
TEST(MysqlEdits, InsertBindsAndDeleteIsAllOrNothing) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE p (id INT PRIMARY KEY, v TEXT)"));
    ASSERT_TRUE(engine.execute_statement(
        "CREATE TABLE c (id INT PRIMARY KEY, p_id INT, FOREIGN KEY (p_id) REFERENCES p (id))"));

    InsertRowRequest insert{.table = "p", .columns = {"id", "v"}, .values = {}};
    // The first text would close a quoted literal and start a new statement; the second ends in a
    // backslash that would escape a closing quote. The read below shows both stored as they are.
    for (const auto& [id, v] : std::vector<std::pair<std::string, std::string>>{
             {"1", "'); DROP TABLE p; --"}, {"2", "b\\"}, {"3", "c"}}) {
        insert.values = {CellValue::number(id), CellValue::make_text(v)};
        auto inserted = engine.insert_row(insert);
        ASSERT_TRUE(inserted) << inserted.error().message;
        EXPECT_EQ(*inserted, 1u);
    }
    EXPECT_EQ(column_of(engine, "SELECT v FROM p ORDER BY id"),
              (std::vector<std::string>{"'); DROP TABLE p; --", "b\\", "c"}));
    // Leaves one value for two columns.
    insert.values.pop_back();
    auto mismatch = engine.insert_row(insert);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message, "columns/values length mismatch");
    // From here on row 2 of p cannot be deleted.
    ASSERT_TRUE(engine.execute_statement("INSERT INTO c VALUES (1, 2)"));

    DeleteRowsRequest del{.table = "p", .pk_columns = {"id"}, .pk_rows = {}};
    // An empty list of rows is an error, not a delete that touches nothing.
    auto empty = engine.delete_rows(del);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "delete requires primary key rows");
    // Row 2 is referenced: the whole delete fails and row 1 stays, outside and inside a transaction.
    del.pk_rows = {{CellValue::number("1")}, {CellValue::number("2")}, {CellValue::number("3")}};
    // The first pass must leave p as it was, since the second starts from the same three rows.
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside a transaction" : "alone");
        if (in_transaction) {
            ASSERT_TRUE(engine.begin());
            // Row 9 stands for earlier work in the user's transaction, which a failed delete must
            // not undo.
            ASSERT_TRUE(engine.execute_statement("INSERT INTO p VALUES (9, 'pending')"));
        }
        auto failed = engine.delete_rows(del);
        ASSERT_FALSE(failed);
        // 1451 is the server's refusal to delete a row that a foreign key points at.
        EXPECT_EQ(failed.error().engine_code, "1451");
        // Both neighbours of row 2 are still there, so a delete already made before the refusal
        // was taken back.
        EXPECT_EQ(column_of(engine, "SELECT COUNT(*) FROM p WHERE id IN (1, 3)"),
                  std::vector<std::string>{"2"});
        EXPECT_EQ(engine.in_transaction(), in_transaction);
        if (in_transaction) {
            // Only the delete was undone; the open transaction and its pending row survive. The
            // rollback that follows removes row 9, which is why the last query of this test finds
            // only row 2.
            EXPECT_EQ(column_of(engine, "SELECT v FROM p WHERE id = 9"), std::vector<std::string>{"pending"});
            ASSERT_TRUE(engine.rollback());
        }
    }
    // The first row carries a second value although there is one key column. The surplus 99 is
    // ignored, and rows 1 and 3 are deleted.
    del.pk_rows = {{CellValue::number("1"), CellValue::number("99")}, {CellValue::number("3")}};
    auto deleted = engine.delete_rows(del);
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(*deleted, 2u);
    EXPECT_EQ(column_of(engine, "SELECT id FROM p"), std::vector<std::string>{"2"});
}

// An import's rows: a refused row keeps the rows before it and is named by its place, and values arrive
// byte for byte.
TEST(MysqlEdits, PreparedInsertRefusalInsideABatchAndValuesByteExact) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    // The storage engine is spelled out because the outcome depends on transactions, and should
    // not change with the server's default.
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE keyed (id INT PRIMARY KEY) ENGINE=InnoDB"));
    test::expect_refusal_mid_batch_keeps_the_rows_before(
        engine, InsertRowRequest{.table = "keyed", .columns = {"id"}}, "keyed", false);
    ASSERT_TRUE(engine.execute_statement(
        "CREATE TABLE vals (id INT PRIMARY KEY, t TEXT CHARACTER SET utf8mb4, b LONGBLOB) ENGINE=InnoDB"));
    // The query's ORDER BY fixes the order of the rows read back.
    test::expect_values_arrive_byte_exact(engine,
                                          InsertRowRequest{.table = "vals", .columns = {"id", "t", "b"}},
                                          "SELECT id, t, b FROM vals ORDER BY id");
}

// Where a statement of many rows would not be refused as its rows would be one by one (a table that keeps
// a refused statement's rows, or no strict mode, which turns a NULL for a NOT NULL column into a default
// where a single row is refused), rows go one per statement: the refusal and the rows kept stay the same.
TEST(MysqlEdits, PreparedInsertKeepsTheRowByRowRefusalsOfLooseTargets) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE loose (id INT PRIMARY KEY) ENGINE=MyISAM"));
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE needed (id INT NOT NULL) ENGINE=InnoDB"));
    std::vector<Row> duplicate;
    std::vector<Row> missing;
    // Both lists hold 600 rows with the fault in the 300th: one repeats 299, the other has NULL.
    // In each, 299 good rows come before it and 300 after it.
    for (int id = 1; id <= 600; ++id) {
        duplicate.push_back({CellValue::number(std::to_string(id == 300 ? 299 : id))});
        missing.push_back({id == 300 ? CellValue::null() : CellValue::number(std::to_string(id))});
    }
    auto into_loose = engine.prepare_insert({.table = "loose", .columns = {"id"}});
    const RowsWritten loose = into_loose->insert_rows(duplicate);
    // Row 300 is refused and the rows after it are not tried. The count in the table must agree
    // with the reported number, as MyISAM cannot roll back rows already written.
    EXPECT_EQ(loose.written, 299u);
    ASSERT_TRUE(loose.error);
    // 1062 is the server's duplicate key error.
    EXPECT_EQ(loose.error->engine_code, "1062");
    EXPECT_EQ(column_of(engine, "SELECT COUNT(*) FROM loose"), std::vector<std::string>{"299"});

    // Clears strict mode for this session, before the insert is prepared, so the whole second half
    // runs without it.
    ASSERT_TRUE(engine.execute_statement("SET SESSION sql_mode = ''"));
    auto into_needed = engine.prepare_insert({.table = "needed", .columns = {"id"}});
    const RowsWritten needed = into_needed->insert_rows(missing);
    EXPECT_EQ(needed.written, 299u);
    ASSERT_TRUE(needed.error);
    // 1048 is the error for NULL in a column that does not allow it. A statement of many rows
    // would have stored 0 for row 300 instead and gone on.
    EXPECT_EQ(needed.error->engine_code, "1048");
    EXPECT_EQ(column_of(engine, "SELECT COUNT(*) FROM needed"), std::vector<std::string>{"299"});
}

// A deadlock rolls the whole batch transaction back, not only the refused statement: its rows are written
// again, and a refusal that does not come again refused no row, so that what the import reports written is in
// the table and nothing else is.
TEST(MysqlEdits, PreparedInsertWritesAgainTheRowsADeadlockRolledBack) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    // Not empty: a transaction inserting into an empty table locks all of it.
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE keyed (id INT PRIMARY KEY) ENGINE=InnoDB"));
    ASSERT_TRUE(engine.execute_statement("INSERT INTO keyed VALUES (10000)"));
    // The other transaction has written far more rows, so the server picks the batch as the deadlock's
    // victim.
    auto other = connect(scratch.profile_of());
    // Left open until its rollback further down, so that its row locks last while the batch runs.
    ASSERT_TRUE(other->begin());
    // MariaDB's sequence table yields 5000 rows, 2001 to 7000, clear of the batch's 1 to 400 and
    // of the row 10000 already present.
    ASSERT_TRUE(other->execute_statement("INSERT INTO keyed SELECT seq FROM seq_2001_to_7000"));
    // This is the row the batch will run into and wait for.
    ASSERT_TRUE(other->execute_statement("INSERT INTO keyed VALUES (300)"));

    std::vector<Row> rows;
    for (int id = 1; id <= 400; ++id) rows.push_back({CellValue::number(std::to_string(id))});
    // Prepared here, before the thread starts; until the join only that thread uses engine's
    // connection.
    auto insert = engine.prepare_insert({.table = "keyed", .columns = {"id"}});
    RowsWritten written;
    // The lambda works on these locals by reference, so they must outlive the thread, and written
    // must not be read before the join.
    std::thread batch([&] { written = insert->insert_rows(rows); });
    // (Expectations only until the join: the thread must be joined.)
    // Once the batch has written rows 1 to 299 (seen before their commit by a reader of uncommitted rows),
    // it waits for row 300, which the other transaction holds, and that one then waits for row 150, which
    // the batch holds.
    auto watcher = connect(scratch.profile_of());
    // Set before begin(), since the level applies to transactions started after it.
    EXPECT_TRUE(watcher->execute_statement("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"));
    EXPECT_TRUE(watcher->begin());
    // A limit, so that a batch which fails early or never gets this far makes the test fail rather
    // than hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (column_of(*watcher, "SELECT COUNT(*) FROM keyed WHERE id < 300") !=
               std::vector<std::string>{"299"} &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(watcher->rollback());
    // Closes the circle of waits. InnoDB weighs the transactions by rows changed, here 5001
    // against 299, so this statement is expected to succeed while the batch is rolled back.
    EXPECT_TRUE(other->execute_statement("SELECT id FROM keyed WHERE id = 150 FOR UPDATE"));
    // Must come before the join: the batch, writing its rows again, needs row 300, which stays
    // locked until this rollback. It also removes the 5001 rows, so they do not show in the final
    // count.
    EXPECT_TRUE(other->rollback());
    batch.join();

    EXPECT_FALSE(written.error) << written.error->message;
    EXPECT_EQ(written.written, 400u);
    // The batch's 400 rows plus row 10000 make 401, from 1 to 10000. A row lost to the rollback or
    // left by the other transaction would change the text.
    EXPECT_EQ(column_of(engine, "SELECT CONCAT(COUNT(*), ' ', MIN(id), '-', MAX(id)) FROM keyed"),
              std::vector<std::string>{"401 1-10000"});
    EXPECT_FALSE(engine.in_transaction());
}

// Checks the transaction flag through begin, commit, rollback and a typed COMMIT. In between,
// structure changes are tried while an insert is pending: the server commits implicitly on such
// statements, so the engine has to refuse them itself.
TEST(MysqlTransactions, FlagFollowsTheServerAndStructureWaitsForTheEnd) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE t (id INT PRIMARY KEY)"));
    auto commit = engine.commit();
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().message, "not in a transaction");
    ASSERT_FALSE(engine.rollback());

    ASSERT_TRUE(engine.begin());
    auto again = engine.begin();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "already in a transaction");
    ASSERT_TRUE(engine.insert_row(
        InsertRowRequest{.table = "t", .columns = {"id"}, .values = {CellValue::number("1")}}));
    // Nothing may commit the pending insert behind the user's back.
    const CreateTableRequest create{.table = "u", .columns = {CreateTableColumn{.name = "a"}}};
    // Three ways to the same refusal: the structured call, plain statement text, and execute()
    // with text that opens with a comment, which the check has to look past to find ALTER.
    for (const auto& attempt : std::vector<std::function<Status()>>{
             [&] { return engine.create_table(create); },
             [&] { return engine.execute_statement("CREATE TABLE u (a INT)"); },
             [&]() -> Status {
                 auto got = engine.execute(request("/* x */ ALTER TABLE t ADD b INT"), {}, {});
                 if (!got) return std::unexpected(got.error());
                 return {};
             }}) {
        auto refused = attempt();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::Syntax);
        EXPECT_EQ(refused.error().message, "finish the transaction before changing structure");
    }
    EXPECT_TRUE(engine.in_transaction());
    // The session still sees its own pending row; the count of 0 after the rollback shows that
    // none of the refused attempts committed it.
    EXPECT_EQ(column_of(engine, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"1"});
    ASSERT_TRUE(engine.rollback());
    EXPECT_FALSE(engine.in_transaction());
    EXPECT_EQ(column_of(engine, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});

    // A COMMIT typed as a statement ends the transaction, and the flag says so.
    ASSERT_TRUE(engine.begin());
    ASSERT_TRUE(engine.execute_statement("COMMIT"));
    EXPECT_FALSE(engine.in_transaction());
}

// The session is killed from a second connection while its transaction is open. The server
// discards the transaction along with the session, so rollback() reports the lost link and the
// flag must still be cleared.
TEST(MysqlTransactions, RollbackOnALostLinkSaysSo) {
    Scratch scratch;
    auto admin = connect();
    ASSERT_TRUE(scratch.engine->begin());
    // Asked on the connection to be killed, as each session knows its own number.
    auto id = collect(*scratch.engine, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(id);
    ASSERT_TRUE(admin->execute_statement("KILL " + id->rows.at(0).at(0).text));
    auto rolled = scratch.engine->rollback();
    ASSERT_FALSE(rolled);
    SCOPED_TRACE(rolled.error().message + " " + rolled.error().engine_code.value_or("-"));
    EXPECT_EQ(rolled.error().hint, "reconnect");
    EXPECT_FALSE(scratch.engine->in_transaction());
}

TEST(MysqlTransactions, NativeCreateSql) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    // Inside a quoted name a doubled backtick stands for one, so the table is called we`ird. The
    // calls below pass that bare name and leave the quoting to the engine.
    ASSERT_TRUE(engine.execute_statement("CREATE TABLE `we``ird` (id INT)"));
    auto text = engine.native_create_sql(std::nullopt, "we`ird");
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text->starts_with("CREATE TABLE `we``ird`")) << *text;
    // An empty schema name is accepted just like an absent one.
    auto unqualified = engine.native_create_sql(std::string(), "we`ird");
    ASSERT_TRUE(unqualified) << unqualified.error().message;
    auto missing = engine.native_create_sql(std::nullopt, "nope");
    ASSERT_FALSE(missing);
    // 1146 is the server's error for a table that does not exist.
    EXPECT_EQ(missing.error().engine_code, "1146");
}

// Builds two tables through the structured calls, reads the result back with describe_table and
// table_ddl, takes parts away again, and then runs requests that must be refused with a set
// message.
TEST(MysqlStructure, ChangesReachTheServerAndRefusalsSendNothing) {
    Scratch scratch;
    auto& engine = *scratch.engine;
    // The blanks around the table name are dropped, a backtick is allowed in a column name, and a
    // blank type becomes text, as the description read back shows.
    const CreateTableRequest orders{
        .table = " orders ",
        .columns = {
            CreateTableColumn{.name = "id", .type_name = "int", .primary_key = true, .not_null = true},
            CreateTableColumn{.name = "customer_id", .type_name = "int"},
            CreateTableColumn{.name = "created_at", .type_name = "datetime"},
            CreateTableColumn{.name = "no`te", .type_name = " "}}};
    ASSERT_TRUE(engine.create_table(orders));
    ASSERT_TRUE(engine.create_table(CreateTableRequest{
        .table = "customers",
        .columns = {CreateTableColumn{.name = "id", .type_name = "int", .primary_key = true}}}));
    ASSERT_TRUE(engine.add_column(AddColumnRequest{
        .table = "orders", .name = "qty", .type_name = "int", .not_null = true, .default_value = " 5 "}));
    // No index name is given here or below, so the engine builds one from the table and its
    // columns, with idx_ for a plain index and uq_ for a unique one.
    ASSERT_TRUE(
        engine.create_index(CreateIndexRequest{.table = "orders", .columns = {"customer_id", "created_at"}}));
    ASSERT_TRUE(
        engine.create_index(CreateIndexRequest{.table = "orders", .columns = {"qty"}, .unique = true}));
    // The action is accepted in lower case and with blanks around it. SET NULL needs customer_id
    // to allow NULL, which it does as it was created without not_null.
    ASSERT_TRUE(engine.add_foreign_key(AddForeignKeyRequest{.on_delete = " set null ",
                                                            .table = "orders",
                                                            .columns = {"customer_id"},
                                                            .ref_table = "customers",
                                                            .ref_columns = {"id"}}));
    auto details = engine.describe_table(std::nullopt, std::nullopt, "orders");
    ASSERT_TRUE(details) << details.error().message;
    std::vector<std::string> columns;
    for (const auto& c : details->columns) columns.push_back(c.name + " " + c.type_name);
    EXPECT_EQ(columns, (std::vector<std::string>{"id int(11)", "customer_id int(11)", "created_at datetime",
                                                 "no`te text", "qty int(11)"}));
    // qty was added last, so it is the fifth column; its default comes back without the blanks.
    EXPECT_EQ(details->columns[4].default_value, "5");
    std::vector<std::string> indexes;
    for (const auto& i : details->indexes) indexes.push_back(i.name);
    // Sorted because only the set of names matters. There is no separate index for the foreign
    // key: the one on customer_id and created_at begins with its column and serves it.
    std::ranges::sort(indexes);
    EXPECT_EQ(indexes,
              (std::vector<std::string>{"PRIMARY", "idx_orders_customer_id_created_at", "uq_orders_qty"}));
    ASSERT_EQ(details->foreign_keys.size(), 1u);
    EXPECT_EQ(details->foreign_keys[0].name, "fk_orders_customer_id");
    auto ddl = engine.table_ddl(std::nullopt, std::nullopt, "orders");
    ASSERT_TRUE(ddl) << ddl.error().message;
    EXPECT_NE(ddl->find("ON DELETE SET NULL"), std::string::npos) << *ddl;

    ASSERT_TRUE(
        engine.drop_constraint(DropConstraintRequest{.table = "orders", .name = "fk_orders_customer_id"}));
    // Dropped ahead of its column, because dropping an index's only column removes the index too,
    // and this call would then find nothing.
    ASSERT_TRUE(engine.drop_index(DropIndexRequest{.table = "orders", .name = "uq_orders_qty"}));
    ASSERT_TRUE(engine.drop_column(DropColumnRequest{.table = "orders", .name = "qty"}));
    // A generated name longer than 64 characters is cut and hashed.
    const std::string long_a(40, 'a');
    // With both names the full index name would be "idx_orders_" (11 characters), 40, an
    // underscore and 40 more: 92 in all, well above the limit.
    const std::string long_b(40, 'b');
    ASSERT_TRUE(engine.add_column(AddColumnRequest{.table = "orders", .name = long_a, .type_name = "int"}));
    ASSERT_TRUE(engine.add_column(AddColumnRequest{.table = "orders", .name = long_b, .type_name = "int"}));
    ASSERT_TRUE(engine.create_index(CreateIndexRequest{.table = "orders", .columns = {long_a, long_b}}));
    details = engine.describe_table(std::nullopt, std::nullopt, "orders");
    const auto generated =
        std::ranges::find_if(details->indexes, [](const auto& i) { return i.name.starts_with("idx_"); });
    ASSERT_NE(generated, details->indexes.end());
    EXPECT_EQ(generated->name.size(), 64u);

    // The calls are stored and run later in one loop, so that each must produce an error with the
    // code Syntax and exactly the listed message.
    struct Refusal {
        std::function<Status()> call;
        std::string message;
    };
    // Several rows pair near misses with forms accepted elsewhere: a blank schema is refused where
    // an absent one is fine, a default of 5 passes but one carrying a second statement does not,
    // and a name with a semicolon is rejected although a backtick was allowed.
    const std::vector<Refusal> refusals = {
        {[&] { return engine.create_table(CreateTableRequest{.table = "x", .columns = {}}); },
         "create table requires at least one column"},
        {[&] {
             return engine.create_table(
                 CreateTableRequest{.schema = " ", .table = "x", .columns = orders.columns});
         },
         "name is required"},
        {[&] { return engine.add_column(AddColumnRequest{.table = "orders", .name = "y", .type_name = ""}); },
         "type name is required"},
        {[&] {
             return engine.add_column(AddColumnRequest{.table = "orders",
                                                       .name = "y",
                                                       .type_name = "int",
                                                       .default_value = "1; DROP TABLE orders"});
         },
         "default expression rejected"},
        {[&] {
             return engine.add_foreign_key(AddForeignKeyRequest{
                 .table = "orders", .columns = {"a", "b"}, .ref_table = "customers", .ref_columns = {"id"}});
         },
         "foreign key column counts must match"},
        {[&] {
             return engine.add_foreign_key(AddForeignKeyRequest{.on_delete = "SET DEFAULT",
                                                                .table = "orders",
                                                                .columns = {"customer_id"},
                                                                .ref_table = "customers",
                                                                .ref_columns = {"id"}});
         },
         "Unsupported foreign-key delete action"},
        {[&] { return engine.create_index(CreateIndexRequest{.table = "orders", .columns = {}}); },
         "index requires columns"},
        {[&] { return engine.drop_column(DropColumnRequest{.table = "orders", .name = "a;b"}); },
         "name rejected"},
    };
    for (const auto& r : refusals) {
        auto refused = r.call();
        ASSERT_FALSE(refused) << r.message;
        EXPECT_EQ(refused.error().code, ErrorCode::Syntax);
        EXPECT_EQ(refused.error().message, r.message);
    }

    ASSERT_TRUE(engine.drop_table(std::nullopt, "orders"));
    // Dropping a table that is already gone counts as success.
    ASSERT_TRUE(engine.drop_table(std::nullopt, "orders"));  // IF EXISTS
    // Describing a table that does not exist yields details without columns rather than an error.
    auto gone = engine.describe_table(std::nullopt, std::nullopt, "orders");
    EXPECT_TRUE(gone->columns.empty());
}

}  // namespace
}  // namespace vennart
