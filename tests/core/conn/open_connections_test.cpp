// Opening, reusing, closing and testing connections; the metadata caches; explicit transactions.
// Runs under ThreadSanitizer.
#include "core/conn/open_connections.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/conn/meta_cache.hpp"
#include "core/profile/ids.hpp"
#include "core/query/executor.hpp"
#include "platform/secret_store.hpp"
#include "tests/core/conn/conn_test_support.hpp"
#include "tests/platform/keyring_test_support.hpp"
#include "tests/support/memory_engine.hpp"
#include "tests/support/waiting.hpp"

namespace vennart {
namespace {

using test::TempDir;

// Gives each test its own AppState over a temporary folder and replaces the connect step with a
// hook. The hook counts the attempt, then may throw, wait, record the password or answer with
// fake_, and otherwise calls the real connect_engine. Tests steer it by setting the members below
// before they open or test a connection.
class OpenConnections : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = std::make_unique<AppState>(tmp_.path(), tmp_ / "connections.json",
                                            std::vector<ConnectionProfile>{}, tmp_ / "query",
                                            keyring_secret_store());
        // Every connect goes through the real connect step, counted.
        state_->connect = [this](ConnectSecrets secrets, const ConnectionProfile& profile) {
            // Counting comes first, so an attempt that throws or fails later is still counted.
            ++connects_;
            if (throw_on_connect_) throw std::runtime_error("driver exploded");
            if (connect_delay_.count() > 0) std::this_thread::sleep_for(connect_delay_);
            if (password_seen_)
                *password_seen_ =
                    secrets.password ? std::optional(std::string(secrets.password->view())) : std::nullopt;
            // The fake's record carries just the profile id; the other info fields keep their
            // defaults.
            if (fake_)
                return Result<ConnectedEngine>(
                    ConnectedEngine{.engine = fake_, .info = {.profile_id = profile.id}});
            return connect_engine(std::move(secrets), profile);
        };
    }

    std::string add_sqlite_profile(std::optional<SshConfig> ssh = std::nullopt) {
        ConnectionProfile p{.id = new_uuid_v4(), .name = "local", .engine = EngineKind::sqlite};
        // The id is also the file name, so several profiles in one test get separate databases.
        p.sqlite_path = (tmp_ / (p.id + ".db")).string();
        p.ssh = std::move(ssh);
        // EXPECT is used because ASSERT returns without a value and can't be used in a function
        // that returns a string.
        EXPECT_TRUE(state_->profile_store.upsert_profile(p));
        return p.id;
    }

    // Members are destroyed in reverse order, so state_ goes before tmp_ and the folder is deleted
    // only after the AppState that works in it.
    TempDir tmp_;
    std::unique_ptr<AppState> state_;
    // Atomic because the hook runs on whichever thread opens the connection, and two may do so at
    // once.
    std::atomic<int> connects_{0};
    bool throw_on_connect_ = false;
    std::chrono::milliseconds connect_delay_{0};
    // The outer optional tells whether the hook ran, the inner one whether it was given a
    // password. The pointer is null unless a test wants to look.
    std::optional<std::optional<std::string>>* password_seen_ = nullptr;
    std::shared_ptr<testing::MemoryEngine> fake_;
};

TEST_F(OpenConnections, OpensASqliteProfileOnceAndAnswersTheSameRecordAgain) {
    const auto profile = add_sqlite_profile();
    auto first = open_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->profile_id, profile);
    EXPECT_EQ(first->engine, EngineKind::sqlite);
    EXPECT_EQ(first->server_version, sqlite3_libversion());
    EXPECT_EQ(first->database, (tmp_ / (profile + ".db")).string());
    EXPECT_FALSE(first->in_transaction);
    EXPECT_TRUE(first->latency_ms.has_value());
    EXPECT_FALSE(first->tls || first->tunnel);
    // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first->connection_id.size(), 36u);

    // The second open must find the connection by its profile. Comparing the whole record covers
    // the connection id and the latency too, so a fresh connection could not pass for the first
    // one.
    auto second = open_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(connects_, 1);
    EXPECT_EQ(state_->connections.size(), 1u);
}

