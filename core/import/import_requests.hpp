// The requests of the import commands and their readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "core/model/json_read.hpp"
#include "core/model/transfer.hpp"

namespace vennart {

// Where rows are imported. It is nested in the CSV and JSON requests, both preview and apply, but
// not in the SQL one.
struct ImportTarget {
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    // "existing" or "create", compared exactly by each operation.
    std::string mode;
};

struct ImportCsvPreviewRequest {
    std::string connection_id;
    std::string path;
    ImportTarget target;
    // None when the request names no delimiter, which differs from an empty string.
    std::optional<std::string> delimiter;
    bool has_header = true;
    // An upper bound of 32 bits comes from the reader, read_u32; zero is representable and is not
    // refused there.
    std::uint32_t sample_rows = 50;
};

// Repeats the preview's file options, since has_header and delimiter decide how the same file
// splits into rows and fields.
struct ImportCsvApplyRequest {
    std::string connection_id;
    std::string path;
    ImportTarget target;
    std::vector<ImportColumnMap> columns;
    std::optional<std::string> delimiter;
    bool has_header = true;
    // Must stay equal to default_on_error(), which the reader uses for a missing key.
    std::string on_error = "stop";
};

struct ImportJsonPreviewRequest {
    std::string connection_id;
    std::string path;
    ImportTarget target;
    std::uint32_t sample_rows = 50;
};

struct ImportJsonApplyRequest {
    std::string connection_id;
    std::string path;
    ImportTarget target;
    std::vector<ImportColumnMap> columns;
    std::string on_error = "stop";
};

// Defaults to stopping at an error with transaction "off"; the latter must match
// default_sql_import_transaction().
struct ImportSqlStartRequest {
    std::string connection_id;
    std::string path;
    bool stop_on_error = true;
    std::string transaction = "off";
};

json_read::Decoded<ImportTarget> de_import_target(const boost::json::value& v);
json_read::Decoded<ImportCsvPreviewRequest> de_import_csv_preview_request(const boost::json::value& v);
json_read::Decoded<ImportCsvApplyRequest> de_import_csv_apply_request(const boost::json::value& v);
json_read::Decoded<ImportJsonPreviewRequest> de_import_json_preview_request(const boost::json::value& v);
json_read::Decoded<ImportJsonApplyRequest> de_import_json_apply_request(const boost::json::value& v);
json_read::Decoded<ImportSqlStartRequest> de_import_sql_start_request(const boost::json::value& v);

}  // namespace vennart
