// The grid filter as an SQL WHERE clause with positional binds, in the dialect of one engine. No value of
// the filter ever enters the SQL text, and every column name is matched against the table's columns and
// quoted.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/engines/dialect.hpp"
#include "core/model/app_error.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/filter.hpp"
#include "core/model/records.hpp"

namespace vennart {

// One column of the table's description, in description order.
struct FilterColumn {
    std::string name;
    TypeKind type_kind = TypeKind::Other;
};

// `where_sql` is empty or starts with "WHERE "; bind i answers placeholder i.
struct FilterSql {
    std::string where_sql;
    std::vector<CellValue> binds;
};

// Refusals are `Syntax` errors with no engine code; the first failing rule ends the call.
Result<FilterSql> filter_to_sql(EngineKind kind, const FilterSpec& filter,
                                std::span<const FilterColumn> columns);

// The value a comparison or an in-list member binds for a column of the given kind; never called with Null.
Result<CellValue> coerce_filter_value(TypeKind column_kind, const CellValue& value);

// The text of a value for the pattern operators: Null gives empty text; Bytes is refused.
Result<std::string> filter_value_text(const CellValue& value);

// A backslash before every "%", "_" and backslash.
std::string escape_like_pattern(std::string_view text);

}  // namespace vennart
