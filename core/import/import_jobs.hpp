// The import jobs: an SQL script run statement by statement, and the rows of a CSV or JSON file inserted
// one by one. Each runs on one connection from start to end, so session settings a script makes apply to
// its later statements, and reads its file as a stream. Failures skipped on request are counted and told in
// the last progress record and in the end record.
#pragma once

#include "core/conn/app_state.hpp"
#include "core/import/import_requests.hpp"
#include "core/jobs/job_registry.hpp"
#include "core/model/app_error.hpp"

namespace vennart {

// The checks a starting command makes before it registers the job.
Status check_sql_import_request(const ImportSqlStartRequest& request);
Status check_csv_import_request(const ImportCsvApplyRequest& request);
Status check_json_import_request(const ImportJsonApplyRequest& request);

JobFinished run_sql_import_job(AppState& state, const ImportSqlStartRequest& request, const JobHandle& job);
JobFinished run_csv_import_job(AppState& state, const ImportCsvApplyRequest& request, const JobHandle& job);
JobFinished run_json_import_job(AppState& state, const ImportJsonApplyRequest& request, const JobHandle& job);

}  // namespace vennart
