#include "core/conn/connect.hpp"

#include "core/engines/sqlite/sqlite_engine.hpp"

namespace vennart {

namespace {

Result<ConnectedEngine> connect_sqlite(const ConnectionProfile& profile) {
    if (!profile.sqlite_path) return fail(ErrorCode::Connect, "sqlite_path is required");
    auto engine = SqliteEngine::connect(*profile.sqlite_path);
    if (!engine) return std::unexpected(engine.error());
    ConnectionInfo info;
    info.profile_id = profile.id;
    info.engine = EngineKind::sqlite;
    info.server_version = (*engine)->server_version();
    info.database = *profile.sqlite_path;
    info.in_transaction = false;
    return ConnectedEngine{.engine = std::move(*engine), .info = std::move(info)};
}

// Server engines arrive with their own work; until then their kind answers this.
Result<ConnectedEngine> engine_not_built(std::string_view engine) {
    return fail(ErrorCode::Internal, fmt::format("the {} engine is not available in this build", engine));
}

}  // namespace

Result<ConnectedEngine> connect_engine(ConnectSecrets secrets, const ConnectionProfile& profile) {
    // The secrets are wiped when this copy goes out of scope, whichever branch answers.
    const ConnectSecrets owned = std::move(secrets);
    switch (profile.engine) {
        case EngineKind::sqlite:
            return connect_sqlite(profile);
        case EngineKind::postgres:
            return engine_not_built("PostgreSQL");
        case EngineKind::mysql:
            return engine_not_built("MySQL");
    }
    return engine_not_built("unknown");
}

}  // namespace vennart
