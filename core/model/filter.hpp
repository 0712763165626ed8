// Which rows and tables a command works on: row filters and table references.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/cell_value.hpp"

namespace vennart {

// The operator's number is its position here.
enum class FilterOp : std::uint8_t { eq, ne, lt, lte, gt, gte, is_null, not_null, in, not_in, like, ilike, contains };
enum class FilterCombinator : std::uint8_t { and_, or_ };

struct FilterRule {
    std::string column;
    FilterOp op = FilterOp::eq;
    std::optional<CellValue> value;
    std::optional<std::vector<CellValue>> values;
    bool operator==(const FilterRule&) const = default;
};

struct FilterSpec {
    FilterCombinator combinator = FilterCombinator::and_;
    std::vector<FilterRule> rules;
    std::optional<std::string> row_search;
    bool operator==(const FilterSpec&) const = default;
};

struct TableRef {
    std::optional<std::string> database;
    std::optional<std::string> schema;
    std::string table;
    bool operator==(const TableRef&) const = default;
};

}  // namespace vennart
