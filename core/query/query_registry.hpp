// The query registry's place in the application state; its running queries and kept results come with
// the query executor.
#pragma once

#include <string_view>

namespace vennart {

class QueryRegistry {
  public:
    // Cancels and forgets every running query of the connection, and drops its kept results.
    void dispose_connection_queries(std::string_view connection_id);
};

}  // namespace vennart