TEST_F(OpenConnections, ConcurrentOpensOfOneProfileMakeOneConnection) {
    const auto profile = add_sqlite_profile();
    // The delay holds the first opener inside the connect step long enough for the second thread
    // to arrive. Without a lock per profile both would connect and connects_ would be 2.
    connect_delay_ = std::chrono::milliseconds(100);
    // Both start as errors, so a result that no thread assigned fails the check below. Each thread
    // writes its own variable, and they are read only after the joins.
    Result<ConnectionInfo> a = std::unexpected(AppError{}), b = std::unexpected(AppError{});
    std::thread ta([&] { a = open_connection(*state_, profile, std::nullopt); });
    std::thread tb([&] { b = open_connection(*state_, profile, std::nullopt); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->connection_id, b->connection_id);
    EXPECT_EQ(connects_, 1);
    EXPECT_EQ(state_->connections.size(), 1u);
}

TEST_F(OpenConnections, AFailedOpenRegistersNothingAndFreesTheProfile) {
    const auto profile = add_sqlite_profile();
    fake_ = std::make_shared<testing::MemoryEngine>();
    // The hook itself succeeds here and the failure comes from the ping that follows, so an open
    // must ping before it registers anything. The Engine error comes back as Connect, with the hop
    // put in front of its message and a hint added.
    fake_->fail_ping(make_error(ErrorCode::Engine, "disk I/O error"));
    auto failed = open_connection(*state_, profile, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              with_hint(make_error(ErrorCode::Connect, "DB hop failed: disk I/O error"), "db connect"));
    EXPECT_EQ(state_->connections.size(), 0u);

    // The lock was released: the next open makes its own attempt.
    fake_.reset();
    EXPECT_TRUE(open_connection(*state_, profile, std::nullopt));
    EXPECT_EQ(connects_, 2);

    // An unknown profile fails before there is any hop to name, so the error has neither the
    // prefix nor a hint.
    auto missing = open_connection(*state_, new_uuid_v4(), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), make_error(ErrorCode::Connect, "profile not found"));
}

TEST_F(OpenConnections, AnExceptionWhileOpeningOrTestingIsAnsweredAndTheLockFreed) {
    const auto profile = add_sqlite_profile();
    throw_on_connect_ = true;
    for (const auto* operation : {"connection_open", "connection_test"}) {
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address.
        auto failed = std::string_view(operation) == "connection_open"
                          ? open_connection(*state_, profile, std::nullopt).error()
                          : test_connection(*state_, profile, std::nullopt).error();
        EXPECT_EQ(failed.code, ErrorCode::Internal);
        EXPECT_EQ(failed.message,
                  std::string(operation) + " failed unexpectedly (process kept alive): driver exploded");
        EXPECT_EQ(failed.hint, "connect panic caught");
        EXPECT_FALSE(failed.engine_code);
    }
    throw_on_connect_ = false;
    // An open that still held the profile's lock after the exception would block this one.
    EXPECT_TRUE(open_connection(*state_, profile, std::nullopt));
    // nullopt stands for an exception that brought no text of its own, which is answered as
    // "unknown panic".
    EXPECT_EQ(escaped_exception_error("schema_get", std::nullopt).message,
              "schema_get failed unexpectedly (process kept alive): unknown panic");
}

