// The `sqlite_file` form of a backup: a consistent copy of a SQLite connection's database file, made by
// VACUUM INTO, or by SQLite's online backup API where VACUUM INTO is not available. Never a byte copy of
// a file that may be written meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/backup/backup_requests.hpp"
#include "core/conn/app_state.hpp"
#include "core/model/app_error.hpp"
#include "core/runtime/cancellation.hpp"

namespace vennart {

// Copies the database of `request.connection_id` to `request.path` through a temporary file beside it
// (tagged with the first 8 characters of the job id), synchronised before the rename and the folder
// after it. Answers the size of the file now at the path. The copy's statement is cancelled with `job_token`
// when given.
Result<std::uint64_t> backup_sqlite_file(AppState& state, const BackupStartRequest& request,
                                         std::string_view job_id,
                                         const CancellationToken* job_token = nullptr);

// The second attempt after VACUUM INTO on the connection failed with `first`: VACUUM INTO once more on a
// read-only connection of its own; when SQLite does not know the statement (a syntax error near INTO), a
// copy through the online backup API. Every other failure answers `first`.
Status vacuum_into(const AppError& first, const std::filesystem::path& database,
                   const std::filesystem::path& temp);

// Copies the whole database into `temp` (created or emptied) in one step of SQLite's online backup API,
// which reads one consistent picture of it whatever other connections write.
Status copy_with_backup_api(const std::filesystem::path& database, const std::filesystem::path& temp);

}  // namespace vennart
