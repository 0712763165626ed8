// The export job: tables, bundles of tables and kept query results written as CSV, JSON or SQL files.
//
// Rows are written as each page arrives, through files staged beside their targets and moved into place
// only when complete; progress goes to the job registry; cancellation is tested between pages and tables.
#pragma once

#include "core/conn/app_state.hpp"
#include "core/jobs/job_registry.hpp"
#include "core/model/transfer.hpp"

namespace vennart {

// The checks `export_start` makes before it creates a job: the path's text, a folder bundle aimed at a
// file or at a folder with files in it, a file export aimed at a folder, and an existing target.
Status check_export_target(AppState& state, const ExportStartRequest& request);

// Runs the whole export as the job's task; answers its end record (the request's path, also on failure).
JobFinished run_export_job(AppState& state, const ExportStartRequest& request, const JobHandle& job);

}  // namespace vennart
