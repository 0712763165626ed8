/*
 * Reads a file to its end in 64 KiB pieces, turning a failed open or read into an I/O failure.
 */
#include "core/os/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/os/handles.hpp"

namespace vennart {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(io_failure(std::error_code(errno, std::system_category())));
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came, so trying again loses nothing.
            if (errno == EINTR) continue;
            return std::unexpected(io_failure(std::error_code(errno, std::system_category())));
        }
        // Zero means end of file; an empty file gives an empty string.
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace vennart
