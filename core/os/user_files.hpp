// The checks every command makes of a file path a user chose, before it reads or writes there. Each
// command that takes such a path goes through these, so that a relative path or a device is refused the
// same way everywhere.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/os/handles.hpp"

namespace vennart {

// Refuses (`Syntax`, "The {label} path must be absolute", hint "pass user-chosen absolute path") a path
// that does not start at the root: it would be taken from the program's working directory, a folder the
// user never chose. `label` is the lower-case noun the command's other messages use ("csv", "export").
Status require_absolute_path(std::string_view path, std::string_view label);

// Opens a user's file for reading. Anything but a regular file (symbolic links followed) is refused with
// "That path is not a file" (`Syntax`) without being opened: a device or a pipe has no end, opening a pipe
// waits for a writer, and opening some devices acts on them. Other failures are the system's.
Result<UniqueFd> open_user_file(const std::filesystem::path& path);

}  // namespace vennart
