/*
 * Turns JSON values into the typed import requests. Each reader lists key names with the struct
 * member they fill and the rule for a missing key, then hands that table to
 * json_read::read_record, which yields the struct or a decoding failure. The CSV and JSON requests
 * use de_import_target as the reader of their "target" key, so a target obeys the same rules in
 * each of them. The readers share no mutable state and can be called in any order. None of them
 * compares words such as mode or on_error with a list of accepted values.
 */
#include "core/import/import_requests.hpp"

#include <tuple>

#include "core/import/import_values.hpp"

namespace vennart {

using json_read::defaulted;
using json_read::field;
using json_read::optional;
using json_read::read_bool;
using json_read::read_string;
using json_read::read_u32;
using json_read::required;

// Database and schema may be missing and then stay empty optionals, which keeps "not given" apart
// from an empty string. Any string passes as mode here, so the operation that uses it has to
// refuse an unknown word.
json_read::Decoded<ImportTarget> de_import_target(const boost::json::value& v) {
    using R = ImportTarget;
    // Built on the first call and reused; the language makes that first initialisation
    // thread-safe. It holds no data of a request.
    static const auto fields = std::tuple{
        field("database", &R::database, optional(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, required(read_string)),
        field("mode", &R::mode, required(read_string)),
    };
    return json_read::read_record<R>(v, "struct ImportTarget", fields);
}

// With only connection_id, path and target given, the result has has_header true and sample_rows
// 50. The struct's initialisers repeat these defaults, so change both together.
json_read::Decoded<ImportCsvPreviewRequest> de_import_csv_preview_request(const boost::json::value& v) {
    using R = ImportCsvPreviewRequest;
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("path", &R::path, required(read_string)),
        field("target", &R::target, required(de_import_target)),
        field("delimiter", &R::delimiter, optional(read_string)),
        field("has_header", &R::has_header, defaulted(read_bool, true)),
        field("sample_rows", &R::sample_rows, defaulted(read_u32, std::uint32_t{50})),
    };
    return json_read::read_record<R>(v, "struct ImportCsvPreviewRequest", fields);
}

// The column mapping is required here, while the preview request has none.
json_read::Decoded<ImportCsvApplyRequest> de_import_csv_apply_request(const boost::json::value& v) {
    using R = ImportCsvApplyRequest;
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("path", &R::path, required(read_string)),
        field("target", &R::target, required(de_import_target)),
        field("columns", &R::columns, required(de_import_column_maps)),
        field("delimiter", &R::delimiter, optional(read_string)),
        field("has_header", &R::has_header, defaulted(read_bool, true)),
        field("on_error", &R::on_error, defaulted(read_string, default_on_error())),
    };
    return json_read::read_record<R>(v, "struct ImportCsvApplyRequest", fields);
}

json_read::Decoded<ImportJsonPreviewRequest> de_import_json_preview_request(const boost::json::value& v) {
    using R = ImportJsonPreviewRequest;
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("path", &R::path, required(read_string)),
        field("target", &R::target, required(de_import_target)),
        field("sample_rows", &R::sample_rows, defaulted(read_u32, std::uint32_t{50})),
    };
    return json_read::read_record<R>(v, "struct ImportJsonPreviewRequest", fields);
}

// A missing on_error becomes "stop" through default_on_error(), as in the CSV apply request.
json_read::Decoded<ImportJsonApplyRequest> de_import_json_apply_request(const boost::json::value& v) {
    using R = ImportJsonApplyRequest;
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("path", &R::path, required(read_string)),
        field("target", &R::target, required(de_import_target)),
        field("columns", &R::columns, required(de_import_column_maps)),
        field("on_error", &R::on_error, defaulted(read_string, default_on_error())),
    };
    return json_read::read_record<R>(v, "struct ImportJsonApplyRequest", fields);
}

// There is no target or column mapping, because the script's own statements name what they change.
json_read::Decoded<ImportSqlStartRequest> de_import_sql_start_request(const boost::json::value& v) {
    using R = ImportSqlStartRequest;
    static const auto fields = std::tuple{
        field("connection_id", &R::connection_id, required(read_string)),
        field("path", &R::path, required(read_string)),
        field("stop_on_error", &R::stop_on_error, defaulted(read_bool, true)),
        field("transaction", &R::transaction, defaulted(read_string, default_sql_import_transaction())),
    };
    return json_read::read_record<R>(v, "struct ImportSqlStartRequest", fields);
}

}  // namespace vennart
