/*
 * Converts result records to JSON text and TypeScript declarations, and builds them back from
 * parsed JSON. Writing runs from the outer record's field table down to cells, with all output
 * going into the one buffer owned by the JsonWriter. Reading runs the same way down: a page reader
 * calls list readers, which call the cell reader, and a failed step comes back as the error side
 * of a Decoded. Cells and rows have handwritten writers, while the other records are driven by
 * field tables. Each record's writer table and reader table are separate, so a renamed or added
 * field has to be changed in both.
 */
#include <fmt/format.h>
#include <boost/json.hpp>

#include "core/model/records.hpp"

namespace vennart {

using json_read::Decoded;

namespace {

// A name's position here is cast straight to CellKind in de_cell_value, so the order must follow
// that enum. It differs from TypeKind's order: "Bool" is 1 here but 0 in kTypeKinds, so the two
// tables cannot stand in for each other.
constexpr std::string_view kCellKinds[] = {"Null", "Bool", "Number", "Text", "Bytes", "Time", "Json"};
// Used in both directions, kind to name and name to kind, so one table keeps the two in step.
constexpr auto kTypeKinds = wire::Enum<TypeKind>::names;

// Grows the answer buffer once for a whole list of rows rather than step by step as it is written (each
// step copying all written so far). An estimate: each cell's value plus the framing of a text cell, escapes
// aside.
void reserve_for_rows(std::string& out, const std::vector<Row>& rows) {
    // The sample cell is 29 characters long; the 1 taken off is the literal's terminating zero.
    constexpr std::size_t kCellFraming = sizeof(R"({"type":"Number","value":""},)") - 1;
    std::size_t bytes = 0;
    for (const Row& row : rows) {
        // Two brackets and a comma for each row. A row of two cells with 3 bytes of text each adds
        // 3 + 2 * (3 + 29) = 67.
        bytes += 3;
        for (const CellValue& cell : row) bytes += cell.text.size() + kCellFraming;
    }
    // reserve() takes a total capacity, not an increment, so what is already in the buffer has to
    // be counted in. Too low an estimate costs only another growth, not a wrong answer.
    out.reserve(out.size() + bytes);
}

// The fields of a cell after its tag: in an object the other keys, in an array the elements after the
// first.
Decoded<CellValue> read_cell_fields(const boost::json::value& v, CellKind kind) {
    using json_read::field;
    using json_read::read_string;
    using json_read::required;
    using R = CellValue;
    // Element 0 of the array form is the tag, so the first field is looked up at element 1: in
    // ["Bytes", "AAE=", 2] the text is element 1 and the length element 2.
    constexpr std::size_t kAfterTag = 1;
    const auto expecting = fmt::format("struct variant CellValue::{}", cell_kind_name(kind));
    // None of the field tables below sets the kind, so the record starts with it already filled
    // in.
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
        // The only kind with two fields. Their order in the table is also their order in the array
        // form.
        case CellKind::Bytes: {
            // Neither the Base64 text nor its length is checked here: whoever binds or compares the
            // value decides what it must look like.
            static const auto fields = std::tuple{field("base64", &R::text, required(read_string)),
                                                  field("len", &R::len, required(json_read::read_u64))};
            return json_read::read_record<R>(v, expecting, fields, kAfterTag, start);
        }
        // These four differ only in their tag. A Number is carried as a string too, which keeps
        // its digits as text instead of passing them through a floating-point value.
        case CellKind::Number:
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json: {
            static const auto fields = std::tuple{field("value", &R::text, required(read_string))};
            return json_read::read_record<R>(v, expecting, fields, kAfterTag, start);
        }
    }
    // Each case above returns, so only a value outside the listed kinds gets here.
    return CellValue::null();
}

Decoded<CellTruncation> de_cell_truncation(const boost::json::value& v) {
    using R = CellTruncation;
    using json_read::field;
    using json_read::required;
    // Built on the first call and reused afterwards, as are the other static tables here. A
    // missing `len` leaves the optional empty, which stands for an unknown length rather than
    // zero.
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
    // The lambda is needed because de_cell_value has a second parameter, and a default argument is
    // lost when a function is passed as a reader. It also fixes `allow_index` to false, so key
    // values need a named `type`.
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

// Indexes without a range check, so `kind` must be one of the eight enumerators; TypeKind::Text is
// 2 and gives "Text". The view points at static text and stays valid after the call.
std::string_view type_kind_name(TypeKind kind) {
    return kTypeKinds[static_cast<std::size_t>(kind)];
}

// Handwritten because the shape depends on the tag. It has to agree with the fields
// read_cell_fields accepts and with what append_cell_json writes; nothing ties the three together
// at compile time.
std::string wire::Type<CellValue>::ts(TypeScript& t) {
    return t.declare("CellValue", [] {
        return std::string(
            "export type CellValue =\n"
            "  | { type: \"Null\" }\n"
            "  | { type: \"Bool\"; value: boolean }\n"
            "  | { type: \"Number\"; value: string }\n"
            "  | { type: \"Text\"; value: string }\n"
            "  | { type: \"Bytes\"; base64: string; len: number }\n"
            "  | { type: \"Time\"; value: string }\n"
            "  | { type: \"Json\"; value: string };\n");
    });
}

void wire::Type<CellValue>::write(JsonWriter& w, const CellValue& cell) {
    // The writer's separator, then the one cell form every answer uses.
    w.raw({});
    // This appends to the buffer directly, without going through the writer, which is why the
    // separator has to be dealt with first.
    append_cell_json(w.buffer(), cell);
}

std::string wire::Type<std::vector<Row>>::ts(TypeScript& t) {
    return Type<CellValue>::ts(t) + "[][]";
}

void wire::Type<std::vector<Row>>::write(JsonWriter& w, const std::vector<Row>& rows) {
    // Must come before the first bracket is written to be of full use, since it sizes the buffer
    // for the whole list.
    reserve_for_rows(w.buffer(), rows);
    w.begin_array();
    for (const auto& row : rows) Type<Row>::write(w, row);
    w.end_array();
}

// The same type as for a plain list of rows, so a client sees no difference between the two routes
// that write() can take.
std::string wire::Type<PageCells>::ts(TypeScript& t) {
    return Type<CellValue>::ts(t) + "[][]";
}

void wire::Type<PageCells>::write(JsonWriter& w, const PageCells& rows) {
    std::string& out = w.buffer();
    // The ready text holds the rows without the outer brackets, which are added here. Copying it
    // avoids visiting the cells at all.
    if (auto json = rows.json()) {
        w.raw({});
        // The 2 is for the brackets: with 100 bytes written and 5000 of row text, the capacity
        // asked for is 5102.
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
            // `out` is the writer's own buffer, so the writer's brackets and the cells appended
            // here land in sequence. The empty raw() is repeated for each cell, as each needs its
            // own separator.
            w.raw({});
            append_cell_json(out, cell);
        }
        w.end_array();
    }
    w.end_array();
}

// Keys are written in this order. The names must match those in de_column_meta for a written
// column to be readable again.
const auto column_fields = std::tuple{
    wire::out("name", &ColumnMeta::name),
    wire::out("type_name", &ColumnMeta::type_name),
    wire::out("type_kind", &ColumnMeta::type_kind),
    wire::out("nullable", &ColumnMeta::nullable),
};

VENNART_WIRE_RECORD(ColumnMeta, "ColumnMeta", column_fields)

const auto truncation_fields = std::tuple{
    wire::out("row", &CellTruncation::row),
    wire::out("col", &CellTruncation::col),
    wire::out_null("len", &CellTruncation::len),
};

// An unknown `len` goes out as null, and the optional reader in de_cell_truncation takes null as
// absent, so the value survives a round trip.
VENNART_WIRE_RECORD(CellTruncation, "CellTruncation", truncation_fields)

const auto page_fields = std::tuple{
    wire::out("query_id", &ResultPage::query_id),
    wire::out("page_index", &ResultPage::page_index),
    wire::out("columns", &ResultPage::columns),
    wire::out("rows", &ResultPage::rows),
    wire::out("row_offset", &ResultPage::row_offset),
    wire::out("truncated", &ResultPage::truncated),
    wire::out("exhausted", &ResultPage::exhausted),
    wire::out("duration_ms", &ResultPage::duration_ms),
    wire::out_null("rows_affected", &ResultPage::rows_affected),
    wire::out("notices", &ResultPage::notices),
    wire::out_nonempty("cell_truncations", &ResultPage::cell_truncations),
};

// An empty `cell_truncations` is left out, and de_result_page fills in an empty list when the key
// is missing, so both sides agree.
VENNART_WIRE_RECORD(ResultPage, "ResultPage", page_fields)

const auto meta_fields = std::tuple{
    wire::out("query_id", &QueryMeta::query_id),
    wire::out("connection_id", &QueryMeta::connection_id),
    wire::out("columns", &QueryMeta::columns),
    wire::out("started_at_ms", &QueryMeta::started_at_ms),
};

VENNART_WIRE_RECORD(QueryMeta, "QueryMeta", meta_fields)

const auto pk_fields = std::tuple{
    wire::out("column", &PkValue::column),
    wire::out("value", &PkValue::value),
};

VENNART_WIRE_RECORD(PkValue, "PkValue", pk_fields)

const auto execute_fields = std::tuple{
    wire::out("total_rows", &ExecuteResponse::total_rows),
    wire::out("has_more", &ExecuteResponse::has_more),
    wire::out("next_after", &ExecuteResponse::next_after),
    wire::out("query_id", &ExecuteResponse::query_id),
    wire::out("meta", &ExecuteResponse::meta),
    wire::out("first_page", &ExecuteResponse::first_page),
};

// The query id goes out three times: here, in `meta` and in `first_page`. Each is written as the
// producer filled it, with no comparison between them.
VENNART_WIRE_RECORD(ExecuteResponse, "ExecuteResponse", execute_fields)

Decoded<CellValue> de_cell_value(const boost::json::value& v, bool allow_index) {
    // Finds the tag first, because the kind decides which fields are expected in the rest of the
    // value.
    auto tag = json_read::find_tag(v, "type", "internally tagged enum CellValue");
    if (!tag) return std::unexpected(tag.error());
    // The result is a position in kCellKinds: "Number" gives 2, and with `allow_index` the number
    // 2 selects the same kind.
    auto kind = json_read::read_tag(**tag, kCellKinds, allow_index);
    if (!kind) return std::unexpected(kind.error());
    return read_cell_fields(v, static_cast<CellKind>(*kind));
}

// The capture hands `allow_index` on to each cell, so one list follows one rule throughout.
Decoded<Row> de_cell_values(const boost::json::value& v, bool allow_index) {
    return json_read::read_list(
        v, [allow_index](const boost::json::value& c) { return de_cell_value(c, allow_index); });
}

// Calls de_cell_values with its default, so cells of a result page must name their `type`.
Decoded<std::vector<Row>> de_rows(const boost::json::value& v) {
    return json_read::read_list(v, [](const boost::json::value& r) { return de_cell_values(r); });
}

// The position found becomes the enum value, so "Time" gives 4, TypeKind::Time. A name that is not
// found is an error; it does not turn into Other.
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
    // `nullable` has three outcomes: true, false, or absent when the column's nullability was not
    // given.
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
    // The entries follow the declaration order of ResultPage, which the array form depends on.
    // `rows` is decoded as a list of cell rows and then stored in the page's PageCells.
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
