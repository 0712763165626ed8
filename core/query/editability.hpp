// Whether the cells of a query result may be edited in place, and which table column each one writes.
//
// The SQL text names the candidate table (one SELECT over one table); the table's description gives its
// columns and primary key; the engine's column origins confirm that each result column really shows that
// table's column of that name. Without that confirmation an alias (`first_name AS name`) or a column of
// another relation would send a cell edit to the wrong column or row.
//
// Everything here is pure: no database access, no failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/model/records.hpp"
#include "core/model/wire.hpp"

namespace vennart {

// Reason codes of a result that may not be edited, exactly as the front end receives them.
inline constexpr std::string_view kReasonReadOnlyConn = "read_only_conn";
inline constexpr std::string_view kReasonNotSelect = "not_select";
inline constexpr std::string_view kReasonMultiRelation = "multi_relation";
inline constexpr std::string_view kReasonUnknown = "unknown";
inline constexpr std::string_view kReasonMissingPk = "missing_pk";
inline constexpr std::string_view kReasonExpressionColumn = "expression_column";

// The one table a SELECT reads, unquoted.
struct SelectTarget {
    std::optional<std::string> schema;
    std::string table;
    bool operator==(const SelectTarget&) const = default;
};

// A target, or the reason code (`not_select` or `multi_relation`) why there is none.
using SelectAnalysis = std::expected<SelectTarget, std::string>;

// The table a result's cells write. `database` is present where the server named the table's database
// itself (MySQL); otherwise the table lives in the database the query ran in.
struct BaseTable {
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string name;
    bool operator==(const BaseTable&) const = default;
};

struct ColumnMapEntry {
    std::uint32_t result_index = 0;
    std::string column;
    bool writable = false;
    bool operator==(const ColumnMapEntry&) const = default;
};

struct QueryEditability {
    std::string query_id;
    bool updatable = false;
    std::optional<std::string> reason;
    std::optional<BaseTable> base_table;
    std::vector<std::string> pk_columns;
    std::vector<ColumnMapEntry> column_map;
    bool operator==(const QueryEditability&) const = default;
};

// Drops `--` line comments and `/* */` block comments outside single-quoted literals.
std::string strip_sql_comments(std::string_view sql);

// Byte position of the first FROM with white space on both sides (the position of its F), in text whose
// ASCII letters are already upper-cased.
std::optional<std::size_t> find_from_keyword(std::string_view upper);

// Splits `schema.table` at the first dot and unquotes each part ("…", `…`, […]).
SelectTarget parse_table_name(std::string_view token);

// The single table a SELECT reads, from the text alone.
SelectAnalysis analyze_select_target(std::string_view sql);

// The table the result's cells would write, or the reason code (`not_select`, `multi_relation`) why there
// is none: the table the engine names as the origin of the result's plain columns, qualified as the engine
// named it, when it is the table the SQL reads. The SQL's own name says only which table was meant; how an
// unqualified name was read (the schema search path, the context database) is the server's to tell. When no
// origin names that table, the table as the SQL names it, whose columns then confirm nothing.
// `origins` is the cursor's column_origins() (one entry per result column, or empty when the engine
// reports none).
std::expected<BaseTable, std::string> edit_base_table(
    std::string_view sql, const std::vector<ColumnMeta>& columns,
    const std::vector<std::optional<ColumnOrigin>>& origins);

// The editability of a result. `base` is edit_base_table's answer for it; `description` is that table's
// description when it could be had. A column is writable only where its origin confirms it shows that
// table's column of the same name, and never when the table computes it (a generated column).
QueryEditability analyze_editability(std::string_view query_id, bool read_only, std::string_view sql,
                                     const std::expected<BaseTable, std::string>& base,
                                     const std::optional<TableDetails>& description,
                                     const std::vector<ColumnMeta>& columns,
                                     const std::vector<std::optional<ColumnOrigin>>& origins);

VENNART_WIRE_TYPE(BaseTable);
VENNART_WIRE_TYPE(ColumnMapEntry);
// Absent `reason`, `base_table` and `schema` are left out, never null.
VENNART_WIRE_TYPE(QueryEditability);

}  // namespace vennart
