// The command line: `vennart [--headless] [--port N] [--ready-file PATH]`, or `vennart --help`; tests add
// `--automation`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vennart {

struct LaunchOptions {
    // Serve without opening a window. Without a window facility every launch is headless.
    bool headless = false;
    // The port to listen on; an ephemeral one when absent.
    std::uint16_t port = 0;
    // Where to write {"url","port","token","pid"} once listening (mode 0600).
    std::optional<std::filesystem::path> ready_file;
    // Print the usage and end without starting anything.
    bool help = false;
    // Let WebKit's WebDriver drive the window (WebKitWebDriver starts a browser with this switch).
    bool automation = false;
};

// The usage line and what each argument does, for --help and after a refused command line.
std::string_view launch_usage();

// `args` without the program name. Both "--port N" and "--port=N" forms are read. The failure is a
// one-line message for standard error.
std::expected<LaunchOptions, std::string> parse_launch_options(std::span<const char* const> args);

// The ready file: written beside its target and renamed over it, so a reader never sees half of it.
std::expected<void, std::string> write_ready_file(const std::filesystem::path& path, std::string_view url,
                                                  std::uint16_t port, std::string_view token);

}  // namespace vennart
