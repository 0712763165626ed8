#include "core/query/query_registry.hpp"

namespace vennart {

// Nothing is registered yet, so there is nothing to dispose.
void QueryRegistry::dispose_connection_queries(std::string_view) {}

}  // namespace vennart
