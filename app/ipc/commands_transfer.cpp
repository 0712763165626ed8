// Imports, exports, backups, restore and the background jobs that carry them.
#include "app/ipc/command_table.hpp"

namespace vennart::ipc {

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
        command("job_get_progress", quick, not_built, job_id),
        command("job_get_finished", quick, not_built, job_id),
        command("job_cancel", quick, not_built, job_id),
    };
}

}  // namespace vennart::ipc
