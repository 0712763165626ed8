#include <boost/json.hpp>

#include "core/model/transfer.hpp"

namespace vennart {

using json_read::Decoded;

namespace {

constexpr std::string_view kFormats[] = {"csv", "json", "sql"};
constexpr std::string_view kBundles[] = {"zip", "folder", "sql_combined"};
constexpr std::string_view kSourceKinds[] = {"query", "table", "tables"};

constexpr bool kIndexInsideSource = true;

Decoded<ImportColumnMap> de_import_column_map(const boost::json::value& v) {
    using R = ImportColumnMap;
    using json_read::field;
    using json_read::read_string;
    using json_read::required;
    static const auto fields = std::tuple{
        field("source", &R::source, required(read_string)),
        field("target", &R::target, required(read_string)),
        field("type_kind", &R::type_kind, required(de_type_kind)),
        field("type_name", &R::type_name, required(read_string)),
    };
    return json_read::read_record<R>(v, "struct ImportColumnMap", fields);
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

std::string ser_import_preview(const ImportPreview& preview) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("columns").begin_array();
    for (const auto& c : preview.columns) {
        w.begin_object().key("source").string(c.source).key("target").string(c.target);
        ser_type_kind(w, c.type_kind);
        w.key("type_name").string(c.type_name).end_object();
    }
    w.end_array();
    ser_rows(w, "sample", preview.sample);
    if (preview.row_estimate) w.key("row_estimate").uint(*preview.row_estimate);
    w.key("warnings").begin_array();
    for (const auto& warning : preview.warnings) w.string(warning);
    w.end_array().end_object();
    return out;
}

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

Decoded<ExportSource> de_export_source(const boost::json::value& v) {
    auto tag = json_read::find_tag(v, "type", "internally tagged enum ExportSource");
    if (!tag) return std::unexpected(tag.error());
    auto kind = json_read::read_tag(**tag, kSourceKinds);
    if (!kind) return std::unexpected(kind.error());
    return read_source_fields(v, *kind);
}

}  // namespace vennart
