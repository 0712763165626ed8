// The engine contract over a MySQL or MariaDB server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/engines/contract.hpp"
#include "core/engines/mysql/mysql_client.hpp"
#include "core/engines/mysql/mysql_connect.hpp"
#include "core/engines/mysql/mysql_spare_connection.hpp"
#include "core/engines/session_slots.hpp"

namespace vennart {

class MysqlEngine;

struct MysqlConnected {
    std::shared_ptr<MysqlEngine> engine;
    // The shared connection runs over TLS (false after the cleartext retry of `prefer`).
    bool encrypted = false;
    // The server's certificate was checked (verify-ca, verify-full).
    bool verified = false;
};

// A column's definition as information_schema reports it, read before a column is restated.
struct MysqlColumnDefinition {
    // The name as the server spells it: a request may name the column in another letter case, and a MODIFY
    // COLUMN under that spelling would rename it.
    std::string column_name;
    std::string column_type;
    bool nullable = true;
    std::optional<std::string> column_default;
    std::string extra;
    std::string column_comment;
    std::optional<std::string> character_set_name;
    std::optional<std::string> collation_name;
    // Outer: whether the SRID was read; inner: the SRID, none when the server reports NULL.
    std::optional<std::optional<std::uint32_t>> srid;
    bool is_mariadb_json = false;
    // The session's sql_mode holds NO_BACKSLASH_ESCAPES, which changes how string literals are written.
    bool no_backslash_escapes = false;
};

// The MODIFY COLUMN clause that restates the column with the request's changes and everything else it has;
// refuses a column whose definition cannot be restated exactly.
Result<std::string> mysql_column_clause(const AlterColumnRequest& request,
                                        const MysqlColumnDefinition& current, bool becoming_key,
                                        bool mariadb);

// The DEFAULT clause that keeps a column's current default under its new type; none when it has none.
Result<std::optional<std::string>> mysql_render_column_default(const MysqlColumnDefinition& current,
                                                               std::string_view new_base,
                                                               bool default_generated, bool mariadb);

class MysqlEngine final : public DatabaseEngine {
  public:
    MysqlEngine(MysqlBuiltOptions options, std::string server_version, std::string flavor,
                std::optional<std::string> database, std::unique_ptr<MysqlClient> client);

    static Result<MysqlConnected> connect(const MysqlConnectSettings& settings);

    EngineKind kind() const override { return EngineKind::mysql; }
    const std::string& server_version() const override { return server_version_; }
    const std::optional<std::string>& flavor() const override { return flavor_; }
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
    Result<std::string> native_create_sql(const std::optional<std::string>& database,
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
    Result<std::unique_ptr<SnapshotReader>> open_snapshot_reader(CancellationToken cancel) override;
    // The shared connection's current database and session variables; restoring selects that database again
    // and sets back the variables that changed.
    Result<std::unique_ptr<SavedSession>> save_session() override;
    std::unique_ptr<PreparedInsert> prepare_insert(const InsertRowRequest& target) override;

    // The server's thread id of the shared connection.
    unsigned long shared_thread_id() const { return shared_thread_id_.load(std::memory_order_acquire); }
    const std::optional<std::string>& current_database() const { return database_; }

  private:
    friend class MysqlSavedSession;
    friend class MysqlPreparedInsert;

    // Runs `work` on the shared connection under its lock, then takes the transaction flag from the server,
    // so that a COMMIT or ROLLBACK typed as a statement cannot leave it stale. Outside a transaction a
    // connection the server has closed (a restart, a KILL, a lost tunnel) is opened again first, and a
    // `Retry::reads` work whose link is lost on the way is run once more on a new connection. Inside a
    // transaction nothing is opened again: the transaction went with the session, and that must show.
    enum class Retry { none, reads };
    template <class F>
    auto with_shared(F&& work, Retry retry = Retry::none) -> decltype(work(std::declval<MysqlClient&>())) {
        std::lock_guard lock(client_mutex_);
        const bool outside = !in_transaction_.load(std::memory_order_acquire);
        if (outside && client_->closed_by_server()) (void)reopen_shared();
        auto out = work(*client_);
        if constexpr (requires { out.has_value(); }) {
            if (!out.has_value() && outside && retry == Retry::reads && mysql_link_lost(out.error()) &&
                reopen_shared()) {
                out = work(*client_);
            }
        }
        in_transaction_.store(client_->in_transaction(), std::memory_order_release);
        // The server rolls a whole transaction back on some failures (a deadlock).
        if constexpr (requires { out.has_value(); }) {
            if (!outside && !in_transaction() && !out.has_value()) {
                rolled_back_on_failure_.store(true, std::memory_order_release);
            }
        }
        return out;
    }
    // Replaces the shared connection with a new one; false (the old one kept) when that cannot be opened.
    // Called under client_mutex_.
    bool reopen_shared();

    Result<std::unique_ptr<ResultCursor>> execute_in_transaction(const ExecuteRequest& request,
                                                                 const QueryOptions& options,
                                                                 const CancellationToken& cancel);
    Result<std::unique_ptr<ResultCursor>> execute_on_own_connection(const ExecuteRequest& request,
                                                                    const QueryOptions& options,
                                                                    const CancellationToken& cancel);
    // One plain statement on the shared connection, its results dropped.
    Status run_shared(const std::string& sql, Retry retry = Retry::none);
    // One structure statement on the shared connection, refused inside a transaction.
    Status run_structure_statement(const std::string& sql);
    // The database a request names: `database`, else `schema`, else the current one.
    std::optional<std::string> chosen_database(const std::optional<std::string>& database,
                                               const std::optional<std::string>& schema) const;
    // The table name qualified by `qualifier` when present, else by the current database.
    std::string qualified_name(const std::optional<std::string>& qualifier, const std::string& table) const;
    // The INSERT of a row of the request's columns, its values as parameters.
    std::string insert_statement(const InsertRowRequest& request) const;
    Result<TableDetails> describe_on(MysqlClient& client, const std::string& database,
                                     const std::string& table);
    Result<MysqlColumnDefinition> current_column_definition(const std::optional<std::string>& database,
                                                            const std::string& table,
                                                            const std::string& column);

    const std::shared_ptr<const MysqlOptions> opts_;
    const bool allow_cleartext_fallback_;
    const std::string server_version_;
    const std::optional<std::string> flavor_;
    // The profile's database, else the server's at connect; absent when neither names one.
    const std::optional<std::string> database_;
    // Follows the shared connection when it is opened again.
    std::atomic<unsigned long> shared_thread_id_;
    // The connection of the next statement outside a transaction.
    MysqlSpareConnection spare_;
    // The places of the statements' and snapshots' own connections; shared with the reader threads.
    const std::shared_ptr<SessionSlots> slots_ = std::make_shared<SessionSlots>();
    std::mutex client_mutex_;
    std::unique_ptr<MysqlClient> client_;  // guarded by client_mutex_, held for an operation's statements
    // Written with release, read with acquire; follows the shared connection's transaction status.
    std::atomic<bool> in_transaction_{false};
    // The user's transaction ended in a rollback that a failed statement caused, not one asked for; the
    // next commit says so. Written under client_mutex_.
    std::atomic<bool> rolled_back_on_failure_{false};
};

}  // namespace vennart
