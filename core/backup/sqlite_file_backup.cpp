/*
 * Copies the file of an open SQLite connection to a target path through a temporary file beside
 * that target. Up to three methods fill the temporary file: VACUUM INTO through the query
 * executor, the same statement on a separate read-only connection, and SQLite's backup API. Each
 * method starts from a newly claimed empty file. The result is synced, renamed over the target,
 * and the folder synced last; a failure before the rename removes the temporary file and leaves
 * the target as it was.
 */
#include "core/backup/sqlite_file_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include <sqlite3.h>

#include "core/conn/open_connections.hpp"
#include "core/engines/sqlite/sqlite_connection.hpp"
#include "core/model/engine_errors.hpp"
#include "core/os/handles.hpp"
#include "core/os/output_paths.hpp"
#include "core/os/staged_file.hpp"
#include "core/query/executor.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace fs = std::filesystem;

namespace {

// SQLite's own wait for a lock, in milliseconds, set on the connections that open_plain makes.
constexpr int kSecondAttemptBusyMs = 5000;
// A backup step that meets a writer's lock waits this long between tries, at most this many times.
constexpr int kBackupStepPauseMs = 50;
// With 50 ms pauses, 200 tries give at most 10 seconds of sleeping, not counting time spent inside
// the steps.
constexpr int kBackupStepTries = 200;

// The result is ignored, as the file may well not exist. The call can change errno, so an error
// must be captured before it.
void remove_quietly(const fs::path& path) {
    ::unlink(path.c_str());
}

AppError errno_failure() {
    return io_failure(std::error_code(errno, std::system_category()));
}

// The temporary file, created empty under a name nothing else holds, so that no file or link planted
// there is written through. VACUUM INTO and the backup API both accept an empty file.
Status claim_temp(const fs::path& temp) {
    // A leftover under this name would make the exclusive open below fail.
    remove_quietly(temp);
    const UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid()) return std::unexpected(errno_failure());
    return {};
}

// Single quotes are doubled so that the path stays one SQL literal: /tmp/o'k.db gives VACUUM INTO
// '/tmp/o''k.db'.
std::string vacuum_into_sql(const fs::path& temp) {
    std::string sql = "VACUUM INTO '";
    for (const char c : decode_utf8_lossy(temp.native())) {
        sql += c;
        if (c == '\'') sql += '\'';
    }
    sql += "'";
    return sql;
}

SqliteResult<SqliteConnection> open_plain(const fs::path& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually returns a handle even when opening fails, and that handle holds the error
    // text and still has to be closed. It is therefore wrapped before rc is looked at.
    SqliteConnection connection(raw);
    if (rc != SQLITE_OK) {
        // Without a handle there is no connection to ask, so the text comes from the code alone.
        if (raw == nullptr) return std::unexpected(SqliteFailure{rc, sqlite3_errstr(rc)});
        return std::unexpected(connection.failure(rc));
    }
    sqlite3_busy_timeout(raw, kSecondAttemptBusyMs);
    return connection;
}

SqliteResult<void> vacuum_on_own_connection(const fs::path& database, const fs::path& temp) {
    // Read-only is enough, since VACUUM INTO leaves the source unchanged and writes to the new
    // file.
    auto connection = open_plain(database, SQLITE_OPEN_READONLY);
    if (!connection) return std::unexpected(connection.error());
    const std::string sql = vacuum_into_sql(temp);
    if (const int rc = sqlite3_exec(connection->get(), sql.c_str(), nullptr, nullptr, nullptr);
        rc != SQLITE_OK)
        return std::unexpected(connection->failure(rc));
    return {};
}

// Expects lowercased text. A SQLite that does not know the statement answers with something like:
// near "into": syntax error.
bool names_unknown_into(std::string_view lowered) {
    return lowered.find("syntax error") != std::string_view::npos &&
           lowered.find("into") != std::string_view::npos;
}

// The size is only reported, so a failed stat gives 0 and does not fail a finished backup.
std::uint64_t size_or_zero(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The copy into the claimed temporary file: VACUUM INTO on the connection, then the second attempt.
Status copy_database(AppState& state, const BackupStartRequest& request, const fs::path& database,
                     const fs::path& temp, const CancellationToken* job_token) {
    ExecuteRequest vacuum{.connection_id = request.connection_id,
                          .sql = vacuum_into_sql(temp),
                          .max_rows_page = 1,
                          .max_rows_total = 1};
    auto ran = run_query(state, vacuum, QueryOptions{}, std::nullopt, true, job_token);
    if (ran) {
        // The result will not be paged through, so the query is disposed of at once.
        state.queries.dispose_query(ran->query_id);
        return {};
    }
    // The failed attempt may have left part of a copy behind, and the next one needs an empty
    // file.
    remove_quietly(temp);
    if (auto claimed = claim_temp(temp); !claimed) return claimed;
    return vacuum_into(ran.error(), database, temp);
}

}  // namespace

