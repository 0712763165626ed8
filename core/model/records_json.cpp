#include <fmt/format.h>
#include <boost/json.hpp>

#include "core/model/records.hpp"

namespace vennart {

using json_read::Decoded;

namespace {

constexpr std::string_view kCellKinds[] = {"Null", "Bool", "Number", "Text", "Bytes", "Time", "Json"};
constexpr std::string_view kTypeKinds[] = {"Bool", "Number", "Text", "Bytes",
                                           "Time", "Json",   "Null", "Other"};

void ser_cell_truncation(JsonWriter& w, const CellTruncation& t) {
    w.begin_object().key("row").uint(t.row).key("col").uint(t.col).key("len");
    if (t.len) {
        w.uint(*t.len);
    } else {
        w.null();
    }
    w.end_object();
}

// Grows the answer buffer once for a whole list of rows rather than step by step as it is written (each
// step copying all written so far). An estimate: each cell's value plus the framing of a text cell, escapes
// aside.
void reserve_for_rows(std::string& out, const std::vector<Row>& rows) {
    constexpr std::size_t kCellFraming = sizeof(R"({"type":"Number","value":""},)") - 1;
    std::size_t bytes = 0;
    for (const Row& row : rows) {
        bytes += 3;
        for (const CellValue& cell : row) bytes += cell.text.size() + kCellFraming;
    }
    out.reserve(out.size() + bytes);
}

void ser_row(JsonWriter& w, const Row& row) {
    w.begin_array();
    for (const auto& cell : row) ser_cell_value(w, cell);
    w.end_array();
}

// The fields of a cell after its tag: in an object the other keys, in an array the elements after the
// first.
Decoded<CellValue> read_cell_fields(const boost::json::value& v, CellKind kind) {
    using json_read::field;
    using json_read::read_string;
    using json_read::required;
    using R = CellValue;
    constexpr std::size_t kAfterTag = 1;
    const auto expecting = fmt::format("struct variant CellValue::{}", cell_kind_name(kind));
    const R start{.kind = kind};
    switch (kind) {
        case CellKind::Null: {
            // A null cell has no fields, yet an array holding more than its tag is refused all the same.
            return json_read::read_record<R>(v, expecting, std::tuple<>{}, kAfterTag, start);
        }
        case CellKind::Bool: {
            static const auto fields = std::tuple{field("value", &R::flag, required(json_read::read_bool))};
            return json_read::read_record<R>(v, expecting, fields, kAfterTag, start);
        }
        case CellKind::Bytes: {
            // Neither the Base64 text nor its length is checked here: whoever binds or compares the
            // value decides what it must look like.
            static const auto fields = std::tuple{field("base64", &R::text, required(read_string)),
                                                  field("len", &R::len, required(json_read::read_u64))};
            return json_read::read_record<R>(v, expecting, fields, kAfterTag, start);
        }
        case CellKind::Number:
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json: {
            static const auto fields = std::tuple{field("value", &R::text, required(read_string))};
            return json_read::read_record<R>(v, expecting, fields, kAfterTag, start);
        }
    }
    return CellValue::null();
}

Decoded<CellTruncation> de_cell_truncation(const boost::json::value& v) {
    using R = CellTruncation;
    using json_read::field;
    using json_read::required;
    static const auto fields = std::tuple{
        field("row", &R::row, required(json_read::read_u32)),
        field("col", &R::col, required(json_read::read_u16)),
        field("len", &R::len, json_read::optional(json_read::read_u64)),
    };
    return json_read::read_record<R>(v, "struct CellTruncation", fields);
}

Decoded<PkValue> de_pk_value(const boost::json::value& v) {
    using R = PkValue;
    using json_read::field;
    using json_read::required;
    static const auto fields = std::tuple{
        field("column", &R::column, required(json_read::read_string)),
        field("value", &R::value, required([](const boost::json::value& c) { return de_cell_value(c); })),
    };
    return json_read::read_record<R>(v, "struct PkValue", fields);
}

Decoded<std::vector<std::string>> read_strings(const boost::json::value& v) {
    return json_read::read_list(v, json_read::read_string);
}

}  // namespace

std::string_view type_kind_name(TypeKind kind) {
    return kTypeKinds[static_cast<std::size_t>(kind)];
}

void ser_cell_value(JsonWriter& w, const CellValue& cell) {
    // The writer's separator, then the one cell form every answer uses.
    w.raw({});
    append_cell_json(w.buffer(), cell);
}

void ser_type_kind(JsonWriter& w, TypeKind kind) {
    w.key("type_kind").string(type_kind_name(kind));
}

void ser_column_meta(JsonWriter& w, const ColumnMeta& column) {
    w.begin_object().key("name").string(column.name).key("type_name").string(column.type_name);
    ser_type_kind(w, column.type_kind);
    if (column.nullable) w.key("nullable").boolean(*column.nullable);
    w.end_object();
}

void ser_columns(JsonWriter& w, const std::vector<ColumnMeta>& columns) {
    w.key("columns").begin_array();
    for (const auto& c : columns) ser_column_meta(w, c);
    w.end_array();
}

void ser_rows(JsonWriter& w, std::string_view key, const std::vector<Row>& rows) {
    reserve_for_rows(w.buffer(), rows);
    w.key(key).begin_array();
    for (const auto& row : rows) ser_row(w, row);
    w.end_array();
}

void ser_rows(JsonWriter& w, std::string_view key, const PageCells& rows) {
    w.key(key);
    std::string& out = w.buffer();
    if (auto json = rows.json()) {
        w.raw({});
        out.reserve(out.size() + json->size() + 2);
        out.push_back('[');
        out += *json;
        out.push_back(']');
        return;
    }
    w.begin_array();
    for (RowView row : rows) {
        w.begin_array();
        for (CellView cell : row) {
            w.raw({});
            append_cell_json(out, cell);
        }
        w.end_array();
    }
    w.end_array();
}

void ser_result_page(JsonWriter& w, const ResultPage& page) {
    w.begin_object().key("query_id").string(page.query_id).key("page_index").uint(page.page_index);
    ser_columns(w, page.columns);
    ser_rows(w, "rows", page.rows);
    w.key("row_offset").uint(page.row_offset);
    w.key("truncated").boolean(page.truncated);
    w.key("exhausted").boolean(page.exhausted);
    w.key("duration_ms").uint(page.duration_ms);
    w.key("rows_affected");
    if (page.rows_affected) {
        w.uint(*page.rows_affected);
    } else {
        w.null();
    }
    w.key("notices").begin_array();
    for (const auto& n : page.notices) w.string(n);
    w.end_array();
    if (!page.cell_truncations.empty()) {
        w.key("cell_truncations").begin_array();
        for (const auto& t : page.cell_truncations) ser_cell_truncation(w, t);
        w.end_array();
    }
    w.end_object();
}

void ser_query_meta(JsonWriter& w, const QueryMeta& meta) {
    w.begin_object().key("query_id").string(meta.query_id).key("connection_id").string(meta.connection_id);
    ser_columns(w, meta.columns);
    w.key("started_at_ms").uint(meta.started_at_ms).end_object();
}

void ser_pk_value(JsonWriter& w, const PkValue& pk) {
    w.begin_object().key("column").string(pk.column).key("value");
    ser_cell_value(w, pk.value);
    w.end_object();
}

std::string ser_execute_response(const ExecuteResponse& response) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    if (response.total_rows) w.key("total_rows").uint(*response.total_rows);
    if (response.has_more) w.key("has_more").boolean(*response.has_more);
    if (response.next_after) {
        w.key("next_after").begin_array();
        for (const auto& pk : *response.next_after) ser_pk_value(w, pk);
        w.end_array();
    }
    w.key("query_id").string(response.query_id).key("meta");
    ser_query_meta(w, response.meta);
    w.key("first_page");
    ser_result_page(w, response.first_page);
    w.end_object();
    return out;
}

