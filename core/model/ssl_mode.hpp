// The TLS modes a server profile can ask for, shared by the profile store and the server engines.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vennart {

enum class SslMode : std::uint8_t { disable, prefer, require, verify_ca, verify_full };

// Names as stored, in value order.
inline constexpr std::array<std::string_view, 5> kSslModeNames = {"disable", "prefer", "require", "verify-ca",
                                                                  "verify-full"};

inline constexpr std::string_view ssl_mode_name(SslMode mode) {
    return kSslModeNames[static_cast<std::size_t>(mode)];
}

namespace wire {
template <class E>
struct Enum;
template <>
struct Enum<SslMode> {
    static constexpr std::string_view name = "SslMode";
    static constexpr auto names = kSslModeNames;
};
}  // namespace wire

}  // namespace vennart
