/*
 * Turns the JSON of the backup and restore commands into request structs. Each record reader keeps
 * a table that ties a JSON key to a struct member and a rule for its absence, and passes it to
 * read_record. The mode has its own reader, which the backup table uses like the string and
 * boolean ones.
 */
#include "core/backup/backup_requests.hpp"

#include <array>
#include <string_view>

namespace vennart {

namespace {

// The order must match the enumerators of BackupMode, because the index found here is cast
// straight to it: "sqlite_file" is at 1 and becomes BackupMode::sqlite_file.
constexpr std::array<std::string_view, 2> kModes = {"logical_sql", "sqlite_file"};

}  // namespace

json_read::Decoded<BackupMode> de_backup_mode(const boost::json::value& v) {
    auto index = json_read::read_choice(v, kModes);
    if (!index) return std::unexpected(index.error());
    return static_cast<BackupMode>(*index);
}

json_read::Decoded<BackupStartRequest> de_backup_start_request(const boost::json::value& v) {
    using R = BackupStartRequest;
    using json_read::defaulted;
    using json_read::field;
    using json_read::read_bool;
    using json_read::read_string;
    // Built on the first call and reused afterwards. The defaults repeat the member initializers
    // of BackupStartRequest, so change both together.
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, json_read::required(read_string)),
        field("path", &R::path, json_read::required(read_string)),
        field("mode", &R::mode, json_read::required(de_backup_mode)),
        field("tables", &R::tables, json_read::optional(de_table_refs)),
        field("include_data", &R::include_data, defaulted(read_bool, true)),
        field("include_schema", &R::include_schema, defaulted(read_bool, true)),
        field("overwrite", &R::overwrite, defaulted(read_bool, false)),
    };
    return json_read::read_record<R>(v, "struct BackupStartRequest", fields);
}

json_read::Decoded<RestoreSqliteFileRequest> de_restore_sqlite_file_request(const boost::json::value& v) {
    using R = RestoreSqliteFileRequest;
    using json_read::field;
    using json_read::read_string;
    static const auto fields = std::tuple{
        field("path", &R::path, json_read::required(read_string)),
        field("destination_path", &R::destination_path, json_read::required(read_string)),
        field("overwrite", &R::overwrite, json_read::defaulted(json_read::read_bool, false)),
    };
    return json_read::read_record<R>(v, "struct RestoreSqliteFileRequest", fields);
}

}  // namespace vennart
