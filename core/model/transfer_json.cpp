/*
 * Turns the JSON of import and export requests into records, and writes import records back as
 * JSON. Each reader hands a field table or a list of names to json_read and passes a failure on
 * unchanged. An export request is read from the top down: its table calls de_export_source, which
 * picks one of three field tables by the source's tag, while format and options have readers of
 * their own. Field tables are built once and reused by later calls.
 */
#include <boost/json.hpp>

#include "core/model/transfer.hpp"

namespace vennart {

using json_read::Decoded;

namespace {

// The index found in each list is cast to its enumeration or used as a case number, so the order
// here carries meaning: "json" is at 1 and becomes the ExportFormat of value 1. Reordering a list
// changes what requests mean without a compile error.
constexpr std::string_view kFormats[] = {"csv", "json", "sql"};
constexpr std::string_view kBundles[] = {"zip", "folder", "sql_combined"};
constexpr std::string_view kSourceKinds[] = {"query", "table", "tables"};

constexpr bool kIndexInsideSource = true;

// Both the reader below and the wire record at the end of the namespace use this one table, so the
// keys read and written can't drift apart. The static is built on the first call, so it doesn't
// depend on the order in which globals are initialised.
const auto& de_import_column_map_fields() {
    using R = ImportColumnMap;
    using json_read::field;
    using json_read::read_string;
    using json_read::required;
    static const auto fields = std::tuple{
        field("source", &R::source, required(read_string)),
        field("target", &R::target, required(read_string)),
        field("type_kind", &R::type_kind, required(de_type_kind)),
        field("type_name", &R::type_name, required(read_string)),
        field("position", &R::position, json_read::optional(json_read::read_u32)),
    };
    return fields;
}

Decoded<ImportColumnMap> de_import_column_map(const boost::json::value& v) {
    return json_read::read_record<ImportColumnMap>(v, "struct ImportColumnMap",
                                                   de_import_column_map_fields());
}

// The fields after the source's tag: in an object the other keys, in an array the elements after the
// first.
Decoded<ExportSource> read_source_fields(const boost::json::value& v, std::size_t kind) {
    using json_read::field;
    using json_read::optional;
    using json_read::read_string;
    using json_read::required;
    constexpr std::size_t kAfterTag = 1;
    switch (kind) {
        case 0: {
            using R = ExportQuerySource;
            static const auto fields = std::tuple{field("query_id", &R::query_id, required(read_string))};
            return json_read::read_record<R>(v, "struct variant ExportSource::Query", fields, kAfterTag);
        }
        case 1: {
            using R = ExportTableSource;
            // The field table calls its readers with the value alone, so the lambda binds the
            // second argument.
            const auto filter = [](const boost::json::value& x) {
                return de_filter_spec(x, kIndexInsideSource);
            };
            static const auto fields = std::tuple{
                field("database", &R::database, optional(read_string)),
                field("schema", &R::schema, optional(read_string)),
                field("table", &R::table, required(read_string)),
                field("filter", &R::filter, json_read::defaulted(filter, std::optional<FilterSpec>{})),
            };
            return json_read::read_record<R>(v, "struct variant ExportSource::Table", fields, kAfterTag);
        }
        // Takes index 2, "tables". A name added to kSourceKinds without a case of its own would
        // also land here and be read as a list of tables.
        default: {
            using R = ExportTablesSource;
            const auto bundle = [](const boost::json::value& x) {
                return de_export_bundle(x, kIndexInsideSource);
            };
            static const auto fields = std::tuple{
                field("tables", &R::tables, required(de_table_refs)),
                field("bundle", &R::bundle, required(bundle)),
            };
            return json_read::read_record<R>(v, "struct variant ExportSource::Tables", fields, kAfterTag);
        }
    }
}

}  // namespace

const auto import_preview_fields = std::tuple{
    wire::out("columns", &ImportPreview::columns),
    wire::out("sample", &ImportPreview::sample),
    wire::out("row_estimate", &ImportPreview::row_estimate),
    wire::out("warnings", &ImportPreview::warnings),
};

VENNART_WIRE_RECORD(ImportPreview, "ImportPreview", import_preview_fields)

Decoded<std::vector<ImportColumnMap>> de_import_column_maps(const boost::json::value& v) {
    return json_read::read_list(v, de_import_column_map);
}

Decoded<ExportFormat> de_export_format(const boost::json::value& v) {
    auto index = json_read::read_choice(v, kFormats);
    if (!index) return std::unexpected(index.error());
    return static_cast<ExportFormat>(*index);
}

Decoded<ExportBundle> de_export_bundle(const boost::json::value& v, bool allow_index) {
    auto index = json_read::read_choice(v, kBundles, allow_index);
    if (!index) return std::unexpected(index.error());
    return static_cast<ExportBundle>(*index);
}

// Works in two passes: the tag alone settles which fields to expect, then the same value is read
// with that kind's table, past the tag. With {"type": "table", "table": "t"} the tag gives index
// 1, so the fields fill an ExportTableSource.
Decoded<ExportSource> de_export_source(const boost::json::value& v) {
    auto tag = json_read::find_tag(v, "type", "internally tagged enum ExportSource");
    if (!tag) return std::unexpected(tag.error());
    auto kind = json_read::read_tag(**tag, kSourceKinds);
    if (!kind) return std::unexpected(kind.error());
    return read_source_fields(v, *kind);
}

Decoded<ExportOptions> de_export_options(const boost::json::value& v) {
    using R = ExportOptions;
    using json_read::defaulted;
    using json_read::field;
    using json_read::read_bool;
    // A default-constructed record supplies the fallbacks, so changing a member's initialiser also
    // changes what a missing key means. max_rows has no fallback here.
    const R d;
    static const auto fields = std::tuple{
        field("csv_header", &R::csv_header, defaulted(read_bool, d.csv_header)),
        field("json_pretty", &R::json_pretty, defaulted(read_bool, d.json_pretty)),
        field("sql_mode", &R::sql_mode, defaulted(json_read::read_string, d.sql_mode)),
        field("max_rows", &R::max_rows, json_read::optional(json_read::read_u64)),
        field("include_ddl", &R::include_ddl, defaulted(read_bool, d.include_ddl)),
        field("csv_formula_guard", &R::csv_formula_guard, defaulted(read_bool, d.csv_formula_guard)),
    };
    return json_read::read_record<R>(v, "struct ExportOptions", fields);
}

Decoded<ExportStartRequest> de_export_start_request(const boost::json::value& v) {
    // Keeps options and overwrite as optionals, so that a value left out stays distinct from a
    // given one until the defaults are filled in below.
    struct Wire {
        std::string connection_id;
        ExportSource source;
        ExportFormat format = ExportFormat::csv;
        std::string path;
        std::optional<ExportOptions> options;
        std::optional<bool> overwrite;
    };
    using json_read::field;
    using json_read::optional;
    using json_read::required;
    static const auto fields = std::tuple{
        field("connection_id", &Wire::connection_id, required(json_read::read_string)),
        field("source", &Wire::source, required(de_export_source)),
        field("format", &Wire::format, required(de_export_format)),
        field("path", &Wire::path, required(json_read::read_string)),
        field("options", &Wire::options, optional(de_export_options)),
        field("overwrite", &Wire::overwrite, optional(json_read::read_bool)),
    };
    auto wire = json_read::read_record<Wire>(v, "struct ExportStartRequest", fields);
    if (!wire) return std::unexpected(wire.error());
    // Missing options become a default ExportOptions and a missing overwrite becomes false, so
    // replacing a file has to be asked for.
    return ExportStartRequest{std::move(wire->connection_id),
                              std::move(wire->source),
                              wire->format,
                              std::move(wire->path),
                              wire->options.value_or(ExportOptions{}),
                              wire->overwrite.value_or(false)};
}

VENNART_WIRE_RECORD(ImportColumnMap, "ImportColumnMap", de_import_column_map_fields())

}  // namespace vennart
