// An engine that lives in memory, for tests of the code above the engines (registry, executor, editing)
// that does not need a real database. Results are scripted per SQL text; calls are counted.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/engines/buffered_cursor.hpp"
#include "core/engines/contract.hpp"

namespace vennart::testing {

// Answers from what a test scripted beforehand: execute looks up the exact SQL text,
// describe_table the schema and table name. Writes only raise a counter and report success; they
// never change the scripted tables or results. Scripting and lookups share mutex_, so a test may
// script while other threads run statements, and the call counters are atomic so that they can be
// read without it.
class MemoryEngine : public DatabaseEngine {
public:
    struct ScriptedResult {
        std::vector<ColumnMeta> columns;
        std::vector<Row> rows;
        std::optional<std::uint64_t> rows_affected;
    };

    explicit MemoryEngine(EngineKind kind = EngineKind::sqlite, std::string version = "memory 1")
        : kind_(kind), version_(std::move(version)) {}

    // Scripting; guarded by mutex_.
    void script(const std::string& sql, ScriptedResult result) {
        std::lock_guard lock(mutex_);
        // Scripting the same text again replaces the earlier result.
        results_[sql] = std::move(result);
    }
    void script_error(const std::string& sql, AppError error) {
        std::lock_guard lock(mutex_);
        // An error stays once scripted and takes precedence over a result for the same text.
        errors_[sql] = std::move(error);
    }
    void add_table(const std::optional<std::string>& schema, TableDetails details) {
        std::lock_guard lock(mutex_);
        // std::move is only a cast, so key still reads the name intact; the contents move in the
        // assignment, after the key is built.
        tables_[key(schema, details.table.name)] = std::move(details);
    }
    void fail_ping(std::optional<AppError> error) {
        std::lock_guard lock(mutex_);
        // The error meets each later ping until nullopt is set here.
        ping_error_ = std::move(error);
    }
    void set_flavor(std::optional<std::string> f) { flavor_ = std::move(f); }

    // The counters go up on entry, so calls that fail are counted too.
    std::atomic<int> ping_calls{0};
    std::atomic<int> execute_calls{0};
    std::atomic<int> describe_calls{0};
    std::atomic<int> write_calls{0};

    EngineKind kind() const override { return kind_; }
    const std::string& server_version() const override { return version_; }
    const std::optional<std::string>& flavor() const override { return flavor_; }

    Status ping() override {
        ++ping_calls;
        std::lock_guard lock(mutex_);
        if (ping_error_) return std::unexpected(*ping_error_);
        return {};
    }

    Result<SchemaSnapshot> schema_tree(const SchemaTreeOptions&) override {
        std::lock_guard lock(mutex_);
        SchemaSnapshot snap;
        // One database and one schema, both "main", hold every table, whatever schema it was added
        // under.
        DatabaseEntry db{.name = "main", .schemas = {SchemaEntry{.name = "main", .tables = {}}}};
        // Tables come in the map's key order, not in the order they were added.
        for (const auto& [k, t] : tables_) db.schemas[0].tables.push_back(t.table);
        snap.databases.push_back(std::move(db));
        return snap;
    }

    Result<TableDetails> columns(const std::optional<std::string>& schema, const std::string& table) override {
        // Goes through describe_table, so it raises describe_calls too.
        return describe_table(std::nullopt, schema, table);
    }

    Result<TableDetails> describe_table(const std::optional<std::string>&, const std::optional<std::string>& schema,
                                        const std::string& table) override {
        ++describe_calls;
        std::lock_guard lock(mutex_);
        auto it = tables_.find(key(schema, table));
        if (it == tables_.end()) return fail(ErrorCode::Engine, "no such table: " + table);
        return it->second;
    }

    Result<std::vector<ForeignKeyLink>> foreign_keys(const std::optional<std::string>&,
                                                     const std::optional<std::string>&) override {
        return std::vector<ForeignKeyLink>{};
    }

