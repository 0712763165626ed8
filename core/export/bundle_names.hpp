// The file names of the tables of a bundle export, decided before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model/filter.hpp"

namespace vennart {

// ASCII letters, digits, "-" and "_" stay; every other character becomes one "_".
std::string safe_file_stem(std::string_view text);

// One "{stem}.{extension}" per table, in order, no two alike even where the file system ignores letter
// case: tables whose names collide are prefixed with their schema ("{schema}.{table}"), and a name still
// taken gets the first free suffix "_2", "_3", ….
std::vector<std::string> bundle_file_names(const std::vector<TableRef>& tables, std::string_view extension);

}  // namespace vennart
