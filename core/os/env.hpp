// The program's environment variables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vennart {

// The variable's value when it is set and valid UTF-8 text (possibly empty).
std::optional<std::string> env_text(const char* name);

// The switch test of a variable pair (current name, former name): on when `first` is set, valid UTF-8 and
// exactly "1", or failing that when `second` is. Any other value ("true", "01", "1 ") is off.
bool env_flag(const char* first, const char* second);

// The user's home folder: HOME when set and not empty, else the account's entry; none when neither has one.
std::optional<std::filesystem::path> home_dir();

}  // namespace vennart
