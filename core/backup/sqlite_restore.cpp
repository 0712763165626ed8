#include "core/backup/sqlite_restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/conn/open_connections.hpp"
#include "core/engines/sqlite/sqlite_connection.hpp"
#include "core/os/handles.hpp"
#include "core/os/output_paths.hpp"
#include "core/os/staged_file.hpp"
#include "core/os/user_files.hpp"
#include "core/profile/ids.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace fs = std::filesystem;

namespace {

// Rename and sidecar retries wait 75 ms times the retry number: 75 … 525 ms, 2.1 s in all.
constexpr int kRetries = 7;
constexpr int kRetryStepMs = 75;
// How long the exclusive lock on the old database is waited for: as long as the rename retries.
constexpr int kLockWaitMs = 2100;
constexpr std::array<const char*, 3> kSidecars = {"-wal", "-shm", "-journal"};

AppError syntax(std::string message) {
    return make_error(ErrorCode::Syntax, std::move(message));
}

AppError errno_failure(int err) {
    return io_failure(std::error_code(err, std::system_category()));
}

AppError still_in_use() {
    return make_error(
        ErrorCode::Permission,
        "The database file is still in use. Close other tabs/windows that use it and try again.");
}

bool retryable(int err) {
    return err == EACCES || err == EBUSY;
}

void pause_for_retry(int retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs * retry));
}

fs::path sidecar_of(const fs::path& database, const char* suffix) {
    fs::path out = database;
    out += suffix;
    return out;
}

// Removes the sidecar files of `database`; `wording` takes the suffix and the failure's text.
template <class Wording>
Status remove_sidecars(const fs::path& database, Wording wording) {
    for (const char* suffix : kSidecars) {
        const fs::path sidecar = sidecar_of(database, suffix);
        for (int retry = 0;; ++retry) {
            if (::unlink(sidecar.c_str()) == 0 || errno == ENOENT) break;
            const int err = errno;
            if (!retryable(err) || retry == kRetries) {
                return std::unexpected(
                    make_error(ErrorCode::Internal,
                               wording(suffix, std::error_code(err, std::system_category()).message())));
            }
            pause_for_retry(retry + 1);
        }
    }
    return {};
}

// Copies the source's bytes into a new file (never an existing one) with the source's permission bits,
// and synchronises it.
Status copy_synchronised(const fs::path& source, const fs::path& temp) {
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return std::unexpected(errno_failure(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return std::unexpected(errno_failure(errno));
    UniqueFd out(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!out.valid()) return std::unexpected(errno_failure(errno));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_failure(errno));
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_failure(errno));
            }
            done += n;
        }
    }
    ::fchmod(out.get(), st.st_mode & 07777);
    while (::fsync(out.get()) != 0) {
        if (errno != EINTR) return std::unexpected(errno_failure(errno));
    }
    if (out.close() != 0) return std::unexpected(errno_failure(errno));
    return {};
}

// An exclusive hold on the old database for the length of the replacement: no other connection of any
// process reads or writes it meanwhile, and its write-ahead log or hot journal has been folded in and
// removed. Answers none when the file is not a database at all (there is nothing of it to keep apart).
Result<std::optional<SqliteConnection>> hold_old_database(const fs::path& target) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    SqliteConnection connection(raw);
    if (opened != SQLITE_OK) {
        return std::unexpected(make_error(
            ErrorCode::Internal, fmt::format("The old database could not be opened to replace it: {}",
                                             raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened))));
    }
    sqlite3_busy_timeout(raw, kLockWaitMs);
    // Exclusive locking mode keeps the lock after the transaction, and in WAL mode it takes the lock on the
    // database file itself, which fails while any other connection has the database open.
    const char* steps =
        "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT; PRAGMA journal_mode = DELETE;";
    if (const int rc = sqlite3_exec(raw, steps, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB) return std::optional<SqliteConnection>();
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return std::unexpected(still_in_use());
        return std::unexpected(make_error(
            ErrorCode::Internal, fmt::format("The old database's unfinished changes could not be cleared: {}",
                                             sqlite3_errmsg(raw))));
    }
    return std::optional<SqliteConnection>(std::move(connection));
}