// Auth, Timeout, Cancelled and Permission pass through, and the other codes listed become Connect.
// For example, Engine with "Access denied" through a tunnel gives Connect, "DB hop failed (via SSH
// tunnel): Access denied" and the hint "db handshake".
TEST(WrapDbConnectError, KeepsFourCodesDropsTheEngineCodeAndNamesTheHop) {
    struct Case {
        ErrorCode in;
        ErrorCode out;
    };
    const Case cases[] = {
        {ErrorCode::Auth, ErrorCode::Auth},           {ErrorCode::Timeout, ErrorCode::Timeout},
        {ErrorCode::Cancelled, ErrorCode::Cancelled}, {ErrorCode::Permission, ErrorCode::Permission},
        {ErrorCode::Syntax, ErrorCode::Connect},      {ErrorCode::Engine, ErrorCode::Connect},
        {ErrorCode::Internal, ErrorCode::Connect},    {ErrorCode::Connect, ErrorCode::Connect}};
    for (const auto& c : cases) {
        // The engine code and the hint are filled in so the checks can tell that the first is
        // dropped and the second replaced.
        AppError error{.code = c.in, .message = "Access denied", .engine_code = "1045", .hint = "x"};
        for (bool tunnel : {false, true}) {
            const AppError wrapped = wrap_db_connect_error(error, tunnel);
            EXPECT_EQ(wrapped.code, c.out) << error_code_name(c.in);
            EXPECT_EQ(wrapped.message, tunnel ? "DB hop failed (via SSH tunnel): Access denied"
                                              : "DB hop failed: Access denied");
            EXPECT_EQ(wrapped.hint, tunnel ? "db handshake" : "db connect");
            EXPECT_FALSE(wrapped.engine_code);
        }
    }
}

TEST_F(OpenConnections, AnEnabledSshHopOnASqliteProfileIsRefused) {
    const auto enabled =
        add_sqlite_profile(SshConfig{.enabled = true, .host = "example.org", .username = "me"});
    auto refused = open_connection(*state_, enabled, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              with_hint(make_error(ErrorCode::Syntax, "ssh tunnel is not used for sqlite file connections"),
                        "ssh handshake"));
    // The refusal has to come before the connect step, so the hook must not have run. An SSH
    // section that is present but disabled is ignored, as the second half shows.
    EXPECT_EQ(connects_, 0);

    const auto disabled = add_sqlite_profile(SshConfig{.enabled = false, .host = "example.org"});
    auto opened = open_connection(*state_, disabled, std::nullopt);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->tunnel);
}

TEST_F(OpenConnections, CloseLookupAndCheckout) {
    const auto profile = add_sqlite_profile();
    auto info = open_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(info);
    auto engine = get_open_connection(*state_, info->connection_id);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(checkout_for_statement(*state_, info->connection_id));

    close_connection(*state_, info->connection_id);
    // Closing an id that was never opened does nothing, so callers need not check first.
    close_connection(*state_, "never-opened");
    EXPECT_EQ(get_open_connection(*state_, info->connection_id).error(),
              make_error(ErrorCode::Connect, "connection not open"));
    EXPECT_EQ(checkout_for_statement(*state_, info->connection_id).error().message, "connection not open");
    // A holder of the engine can still use it after the close.
    EXPECT_TRUE((*engine)->ping());

    // Reconnecting starts from an open connection. Once the id is closed it is refused, and no new
    // connection appears in its place.
    auto reopened = reconnect_connection(*state_, info->connection_id);
    EXPECT_EQ(reopened.error().message, "connection not open");
    EXPECT_EQ(state_->connections.size(), 0u);
}

