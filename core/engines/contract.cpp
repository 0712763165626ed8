/*
 * Supplies the fallback behaviour that an engine inherits when it does not override the virtual
 * methods defined here. Bulk inserts and DDL lookups are routed back through the engine's own
 * virtual `insert_row` and `native_create_sql`, so an override of those also changes these paths.
 * Snapshot reads are refused, and a saved session restores nothing.
 */
#include "core/engines/contract.hpp"

#include "core/engines/dialect.hpp"

namespace vennart {

namespace {

// The prepared form of an engine that has none: each row is one `insert_row`, standing alone.
class RowByRowInsert final : public PreparedInsert {
  public:
    RowByRowInsert(DatabaseEngine& engine, InsertRowRequest target)
        : engine_(engine), target_(std::move(target)) {}

    RowsWritten insert_rows(std::span<const Row> rows) override {
        RowsWritten out;
        for (const Row& row : rows) {
            // Replaces only the values; the table and columns of the copied request serve the
            // whole batch.
            target_.values = row;
            auto inserted = engine_.insert_row(target_);
            if (!inserted) {
                // With three rows and the second refused, `written` stays 1 and the third is not
                // tried, so `rows[written]` is the refused row.
                out.error = std::move(inserted.error());
                break;
            }
            ++out.written;
        }
        return out;
    }

  private:
    DatabaseEngine& engine_;
    InsertRowRequest target_;
};

// The kept session of an engine without settings of its own.
class NothingSaved final : public SavedSession {
  public:
    Status restore() override { return {}; }
};

}  // namespace

const std::optional<std::string>& DatabaseEngine::flavor() const {
    // Static because the method returns a reference, which would dangle if it named a local.
    static const std::optional<std::string> none;
    return none;
}

Result<std::string> DatabaseEngine::table_ddl(const std::optional<std::string>& database,
                                              const std::optional<std::string>& schema,
                                              const std::string& table) {
    // Where a database acts as the schema, a given database replaces `schema`; without one,
    // `schema` is still used.
    if (sql_dialect(kind()).database_is_schema() && database) return native_create_sql(database, table);
    return native_create_sql(schema, table);
}

Result<std::unique_ptr<SnapshotReader>> DatabaseEngine::open_snapshot_reader(CancellationToken) {
    return fail(ErrorCode::Internal, "consistent snapshot reads are not available for this engine");
}

std::unique_ptr<PreparedInsert> DatabaseEngine::prepare_insert(const InsertRowRequest& target) {
    return std::make_unique<RowByRowInsert>(*this, target);
}

Result<std::unique_ptr<SavedSession>> DatabaseEngine::save_session() {
    return std::make_unique<NothingSaved>();
}

}  // namespace vennart