// The path as the path part of a "file:" URI: every byte but unreserved ones and "/" percent-encoded.
std::string uri_path(const fs::path& path) {
    std::string out;
    for (const char ch : path.native()) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(ch);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// Reads every page of the copy before it replaces anything: a backup cut short or damaged still starts with
// the SQLite header, and once in place its tables fail on first read with the old database gone.
Status check_whole_database(const fs::path& copy) {
    const auto damaged = [&](std::string_view detail) {
        return std::unexpected(syntax(fmt::format("The backup is damaged and was not restored: {}", detail)));
    };
    sqlite3* raw = nullptr;
    // Immutable: the check neither locks the copy nor creates sidecar files beside it.
    const std::string uri = "file:" + uri_path(copy) + "?immutable=1";
    const int opened = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    const SqliteConnection connection(raw);
    if (opened != SQLITE_OK) return damaged(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(raw, "PRAGMA quick_check(1)", -1, &raw_stmt, nullptr) != SQLITE_OK)
        return damaged(sqlite3_errmsg(raw));
    const SqliteStatement stmt(raw_stmt);
    const int stepped = sqlite3_step(stmt.get());
    if (stepped != SQLITE_ROW) return damaged(sqlite3_errmsg(raw));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    const std::string_view verdict = text ? text : "";
    if (verdict != "ok") return damaged(verdict);
    return {};
}

Status rename_with_retries(const fs::path& temp, const fs::path& target) {
    for (int retry = 0;; ++retry) {
        if (::rename(temp.c_str(), target.c_str()) == 0) return {};
        const int err = errno;
        if (!retryable(err)) return std::unexpected(errno_failure(err));
        if (retry == kRetries) return std::unexpected(still_in_use());
        pause_for_retry(retry + 1);
    }
}

Status check_copy(const fs::path& temp) {
    if (!is_sqlite_file(temp)) return std::unexpected(syntax("The copied file is not a SQLite database"));
    return check_whole_database(temp);
}

Status replace_held(const fs::path& temp, const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) ::chmod(temp.c_str(), st.st_mode & 07777);

    std::optional<SqliteConnection> held;
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) == 0) {
        auto hold = hold_old_database(target);
        if (!hold) return std::unexpected(std::move(hold.error()));
        held = std::move(*hold);
    }
    // Leftovers of an earlier database at this name would otherwise be read as part of the new one.
    if (auto cleared = remove_sidecars(target,
                                       [](const char* suffix, const std::string& text) {
                                           return fmt::format("Could not remove the old {} file: {}", suffix,
                                                              text);
                                       });
        !cleared) {
        return cleared;
    }
    if (auto renamed = rename_with_retries(temp, target); !renamed) return renamed;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    (void)sync_folder(folder);
    return remove_sidecars(target, [](const char* suffix, const std::string& text) {
        return fmt::format("Restored, but could not remove the old {} file: {}", suffix, text);
    });
}

struct TakenConnection {
    std::string connection_id;
    std::string profile_id;
};

// The SQLite connections open on the destination; none is closed when one of them is in a transaction.
Result<std::vector<TakenConnection>> connections_on(AppState& state, const fs::path& destination) {
    std::vector<std::pair<std::string, std::shared_ptr<OpenConnection>>> open;
    state.connections.for_each([&](const std::string& id, const std::shared_ptr<OpenConnection>& entry) {
        open.emplace_back(id, entry);
    });
    std::vector<TakenConnection> taken;
    for (const auto& [id, entry] : open) {
        if (!entry->engine || entry->engine->kind() != EngineKind::sqlite || !entry->info.database) continue;
        if (!same_file(*entry->info.database, destination)) continue;
        if (entry->engine->in_transaction()) {
            return fail(ErrorCode::Permission,
                        "Finish or roll back the open transaction before restoring over this database");
        }
        taken.push_back({id, entry->info.profile_id});
    }
    return taken;
}

// Opens each profile once more under the ids its former connections had.
Status reopen(AppState& state, const std::vector<TakenConnection>& taken) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& t : taken) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == t.profile_id; });
        if (group == groups.end()) {
            groups.push_back({t.profile_id, {t.connection_id}});
        } else {
            group->second.push_back(t.connection_id);
        }
    }
    std::optional<AppError> failure;
    for (const auto& [profile_id, former_ids] : groups) {
        if (auto reopened = reopen_connection_under(state, profile_id, former_ids); !reopened)
            failure = std::move(reopened.error());
    }
    if (!failure) return {};
    failure->message =
        "The backup was restored, but the connection could not be reopened. Reconnect to continue.";
    return std::unexpected(std::move(*failure));
}

