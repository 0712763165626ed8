/*
 * Checks the path chosen for an output file, builds a temporary path beside it, and tells whether
 * two paths lead to the same file. Splitting into components works on the text alone, so ".." is
 * not resolved there. The comparisons that must see through links use canonical paths or device
 * and inode instead, and those depend on what is on disk at the time of the call.
 */
#include "core/os/output_paths.hpp"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "core/os/user_files.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// The path's components, without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound is inclusive because start may equal the size: after a final '/' one empty part is
    // found and dropped, and start then passes the end. "/a//./b/" gives "a" and "b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// U+0000–U+001F and U+007F–U+009F, read from the text's UTF-8.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080–U+009F are C2 80 – C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            // A byte of 80–9F without C2 before it is not refused, as it also occurs inside
            // ordinary letters: "À" is C3 80.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_blank(std::string_view text) {
    return trim_unicode(text).empty();
}

AppError syntax(std::string message) {
    return make_error(ErrorCode::Syntax, std::move(message));
}

// Where a path's file is or would be: its device and inode when it exists (through symbolic links), else
// its folder's with its name.
struct FilePlace {
    // An existing file leaves name empty, so hard links to it compare equal. A missing one always
    // has a name, so it can't match anything that exists.
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const FilePlace&) const = default;
};

std::optional<FilePlace> place_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return FilePlace{st.st_dev, st.st_ino, {}};
    // A bare name such as "out.csv" has no parent path; its folder is the current one.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    if (path.filename().empty() || ::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return FilePlace{st.st_dev, st.st_ino, path.filename().native()};
}

}  // namespace

std::optional<std::string> output_file_name(std::string_view path) {
    const auto parts = components(path);
    // A trailing ".." or a bare root (or nothing) leaves no file name.
    if (parts.empty() || parts.back() == "..") return std::nullopt;
    return decode_utf8_lossy(parts.back());
}

Status validate_output_path(std::string_view path, std::string_view label) {
    if (is_blank(path))
        return std::unexpected(syntax(fmt::format("{} path is required (user-chosen)", label)));
    if (has_control_character(path))
        return std::unexpected(syntax(fmt::format("The {} path contains an invalid character", label)));
    const auto name = output_file_name(path);
    if (!name) return std::unexpected(syntax(fmt::format("The {} path must end in a file name", label)));
    // A name of only spaces, as in "/out/ ", gets past the first check, since the path as a whole
    // is not blank.
    if (is_blank(*name) || *name == "." || *name == "..")
        return std::unexpected(syntax(fmt::format("The {} file name is not valid", label)));
    return require_absolute_path(path, label);
}

Status refuse_existing_target(std::string_view path, bool overwrite, std::string_view label) {
    if (overwrite) return {};
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as existing even when what it points
    // to is gone.
    if (::lstat(std::string(path).c_str(), &st) != 0) return {};
    AppError error = syntax(
        fmt::format("A file named {} already exists", output_file_name(path).value_or(std::string(path))));
    error.engine_code = "file_exists";
    error.hint = fmt::format("{} would replace it", label);
    return std::unexpected(std::move(error));
}

// With target "/out/a.csv/" and tag "x" the result is "/out/.a.csv.x.tmp". Without the trimming,
// parent_path would give "/out/a.csv" and put the file under the target itself.
std::filesystem::path temp_path_beside(const std::filesystem::path& target, std::string_view tag) {
    const auto name = output_file_name(target.native());
    const std::string temp = fmt::format(".{}.{}.tmp", name.value_or("file"), tag);
    // With no file name, as for "/", the target is taken as the folder: "/.file.x.tmp".
    if (!name) return target / temp;
    // Drop trailing separators and "." components, so that the last component is the file name.
    std::string trimmed = target.native();
    while (trimmed.size() > 1 && (trimmed.ends_with('/') || trimmed.ends_with("/."))) trimmed.pop_back();
    return std::filesystem::path(trimmed).parent_path() / temp;
}

bool is_sqlite_file(const std::filesystem::path& path) {
    static constexpr std::array<char, 16> kHeader{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::ifstream in(path, std::ios::binary);
    std::array<char, 16> head{};
    // A file that can't be opened or holds fewer than 16 bytes ends here.
    if (!in.read(head.data(), head.size())) return false;
    return head == kHeader;
}

// Compares spelling only: "/a/./b/" equals "/a//b", but "/a/b" differs from "a/b", which the
// component lists alone would not show.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native() == b.native()) return true;
    const bool a_rooted = a.native().starts_with('/');
    const bool b_rooted = b.native().starts_with('/');
    return a_rooted == b_rooted && components(a.native()) == components(b.native());
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec_a;
    std::error_code ec_b;
    const auto canon_a = std::filesystem::canonical(a, ec_a);
    const auto canon_b = std::filesystem::canonical(b, ec_b);
    if (!ec_a && !ec_b && paths_equal(canon_a, canon_b)) return true;
    // Hard links have different canonical paths but share device and inode.
    struct stat st_a {};
    struct stat st_b {};
    if (::stat(a.c_str(), &st_a) != 0 || ::stat(b.c_str(), &st_b) != 0) return false;
    return st_a.st_dev == st_b.st_dev && st_a.st_ino == st_b.st_ino;
}

bool is_database_file_or_sidecar(const std::filesystem::path& database, const std::filesystem::path& target) {
    const auto target_place = place_of(target);
    if (!target_place) return false;
    // SQLite names the sidecars after the database file it reached through any symbolic links.
    std::vector<std::filesystem::path> files{database};
    std::error_code ec;
    if (auto resolved = std::filesystem::canonical(database, ec); !ec) files.push_back(std::move(resolved));
    for (const auto& file : files) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::path candidate = file;
            candidate += suffix;
            // A sidecar that doesn't exist yet still matches, by folder and name: target
            // "/d/a.db-wal" is caught for database "/d/a.db" before SQLite creates it. A candidate
            // without a place never matches, as target_place holds a value.
            if (place_of(candidate) == target_place) return true;
        }
    }
    return false;
}

}  // namespace vennart
