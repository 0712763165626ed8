#include "core/browse/browse_json.hpp"

#include <string_view>

#include "core/model/filter.hpp"
#include "core/model/json_write.hpp"
#include "core/model/records.hpp"

namespace vennart {

using json_read::Decoded;
using json_read::DecodeError;
using json_read::Fields;
using json_read::take;

namespace {

constexpr std::string_view kBrowseFields[] = {
    "connection_id", "client_query_id", "database",     "schema", "table",
    "filter",        "sort_column",     "sort_dir",     "offset", "after",
    "max_rows_page", "max_rows_total",  "include_total"};
constexpr std::string_view kCountFields[] = {"connection_id", "client_query_id", "database",
                                             "schema",        "table",           "filter"};
constexpr std::string_view kCellFetchFields[] = {"connection_id", "client_query_id", "database", "schema",
                                                 "table",         "column",          "pk"};
constexpr std::string_view kByQueryFields[] = {"query_id", "client_query_id", "row", "col"};

// Absent and null both mean no filter.
Decoded<std::optional<FilterSpec>> read_filter(const boost::json::value& v) {
    return de_filter_spec(v);
}

// The five fields the browse, count and cell-fetch requests begin with, which name the table and the query.
template <class Request>
bool take_table_target(const Fields& f, Request& r, DecodeError& e) {
    using json_read::read_string;
    return take(f.required(0, read_string), r.connection_id, e) &&
           take(f.optional(1, read_string), r.client_query_id, e) &&
           take(f.optional(2, read_string), r.database, e) && take(f.optional(3, read_string), r.schema, e) &&
           take(f.required(4, read_string), r.table, e);
}

}  // namespace

Decoded<TableBrowseRequest> de_table_browse_request(const boost::json::value& v) {
    auto f = Fields::open(v, "struct TableBrowseRequest", kBrowseFields);
    if (!f) return std::unexpected(f.error());
    TableBrowseRequest r;
    DecodeError e;
    using json_read::read_string;
    using json_read::read_u32;
    if (!take_table_target(*f, r, e) ||
        !take(f->defaulted(5, read_filter, std::optional<FilterSpec>{}), r.filter, e) ||
        !take(f->optional(6, read_string), r.sort_column, e) ||
        !take(f->optional(7, read_string), r.sort_dir, e) ||
        !take(f->defaulted(8, read_u32, std::uint32_t{0}), r.offset, e) ||
        !take(f->optional(9, de_pk_values), r.after, e) ||
        !take(f->defaulted(10, read_u32, kBrowseDefaultPageRows), r.max_rows_page, e) ||
        !take(f->defaulted(11, read_u32, std::uint32_t{100000}), r.max_rows_total, e) ||
        !take(f->defaulted(12, json_read::read_bool, false), r.include_total, e)) {
        return std::unexpected(e);
    }
    return r;
}

Decoded<TableCountRequest> de_table_count_request(const boost::json::value& v) {
    auto f = Fields::open(v, "struct TableCountRequest", kCountFields);
    if (!f) return std::unexpected(f.error());
    TableCountRequest r;
    DecodeError e;
    if (!take_table_target(*f, r, e) ||
        !take(f->defaulted(5, read_filter, std::optional<FilterSpec>{}), r.filter, e)) {
        return std::unexpected(e);
    }
    return r;
}

Decoded<CellFetchRequest> de_cell_fetch_request(const boost::json::value& v) {
    auto f = Fields::open(v, "struct CellFetchRequest", kCellFetchFields);
    if (!f) return std::unexpected(f.error());
    CellFetchRequest r;
    DecodeError e;
    using json_read::read_string;
    if (!take_table_target(*f, r, e) || !take(f->required(5, read_string), r.column, e) ||
        !take(f->required(6, de_pk_values), r.pk, e)) {
        return std::unexpected(e);
    }
    return r;
}

Decoded<CellFetchByQueryRequest> de_cell_fetch_by_query_request(const boost::json::value& v) {
    auto f = Fields::open(v, "struct CellFetchByQueryRequest", kByQueryFields);
    if (!f) return std::unexpected(f.error());
    CellFetchByQueryRequest r;
    DecodeError e;
    if (!take(f->required(0, json_read::read_string), r.query_id, e) ||
        !take(f->optional(1, json_read::read_string), r.client_query_id, e) ||
        !take(f->required(2, json_read::read_u64), r.row, e) ||
        !take(f->required(3, json_read::read_u16), r.col, e)) {
        return std::unexpected(e);
    }
    return r;
}

std::string ser_table_count(const TableCount& count) {
    std::string out;
    JsonWriter w(out);
    w.begin_object()
        .key("n")
        .uint(count.n)
        .key("kind")
        .string(table_count_kind_name(count.kind))
        .end_object();
    return out;
}

std::string ser_cell_fetch_response(const CellFetchResponse& response) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("value");
    ser_cell_value(w, response.value);
    w.end_object();
    return out;
}

}  // namespace vennart
