#include "core/import/import_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/model/json_write.hpp"
#include "core/os/user_files.hpp"

namespace vennart {

namespace {

// The length a lead byte announces, 0 for a byte that cannot start a sequence.
std::size_t announced_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

Result<ImportFile> ImportFile::open(const std::filesystem::path& path) {
    auto fd = open_user_file(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return ImportFile(std::move(*fd));
}

Result<bool> ImportFile::skip_byte_order_mark() {
    std::string head;
    // A short first read would split the mark: read until three bytes or the end.
    while (head.size() < 3) {
        auto got = read(head, 3 - head.size());
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) break;
    }
    const bool mark = head == "\xEF\xBB\xBF";
    if (!mark && ::lseek(fd_.get(), 0, SEEK_SET) != 0)
        return std::unexpected(io_failure(std::error_code(errno, std::system_category())));
    return mark;
}

Result<std::size_t> ImportFile::read(std::string& into, std::size_t max) {
    const std::size_t old = into.size();
    into.resize(old + max);
    for (;;) {
        const ssize_t n = ::read(fd_.get(), into.data() + old, max);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            into.resize(old);
            return std::unexpected(io_failure(std::error_code(errno, std::system_category())));
        }
        into.resize(old + static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
    }
}

bool Utf8Stream::check(std::string_view piece) {
    std::string joined;
    std::string_view text = piece;
    if (!carry_.empty()) {
        joined = carry_ + std::string(piece.substr(0, 4));
        // Settle the carried character first, then go on in the piece itself.
        const std::size_t need = announced_length(static_cast<unsigned char>(joined[0]));
        if (joined.size() < need) {
            carry_ = joined;
            return true;
        }
        if (utf8_sequence_length(joined, 0) != need) return false;
        text = piece.substr(need - carry_.size());
        carry_.clear();
    }
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t need = announced_length(c);
        if (need == 0) return false;
        if (i + need > text.size()) {
            // Cut at the end of the piece: valid so far only when the bytes present could still be one.
            for (std::size_t k = i + 1; k < text.size(); ++k) {
                if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return false;
            }
            carry_.assign(text.substr(i));
            return true;
        }
        if (utf8_sequence_length(text, i) != need) return false;
        i += need;
    }
    return true;
}

AppError invalid_utf8_stream() {
    return make_error(ErrorCode::Internal, "stream did not contain valid UTF-8");
}

}  // namespace vennart
