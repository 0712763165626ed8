// The fatal start-up alert: the one way start-up reports a failure that stops the program.
#pragma once

#include <string>
#include <string_view>

namespace vennart {

// The message for a start-up failure's text: the keyring form when the text mentions the keyring (ASCII
// letters in any case), the general form otherwise, and a fixed message for an empty text.
std::string fatal_startup_message(std::string_view failure);

// Logs the message (target `qorvex_lib`, level error), writes it to standard error and ends the process
// with exit code 1. Called on the main thread before any command can run; never returns.
[[noreturn]] void show_fatal_startup_error(std::string_view failure);

}  // namespace vennart
