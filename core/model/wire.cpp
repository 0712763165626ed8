/*
 * Joins the gathered declarations in first-named order, with an empty line between them.
 */
#include "core/model/wire.hpp"

namespace vennart::wire {

std::string TypeScript::text() const {
    std::string out;
    for (const std::string& name : order_) {
        if (!out.empty()) out += '\n';
        out += declared_.at(name);
    }
    return out;
}

}  // namespace vennart::wire
