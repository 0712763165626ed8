// Short constructors of cells and filter rules, and readable cell output, for the filter and browse tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/model/app_error.hpp"
#include "core/model/cell_value.hpp"
#include "core/model/filter.hpp"

namespace vennart {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// CellValue, not in the test namespace below.
inline void PrintTo(const CellValue& cell, std::ostream* os) {
    *os << cell_kind_name(cell.kind);
    if (cell.kind == CellKind::Bool) *os << "(" << (cell.flag ? "true" : "false") << ")";
    // PrintToString quotes and escapes the text, so blanks show up: a number cell holding " 12"
    // ends in (" 12"). A null cell prints its kind name alone.
    if (!cell.is_null() && cell.kind != CellKind::Bool)
        *os << "(" << testing::PrintToString(cell.text) << ")";
}

}  // namespace vennart

namespace vennart::filter_test {

inline CellValue num(std::string text) {
    return CellValue::number(std::move(text));
}
inline CellValue txt(std::string text) {
    return CellValue::make_text(std::move(text));
}

// Without a value the operand is absent, which is not the same as passing CellValue::null(). The
// list operand stays absent here; in_rule fills it.
inline FilterRule rule(std::string column, FilterOp op, std::optional<CellValue> value = std::nullopt) {
    return FilterRule{std::move(column), op, std::move(value), std::nullopt};
}

// The list is optional so that a test can tell a missing list from an empty one.
inline FilterRule in_rule(std::string column, FilterOp op, std::optional<std::vector<CellValue>> values) {
    return FilterRule{std::move(column), op, std::nullopt, std::move(values)};
}

inline FilterSpec filter_of(std::vector<FilterRule> rules,
                            FilterCombinator combinator = FilterCombinator::and_,
                            std::optional<std::string> row_search = std::nullopt) {
    FilterSpec s;
    s.rules = std::move(rules);
    s.combinator = combinator;
    s.row_search = std::move(row_search);
    return s;
}

// A refusal: code, text and hint; never an engine code.
template <class T>
void expect_failure(const Result<T>& result, ErrorCode code, std::string_view message,
                    std::optional<std::string> hint = std::nullopt) {
    // ASSERT returns from this helper only: error() below is not touched on a success, but the
    // calling test carries on.
    ASSERT_FALSE(result.has_value()) << "expected \"" << message << "\"";
    EXPECT_EQ(result.error().code, code) << message;
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(result.error().hint, hint) << message;
    EXPECT_FALSE(result.error().engine_code.has_value()) << message;
}

}  // namespace vennart::filter_test