    Result<std::unique_ptr<ResultCursor>> execute(const ExecuteRequest& request, QueryOptions options,
                                                  CancellationToken cancel) override {
        ++execute_calls;
        // A token that is already cancelled ends the call before any lookup, though execute_calls
        // has counted it. The cursor does not get the token.
        if (cancel.is_cancelled()) return std::unexpected(query_cancelled());
        std::lock_guard lock(mutex_);
        if (auto e = errors_.find(request.sql); e != errors_.end()) return std::unexpected(e->second);
        auto it = results_.find(request.sql);
        // An unscripted text is an error rather than an empty result, so a test notices SQL it did
        // not expect.
        if (it == results_.end()) return fail(ErrorCode::Syntax, "not scripted: " + request.sql);
        // Columns and rows are copied, so the same text can be executed again with the same
        // result.
        BufferedCursor::Contents contents{.columns = it->second.columns,
                                          .rows = it->second.rows,
                                          .cell_truncations = {},
                                          .full_values = {},
                                          .page_bytes = options.page_bytes,
                                          .rows_affected = it->second.rows_affected,
                                          .duration_ms = 0,
                                          .truncated = false};
        // Three rows with a total of 2 keep the first two and set truncated; exactly two rows
        // leave it false. Without a total nothing is cut.
        if (request.max_rows_total && contents.rows.size() > *request.max_rows_total) {
            contents.rows.keep_first(*request.max_rows_total);
            contents.truncated = true;
        }
        return std::make_unique<BufferedCursor>(std::move(contents));
    }

    Result<UpdatePreview> preview_update(const ApplyUpdateRequest&) override {
        return UpdatePreview{.sql = "UPDATE", .preview_rows_affected_hint = 1};
    }
    Result<std::uint64_t> apply_update(const ApplyUpdateRequest&) override { return write(1); }
    Result<std::string> native_create_sql(const std::optional<std::string>&, const std::string& table) override {
        return "CREATE TABLE " + table;
    }
    // The schema changes here leave tables_ alone: a dropped table can still be described.
    Status drop_table(const std::optional<std::string>&, const std::string&) override { return written(); }
    Status create_table(const CreateTableRequest&) override { return written(); }
    Status add_column(const AddColumnRequest&) override { return written(); }
    Status drop_column(const DropColumnRequest&) override { return written(); }
    Status alter_column(const AlterColumnRequest&) override { return written(); }
    Status create_index(const CreateIndexRequest&) override { return written(); }
    Status drop_index(const DropIndexRequest&) override { return written(); }
    Status add_foreign_key(const AddForeignKeyRequest&) override { return written(); }
    Status drop_constraint(const DropConstraintRequest&) override { return written(); }
    Result<std::uint64_t> insert_row(const InsertRowRequest&) override { return write(1); }
    // Reports the number of keys asked for, so three keys answer 3 whether or not such rows were
    // scripted.
    Result<std::uint64_t> delete_rows(const DeleteRowsRequest& r) override { return write(r.pk_rows.size()); }

    Status begin() override {
        // exchange sets the flag and returns the old value in one step, so of two threads that
        // begin at once just one succeeds. The refused call leaves the transaction open.
        if (in_tx_.exchange(true)) return fail(ErrorCode::Engine, "already in a transaction");
        return {};
    }
    // Commit and rollback do the same, as there are no changes to keep or undo.
    Status commit() override { return end_tx(); }
    Status rollback() override { return end_tx(); }
    bool in_transaction() const override { return in_tx_.load(std::memory_order_acquire); }
    Status execute_statement(const std::string&) override { return written(); }

private:
    static std::string key(const std::optional<std::string>& schema, const std::string& table) {
        // The separator keeps pairs apart that would otherwise join alike, such as "a" with "bc"
        // and "ab" with "c". A missing schema and an empty one give the same key.
        return schema.value_or("") + "\x1f" + table;
    }
    Status end_tx() {
        if (!in_tx_.exchange(false)) return fail(ErrorCode::Engine, "not in a transaction");
        return {};
    }
    Status written() {
        ++write_calls;
        return {};
    }
    Result<std::uint64_t> write(std::uint64_t n) {
        ++write_calls;
        return n;
    }

    EngineKind kind_;
    std::string version_;
    std::optional<std::string> flavor_;
    // Atomic because in_transaction is const and reads it without taking mutex_.
    std::atomic<bool> in_tx_{false};
    // Guards results_, errors_, tables_ and ping_error_.
    std::mutex mutex_;
    std::map<std::string, ScriptedResult> results_;
    std::map<std::string, AppError> errors_;
    std::map<std::string, TableDetails> tables_;
    std::optional<AppError> ping_error_;
};

}  // namespace vennart::testing
