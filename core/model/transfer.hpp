// The import preview answer and the parts of an export request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/filter.hpp"
#include "core/model/records.hpp"
#include "core/model/wire.hpp"

namespace vennart {

struct ImportColumnMap {
    std::string source;
    std::string target;
    TypeKind type_kind = TypeKind::Text;
    std::string type_name;
    // The CSV file column, counted from 0: two columns of a file may carry the same name. Without it the
    // column is found by `source`.
    std::optional<std::uint32_t> position;
    bool operator==(const ImportColumnMap&) const = default;
};

struct ImportPreview {
    std::vector<ImportColumnMap> columns;
    std::vector<Row> sample;
    std::optional<std::uint64_t> row_estimate;
    std::vector<std::string> warnings;
};

enum class ExportFormat : std::uint8_t { csv, json, sql };
enum class ExportBundle : std::uint8_t { zip, folder, sql_combined };

struct ExportQuerySource {
    std::string query_id;
    bool operator==(const ExportQuerySource&) const = default;
};
struct ExportTableSource {
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    std::optional<FilterSpec> filter;
    bool operator==(const ExportTableSource&) const = default;
};
struct ExportTablesSource {
    std::vector<TableRef> tables;
    ExportBundle bundle = ExportBundle::zip;
    bool operator==(const ExportTablesSource&) const = default;
};
using ExportSource = std::variant<ExportQuerySource, ExportTableSource, ExportTablesSource>;

// Every field has its default when left out.
struct ExportOptions {
    bool csv_header = true;
    bool json_pretty = true;
    // Carried with the request; SQL output is always one INSERT per row.
    std::string sql_mode = "insert";
    std::optional<std::uint64_t> max_rows;
    bool include_ddl = false;
    bool csv_formula_guard = true;
    bool operator==(const ExportOptions&) const = default;
};

struct ExportStartRequest {
    std::string connection_id;
    ExportSource source;
    ExportFormat format = ExportFormat::csv;
    // A file, or for a folder bundle the folder.
    std::string path;
    ExportOptions options;
    bool overwrite = false;
};

// Read from a request with the same table it is written with.
VENNART_WIRE_TYPE(ImportColumnMap);
// The answer of the import previews.
VENNART_WIRE_TYPE(ImportPreview);

json_read::Decoded<std::vector<ImportColumnMap>> de_import_column_maps(const boost::json::value& v);
json_read::Decoded<ExportFormat> de_export_format(const boost::json::value& v);
// `allow_index` also accepts the bundle given as its number, as inside an export source.
json_read::Decoded<ExportBundle> de_export_bundle(const boost::json::value& v, bool allow_index = false);
// Inside a source every named choice may also come as its number (the bundle, a filter's combinator and
// operators, the `type` of its cells); the source's own `type` is always a name.
json_read::Decoded<ExportSource> de_export_source(const boost::json::value& v);
json_read::Decoded<ExportOptions> de_export_options(const boost::json::value& v);
// `options` and `overwrite` may be left out (or null): all defaults, and false.
json_read::Decoded<ExportStartRequest> de_export_start_request(const boost::json::value& v);

}  // namespace vennart
