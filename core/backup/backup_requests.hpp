// The requests of `backup_start` and `restore_sqlite_file` and their readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/model/filter.hpp"
#include "core/model/json_read.hpp"

namespace vennart {

enum class BackupMode : std::uint8_t { logical_sql, sqlite_file };

struct BackupStartRequest {
    std::string connection_id;
    std::string path;
    BackupMode mode = BackupMode::logical_sql;
    // Absent: every table of the connection. Only `schema` and `table` of each are used.
    std::optional<std::vector<TableRef>> tables;
    bool include_data = true;
    bool include_schema = true;
    bool overwrite = false;
    bool operator==(const BackupStartRequest&) const = default;
};

struct RestoreSqliteFileRequest {
    std::string path;
    std::string destination_path;
    bool overwrite = false;
    bool operator==(const RestoreSqliteFileRequest&) const = default;
};

// The mode's name as a string, or an object whose one key is the name with a null value.
json_read::Decoded<BackupMode> de_backup_mode(const boost::json::value& v);
json_read::Decoded<BackupStartRequest> de_backup_start_request(const boost::json::value& v);
json_read::Decoded<RestoreSqliteFileRequest> de_restore_sqlite_file_request(const boost::json::value& v);

}  // namespace vennart
