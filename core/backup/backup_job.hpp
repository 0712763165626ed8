// The background job of `backup_start`: the path checks made before a job exists, and the job's body for
// both modes.
#pragma once

#include <string_view>

#include "core/backup/backup_requests.hpp"
#include "core/conn/app_state.hpp"
#include "core/jobs/job_registry.hpp"

namespace vennart {

// The refusals of the command itself, before any job is created: the output path's text, then an
// existing file at it unless the request allows replacing it.
Status check_backup_target(AppState& state, const BackupStartRequest& request);

// The job's body: the copy or script written beside the target and moved over it, progress reported on
// the way; answers the end record (`path` always the request's).
JobFinished backup_job(AppState& state, const BackupStartRequest& request, const JobHandle& job);

}  // namespace vennart
