// The JSON forms of the table commands' requests and answers. Readers follow the rules of
// core/model/json_read.hpp; writers append compact JSON with the keys in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "core/browse/browse_sql.hpp"
#include "core/browse/count_fetch_sql.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/json_read.hpp"
#include "core/model/records.hpp"
#include "core/model/wire.hpp"

namespace vennart {

// A cell a query result showed cut, addressed within the whole result.
struct CellFetchByQueryRequest {
    std::string query_id;
    // Accepted and not used.
    std::optional<std::string> client_query_id;
    std::uint64_t row = 0;
    std::uint16_t col = 0;
    bool operator==(const CellFetchByQueryRequest&) const = default;
};

// The answer of both full-value fetches.
struct CellFetchResponse {
    CellValue value;
};

json_read::Decoded<TableBrowseRequest> de_table_browse_request(const boost::json::value& v);
json_read::Decoded<TableCountRequest> de_table_count_request(const boost::json::value& v);
json_read::Decoded<CellFetchRequest> de_cell_fetch_request(const boost::json::value& v);
json_read::Decoded<CellFetchByQueryRequest> de_cell_fetch_by_query_request(const boost::json::value& v);

// {"n":…,"kind":"exact"|"at_least"|"estimate"}
VENNART_WIRE_TYPE(TableCount);
// {"value":<cell>}
VENNART_WIRE_TYPE(CellFetchResponse);

}  // namespace vennart
