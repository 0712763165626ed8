/*
 * Carries a backup request from the checks on its target path to the end record of its job. The
 * checks stand apart from the job body, which picks a runner by mode. Either runner hands back an
 * error, or sends a "done" progress record once the finished file is in place and hands back
 * success. The job body turns that Status into the JobFinished.
 */
#include "core/backup/backup_job.hpp"

#include "core/backup/logical_backup.hpp"
#include "core/backup/sqlite_file_backup.hpp"
#include "core/conn/open_connections.hpp"
#include "core/os/output_paths.hpp"
#include "core/os/staged_file.hpp"

namespace vennart {

namespace {

Status run_sqlite_file(AppState& state, const BackupStartRequest& request, const JobHandle& job) {
    auto size = backup_sqlite_file(state, request, job.job_id, &job.token);
    if (!size) return std::unexpected(std::move(size.error()));
    // No rows are counted when the whole file is copied, so only the byte size carries information
    // here.
    job.report(JobProgress{.job_id = job.job_id,
                           .kind = JobKind::backup,
                           .phase = "done",
                           .rows_done = 0,
                           .bytes_done = *size,
                           .message = "sqlite_file"});
    return {};
}

// The script is written under a temporary name beside the target (created exclusively) and moved over
// it only once complete and on disk.
Status run_logical_sql(AppState& state, const BackupStartRequest& request, const JobHandle& job) {
    if (auto made = create_parent_folders(request.path); !made) return made;
    auto file = StagedFile::create(request.path);
    if (!file) return std::unexpected(std::move(file.error()));
    // Leaving on an error here skips the commit, so a file already at the target is not replaced
    // by half a script.
    auto rows = write_logical_sql_backup(state, request, job, *file);
    if (!rows) return std::unexpected(std::move(rows.error()));
    const std::uint64_t bytes = file->size();
    if (auto committed = file->commit(); !committed) return committed;
    job.report(JobProgress{.job_id = job.job_id,
                           .kind = JobKind::backup,
                           .phase = "done",
                           .rows_done = *rows,
                           .bytes_done = bytes,
                           .message = "logical_sql"});
    return {};
}

}  // namespace

Status check_backup_target(AppState& state, const BackupStartRequest& request) {
    if (auto valid = validate_output_path(request.path, "backup"); !valid) return valid;
    // The first refusal wins. The check after this one is not given the overwrite flag, so
    // allowing replacement does not lift it.
    if (auto refused = refuse_existing_target(request.path, request.overwrite, "The backup"); !refused)
        return refused;
    return refuse_open_database_file(state, request.path, "The backup");
}

JobFinished backup_job(AppState& state, const BackupStartRequest& request, const JobHandle& job) {
    Status outcome = request.mode == BackupMode::sqlite_file ? run_sqlite_file(state, request, job)
                                                             : run_logical_sql(state, request, job);
    JobFinished finished{.job_id = job.job_id, .ok = outcome.has_value(), .path = request.path};
    // The error is filled in only when ok is false, so the two fields agree.
    if (!outcome) finished.error = std::move(outcome.error());
    return finished;
}

}  // namespace vennart
