// The grid filter as an SQL WHERE clause with positional binds, in the dialect of one engine. No value of
// the filter ever enters the SQL text, and every column name is matched against the table's columns and
// quoted.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/contract.hpp"
#include "core/model/app_error.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/filter.hpp"
#include "core/model/records.hpp"

namespace vennart {

// The engine-specific fragments of the filter SQL; one instance per engine, shared and stateless.
class SqlDialect {
  public:
    virtual ~SqlDialect() = default;
    virtual std::string quote_identifier(std::string_view name) const = 0;
    // Bind number n, counted from 1.
    virtual std::string placeholder(std::size_t n) const = 0;
    // Case-insensitive pattern match of a quoted column against a placeholder.
    virtual std::string ilike_sql(std::string_view column, std::string_view placeholder) const = 0;
    // Substring match around a bound text whose wildcards are already escaped.
    virtual std::string contains_sql(std::string_view column, std::string_view placeholder) const = 0;
    // The suffix of a plain LIKE.
    virtual std::string_view like_escape() const = 0;
    virtual std::string cast_placeholder(std::string_view placeholder, TypeKind kind) const = 0;
    // Whether a comparison bind on a column of this kind travels as text, for the cast to parse.
    virtual bool binds_as_text(TypeKind kind) const = 0;
    // Whether a column holds only values of its declared type. A SQLite column holds whatever was stored
    // in it: text in a column declared INTEGER is found by text comparisons and patterns.
    virtual bool typed_columns() const = 0;
};

const SqlDialect& sql_dialect(EngineKind kind);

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
