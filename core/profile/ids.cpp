/*
 * Draws 16 random bytes from the kernel, marks them as a version-4 UUID and formats them as
 * hyphenated hex text.
 */
#include "core/profile/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/text/hex.hpp"

namespace vennart {

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so `filled` tracks where the next call
    // continues.
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // An id that could repeat is worse than no id: the caller answers the escaped exception.
            throw std::runtime_error(std::string("could not retrieve random bytes for uuid: ") +
                                     std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    // The top four bits of byte 6 hold the version: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 hold the variant: 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuid_text(bytes);
}

std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
    const std::string digits = hex_lower(bytes);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // `i` counts digits, not output characters, so hyphens already added do not shift these
        // positions. 32 digits and 4 hyphens fill the 36 reserved.
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace vennart
