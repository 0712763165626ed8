// How the CSV and JSON imports type their columns and values: the type proposed from sampled texts, the
// SQL type name of a kind on each engine, safe target column names, the cell a field or JSON value becomes,
// the check that a field fits its column, and the column list of a table made for an import.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/app_error.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/engine_kind.hpp"
#include "core/model/exact_json.hpp"
#include "core/model/records.hpp"
#include "core/model/transfer.hpp"

namespace vennart {

// One record of a JSON import: keys iterate in byte order.
using JsonRecord = std::map<std::string, ExactJson>;

struct InferredType {
    std::string type_name;
    TypeKind kind = TypeKind::Text;
    bool operator==(const InferredType&) const = default;
};

// Empty samples are ignored; the first rule every sample passes wins: Bool, integer, floating point, JSON.
InferredType infer_type_kind(EngineKind engine, std::span<const std::string> samples);

std::string import_sql_type_name(EngineKind engine, TypeKind kind, bool integers_only);

// ASCII letters and digits kept, every other character one "_"; "c_" in front of an empty result or one
// that starts with a digit.
std::string import_column_name(std::string_view source);

CellValue import_cell_from_text(std::string_view text, TypeKind kind);
// The same, keeping the text's own storage in the cell.
CellValue import_cell_from_owned_text(std::string text, TypeKind kind);
CellValue import_cell_from_json(const ExactJson& value, TypeKind kind);

// Why a CSV field cannot be written to a column of this kind, or none when it can. Bool takes 1/0,
// true/false, yes/no, on/off and t/f in any letter case; Number a decimal or floating-point number; Time a
// date, a time of day, or a date and time with an optional zone. The empty text (NULL) always fits.
std::optional<std::string> import_text_mismatch(std::string_view text, TypeKind kind);

// Compact JSON text with object keys in byte order and numbers as written.
std::string compact_json_text(const ExactJson& value);

// "{name} {type}, …" for CREATE TABLE, every name and type checked.
Result<std::string> create_table_sql_for_import(EngineKind engine, std::span<const ImportColumnMap> columns);

inline std::string default_sql_import_transaction() {
    return "off";
}
inline std::string default_on_error() {
    return "stop";
}

}  // namespace vennart
