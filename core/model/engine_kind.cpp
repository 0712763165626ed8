/*
 * Turns an engine kind into its wire name, indexed by enum position.
 */
#include "core/model/engine_kind.hpp"

namespace vennart {

std::string_view engine_kind_name(EngineKind kind) {
    return wire::Enum<EngineKind>::names[static_cast<std::size_t>(kind)];
}

}  // namespace vennart
