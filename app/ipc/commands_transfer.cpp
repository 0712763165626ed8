// Imports, exports, backups, restore and the background jobs that carry them.
#include "app/ipc/command_table.hpp"
#include "core/backup/backup_job.hpp"
#include "core/backup/sqlite_restore.hpp"
#include "core/export/export_job.hpp"
#include "core/import/import_jobs.hpp"
#include "core/import/import_previews.hpp"
#include "core/jobs/job_runner.hpp"

namespace vennart::ipc {

namespace {

std::optional<JobProgress> job_progress(AppState& state, std::string job_id) {
    return state.jobs->progress_snapshot(job_id);
}

std::optional<JobFinished> job_finished(AppState& state, std::string job_id) {
    return state.jobs->finished_snapshot(job_id);
}

Status job_cancel(AppState& state, std::string job_id) {
    return state.jobs->cancel(job_id);
}

// Where a job's events go: the page's event socket, when there is one.
EmitEvent job_events(const CommandContext& ctx) {
    return [events = ctx.events](std::string_view name, std::string_view payload) {
        if (events) events->emit(name, payload);
    };
}

Result<JobStarted> backup_start(const CommandContext& ctx, BackupStartRequest request) {
    if (auto checked = check_backup_target(*ctx.state, request); !checked)
        return std::unexpected(std::move(checked.error()));
    const std::shared_ptr<AppState> state = ctx.state;
    const std::string job_id = start_job(*ctx.runtime, job_events(ctx), state->jobs, JobKind::backup,
                                         [state, request = std::move(request)](const JobHandle& job) {
                                             return backup_job(*state, request, job);
                                         });
    return JobStarted{job_id};
}

Result<JobStarted> export_start(const CommandContext& ctx, ExportStartRequest request) {
    if (auto checked = check_export_target(*ctx.state, request); !checked)
        return std::unexpected(std::move(checked.error()));
    const std::shared_ptr<AppState> state = ctx.state;
    const std::string job_id = start_job(*ctx.runtime, job_events(ctx), state->jobs, JobKind::export_,
                                         [state, request = std::move(request)](const JobHandle& job) {
                                             return run_export_job(*state, request, job);
                                         });
    return JobStarted{job_id};
}

// Checks the request, then starts the import as a job on the blocking pool.
template <class Request, class Check, class Run>
Result<JobStarted> start_import(const CommandContext& ctx, JobKind kind, Request request, Check check,
                                Run run) {
    if (auto checked = check(request); !checked) return std::unexpected(std::move(checked.error()));
    const std::shared_ptr<AppState> state = ctx.state;
    const std::string job_id = start_job(*ctx.runtime, job_events(ctx), state->jobs, kind,
                                         [state, request = std::move(request), run](const JobHandle& job) {
                                             return run(*state, request, job);
                                         });
    return JobStarted{job_id};
}

Result<JobStarted> sql_import_start(const CommandContext& ctx, ImportSqlStartRequest request) {
    return start_import(ctx, JobKind::import_sql, std::move(request), check_sql_import_request,
                        run_sql_import_job);
}

Result<JobStarted> csv_import_apply(const CommandContext& ctx, ImportCsvApplyRequest request) {
    return start_import(ctx, JobKind::import_csv, std::move(request), check_csv_import_request,
                        run_csv_import_job);
}

Result<JobStarted> json_import_apply(const CommandContext& ctx, ImportJsonApplyRequest request) {
    return start_import(ctx, JobKind::import_json, std::move(request), check_json_import_request,
                        run_json_import_job);
}

Result<SqlDumpPreview> sql_preview(std::string path, std::optional<std::string> engine) {
    return preview_sql_dump(path, sql_preview_dialect(engine));
}

Result<ImportPreview> csv_preview(AppState& state, ImportCsvPreviewRequest request) {
    return import_csv_preview(state, request);
}

Result<ImportPreview> json_preview(AppState& state, ImportJsonPreviewRequest request) {
    return import_json_preview(state, request);
}

}  // namespace

std::vector<CommandEntry> transfer_commands() {
    constexpr auto task = RunsOn::task_pool;
    constexpr auto quick = RunsOn::quick_pool;
    const auto job_id = required("jobId", read_text);
    return {
        command("import_csv_preview", task, csv_preview, required("request", de_import_csv_preview_request)),
        command("import_csv_apply", task, csv_import_apply, required("request", de_import_csv_apply_request)),
        command("import_json_preview", task, json_preview,
                required("request", de_import_json_preview_request)),
        command("import_json_apply", task, json_import_apply,
                required("request", de_import_json_apply_request)),
        command("import_sql_preview", task, sql_preview, required("path", read_text),
                optional("engine", read_text)),
        command("import_sql_start", task, sql_import_start, required("request", de_import_sql_start_request)),
        command("export_start", task, export_start, required("request", de_export_start_request)),
        command("backup_start", task, backup_start, required("request", de_backup_start_request)),
        command("restore_sqlite_file", task, restore_sqlite_database,
                required("request", de_restore_sqlite_file_request)),
        command("job_get_progress", quick, job_progress, job_id),
        command("job_get_finished", quick, job_finished, job_id),
        command("job_cancel", quick, job_cancel, job_id),
    };
}

}  // namespace vennart::ipc
