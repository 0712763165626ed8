/*
 * Turns parsed JSON into row filters and table references by describing each record as a table of
 * fields and handing it to json_read::read_record. Control runs from the filter spec to its rule
 * list, then to each rule and its operator and cells, with `allow_index` passed down at every
 * step. A refusal at any level comes back unchanged as the result of the outermost call. Named
 * choices are read as positions in the name arrays and cast to their enums, so arrays and enums
 * must keep the same order.
 */
#include <boost/json.hpp>

#include "core/model/filter.hpp"
#include "core/model/records.hpp"

namespace vennart {

using json_read::Decoded;

namespace {

// Position here is the enumerator's value: "is_null" stands at 6, as does FilterOp::is_null.
// Inserting or reordering a name without the same change to the enum would silently turn one
// operator into another.
constexpr std::string_view kFilterOps[] = {"eq",       "ne", "lt",     "lte",  "gt",    "gte",     "is_null",
                                           "not_null", "in", "not_in", "like", "ilike", "contains"};
constexpr std::string_view kCombinators[] = {"and", "or"};

Decoded<FilterRule> de_filter_rule(const boost::json::value& v, bool allow_index) {
    using R = FilterRule;
    using json_read::field;
    using json_read::optional;
    using json_read::required;
    // These readers capture `allow_index`, so the field table below is built on each call; a
    // static table would keep the flag of the first call.
    const auto op = [allow_index](const boost::json::value& o) { return de_filter_op(o, allow_index); };
    const auto cell = [allow_index](const boost::json::value& c) { return de_cell_value(c, allow_index); };
    const auto cells = [allow_index](const boost::json::value& c) { return de_cell_values(c, allow_index); };
    // Whether the operator has the operand it needs is the concern of whoever builds SQL from the rule.
    const auto fields = std::tuple{
        field("column", &R::column, required(json_read::read_string)),
        field("op", &R::op, required(op)),
        field("value", &R::value, optional(cell)),
        field("values", &R::values, optional(cells)),
    };
    return json_read::read_record<R>(v, "struct FilterRule", fields);
}

Decoded<TableRef> de_table_ref(const boost::json::value& v) {
    using R = TableRef;
    using json_read::field;
    using json_read::optional;
    using json_read::read_string;
    // Nothing here depends on the arguments, so one table is built on the first call and shared by
    // later ones. Its order also fixes the array form: ["db", "public", "users"] fills database,
    // schema and table.
    static const auto fields = std::tuple{
        field("database", &R::database, optional(read_string)),
        field("schema", &R::schema, optional(read_string)),
        field("table", &R::table, json_read::required(read_string)),
    };
    return json_read::read_record<R>(v, "struct TableRef", fields);
}

}  // namespace

Decoded<std::optional<FilterSpec>> de_filter_spec(const boost::json::value& v, bool allow_index) {
    // Null is a success holding an empty optional, distinct from a failure. An empty object is
    // different again: it gives a spec with no rules, joined by `and_`.
    if (v.is_null()) return std::optional<FilterSpec>{};
    using R = FilterSpec;
    using json_read::defaulted;
    using json_read::field;
    const auto combinator = [allow_index](const boost::json::value& c) {
        return de_filter_combinator(c, allow_index);
    };
    const auto rules = [allow_index](const boost::json::value& r) { return de_filter_rules(r, allow_index); };
    // Leaving out `combinator` or `rules` takes the default, while an explicit null reaches the
    // reader and is refused, for example "invalid type: null, expected a sequence" for `rules`.
    // `row_search` accepts null as absent.
    const auto fields = std::tuple{
        field("combinator", &R::combinator, defaulted(combinator, FilterCombinator::and_)),
        field("rules", &R::rules, defaulted(rules, std::vector<FilterRule>{})),
        field("row_search", &R::row_search, json_read::optional(json_read::read_string)),
    };
    auto spec = json_read::read_record<R>(v, "struct FilterSpec", fields);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return std::optional<FilterSpec>(std::move(*spec));
}

Decoded<std::vector<FilterRule>> de_filter_rules(const boost::json::value& v, bool allow_index) {
    return json_read::read_list(
        v, [allow_index](const boost::json::value& r) { return de_filter_rule(r, allow_index); });
}

Decoded<FilterOp> de_filter_op(const boost::json::value& v, bool allow_index) {
    auto index = json_read::read_choice(v, kFilterOps, allow_index);
    if (!index) return std::unexpected(index.error());
    // The cast stays in range because read_choice answers a position below the length of
    // kFilterOps, which has one name per enumerator: "in" gives 8, which is FilterOp::in.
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
