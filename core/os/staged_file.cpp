/*
 * Stages output under a random hidden name beside its target, then renames the finished file over
 * it. Each create call first writes a note holding the staged path, then makes the file or folder,
 * so a process killed in between still leaves a trace. Bytes pass through a memory buffer to the
 * descriptor, then fsync, close, rename and a folder sync. The notes folder is shared by the whole
 * process behind a mutex; it has to be set before leftovers are cleared, and both come before the
 * first staging.
 */
#include "core/os/staged_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/os/output_paths.hpp"

namespace vennart {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
// A name is tried again only when another file took it meanwhile.
constexpr int kNameAttempts = 16;

// Reads errno, so it has to run before another system call can overwrite the value.
AppError last_io_failure() {
    return io_failure(std::error_code(errno, std::system_category()));
}

// getrandom may be interrupted or return fewer bytes than asked, so the loop fills the rest. Bytes
// 0a ff 00 3c give "0aff003c": two digits per byte keep the length at 8.
std::string random_hex8() {
    std::array<unsigned char, 4> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::system_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

constexpr std::string_view kNoteSuffix = ".staged";

// Where the notes go; guarded by notes_mutex.
std::mutex notes_mutex;
std::optional<std::filesystem::path> notes_folder;

// Returns a copy, so the lock is not held during the file work that follows.
std::optional<std::filesystem::path> current_notes_folder() {
    const std::lock_guard lock(notes_mutex);
    return notes_folder;
}

// A bare "out.csv" has an empty parent, which cannot be opened as a folder; "." stands for it.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::filesystem::path export_temp_path(const std::filesystem::path& target) {
    const auto name = output_file_name(target.native());
    const std::string temp = fmt::format(".{}.{}.qorvex-tmp", name.value_or("export"), random_hex8());
    if (!name) return target / temp;
    // temp_path_beside is used here for its folder alone; the tag "x" is dropped with the file
    // name. /data/out.csv may give /data/.out.csv.0aff003c.qorvex-tmp.
    return temp_path_beside(target, "x").parent_path() / temp;
}

void set_staging_notes_folder(std::filesystem::path folder) {
    const std::lock_guard lock(notes_mutex);
    notes_folder = std::move(folder);
}

// Call it before this process stages anything: a note with our own pid is taken for one left by an
// earlier process that had the same number.
std::size_t remove_staging_leftovers() {
    const auto folder = current_notes_folder();
    if (!folder) return 0;
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
        const std::string name = entry.path().filename().native();
        if (!name.ends_with(kNoteSuffix)) continue;
        // A note of a process that still runs (another window on the same data folder) is that one's.
        const auto pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        // Signal 0 tests for existence without sending anything, and EPERM means the process
        // exists under another user. The pid > 0 test matters because kill gives 0 and negative
        // numbers a process-group meaning. strtol stops at the first dot, so
        // "4321.0aff003c.staged" gives 4321.
        if (pid > 0 && pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string staged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const std::filesystem::path path(staged);
        const std::string staged_name = path.filename().native();
        // The note's text decides what gets deleted, so a relative path or a name without the
        // stagers' shape is left alone.
        const bool ours = path.is_absolute() && staged_name.starts_with('.') &&
                          (staged_name.ends_with(".qorvex-tmp") || staged_name.ends_with(".tmp"));
        struct stat st {};
        // lstat does not follow links: a symbolic link under the noted name is itself unlinked,
        // and what it points to stays.
        if (ours && ::lstat(path.c_str(), &st) == 0) {
            std::error_code ignored;
            if (S_ISDIR(st.st_mode)) {
                // Folders are staged under ".qorvex-tmp" names here, so a folder ending in plain
                // ".tmp" is not removed.
                if (staged_name.ends_with(".qorvex-tmp") && std::filesystem::remove_all(path, ignored) > 0)
                    ++removed;
            } else if (::unlink(path.c_str()) == 0) {
                ++removed;
            }
        }
        ::unlink(entry.path().c_str());
    }
    return removed;
}

// Every early return leaves note_ empty, which tells the destructor there is nothing to remove.
// The path is made absolute because the next start may run in another working directory.
StagingNote::StagingNote(const std::filesystem::path& staged) {
    const auto folder = current_notes_folder();
    if (!folder) return;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(staged, ec);
    if (ec) return;
    std::string name;
    try {
        name = fmt::format("{}.{}{}", ::getpid(), random_hex8(), kNoteSuffix);
    } catch (const std::system_error&) {
        return;
    }
    const auto note = *folder / name;
    const UniqueFd fd(::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return;
    const std::string& text = absolute.native();
    // A short write counts as a failure, since a cut-off path could name something else.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::unlink(note.c_str());
        return;
    }
    note_ = note;
}

StagingNote::~StagingNote() {
    if (!note_.empty()) ::unlink(note_.c_str());
}

// mkdir itself refuses an existing name, so no separate check can race with another process. On
// EEXIST the note of the failed name goes at the end of the round and a new name is drawn.
Result<StagingFolder> StagingFolder::create(const std::filesystem::path& target) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto folder = export_temp_path(target);
        StagingNote note(folder);
        if (::mkdir(folder.c_str(), 0777) == 0) return StagingFolder(std::move(folder), std::move(note));
        if (errno != EEXIST) return std::unexpected(last_io_failure());
    }
    return std::unexpected(io_failure(std::error_code(EEXIST, std::system_category())));
}

