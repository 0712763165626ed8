// The engine contract over a PostgreSQL server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/engines/contract.hpp"
#include "core/engines/postgres/pg_client.hpp"
#include "core/engines/postgres/pg_connect.hpp"
#include "core/engines/postgres/pg_session_pool.hpp"
#include "core/engines/postgres/pg_values.hpp"

namespace vennart {

class PgEngine;

struct PgConnected {
    std::shared_ptr<PgEngine> engine;
    // The primary connection runs over TLS (libpq's own answer, so a `prefer` that fell back reads false).
    bool encrypted = false;
    // The server's certificate was checked (verify-ca, verify-full).
    bool verified = false;
};

struct PgIntrospectState;

class PgEngine final : public DatabaseEngine, public std::enable_shared_from_this<PgEngine> {
  public:
    PgEngine(PgConfig config, std::string server_version, std::optional<std::string> database,
             std::unique_ptr<PgClient> client);
    // Closes the idle sessions; those still serving a result close when it ends.
    ~PgEngine() override;

    static Result<PgConnected> connect(const PgConnectSettings& settings);

    EngineKind kind() const override { return EngineKind::postgres; }
    const std::string& server_version() const override { return server_version_; }
    Status ping() override;
    Result<SchemaSnapshot> schema_tree(const SchemaTreeOptions& options) override;
    Result<TableDetails> columns(const std::optional<std::string>& schema, const std::string& table) override;
    Result<TableDetails> describe_table(const std::optional<std::string>& database,
                                        const std::optional<std::string>& schema,
                                        const std::string& table) override;
    Result<std::vector<ForeignKeyLink>> foreign_keys(const std::optional<std::string>& database,
                                                     const std::optional<std::string>& schema) override;
    Result<std::unique_ptr<ResultCursor>> execute(const ExecuteRequest& request, QueryOptions options,
                                                  CancellationToken cancel) override;
    Result<UpdatePreview> preview_update(const ApplyUpdateRequest& request) override;
    Result<std::uint64_t> apply_update(const ApplyUpdateRequest& request) override;
    Result<std::string> native_create_sql(const std::optional<std::string>& schema,
                                          const std::string& table) override;
    Result<std::string> table_ddl(const std::optional<std::string>& database,
                                  const std::optional<std::string>& schema,
                                  const std::string& table) override;
    Status drop_table(const std::optional<std::string>& schema, const std::string& table) override;
    Status create_table(const CreateTableRequest& request) override;
    Status add_column(const AddColumnRequest& request) override;
    Status drop_column(const DropColumnRequest& request) override;
    Status alter_column(const AlterColumnRequest& request) override;
    Status create_index(const CreateIndexRequest& request) override;
    Status drop_index(const DropIndexRequest& request) override;
    Status add_foreign_key(const AddForeignKeyRequest& request) override;
    Status drop_constraint(const DropConstraintRequest& request) override;
    Result<std::uint64_t> insert_row(const InsertRowRequest& request) override;
    Result<std::uint64_t> delete_rows(const DeleteRowsRequest& request) override;
    Status begin() override;
    Status commit() override;
    Status rollback() override;
    bool in_transaction() const override { return in_transaction_.load(std::memory_order_acquire); }
    Status execute_statement(const std::string& sql) override;
    // A connection of its own in a REPEATABLE READ, READ ONLY transaction, without a statement time limit.
    Result<std::unique_ptr<SnapshotReader>> open_snapshot_reader(CancellationToken cancel) override;
    // One INSERT prepared on the primary connection and reused for every batch; a batch outside an open
    // transaction is one of its own.
    std::unique_ptr<PreparedInsert> prepare_insert(const InsertRowRequest& target) override;
    // The settings the primary session set itself; restoring sets back or resets those that changed.
    Result<std::unique_ptr<SavedSession>> save_session() override;

  private:
    friend class PgPreparedInsert;
    friend class PgSavedSession;

    // Runs `work` on the primary connection under its lock, then takes the transaction flag from the
    // server, so that a COMMIT or ROLLBACK typed as a statement cannot leave it stale. Outside a
    // transaction a connection the server has ended (a restart, an administrator, a lost tunnel) is opened
    // again first; inside one it is not, because the transaction ended with it and that must show.
    template <class F>
    auto with_primary(F&& work) -> decltype(work(std::declval<PgClient&>())) {
        std::lock_guard lock(client_mutex_);
        if (!in_transaction_.load(std::memory_order_acquire) && client_->closed_by_server()) reopen_primary();
        auto out = work(*client_);
        in_transaction_.store(client_->in_transaction_block(), std::memory_order_release);
        return out;
    }

    // Replaces the primary connection with a new one; keeps the old one when that cannot be opened (the
    // work then fails on it). Called under client_mutex_.
    void reopen_primary();
    // Whether a request naming `database` works on the primary connection's own database.
    bool is_own_database(const std::optional<std::string>& database) const;
    // A short-lived connection to another database of the server.
    Result<std::unique_ptr<PgClient>> open_sibling(const std::optional<std::string>& database,
                                                   std::uint64_t statement_timeout_ms) const;
    // Runs `work` on the primary connection when `database` is its own, else on a sibling connection.
    template <class T, class F>
    Result<T> on_database(const std::optional<std::string>& database, F&& work) {
        if (is_own_database(database)) return with_primary(work);
        auto sibling = open_sibling(database, kPgSessionTimeoutMs);
        if (!sibling) return std::unexpected(std::move(sibling.error()));
        return work(**sibling);
    }

    Result<std::unique_ptr<ResultCursor>> execute_in_transaction(const ExecuteRequest& request,
                                                                 const QueryOptions& options,
                                                                 const CancellationToken& cancel);
    Result<std::unique_ptr<ResultCursor>> execute_on_own_connection(const ExecuteRequest& request,
                                                                    const QueryOptions& options,
                                                                    const CancellationToken& cancel);
    // One other database's schemas and tables, on a connection of its own; runs on a thread that the
    // schema tree's wait may leave behind.
    Result<DatabaseEntry> introspect_sibling(const std::string& database) const;
    // The full tree: the current database in full, the others listed (introspected when the current one
    // has no table), gathered into `state` so that a run cut off by the budget still answers what it found.
    Result<SchemaSnapshot> list_databases(const std::shared_ptr<PgIntrospectState>& state);
    // One DDL statement on the primary connection.
    Status run_structure_statement(const std::string& sql);

    const PgConfig config_;
    const std::string server_version_;
    // The profile's database; absent when it names none.
    const std::optional<std::string> database_;
    // Shared with the reader threads, which may outlive a call.
    const std::shared_ptr<PgTypeCache> types_ = std::make_shared<PgTypeCache>();
    // Dropped after every statement of ours that may change a table's structure.
    const std::shared_ptr<PgOriginCache> origins_ = std::make_shared<PgOriginCache>();
    std::mutex client_mutex_;
    std::unique_ptr<PgClient> client_;  // guarded by client_mutex_, held for an operation's statements
    // The sessions of statements outside a transaction and of snapshots; shared with the reader threads.
    const std::shared_ptr<PgSessionPool> sessions_;
    // Written with release, read with acquire; follows the primary connection's transaction status.
    std::atomic<bool> in_transaction_{false};
};

// The description of one table on a client the caller holds (locked when it is the primary one).
Result<TableDetails> pg_describe_table(PgClient& client, const std::string& schema, const std::string& table);

// Trims a requested database; none when absent or blank.
std::optional<std::string> pg_requested_database(const std::optional<std::string>& database);

}  // namespace vennart
