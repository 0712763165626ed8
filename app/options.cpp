/*
 * Reads the command line into LaunchOptions and writes the file that tells another program where
 * the running server listens. Parsing stops at the first argument it cannot accept and returns a
 * message; nothing is printed or ended here, which is left to the caller. The ready file can be
 * written only once the host has started, because its port and token come from there.
 */
#include "app/options.hpp"

#include <unistd.h>

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "core/model/json_write.hpp"
#include "core/profile/private_files.hpp"

namespace vennart {

namespace {

// The whole text must be digits: from_chars skips no spaces and takes no sign for an unsigned
// type, and the end check refuses "80x". The range is tested before narrowing, as 65536 would
// otherwise wrap to 0.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return std::unexpected(fmt::format("--port needs a number from 0 to 65535, not \"{}\"", text));
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string_view launch_usage() {
    return "usage: vennart [--headless] [--port N] [--ready-file PATH]\n"
           "  --headless         serve on 127.0.0.1 without opening a window\n"
           "  --port N           listen on port N (default: a free port chosen at start)\n"
           "  --ready-file PATH  once listening, write {\"url\",\"port\",\"token\",\"pid\"} to PATH (mode "
           "0600)\n"
           "  --automation       let WebKit's WebDriver drive the window (for tests)\n"
           "  -h, --help         print this text and exit\n";
}

std::expected<LaunchOptions, std::string> parse_launch_options(std::span<const char* const> args) {
    LaunchOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only the first '=' splits, so a path given after it may contain more of them.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        // Taking the value from the next argument advances the loop's index, so a branch must call
        // this once at most. The next argument is taken whatever it looks like: "--port
        // --headless" fails as a bad number.
        const auto value = [&]() -> std::expected<std::string_view, std::string> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", name));
            return std::string_view(args[++i]);
        };
        // Switches refuse an inline value, so "--help=x" ends as an unknown argument. Reading goes
        // on after help, and a bad argument further on still fails the whole line.
        if ((name == "--help" || name == "-h") && !inline_value) {
            options.help = true;
        } else if (name == "--headless" && !inline_value) {
            options.headless = true;
        } else if (name == "--automation" && !inline_value) {
            options.automation = true;
        } else if (name == "--port") {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            auto port = parse_port(*v);
            if (!port) return std::unexpected(port.error());
            // A repeated option simply overwrites, so the last one counts.
            options.port = *port;
        } else if (name == "--ready-file") {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            // "--ready-file=" arrives here as a present but empty value.
            if (v->empty()) return std::unexpected("--ready-file needs a path");
            options.ready_file = std::filesystem::path(std::string(*v));
        } else {
            return std::unexpected(fmt::format("unknown argument \"{}\"", arg));
        }
    }
    return options;
}

// The port is written as given, so pass the one the host really listens on; the requested one may
// be 0.
std::expected<void, std::string> write_ready_file(const std::filesystem::path& path, std::string_view url,
                                                  std::uint16_t port, std::string_view token) {
    std::string content;
    JsonWriter w(content);
    w.begin_object()
        .key("url")
        .string(url)
        .key("port")
        .uint(port)
        .key("token")
        .string(token)
        .key("pid")
        .integer(::getpid())
        .end_object();
    content.push_back('\n');

    // The token inside stays private: the file is written with mode 0600, whatever mode it had before.
    if (auto written = write_file_atomic(path, content, TargetFolder::leave_as_is); !written) {
        return std::unexpected(fmt::format("write {}: {}", path.string(), written.error().message));
    }
    return {};
}

}  // namespace vennart