// The exchange leaves the source path empty, so its destructor does not delete the folder that now
// belongs to this object.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), note_(std::move(other.note_)) {}

// The body runs before members are destroyed, so the note outlasts the folder it names.
StagingFolder::~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Status create_parent_folders(const std::filesystem::path& target) {
    const auto parent = target.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(io_failure(ec));
    return {};
}

// fsync covers the file's data whichever descriptor wrote it, so opening for reading is enough.
Status sync_file(const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return std::unexpected(last_io_failure());
    return {};
}

Status sync_folder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return std::unexpected(last_io_failure());
    return {};
}

// O_EXCL makes the open fail on an existing name, links included. `target` is moved from on
// success alone, so it is still whole for the next attempt.
Result<StagedFile> StagedFile::create(std::filesystem::path target) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto temp = export_temp_path(target);
        StagingNote note(temp);
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid()) return StagedFile(std::move(target), std::move(temp), std::move(fd), std::move(note));
        if (errno != EEXIST) return std::unexpected(last_io_failure());
    }
    return std::unexpected(io_failure(std::error_code(EEXIST, std::system_category())));
}

StagedFile::StagedFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd,
                       StagingNote note)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)), note_(std::move(note)) {
    buffer_.reserve(kBufferBytes);
}

// Marking the source as committed keeps its destructor from unlinking the temporary file this
// object now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      closed_(other.closed_),
      committed_(std::exchange(other.committed_, true)),
      note_(std::move(other.note_)) {}

StagedFile::~StagedFile() {
    if (committed_) return;
    fd_.reset();
    ::unlink(temp_.c_str());
}

// write may take part of the buffer, so `done` marks where to go on; the buffer is cleared once
// all of it is out.
Status StagedFile::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_io_failure());
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return {};
}

Status StagedFile::write(std::string_view bytes) {
    written_ += bytes.size();
    // With 60000 bytes waiting, 10000 more would pass 65536, so the 60000 go out first and the
    // 10000 are buffered. A piece of 65536 or more that does not fit is written at once, after the
    // older bytes, which keeps the order.
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        if (auto flushed = flush(); !flushed) return flushed;
        if (bytes.size() >= kBufferBytes) {
            buffer_.assign(bytes);
            return flush();
        }
    }
    buffer_.append(bytes);
    return {};
}

// A second call does nothing, so commit may follow an explicit close.
Status StagedFile::close() {
    if (closed_) return {};
    if (auto flushed = flush(); !flushed) return flushed;
    // fsync comes before close because it needs the open descriptor, and before the rename so that
    // the target's name never points to content not yet on disk.
    if (::fsync(fd_.get()) != 0 || fd_.close() != 0) return std::unexpected(last_io_failure());
    closed_ = true;
    return {};
}

Status StagedFile::commit() {
    if (auto closed = close(); !closed) return closed;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return std::unexpected(last_io_failure());
    // Set before the folder sync: if that sync fails, the caller gets an error although the target
    // is already replaced, and the temporary name no longer exists to be removed.
    committed_ = true;
    return sync_folder(folder_of(target_));
}

}  // namespace vennart
