// Imports, exports, backups, restore and the background jobs that carry them.
#include "app/ipc/commands.hpp"

namespace vennart::ipc {

std::vector<CommandEntry> wave2_commands() {
    constexpr auto text = ArgKind::text;
    constexpr auto optional_text = ArgKind::optional_text;
    constexpr auto record = ArgKind::record;
    return {
        not_built_command("import_csv_preview", {{"request", record, "ImportCsvPreviewRequest"}}),
        not_built_command("import_csv_apply", {{"request", record, "ImportCsvApplyRequest"}}),
        not_built_command("import_json_preview", {{"request", record, "ImportJsonPreviewRequest"}}),
        not_built_command("import_json_apply", {{"request", record, "ImportJsonApplyRequest"}}),
        not_built_command("import_sql_preview", {{"path", text}, {"engine", optional_text}}),
        not_built_command("import_sql_start", {{"request", record, "ImportSqlStartRequest"}}),
        not_built_command("export_start", {{"request", record, "ExportStartRequest"}}),
        not_built_command("backup_start", {{"request", record, "BackupStartRequest"}}),
        not_built_command("restore_sqlite_file", {{"request", record, "RestoreSqliteFileRequest"}}),
        not_built_command("job_get_progress", {{"jobId", text}}),
        not_built_command("job_get_finished", {{"jobId", text}}),
        not_built_command("job_cancel", {{"jobId", text}}),
    };
}

}  // namespace vennart::ipc