// A write starts only once the connection's disposed queries have let go of their cursors, and with them
// of their SQLite query threads, also when a page fetch elsewhere still held one.
TEST_F(OpenConnections, CheckoutForAStatementWaitsUntilTheDisposedQueriesHaveEnded) {
    const auto profile = add_sqlite_profile();
    auto info = open_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(info);
    // The recursion has no end and the page holds one row, so after the first page the query is
    // still unfinished and keeps its cursor and its query thread. The thread count below confirms
    // that before the checkout starts.
    const ExecuteRequest endless{
        .connection_id = info->connection_id,
        .sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
        .max_rows_page = 1};
    auto first = run_query(*state_, endless, QueryOptions{}, std::nullopt, false);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(test::threads_named("qorvex-sqlite-q"), 1u);

    // A page fetch in progress: it holds the query and its cursor.
    auto query = state_->queries.running.get(first->query_id).value_or(nullptr);
    ASSERT_TRUE(query);
    // Taking the cursor out of the query plays the part of the fetch: while this test owns it, the
    // query can't let go of it.
    std::unique_ptr<ResultCursor> cursor = query->take_cursor();
    auto checkout =
        std::async(std::launch::async, [&] { return checkout_for_statement(*state_, info->connection_id); });
    // The checkout works in two steps: it first removes and cancels the query, then waits for the
    // cursor. Seeing the query gone from the running ones proves the first step was reached, so
    // the poll below finds a checkout that is waiting and not one that has yet to start.
    ASSERT_TRUE(test::eventually([&] { return !state_->queries.running.contains(first->query_id); }));
    EXPECT_TRUE(query->cancel.is_cancelled());
    EXPECT_EQ(checkout.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Dropping the cursor and the last reference held here ends the simulated fetch. The checkout
    // may return only now, and by then the query thread must be gone as well.
    cursor.reset();
    query.reset();
    ASSERT_EQ(checkout.wait_for(test::kGenerousDeadline), std::future_status::ready);
    EXPECT_TRUE(checkout.get());
    EXPECT_EQ(test::threads_named("qorvex-sqlite-q"), 0u);
}

TEST_F(OpenConnections, ReconnectReplacesTheConnection) {
    const auto profile = add_sqlite_profile();
    auto info = open_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(info);
    auto again = reconnect_connection(*state_, info->connection_id);
    ASSERT_TRUE(again);
    // A reconnect answers a new id and the old one stops resolving, so callers must go on with the
    // id from the answer.
    EXPECT_NE(again->connection_id, info->connection_id);
    EXPECT_FALSE(state_->connections.contains(info->connection_id));
    EXPECT_TRUE(state_->connections.contains(again->connection_id));
}

TEST_F(OpenConnections, TestingKeepsNothing) {
    const auto profile = add_sqlite_profile();
    auto result = test_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->server_version, sqlite3_libversion());
    EXPECT_EQ(state_->connections.size(), 0u);
    // rfind with position 0 matches only at the start, so this is a prefix check. It stops before
    // the latency value, which differs from run to run.
    EXPECT_EQ(connection_test_result_json(*result).rfind(R"({"ok":true,"latency_ms":)", 0), 0u);
    EXPECT_EQ(test_connection(*state_, new_uuid_v4(), std::nullopt).error().message, "profile not found");
}

TEST_F(OpenConnections, TransactionsFollowTheEngineFlag) {
    const auto profile = add_sqlite_profile();
    auto info = open_connection(*state_, profile, std::nullopt);
    ASSERT_TRUE(info);
    const auto& id = info->connection_id;

    auto begun = run_transaction_step(*state_, id, TxStep::begin);
    ASSERT_TRUE(begun) << begun.error().message;
    EXPECT_TRUE(begun->in_transaction);
    // The refused second begin must leave the running transaction alone; the open and the rollback
    // below still find it.
    EXPECT_EQ(run_transaction_step(*state_, id, TxStep::begin).error().message, "already in a transaction");
    // An open of the profile answers the stored record as last refreshed.
    EXPECT_TRUE(open_connection(*state_, profile, std::nullopt)->in_transaction);

    auto rolled = run_transaction_step(*state_, id, TxStep::rollback);
    ASSERT_TRUE(rolled);
    EXPECT_FALSE(rolled->in_transaction);
    EXPECT_EQ(run_transaction_step(*state_, id, TxStep::commit).error().message, "not in a transaction");

    close_connection(*state_, id);
    EXPECT_EQ(run_transaction_step(*state_, id, TxStep::begin).error().message, "connection not open");
}

