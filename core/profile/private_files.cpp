#include "core/profile/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/model/json_write.hpp"
#include "core/os/handles.hpp"

namespace vennart {

namespace {

AppError errno_failure(int err) {
    return io_failure(std::error_code(err, std::system_category()));
}

bool is_existing_dir(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Like `mkdir -p`, but every folder it makes is created with mode 0700 (the creation mask still applies).
Status create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        const auto parent = dir.parent_path();
        if (!parent.empty() && parent != dir) {
            if (auto made = create_private_dirs(parent); !made) return made;
            if (::mkdir(dir.c_str(), 0700) == 0) return {};
            err = errno;
        }
    }
    // Another writer may have made it meanwhile.
    if (is_existing_dir(dir)) return {};
    return std::unexpected(errno_failure(err));
}

std::string temporary_name(const std::filesystem::path& target) {
    const std::string name = target.filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return ".file.tmp";
    return "." + name + ".tmp";
}

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_failure(errno));
        }
        if (n == 0) return std::unexpected(io_failure("failed to write whole buffer"));
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

int sync_fd(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

Status ensure_private_dir(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        // A folder we cannot change (not ours, a read-only mount) is still usable.
        (void)::chmod(dir.c_str(), 0700);
        return {};
    }
    return create_private_dirs(dir);
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view content,
                         TargetFolder target_folder) {
    std::filesystem::path folder =
        target.has_relative_path() ? target.parent_path() : std::filesystem::path();
    if (folder.empty()) folder = ".";
    if (target_folder == TargetFolder::make_private) {
        if (auto ready = ensure_private_dir(folder); !ready) return ready;
    }

    // A temporary file left by a failed write is truncated and reused by the next one. A link planted
    // under its name in a shared folder is refused rather than followed.
    const auto temporary = folder / temporary_name(target);
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) return std::unexpected(errno_failure(errno));
    // A leftover temporary file keeps the mode it was created with.
    (void)::fchmod(file.get(), 0600);
    if (auto written = write_all(file.get(), content); !written) return written;
    if (sync_fd(file.get()) != 0) return std::unexpected(errno_failure(errno));
    if (file.close() != 0) return std::unexpected(errno_failure(errno));

    if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(errno_failure(errno));

    // Makes the rename itself durable. Best effort: the new content is already in place, and some file
    // systems refuse to flush a folder, so a failure here must not report the write as failed.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)sync_fd(dir.get());

    (void)::chmod(target.c_str(), 0600);
    return {};
}

}  // namespace vennart
