// Owner-only folders and whole-file replacement for every file of stored state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/model/app_error.hpp"

namespace vennart {

// Creates the folder with its missing parents (each new one mode 0700), or sets an existing one to mode
// 0700; a failure to change the mode of an existing folder is ignored.
Status ensure_private_dir(const std::filesystem::path& dir);

// What a whole-file write does to the target's folder first.
enum class TargetFolder : std::uint8_t {
    // `ensure_private_dir`: the folder of stored state, made or set to mode 0700.
    make_private,
    // Used as it is, never made nor changed: a folder the caller named that others share (the ready file).
    leave_as_is,
};

// Replaces the target's whole content: the bytes go to ".{name}.tmp" beside it (mode 0600, never through a
// symbolic link, flushed to disk), which is then renamed over the target and the folder flushed. A reader
// sees the old content or the new one, never a mix; on any failure the target is left as it was. Two
// writes of one target must not run at once (they share the temporary name): callers serialise them.
Status write_file_atomic(const std::filesystem::path& target, std::string_view content,
                         TargetFolder folder = TargetFolder::make_private);

}  // namespace vennart
