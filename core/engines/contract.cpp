#include "core/engines/contract.hpp"

namespace vennart {

const std::optional<std::string>& DatabaseEngine::flavor() const {
    static const std::optional<std::string> none;
    return none;
}

Result<std::string> DatabaseEngine::table_ddl(const std::optional<std::string>& database,
                                              const std::optional<std::string>& schema,
                                              const std::string& table) {
    // A MySQL database is its schema.
    if (kind() == EngineKind::mysql && database) return native_create_sql(database, table);
    return native_create_sql(schema, table);
}

Result<std::unique_ptr<SnapshotReader>> DatabaseEngine::open_snapshot_reader(CancellationToken) {
    return fail(ErrorCode::Internal, "consistent snapshot reads are not available for this engine");
}

}  // namespace vennart
