/*
 * Turns parsed JSON into the request records of the table commands and declares how two of their
 * answers are written. A reader describes its record as a tuple of fields, pairing a JSON key with
 * a member and a rule for absence, and passes it to read_record with the struct's name. Browse,
 * count and cell fetch share one group of leading fields, so a change there reaches those three
 * readers and leaves the by-query reader alone. Checks that need the table's description come
 * later, in the SQL planning steps.
 */
#include "core/browse/browse_json.hpp"

#include <string_view>
#include <tuple>

#include "core/model/filter.hpp"
#include "core/model/json_write.hpp"
#include "core/model/records.hpp"

namespace vennart {

using json_read::Decoded;

namespace {

// Absent and null both mean no filter.
Decoded<std::optional<FilterSpec>> read_filter(const boost::json::value& v) {
    return de_filter_spec(v);
}

// The five fields the browse, count and cell-fetch requests begin with, which name the table and the query.
template <class Request>
auto table_target_fields() {
    using json_read::field;
    using json_read::optional;
    using json_read::read_string;
    using json_read::required;
    // A request without `connection_id` or `table` is refused, while the other three stay unset
    // when absent.
    return std::tuple{
        field("connection_id", &Request::connection_id, required(read_string)),
        field("client_query_id", &Request::client_query_id, optional(read_string)),
        field("database", &Request::database, optional(read_string)),
        field("schema", &Request::schema, optional(read_string)),
        field("table", &Request::table, required(read_string)),
    };
}

template <class Request>
auto filter_field() {
    return json_read::field("filter", &Request::filter,
                            json_read::defaulted(read_filter, std::optional<FilterSpec>{}));
}

}  // namespace

Decoded<TableBrowseRequest> de_table_browse_request(const boost::json::value& v) {
    using R = TableBrowseRequest;
    using json_read::defaulted;
    using json_read::field;
    using json_read::optional;
    using json_read::read_string;
    using json_read::read_u32;
    // Built on the first call and then reused; C++ guarantees that concurrent first calls
    // initialise a function-local static once. The page size is taken as sent: build_browse_plan
    // brings it into range, so a request for 9000 rows is read without complaint and served as
    // 5000.
    static const auto fields = std::tuple_cat(
        table_target_fields<R>(),
        std::tuple{
            filter_field<R>(),
            field("sort_column", &R::sort_column, optional(read_string)),
            field("sort_dir", &R::sort_dir, optional(read_string)),
            field("offset", &R::offset, defaulted(read_u32, std::uint32_t{0})),
            field("after", &R::after, optional(de_pk_values)),
            field("max_rows_page", &R::max_rows_page, defaulted(read_u32, kBrowseDefaultPageRows)),
            field("max_rows_total", &R::max_rows_total, defaulted(read_u32, std::uint32_t{100000})),
            field("include_total", &R::include_total, defaulted(json_read::read_bool, false)),
        });
    return json_read::read_record<R>(v, "struct TableBrowseRequest", fields);
}

Decoded<TableCountRequest> de_table_count_request(const boost::json::value& v) {
    using R = TableCountRequest;
    static const auto fields = std::tuple_cat(table_target_fields<R>(), std::tuple{filter_field<R>()});
    return json_read::read_record<R>(v, "struct TableCountRequest", fields);
}

Decoded<CellFetchRequest> de_cell_fetch_request(const boost::json::value& v) {
    using R = CellFetchRequest;
    using json_read::field;
    using json_read::required;
    // Whether `pk` names the key columns, with one value for each, is for plan_cell_fetch to
    // decide.
    static const auto fields = std::tuple_cat(
        table_target_fields<R>(), std::tuple{field("column", &R::column, required(json_read::read_string)),
                                             field("pk", &R::pk, required(de_pk_values))});
    return json_read::read_record<R>(v, "struct CellFetchRequest", fields);
}

Decoded<CellFetchByQueryRequest> de_cell_fetch_by_query_request(const boost::json::value& v) {
    using R = CellFetchByQueryRequest;
    using json_read::field;
    using json_read::required;
    // No table is named here, so the shared target fields do not apply.
    static const auto fields = std::tuple{
        field("query_id", &R::query_id, required(json_read::read_string)),
        field("client_query_id", &R::client_query_id, json_read::optional(json_read::read_string)),
        field("row", &R::row, required(json_read::read_u64)),
        field("col", &R::col, required(json_read::read_u16)),
    };
    return json_read::read_record<R>(v, "struct CellFetchByQueryRequest", fields);
}

// The tuple order is the order of the keys in the written JSON, so moving an entry changes the
// output.
const auto table_count_fields = std::tuple{
    wire::out("n", &TableCount::n),
    wire::out("kind", &TableCount::kind),
};

VENNART_WIRE_RECORD(TableCount, "TableCount", table_count_fields)

const auto cell_fetch_fields = std::tuple{
    wire::out("value", &CellFetchResponse::value),
};

VENNART_WIRE_RECORD(CellFetchResponse, "CellFetchResponse", cell_fetch_fields)

}  // namespace vennart