Status copy_with_backup_api(const fs::path& database, const fs::path& temp) {
    const auto engine_error = [](const SqliteFailure& failure) {
        return sqlite_error_to_engine_error(failure);
    };
    auto source = open_plain(database, SQLITE_OPEN_READONLY);
    if (!source) return std::unexpected(engine_error(source.error()));
    auto target = open_plain(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!target) return std::unexpected(engine_error(target.error()));
    // The target is the first pair of arguments, and SQLite records the errors of the copy on its
    // handle. Both connections are declared earlier and so outlive the backup object.
    sqlite3_backup* backup = sqlite3_backup_init(target->get(), "main", source->get(), "main");
    if (backup == nullptr)
        return std::unexpected(engine_error(target->failure(sqlite3_errcode(target->get()))));
    int rc = SQLITE_OK;
    for (int tries = 0; tries < kBackupStepTries; ++tries) {
        // All pages in one step: the source stays under one read transaction for the whole copy.
        rc = sqlite3_backup_step(backup, -1);
        // Only a lock is worth another try. If it never clears, rc keeps the busy or locked code
        // after the last round.
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        sqlite3_sleep(kBackupStepPauseMs);
    }
    // Needed whatever rc says, because it releases the backup object. It does not report a busy or
    // locked step as an error, so rc is checked on its own below.
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return std::unexpected(engine_error(target->failure(rc == SQLITE_OK ? finished : rc)));
    if (finished != SQLITE_OK) return std::unexpected(engine_error(target->failure(finished)));
    return {};
}

// Decides what follows a failed first attempt. When the backup API is not tried, the caller gets
// the first error, even if the second attempt failed differently.
Status vacuum_into(const AppError& first, const fs::path& database, const fs::path& temp) {
    const std::string first_text = ascii_lowercase(first.message);
    // The second attempt takes no cancellation token, so starting it after a cancel or timeout
    // would keep working on a job that was told to stop.
    if (first.code == ErrorCode::Timeout || first.code == ErrorCode::Cancelled ||
        first_text.find("already exists") != std::string::npos) {
        return std::unexpected(first);
    }
    Status second = claim_temp(temp);
    if (second) {
        if (auto vacuumed = vacuum_on_own_connection(database, temp); !vacuumed)
            second = fail(ErrorCode::Engine, vacuumed.error().message);
    }
    if (second) return {};
    const std::string second_text = ascii_lowercase(second.error().message);
    remove_quietly(temp);
    // The backup API is used only when one of the two failures shows that VACUUM INTO is unknown.
    // Other failures, such as a full disk, end here.
    if (!names_unknown_into(first_text) && !names_unknown_into(second_text)) return std::unexpected(first);
    if (auto claimed = claim_temp(temp); !claimed) return claimed;
    return copy_with_backup_api(database, temp);
}

Result<std::uint64_t> backup_sqlite_file(AppState& state, const BackupStartRequest& request,
                                         std::string_view job_id, const CancellationToken* job_token) {
    auto engine = get_open_connection(state, request.connection_id);
    if (!engine) return std::unexpected(std::move(engine.error()));
    if ((*engine)->kind() != EngineKind::sqlite)
        return fail(ErrorCode::Syntax, "sqlite_file backup only for sqlite");
    // A disposed query's producer (a SQLite query thread with its own connection) may still read the file:
    // the copy starts once every one of them has stopped.
    state.queries.dispose_connection_queries(request.connection_id).wait();

    // Looked up after the wait, so a connection closed in the meantime is reported as not open.
    const auto record = state.connections.get(request.connection_id);
    if (!record) return std::unexpected(connection_not_open());
    if (!(*record)->info.database) return fail(ErrorCode::Internal, "sqlite path missing");
    const fs::path database = *(*record)->info.database;
    const fs::path target = request.path;

    if (auto made = create_parent_folders(target); !made) return std::unexpected(std::move(made.error()));
    // Without this check the rename at the end would replace the database that the connection has
    // open.
    if (same_file(database, target))
        return fail(ErrorCode::Syntax, "The backup cannot be saved over the database it is copying");

    // The temporary file sits beside the target because a rename cannot cross file systems. At
    // most eight characters of the job id go into the call.
    const fs::path temp = temp_path_beside(target, job_id.substr(0, 8));
    const StagingNote note(temp);
    if (auto claimed = claim_temp(temp); !claimed) return std::unexpected(std::move(claimed.error()));
    Status copied = copy_database(state, request, database, temp, job_token);
    // The data must be on disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (copied) copied = sync_file(temp);
    if (!copied) {
        remove_quietly(temp);
        return std::unexpected(std::move(copied.error()));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // Captured first, because the unlink that follows may overwrite errno.
        AppError error = errno_failure();
        remove_quietly(temp);
        return std::unexpected(std::move(error));
    }
    // A bare name such as copy.db has an empty parent path, so the current folder is synced
    // instead. The sync makes the rename itself durable; by now the temporary name is gone and
    // needs no removal.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (auto synced = sync_folder(folder); !synced) return std::unexpected(std::move(synced.error()));
    return size_or_zero(target);
}

}  // namespace vennart
