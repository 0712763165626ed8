#include "core/model/engine_kind.hpp"

namespace vennart {

std::string_view engine_kind_name(EngineKind kind) {
    switch (kind) {
        case EngineKind::postgres:
            return "postgres";
        case EngineKind::mysql:
            return "mysql";
        case EngineKind::sqlite:
            return "sqlite";
    }
    return "sqlite";
}

}  // namespace vennart
