// Checks of a user-chosen output path before anything is written there, and the names of the files
// written beside it first. Plain blocking calls that create, write and remove nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/app_error.hpp"

namespace vennart {

// The path's last component when it is a plain name: repeated separators, "." components and one trailing
// separator do not count, so /data//out.db/ names out.db; a path ending in the root, "." or ".." has none.
// Bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> output_file_name(std::string_view path);

// `label` is a lower-case noun ("export", "backup", "destination"). Refuses (`Syntax`) an empty path, a
// control character, a path without a file name, a file name that is blank, "." or "..", and a path that
// is not absolute (require_absolute_path).
Status validate_output_path(std::string_view path, std::string_view label);

// Unless `overwrite`, refuses a path where anything exists, a dangling symbolic link included: `Syntax`,
// engine code "file_exists", hint "{label} would replace it" (`label` such as "The export").
Status refuse_existing_target(std::string_view path, bool overwrite, std::string_view label);

// ".{name}.{tag}.tmp" in the target's folder ("file" for a target without a file name).
std::filesystem::path temp_path_beside(const std::filesystem::path& target, std::string_view tag);

// True when the file starts with the 16 bytes of the SQLite header; any failure answers false.
bool is_sqlite_file(const std::filesystem::path& path);

// Equal bytes, or equal component sequences (a//b, a/./b and a/b/ all equal a/b); no file-system access.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// The same file by canonical path or by device and inode; a missing path is never the same file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether writing `target` would write the SQLite database file `database` or one of its sidecars
// ("-wal", "-shm", "-journal"), through symbolic links: an existing file by device and inode, a missing one
// by its folder's device and inode and its name.
bool is_database_file_or_sidecar(const std::filesystem::path& database, const std::filesystem::path& target);

}  // namespace vennart
