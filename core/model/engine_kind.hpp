// The database engines the back end speaks to.
#pragma once

#include <cstdint>
#include <string_view>

namespace vennart {

enum class EngineKind : std::uint8_t { postgres, mysql, sqlite };

std::string_view engine_kind_name(EngineKind kind);

}  // namespace vennart