TEST_F(OpenConnections, SecretsComeFromTheOneTimePasswordOrTheProfilesAccount) {
    test::require_keyring();
    ConnectionProfile p{.id = new_uuid_v4(), .name = "pw", .engine = EngineKind::sqlite};
    p.sqlite_path = (tmp_ / "pw.db").string();
    // The account name is built from a fresh profile id, so entries of other profiles or earlier
    // runs can't be picked up.
    p.secret_ref = password_account(p.id);
    ASSERT_TRUE(state_->profile_store.upsert_profile(p));

    std::optional<std::optional<std::string>> seen;
    password_seen_ = &seen;
    // No keyring entry yet: the open goes on without a password.
    ASSERT_TRUE(test_connection(*state_, p.id, std::nullopt));
    // std::in_place builds an outer value that holds an empty inner one: the hook ran and got no
    // password. A plain nullopt would give an empty outer optional, meaning the hook never ran.
    EXPECT_EQ(seen, std::optional<std::optional<std::string>>(std::in_place, std::nullopt));

    ASSERT_TRUE(state_->keyring().secret_put(password_account(p.id), "stored"));
    ASSERT_TRUE(test_connection(*state_, p.id, std::nullopt));
    EXPECT_EQ(seen, std::optional<std::string>("stored"));
    // An empty one-time password is still a password. It has to win over "stored" and must not be
    // taken as a sign to look in the keyring.
    ASSERT_TRUE(test_connection(*state_, p.id, SecretText("")));
    EXPECT_EQ(seen, std::optional<std::string>(""));
    ASSERT_TRUE(test_connection(*state_, p.id, SecretText("once")));
    EXPECT_EQ(seen, std::optional<std::string>("once"));
    (void)state_->keyring().secret_delete(password_account(p.id));
}

// --- metadata caches --------------------------------------------------------------------------------------

class MetaCache : public OpenConnections {
  protected:
    void SetUp() override {
        // The base SetUp creates state_, so it must run before the clock is replaced. The clock is
        // in place before the connection opens, and from then on time moves only when a test
        // changes now_.
        OpenConnections::SetUp();
        state_->clock_ms = [this] { return now_.load(); };
        auto info = open_connection(*state_, add_sqlite_profile(), std::nullopt);
        ASSERT_TRUE(info);
        id_ = info->connection_id;
    }

    static TableDetails details(std::string name) { return TableDetails{.table = {.name = std::move(name)}}; }

    // The start is far above zero because the value is unsigned and one test turns it back by
    // 5000.
    std::atomic<std::uint64_t> now_{1'000'000};
    std::string id_;
};

TEST_F(MetaCache, EntriesAgeOutAtTheirBoundaries) {
    const std::optional<std::string> none;
    table_cache_put(*state_, id_, none, std::string("main"), "t", details("t"));
    foreign_key_cache_put(*state_, id_, none, none, {ForeignKeyLink{.name = "fk"}});
    snapshot_cache_put(*state_, id_, SchemaSnapshot{.fetched_at_ms = now_});

    // All three entries are stored at the same time. At age 59999 the snapshot is still answered,
    // at 60000 it is gone while the table and foreign keys remain, and at 60001 those are gone
    // too. The snapshot limit is therefore exclusive and the other two are inclusive.
    now_ += 59999;
    EXPECT_TRUE(snapshot_cache_get(*state_, id_));
    now_ += 1;  // 60000
    // The entries were stored with an absent database and are read with an empty one: both must
    // lead to the same key.
    EXPECT_TRUE(table_cache_get(*state_, id_, std::string(""), std::string("main"), "t"));
    EXPECT_TRUE(foreign_key_cache_get(*state_, id_, std::string(""), std::string("")));
    EXPECT_FALSE(snapshot_cache_get(*state_, id_));
    now_ += 1;  // 60001
    EXPECT_FALSE(table_cache_get(*state_, id_, none, std::string("main"), "t"));
    EXPECT_FALSE(foreign_key_cache_get(*state_, id_, none, none));

    // A clock that went back counts as age 0.
    table_cache_put(*state_, id_, none, none, "u", details("u"));
    // The entry was stored at 1060001 and is read at 1055001. A plain unsigned subtraction would
    // wrap to a huge age and drop it.
    now_ -= 5000;
    EXPECT_TRUE(table_cache_get(*state_, id_, none, none, "u"));
}

