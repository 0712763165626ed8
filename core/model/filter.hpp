// Which rows and tables a command works on: row filters and table references.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/cell_value.hpp"
#include "core/model/json_read.hpp"

namespace vennart {

// The operator's number is its position here.
enum class FilterOp : std::uint8_t {
    eq,
    ne,
    lt,
    lte,
    gt,
    gte,
    is_null,
    not_null,
    in,
    not_in,
    like,
    ilike,
    contains
};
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

// Readers of the request forms. `allow_index` also accepts every named choice inside (combinator,
// operator, a cell's `type`) given as its number, which only the sources of export requests do.

// null gives no filter.
json_read::Decoded<std::optional<FilterSpec>> de_filter_spec(const boost::json::value& v,
                                                             bool allow_index = false);
json_read::Decoded<std::vector<FilterRule>> de_filter_rules(const boost::json::value& v,
                                                            bool allow_index = false);
json_read::Decoded<FilterOp> de_filter_op(const boost::json::value& v, bool allow_index = false);
json_read::Decoded<FilterCombinator> de_filter_combinator(const boost::json::value& v,
                                                          bool allow_index = false);
json_read::Decoded<std::vector<TableRef>> de_table_refs(const boost::json::value& v);

}  // namespace vennart
