// The `logical_sql` form of a backup: a plain SQL script that recreates the chosen tables of one
// connection with their rows, indexes and foreign keys, in the connection's own dialect.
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

// The script's CREATE TABLE statement of one described table, with its blank line. On SQLite the
// foreign keys are table constraints here, since SQLite cannot add them later.
std::string logical_create_table(EngineKind kind, const TableRef& table, const TableDetails& details);

// The table's index statements that follow the data, without the unique index of the primary key.
std::vector<std::string> logical_index_statements(EngineKind kind, const TableRef& table,
                                                  const TableDetails& details);

// The table's foreign keys as ALTER TABLE statements that follow the data, with their ON DELETE and ON
// UPDATE actions; none on SQLite (see logical_create_table).
std::vector<std::string> logical_foreign_key_statements(EngineKind kind, const TableRef& table,
                                                        const TableDetails& details);

}  // namespace vennart
