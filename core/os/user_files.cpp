/*
 * Judges a path by its first character, and opens a file for reading after checking its type both
 * by path and on the open descriptor.
 */
#include "core/os/user_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace vennart {

namespace {

AppError system_failure() {
    return io_failure(std::error_code(errno, std::system_category()));
}

AppError not_a_file() {
    return make_error(ErrorCode::Syntax, "That path is not a file");
}

}  // namespace

Status require_absolute_path(std::string_view path, std::string_view label) {
    // An empty path and "~/a.csv" are refused too: nothing is expanded here.
    if (path.starts_with('/')) return {};
    AppError error = make_error(ErrorCode::Syntax, fmt::format("The {} path must be absolute", label));
    error.hint = "pass user-chosen absolute path";
    return std::unexpected(std::move(error));
}

Result<UniqueFd> open_user_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_failure());
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
    // Not blocking, in case the path was replaced by a pipe since it was looked at; what was opened is
    // looked at again.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(system_failure());
    // fstat describes the file actually opened, whatever the path names by now.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_failure());
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
    // O_NONBLOCK was wanted for the open alone. Clearing just that bit keeps the other status
    // flags and gives the caller ordinary blocking reads.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(system_failure());
    return fd;
}

}  // namespace vennart
