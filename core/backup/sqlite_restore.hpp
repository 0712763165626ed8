// `restore_sqlite_file`: a SQLite backup file put in place of a database file, with the connections that
// use that file closed meanwhile and opened again under their former ids.
#pragma once

#include <filesystem>
#include <functional>

#include "core/backup/backup_requests.hpp"
#include "core/conn/app_state.hpp"
#include "core/model/app_error.hpp"

namespace vennart {

// The whole restore: the checks of both paths, the refusal under an open transaction, the closing, the
// replacement and the reopening. Blocks; callers run it on the blocking pool.
Status restore_sqlite_database(AppState& state, const RestoreSqliteFileRequest& request);

// Puts a synchronised copy of `source` at `target` in one rename. An existing target is first locked
// exclusively (another process that holds it open makes the restore fail with the "still in use" text)
// and its write-ahead log or hot journal is folded in and removed, so that no sidecar of the old database
// is ever read with the new one. The old sidecars are removed after the rename too. A copy that is not a
// whole SQLite database is refused before anything is replaced; `once_checked` runs after that check and
// before the target is touched.
Status replace_database_file(const std::filesystem::path& source, const std::filesystem::path& target,
                             const std::function<void()>& once_checked = {});

}  // namespace vennart
