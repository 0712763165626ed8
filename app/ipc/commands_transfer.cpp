// Imports, exports, backups, restore and the background jobs that carry them.
#include "app/ipc/command_table.hpp"
#include "core/jobs/job_runner.hpp"

namespace vennart::ipc {

namespace {

JsonText job_progress(AppState& state, std::string job_id) {
    auto progress = state.jobs->progress_snapshot(job_id);
    return {progress ? ser_job_progress(*progress) : "null"};
}

JsonText job_finished(AppState& state, std::string job_id) {
    auto finished = state.jobs->finished_snapshot(job_id);
    return {finished ? ser_job_finished(*finished) : "null"};
}

Status job_cancel(AppState& state, std::string job_id) {
    return state.jobs->cancel(job_id);
}

}  // namespace

std::vector<CommandEntry> transfer_commands() {
    constexpr auto task = RunsOn::task_pool;
    constexpr auto quick = RunsOn::quick_pool;
    const auto job_id = required("jobId", read_text);
    return {
        command("import_csv_preview", task, not_built, request_outline("ImportCsvPreviewRequest")),
        command("import_csv_apply", task, not_built, request_outline("ImportCsvApplyRequest")),
        command("import_json_preview", task, not_built, request_outline("ImportJsonPreviewRequest")),
        command("import_json_apply", task, not_built, request_outline("ImportJsonApplyRequest")),
        command("import_sql_preview", task, not_built, required("path", read_text),
                optional("engine", read_text)),
        command("import_sql_start", task, not_built, request_outline("ImportSqlStartRequest")),
        command("export_start", task, not_built, request_outline("ExportStartRequest")),
        command("backup_start", task, not_built, request_outline("BackupStartRequest")),
        command("restore_sqlite_file", task, not_built, request_outline("RestoreSqliteFileRequest")),
        command("job_get_progress", quick, job_progress, job_id),
        command("job_get_finished", quick, job_finished, job_id),
        command("job_cancel", quick, job_cancel, job_id),
    };
}

}  // namespace vennart::ipc
