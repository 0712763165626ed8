#include <boost/json.hpp>

#include "core/model/filter.hpp"
#include "core/model/records.hpp"

namespace vennart {

using json_read::Decoded;
using json_read::DecodeError;
using json_read::Fields;
using json_read::take;

namespace {

constexpr std::string_view kFilterOps[] = {"eq",       "ne", "lt",     "lte",  "gt",    "gte",     "is_null",
                                           "not_null", "in", "not_in", "like", "ilike", "contains"};
constexpr std::string_view kCombinators[] = {"and", "or"};

constexpr std::string_view kSpecFields[] = {"combinator", "rules", "row_search"};
constexpr std::string_view kRuleFields[] = {"column", "op", "value", "values"};
constexpr std::string_view kTableRefFields[] = {"database", "schema", "table"};

Decoded<FilterRule> de_filter_rule(const boost::json::value& v, bool allow_index) {
    auto f = Fields::open(v, "struct FilterRule", kRuleFields);
    if (!f) return std::unexpected(f.error());
    FilterRule rule;
    DecodeError e;
    const auto op = [allow_index](const boost::json::value& o) { return de_filter_op(o, allow_index); };
    const auto cell = [allow_index](const boost::json::value& c) { return de_cell_value(c, allow_index); };
    const auto cells = [allow_index](const boost::json::value& c) { return de_cell_values(c, allow_index); };
    // Whether the operator has the operand it needs is the concern of whoever builds SQL from the rule.
    if (!take(f->required(0, json_read::read_string), rule.column, e) ||
        !take(f->required(1, op), rule.op, e) || !take(f->optional(2, cell), rule.value, e) ||
        !take(f->optional(3, cells), rule.values, e)) {
        return std::unexpected(e);
    }
    return rule;
}

Decoded<TableRef> de_table_ref(const boost::json::value& v) {
    auto f = Fields::open(v, "struct TableRef", kTableRefFields);
    if (!f) return std::unexpected(f.error());
    TableRef t;
    DecodeError e;
    if (!take(f->optional(0, json_read::read_string), t.database, e) ||
        !take(f->optional(1, json_read::read_string), t.schema, e) ||
        !take(f->required(2, json_read::read_string), t.table, e)) {
        return std::unexpected(e);
    }
    return t;
}

}  // namespace

Decoded<std::optional<FilterSpec>> de_filter_spec(const boost::json::value& v, bool allow_index) {
    if (v.is_null()) return std::optional<FilterSpec>{};
    auto f = Fields::open(v, "struct FilterSpec", kSpecFields);
    if (!f) return std::unexpected(f.error());
    FilterSpec spec;
    DecodeError e;
    const auto combinator = [allow_index](const boost::json::value& c) {
        return de_filter_combinator(c, allow_index);
    };
    const auto rules = [allow_index](const boost::json::value& r) { return de_filter_rules(r, allow_index); };
    if (!take(f->defaulted(0, combinator, FilterCombinator::and_), spec.combinator, e) ||
        !take(f->defaulted(1, rules, std::vector<FilterRule>{}), spec.rules, e) ||
        !take(f->optional(2, json_read::read_string), spec.row_search, e)) {
        return std::unexpected(e);
    }
    return spec;
}

Decoded<std::vector<FilterRule>> de_filter_rules(const boost::json::value& v, bool allow_index) {
    return json_read::read_list(
        v, [allow_index](const boost::json::value& r) { return de_filter_rule(r, allow_index); });
}

Decoded<FilterOp> de_filter_op(const boost::json::value& v, bool allow_index) {
    auto index = json_read::read_choice(v, kFilterOps, allow_index);
    if (!index) return std::unexpected(index.error());
    return static_cast<FilterOp>(*index);
}

Decoded<FilterCombinator> de_filter_combinator(const boost::json::value& v, bool allow_index) {
    auto index = json_read::read_choice(v, kCombinators, allow_index);
    if (!index) return std::unexpected(index.error());
    return static_cast<FilterCombinator>(*index);
}

Decoded<std::vector<TableRef>> de_table_refs(const boost::json::value& v) {
    return json_read::read_list(v, de_table_ref);
}

}  // namespace vennart
