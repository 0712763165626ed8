// The database engines the back end speaks to.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vennart {

enum class EngineKind : std::uint8_t { postgres, mysql, sqlite };

std::string_view engine_kind_name(EngineKind kind);

namespace wire {
template <class E>
struct Enum;
template <>
struct Enum<EngineKind> {
    static constexpr std::string_view name = "EngineKind";
    static constexpr std::array<std::string_view, 3> names = {"postgres", "mysql", "sqlite"};
};
}  // namespace wire

}  // namespace vennart
