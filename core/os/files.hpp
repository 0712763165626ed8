// Reading a whole file through the operating system, with its own error texts.
#pragma once

#include <filesystem>
#include <string>

#include "core/model/app_error.hpp"

namespace vennart {

// The file's bytes; a failure is the I/O failure of open or read.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vennart
