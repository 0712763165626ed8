// Starting other programs and restarting this one, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "core/model/app_error.hpp"

namespace vennart {

// Runs `program` (an absolute path) with `args` as its arguments, standard input, output and error on the
// null device, and waits for it. A program that cannot be started fails with the system's error text; one
// that exits other than with status 0 fails with "Launcher {command line} failed with {status}".
Status run_launcher(const std::string& program, const std::vector<std::string>& args);

// Opens the address in the user's default browser with xdg-open, the address as its one argument.
Status open_in_browser(const std::string& url);

// Keeps the arguments the process was started with, for `restart_process`.
void remember_launch_arguments(int argc, char** argv);

// Replaces the process with a new run of the same executable and arguments. Descriptors are not handed on,
// so the new run can bind the same port. Returns only when the new run could not be started.
AppError restart_process();

}  // namespace vennart
