// The `logical_sql` form of a backup: a plain SQL script that recreates the chosen tables of one
// connection as the server holds them (column definitions, keys, checks, sequences, indexes, foreign keys,
// triggers) with their rows, and its views, in the connection's own dialect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/backup/backup_requests.hpp"
#include "core/conn/app_state.hpp"
#include "core/engines/contract.hpp"
#include "core/jobs/job_registry.hpp"
#include "core/os/staged_file.hpp"

namespace vennart {

// Writes the script into `out`, reporting a "data" progress record per table. Every row is read inside
// one snapshot reader of the connection, so the script is one consistent picture of the data, and page
// by page, so memory does not grow with the tables. Binary values are written in full as the engine's
// binary literal. Cancellation is tested at the start of each table. Answers the number of rows written.
Result<std::uint64_t> write_logical_sql_backup(AppState& state, const BackupStartRequest& request,
                                               const JobHandle& job, StagedFile& out);

}  // namespace vennart
