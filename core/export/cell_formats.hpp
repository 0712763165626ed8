// How one cell is written in each export format: as an SQL literal, as a JSON value, and the check that an
// exported cell holds its whole value.
#pragma once

#include <string>
#include <string_view>

#include "core/model/app_error.hpp"
#include "core/model/engine_kind.hpp"
#include "core/model/page_cells.hpp"

namespace vennart {

// NULL; TRUE/FALSE for PostgreSQL, 1/0 otherwise; a number bare when it looks like one; texts quoted;
// bytes in hexadecimal ('\x…'::bytea for PostgreSQL, X'…' otherwise).
std::string cell_sql_literal(EngineKind kind, CellView cell);

// Indentation of JSON output: none at all, or two spaces a level.
struct JsonLayout {
    bool pretty = false;
    // The level of the value being written.
    int depth = 0;
};

// Appends the cell as a JSON value: null, a boolean, a number (its own text when that is already a JSON
// number, so nothing is rounded), a string, the parsed value of a Json cell (objects' members in byte
// order of their names) or, for bytes, {"base64":…,"len":…}.
void append_cell_json_value(std::string& out, CellView cell, JsonLayout layout);

// Appends the Number cell's text as JSON: unchanged when it is a JSON number, an integer without its plus
// sign and leading zeros, a finite double, null for infinities and NaN, else a string.
void append_json_number(std::string& out, std::string_view text);

// A line break and the indentation of `depth` levels, when pretty.
void append_json_indent(std::string& out, JsonLayout layout);

// Refuses a cell that carries only part of its value (binary data cut to a preview), so that an export
// never writes a prefix in place of a value.
Status check_whole_cell(CellView cell);

}  // namespace vennart