Decoded<CellValue> de_cell_value(const boost::json::value& v, bool allow_index) {
    auto tag = json_read::find_tag(v, "type", "internally tagged enum CellValue");
    if (!tag) return std::unexpected(tag.error());
    auto kind = json_read::read_tag(**tag, kCellKinds, allow_index);
    if (!kind) return std::unexpected(kind.error());
    return read_cell_fields(v, static_cast<CellKind>(*kind));
}

Decoded<Row> de_cell_values(const boost::json::value& v, bool allow_index) {
    return json_read::read_list(
        v, [allow_index](const boost::json::value& c) { return de_cell_value(c, allow_index); });
}

Decoded<std::vector<Row>> de_rows(const boost::json::value& v) {
    return json_read::read_list(v, [](const boost::json::value& r) { return de_cell_values(r); });
}

Decoded<TypeKind> de_type_kind(const boost::json::value& v) {
    auto index = json_read::read_choice(v, kTypeKinds);
    if (!index) return std::unexpected(index.error());
    return static_cast<TypeKind>(*index);
}

Decoded<ColumnMeta> de_column_meta(const boost::json::value& v) {
    using R = ColumnMeta;
    using json_read::field;
    using json_read::read_string;
    using json_read::required;
    static const auto fields = std::tuple{
        field("name", &R::name, required(read_string)),
        field("type_name", &R::type_name, required(read_string)),
        field("type_kind", &R::type_kind, required(de_type_kind)),
        field("nullable", &R::nullable, json_read::optional(json_read::read_bool)),
    };
    return json_read::read_record<R>(v, "struct ColumnMeta", fields);
}

Decoded<std::vector<ColumnMeta>> de_columns(const boost::json::value& v) {
    return json_read::read_list(v, de_column_meta);
}

Decoded<std::vector<CellTruncation>> de_cell_truncations(const boost::json::value& v) {
    return json_read::read_list(v, de_cell_truncation);
}

Decoded<ResultPage> de_result_page(const boost::json::value& v) {
    using R = ResultPage;
    using json_read::field;
    using json_read::read_bool;
    using json_read::read_u64;
    using json_read::required;
    static const auto fields = std::tuple{
        field("query_id", &R::query_id, required(json_read::read_string)),
        field("page_index", &R::page_index, required(json_read::read_u32)),
        field("columns", &R::columns, required(de_columns)),
        field("rows", &R::rows, required(de_rows)),
        field("row_offset", &R::row_offset, required(read_u64)),
        field("truncated", &R::truncated, required(read_bool)),
        field("exhausted", &R::exhausted, required(read_bool)),
        field("duration_ms", &R::duration_ms, required(read_u64)),
        field("rows_affected", &R::rows_affected, json_read::optional(read_u64)),
        field("notices", &R::notices, required(read_strings)),
        field("cell_truncations", &R::cell_truncations,
              json_read::defaulted(de_cell_truncations, std::vector<CellTruncation>{})),
    };
    return json_read::read_record<R>(v, "struct ResultPage", fields);
}

Decoded<std::vector<ResultPage>> de_result_pages(const boost::json::value& v) {
    return json_read::read_list(v, de_result_page);
}

Decoded<std::vector<PkValue>> de_pk_values(const boost::json::value& v) {
    return json_read::read_list(v, de_pk_value);
}

}  // namespace vennart
