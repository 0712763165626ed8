#include <boost/json.hpp>

#include "core/model/transfer.hpp"

namespace vennart {

using json_read::Decoded;
using json_read::DecodeError;
using json_read::Fields;
using json_read::take;

namespace {

constexpr std::string_view kFormats[] = {"csv", "json", "sql"};
constexpr std::string_view kBundles[] = {"zip", "folder", "sql_combined"};
constexpr std::string_view kSourceKinds[] = {"query", "table", "tables"};

constexpr std::string_view kColumnMapFields[] = {"source", "target", "type_kind", "type_name"};
constexpr std::string_view kQuerySourceFields[] = {"query_id"};
constexpr std::string_view kTableSourceFields[] = {"database", "schema", "table", "filter"};
constexpr std::string_view kTablesSourceFields[] = {"tables", "bundle"};

constexpr bool kIndexInsideSource = true;

Decoded<ImportColumnMap> de_import_column_map(const boost::json::value& v) {
    auto f = Fields::open(v, "struct ImportColumnMap", kColumnMapFields);
    if (!f) return std::unexpected(f.error());
    ImportColumnMap m;
    DecodeError e;
    if (!take(f->required(0, json_read::read_string), m.source, e) ||
        !take(f->required(1, json_read::read_string), m.target, e) ||
        !take(f->required(2, de_type_kind), m.type_kind, e) ||
        !take(f->required(3, json_read::read_string), m.type_name, e)) {
        return std::unexpected(e);
    }
    return m;
}

// The fields after the source's tag: in an object the other keys, in an array the elements after the
// first.
Decoded<ExportSource> read_source_fields(const boost::json::value& v, std::size_t kind) {
    DecodeError e;
    switch (kind) {
        case 0: {
            auto f = Fields::open(v, "struct variant ExportSource::Query", kQuerySourceFields, 1);
            if (!f) return std::unexpected(f.error());
            ExportQuerySource s;
            if (!take(f->required(0, json_read::read_string), s.query_id, e)) return std::unexpected(e);
            return s;
        }
        case 1: {
            auto f = Fields::open(v, "struct variant ExportSource::Table", kTableSourceFields, 1);
            if (!f) return std::unexpected(f.error());
            ExportTableSource s;
            const auto filter = [](const boost::json::value& x) {
                return de_filter_spec(x, kIndexInsideSource);
            };
            if (!take(f->optional(0, json_read::read_string), s.database, e) ||
                !take(f->optional(1, json_read::read_string), s.schema, e) ||
                !take(f->required(2, json_read::read_string), s.table, e) ||
                !take(f->defaulted(3, filter, std::optional<FilterSpec>{}), s.filter, e)) {
                return std::unexpected(e);
            }
            return s;
        }
        default: {
            auto f = Fields::open(v, "struct variant ExportSource::Tables", kTablesSourceFields, 1);
            if (!f) return std::unexpected(f.error());
            ExportTablesSource s;
            const auto bundle = [](const boost::json::value& x) {
                return de_export_bundle(x, kIndexInsideSource);
            };
            if (!take(f->required(0, de_table_refs), s.tables, e) ||
                !take(f->required(1, bundle), s.bundle, e)) {
                return std::unexpected(e);
            }
            return s;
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
