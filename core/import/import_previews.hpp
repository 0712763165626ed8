// What an import file holds, before anything is written: the SQL dump preview (size, statements, head),
// and the CSV and JSON previews (proposed column mapping, sample rows, row count, warnings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/conn/app_state.hpp"
#include "core/import/import_requests.hpp"
#include "core/model/app_error.hpp"
#include "core/model/transfer.hpp"
#include "core/model/wire.hpp"
#include "core/sql/sql_script.hpp"

namespace vennart {

struct SqlDumpPreview {
    std::uint64_t bytes = 0;
    // None when the file is over the whole-read limit and only its start was read.
    std::optional<std::uint64_t> statements;
    std::uint64_t head_statements = 0;
    std::string head;
    bool invalid_utf8 = false;
    bool operator==(const SqlDumpPreview&) const = default;
};

inline constexpr std::uint64_t kSqlPreviewWholeRead = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kSqlPreviewPartialRead = 256 * 1024;

VENNART_WIRE_TYPE(SqlDumpPreview);

// The dialect an engine word names ("pg", "MariaDB", …); the generic rules for none or another word.
ScriptRules sql_preview_dialect(const std::optional<std::string>& engine);

Result<SqlDumpPreview> preview_sql_dump(const std::string& path, ScriptRules dialect);

Result<ImportPreview> import_csv_preview(AppState& state, const ImportCsvPreviewRequest& request);
Result<ImportPreview> import_json_preview(AppState& state, const ImportJsonPreviewRequest& request);

}  // namespace vennart
