// The engine contract over one SQLite database file.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/engines/contract.hpp"
#include "core/engines/sqlite/sqlite_connection.hpp"

namespace vennart {

// The connection opened at connect, shared by every operation that does not run a query of its own.
struct SharedSqliteConnection {
    explicit SharedSqliteConnection(SqliteConnection opened) : connection(std::move(opened)) {}
    std::mutex mutex;
    SqliteConnection connection;  // guarded by mutex, held for the whole of each operation's work
};

class SqliteEngine final : public DatabaseEngine {
  public:
    SqliteEngine(std::string path, std::string server_version, SqliteConnection connection);

    // The connect step for a SQLite profile's path: creates missing parent folders, opens the file and
    // reads SQLite's version.
    static Result<std::shared_ptr<SqliteEngine>> connect(const std::string& sqlite_path);

    EngineKind kind() const override { return EngineKind::sqlite; }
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
    // A connection of its own holding one read transaction.
    Result<std::unique_ptr<SnapshotReader>> open_snapshot_reader(CancellationToken cancel) override;
    // One INSERT statement reused for every batch; a batch outside an open transaction is one of its own.
    std::unique_ptr<PreparedInsert> prepare_insert(const InsertRowRequest& target) override;
    // The shared connection's own pragmas (foreign keys, triggers, checks, durability, waits); restoring sets
    // back those that changed.
    Result<std::unique_ptr<SavedSession>> save_session() override;

    // Runs one statement text without parameters on the shared connection; answers the changed rows.
    Result<std::uint64_t> run_sqlite_statement(const std::string& sql);

  private:
    friend class SqlitePreparedInsert;
    friend class SqliteSavedSession;

    // Runs `work` with the shared connection locked, then takes the transaction flag from the connection,
    // so that a COMMIT or ROLLBACK run as a plain statement cannot leave it stale.
    template <class F>
    auto with_shared(F&& work) -> decltype(work(std::declval<SqliteConnection&>())) {
        std::lock_guard lock(shared_->mutex);
        const bool was_in_transaction = in_transaction();
        auto out = work(shared_->connection);
        sync_transaction_flag();
        // SQLite rolls a whole transaction back on some failures (an interrupted change, a full disk).
        if constexpr (requires { out.has_value(); }) {
            if (was_in_transaction && !in_transaction() && !out.has_value()) {
                rolled_back_on_failure_.store(true, std::memory_order_release);
            }
        }
        return out;
    }
    // The caller holds the shared connection's lock.
    void sync_transaction_flag();

    Result<std::unique_ptr<ResultCursor>> execute_in_transaction(const ExecuteRequest& request,
                                                                 const QueryOptions& options,
                                                                 const CancellationToken& cancel);
    Result<std::unique_ptr<ResultCursor>> execute_on_query_thread(const ExecuteRequest& request,
                                                                  const QueryOptions& options,
                                                                  const CancellationToken& cancel);

    const std::string path_;
    const std::string server_version_;
    const std::shared_ptr<SharedSqliteConnection> shared_;
    // Written with release, read with acquire; follows the shared connection's autocommit state.
    std::atomic<bool> in_transaction_{false};
    // The user's transaction ended in a rollback that a failed statement caused, not one asked for; the
    // next commit says so. Written under the shared connection's lock.
    std::atomic<bool> rolled_back_on_failure_{false};
};

// Runs one statement text without parameters on a connection the caller has locked.
Result<std::uint64_t> run_statement_locked(const SqliteConnection& connection, std::string_view sql);

// The literal form of a cell in generated row edits; refuses undecodable or cut binary values.
Result<std::string> sqlite_cell_literal(const CellValue& cell);

// Library exceptions (memory exhaustion, thread creation) end an operation as `Internal` with their text.
template <class F>
auto catch_internal(F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        return std::unexpected(make_error(ErrorCode::Internal, e.what()));
    } catch (...) {
        return std::unexpected(make_error(ErrorCode::Internal, "unknown failure"));
    }
}

}  // namespace vennart