TEST_F(MetaCache, DescribeFillsTheCacheAndAnEngineErrorStoresNothing) {
    ASSERT_TRUE(
        (*get_open_connection(*state_, id_))->execute_statement("CREATE TABLE t (id INTEGER PRIMARY KEY)"));
    const std::optional<std::string> none;
    auto described = describe_table_cached(*state_, id_, none, none, "t");
    ASSERT_TRUE(described) << described.error().message;
    // The first describe must leave in the cache exactly what it answered.
    EXPECT_EQ(table_cache_get(*state_, id_, none, none, "t"), *described);
    EXPECT_EQ(describe_table_cached(*state_, "not-open", none, none, "t").error().message,
              "connection not open");

    // A second connection whose engine knows no table: its error is answered and nothing is stored.
    auto fake = std::make_shared<testing::MemoryEngine>();
    auto entry = std::make_shared<OpenConnection>();
    entry->info.connection_id = "fake";
    entry->engine = fake;
    // The entry is put in by hand, without the connect step, because a describe needs just an id
    // that resolves to an engine.
    state_->connections.insert("fake", entry);
    EXPECT_EQ(describe_table_cached(*state_, "fake", none, none, "t").error().message, "no such table: t");
    EXPECT_FALSE(table_cache_get(*state_, "fake", none, none, "t"));
    fake->add_table(none, details("t"));
    EXPECT_TRUE(describe_table_cached(*state_, "fake", none, none, "t"));
    EXPECT_TRUE(describe_table_cached(*state_, "fake", std::string(""), std::string(""), "t"));
    // The failed describe and the first one after add_table reach the engine. The third names
    // database and schema as empty strings, shares the key of the absent ones and is answered from
    // the cache, so the count stays at 2.
    EXPECT_EQ(fake->describe_calls, 2);
}

TEST_F(MetaCache, AStructureChangeDropsEveryDescriptionOfTheTable) {
    const std::optional<std::string> s("s");
    for (const auto* database : {"", "main", "other"}) {
        table_cache_put(*state_, id_, std::string(database), s, "t", details("t"));
    }
    table_cache_put(*state_, id_, std::nullopt, s, "t2", details("t2"));
    table_cache_put(*state_, id_, std::nullopt, std::string("s2"), "t", details("t"));
    foreign_key_cache_put(*state_, id_, std::nullopt, s, {});
    snapshot_cache_put(*state_, id_, SchemaSnapshot{.fetched_at_ms = now_});

    table_cache_put(*state_, id_, std::nullopt, std::nullopt, "T", details("T"));

    // The call gets a connection and a table name, with no database or schema, so it has to drop
    // each description that could be of that table. The foreign keys and the snapshot aren't
    // stored by table, yet they go as well since they may describe it. An entry for t2 must
    // survive.
    invalidate_table_metadata(*state_, id_, "t");
    for (const auto* database : {"", "main", "other"}) {
        EXPECT_FALSE(table_cache_get(*state_, id_, std::string(database), s, "t")) << database;
    }
    EXPECT_TRUE(table_cache_get(*state_, id_, std::nullopt, s, "t2"));
    // A reader may have named the schema otherwise (absent for the default one) or the table in other
    // letter case: those descriptions may be of the changed table too.
    EXPECT_FALSE(table_cache_get(*state_, id_, std::nullopt, std::string("s2"), "t"));
    EXPECT_FALSE(table_cache_get(*state_, id_, std::nullopt, std::nullopt, "T"));
    EXPECT_FALSE(foreign_key_cache_get(*state_, id_, std::nullopt, s));
    EXPECT_FALSE(snapshot_cache_get(*state_, id_));
}

TEST_F(MetaCache, AReopenedConnectionStartsCold) {
    table_cache_put(*state_, id_, std::nullopt, std::nullopt, "t", details("t"));
    auto again = reconnect_connection(*state_, id_);
    ASSERT_TRUE(again);
    // Entries belong to a connection id. The new id has none, and those of the old id went away
    // with its connection, so a reopened connection reads its structure afresh.
    EXPECT_FALSE(table_cache_get(*state_, again->connection_id, std::nullopt, std::nullopt, "t"));
    EXPECT_FALSE(table_cache_get(*state_, id_, std::nullopt, std::nullopt, "t"));
}

}  // namespace
}  // namespace vennart
