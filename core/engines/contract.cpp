#include "core/engines/contract.hpp"

namespace vennart {

std::string_view engine_kind_name(EngineKind kind) {
    switch (kind) {
        case EngineKind::postgres: return "postgres";
        case EngineKind::mysql: return "mysql";
        case EngineKind::sqlite: return "sqlite";
    }
    return "sqlite";
}

const std::optional<std::string>& DatabaseEngine::flavor() const {
    static const std::optional<std::string> none;
    return none;
}

Result<std::string> DatabaseEngine::table_ddl(const std::optional<std::string>& database,
                                              const std::optional<std::string>& schema, const std::string& table) {
    // A MySQL database is its schema.
    if (kind() == EngineKind::mysql && database) return native_create_sql(database, table);
    return native_create_sql(schema, table);
}

AppError query_cancelled() { return make_error(ErrorCode::Cancelled, "query cancelled"); }

}  // namespace vennart
