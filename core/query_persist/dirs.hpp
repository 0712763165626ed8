// The folders of the query-persistence store inside the data folder.
#pragma once

#include <filesystem>

#include "core/model/app_error.hpp"

namespace vennart {

// Makes `query` in the data folder and `tabs`, `history` and `saved` in it, in that order, each private
// (created with mode 0700, or set to 0700 when present). Stops at the first failure and answers it; on
// success answers the `query` folder's path.
Result<std::filesystem::path> create_query_persist_dirs(const std::filesystem::path& data_dir);

}  // namespace vennart
