#include "app/options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/model/json_write.hpp"

namespace vennart {

namespace {

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return std::unexpected(fmt::format("--port needs a number from 0 to 65535, not \"{}\"", text));
    }
    return static_cast<std::uint16_t>(value);
}

std::string errno_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

}  // namespace

std::string_view launch_usage() {
    return "usage: vennart [--headless] [--port N] [--ready-file PATH]\n"
           "  --headless         serve on 127.0.0.1 without opening a window\n"
           "  --port N           listen on port N (default: a free port chosen at start)\n"
           "  --ready-file PATH  once listening, write {\"url\",\"port\",\"token\",\"pid\"} to PATH (mode "
           "0600)\n"
           "  -h, --help         print this text and exit\n";
}

std::expected<LaunchOptions, std::string> parse_launch_options(std::span<const char* const> args) {
    LaunchOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        const auto value = [&]() -> std::expected<std::string_view, std::string> {
            if (inline_value) return *inline_value;
            if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", name));
            return std::string_view(args[++i]);
        };
        if ((name == "--help" || name == "-h") && !inline_value) {
            options.help = true;
        } else if (name == "--headless" && !inline_value) {
            options.headless = true;
        } else if (name == "--port") {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            auto port = parse_port(*v);
            if (!port) return std::unexpected(port.error());
            options.port = *port;
        } else if (name == "--ready-file") {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            if (v->empty()) return std::unexpected("--ready-file needs a path");
            options.ready_file = std::filesystem::path(std::string(*v));
        } else {
            return std::unexpected(fmt::format("unknown argument \"{}\"", arg));
        }
    }
    return options;
}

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

    std::filesystem::path temporary = path;
    temporary += fmt::format(".{}.tmp", ::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(fmt::format("write {}: {}", path.string(), errno_text(errno)));
    // The token inside must stay private even when the file existed with wider access.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const int write_errno = errno;
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = ok ? errno : write_errno;
        ::unlink(temporary.c_str());
        return std::unexpected(fmt::format("write {}: {}", path.string(), errno_text(err)));
    }
    return {};
}

}  // namespace vennart