struct ResolvedPaths {
    fs::path source;
    fs::path destination;
    bool destination_existed = false;
};

Result<ResolvedPaths> resolve_paths(const RestoreSqliteFileRequest& request) {
    if (auto valid = validate_output_path(request.destination_path, "destination"); !valid)
        return std::unexpected(std::move(valid.error()));
    if (trim_unicode(request.path).empty())
        return std::unexpected(syntax("path and destination_path required"));
    if (request.path.find('\0') != std::string::npos)
        return std::unexpected(syntax("The backup path contains an invalid character"));
    if (auto absolute = require_absolute_path(request.path, "backup"); !absolute)
        return std::unexpected(std::move(absolute.error()));

    ResolvedPaths out;
    std::error_code ec;
    out.source = fs::canonical(request.path, ec);
    if (ec) return std::unexpected(syntax("source sqlite file missing"));
    struct stat st {};
    if (::stat(out.source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(syntax("The backup path is not a file"));
    if (!is_sqlite_file(out.source))
        return std::unexpected(syntax("That file is not a SQLite database, so it cannot be restored as one"));

    const fs::path given = request.destination_path;
    struct stat lst {};
    out.destination_existed = ::lstat(given.c_str(), &lst) == 0;
    if (out.destination_existed) {
        out.destination = fs::canonical(given, ec);
        if (ec) return std::unexpected(io_failure(ec));
        if (::stat(out.destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::unexpected(syntax("The destination is not a file"));
    } else {
        fs::path normal = given.lexically_normal();
        if (!normal.has_filename()) normal = normal.parent_path();
        const fs::path folder = normal.parent_path();
        if (!folder.empty()) {
            fs::create_directories(folder, ec);
            if (ec) return std::unexpected(io_failure(ec));
        }
        const fs::path resolved_folder = folder.empty() ? fs::current_path(ec) : fs::canonical(folder, ec);
        if (ec) return std::unexpected(io_failure(ec));
        out.destination = resolved_folder / normal.filename();
    }
    if (paths_equal(out.source, out.destination) || same_file(out.source, out.destination)) {
        return std::unexpected(
            syntax("The backup and the destination are the same file. Choose a different backup file or "
                   "destination."));
    }
    if (out.destination_existed) {
        if (auto refused = refuse_existing_target(out.destination.native(), request.overwrite, "The restore");
            !refused) {
            return std::unexpected(std::move(refused.error()));
        }
    }
    return out;
}

}  // namespace

Status replace_database_file(const fs::path& source, const fs::path& target,
                             const std::function<void()>& once_checked) {
    const fs::path temp =
        temp_path_beside(target, fmt::format("restore{}-{}", ::getpid(), new_uuid_v4().substr(0, 8)));
    const StagingNote note(temp);
    if (auto copied = copy_synchronised(source, temp); !copied) {
        ::unlink(temp.c_str());
        return copied;
    }
    if (auto checked = check_copy(temp); !checked) {
        ::unlink(temp.c_str());
        return checked;
    }
    if (once_checked) once_checked();
    auto replaced = replace_held(temp, target);
    if (!replaced) ::unlink(temp.c_str());
    return replaced;
}

Status restore_sqlite_database(AppState& state, const RestoreSqliteFileRequest& request) {
    auto paths = resolve_paths(request);
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto taken = connections_on(state, paths->destination);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (taken->empty()) return replace_database_file(paths->source, paths->destination);

    // The connections are closed only once the copy proved whole, so that a refused backup leaves them and
    // their open results as they were. A query thread of a closed connection reads the file through a
    // connection of its own: the file is replaced once every one of them has stopped.
    bool closed = false;
    auto replaced = replace_database_file(paths->source, paths->destination, [&] {
        for (const auto& t : *taken) close_connection_and_queries(state, t.connection_id).wait();
        closed = true;
    });
    if (!closed) return replaced;
    // An old sidecar that stayed behind would be read as part of the new database: nothing is opened on
    // it then, and the user reconnects once it is gone.
    const bool sidecar_left = !replaced && replaced.error().message.starts_with("Restored, but");
    if (sidecar_left) return replaced;
    auto reopened = reopen(state, *taken);
    if (!replaced) return replaced;
    return reopened;
}

}  // namespace vennart
