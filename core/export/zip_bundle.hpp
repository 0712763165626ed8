// The ZIP archive of a bundle export: one deflated entry per staged file, written so that the same files
// always give the same archive (fixed 1980-01-01 dates, rw-r--r--, no comments or extra fields).
#pragma once

#include <filesystem>
#include <vector>

#include "core/model/app_error.hpp"

namespace vennart {

// Packs the files, in order, into an archive written beside `target` and moved over it once complete.
// Entries are named by the files' names ("export.bin" for a name that is not UTF-8); a name met twice
// fails with "invalid Zip archive: Duplicate filename", a file past 4 GiB with "Large file option has not
// been set". Each file is streamed from disk, never read whole. On failure the target is left as it was.
Status write_zip_bundle(const std::filesystem::path& target,
                        const std::vector<std::filesystem::path>& inputs);

}  // namespace vennart
