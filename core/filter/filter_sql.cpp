/*
 * Turns a filter's rules and its row search into one WHERE clause with placeholders, and collects
 * the values as binds in the same order. filter_to_sql drives a ClauseBuilder, which resolves each
 * rule's column, fits the value to the column's kind and asks the dialect for quoting,
 * placeholders and casts. Values reach the SQL only as binds, while column names are quoted from
 * the table's own list. The first rule that fails ends the call with a syntax error, and the binds
 * gathered so far are dropped with the unfinished result.
 */
#include "core/filter/filter_sql.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/sql/number_text.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

AppError syntax_error(std::string message, std::optional<std::string_view> hint = std::nullopt) {
    AppError error = make_error(ErrorCode::Syntax, std::move(message));
    if (hint) error = with_hint(std::move(error), *hint);
    return error;
}

AppError bytes_as_text_error() {
    return syntax_error("bytes cell cannot be used as text filter value");
}

// An exact match anywhere in the list wins over a match that ignores ASCII case. With columns ID
// and id, the name "id" gives the second and "Id" the first. The pointer refers into the caller's
// span and is null when nothing matches.
const FilterColumn* resolve_column(std::span<const FilterColumn> columns, std::string_view name) {
    for (const FilterColumn& column : columns) {
        if (column.name == name) return &column;
    }
    for (const FilterColumn& column : columns) {
        if (equals_ignore_ascii_case(column.name, name)) return &column;
    }
    return nullptr;
}

std::string_view comparison_symbol(FilterOp op) {
    switch (op) {
        case FilterOp::eq:
            return "=";
        case FilterOp::ne:
            return "<>";
        case FilterOp::lt:
            return "<";
        case FilterOp::lte:
            return "<=";
        case FilterOp::gt:
            return ">";
        case FilterOp::gte:
            return ">=";
        default:
            return "=";
    }
}

// Gives the operator's name for the "value required" message; it does not affect the SQL.
std::string_view pattern_op_name(FilterOp op) {
    switch (op) {
        case FilterOp::like:
            return "like";
        case FilterOp::ilike:
            return "ilike";
        default:
            return "contains";
    }
}

// The text a Bool, Number or text-kind value carries; Bytes is refused by the callers before this.
std::string value_text(const CellValue& value) {
    if (value.kind == CellKind::Bool) return value.flag ? "true" : "false";
    return value.text;
}

// Numbers, placeholders and binds of one call: the counter runs across the rules and the row search.
class ClauseBuilder {
  public:
    ClauseBuilder(const SqlDialect& dialect, std::vector<CellValue>& binds)
        : dialect_(dialect), binds_(binds) {}

    std::string add_bind(CellValue value) {
        binds_.push_back(std::move(value));
        // The size after the push is the 1-based number of the new bind, so the first value gets
        // placeholder 1. Clauses must therefore add their binds in the order in which they appear
        // in the SQL.
        return dialect_.placeholder(binds_.size());
    }

    // The placeholder of a comparison value, cast for the column's kind.
    Result<std::string> add_comparison_bind(const FilterColumn& column, const CellValue& value) {
        // NULL is refused here because comparing with it in SQL yields neither true nor false, so
        // the rule would match no row.
        if (value.is_null()) {
            return std::unexpected(
                syntax_error("NULL cannot be compared with this operator", "use is_null / not_null"));
        }
        auto coerced = coerce_filter_value(column.type_kind, value);
        // Bound as text, a value that is no number still meets the texts stored in a numeric column, and
        // SQLite's comparison turns one that is a number into the column's number.
        if (!coerced && !dialect_.typed_columns() && column.type_kind == TypeKind::Number &&
            value.kind != CellKind::Bytes && value.kind != CellKind::Bool) {
            // Without typed columns, "abc" against a Number column is bound as text instead of
            // failing; with typed columns the coercion error is returned. Bool and Bytes values
            // stay refused either way.
            coerced = CellValue::make_text(value.text);
        }
        if (!coerced) return std::unexpected(std::move(coerced.error()));
        // The cast below is chosen by the column's kind, so a value sent as text can still be
        // compared as that kind.
        CellValue bind = dialect_.binds_as_text(column.type_kind) ? CellValue::make_text(value_text(*coerced))
                                                                  : std::move(*coerced);
        return dialect_.cast_placeholder(add_bind(std::move(bind)), column.type_kind);
    }

    Result<std::string> rule_clause(const FilterRule& rule, std::span<const FilterColumn> columns) {
        const FilterColumn* column = resolve_column(columns, rule.column);
        if (!column) {
            return std::unexpected(syntax_error(fmt::format("unknown filter column: {}", rule.column),
                                                "filter column must exist on the table"));
        }
        // Quotes the table's spelling, not the rule's, so a name matched without regard to case
        // still refers to the real column.
        const std::string quoted = dialect_.quote_identifier(column->name);

        switch (rule.op) {
            case FilterOp::eq:
            case FilterOp::ne:
            case FilterOp::lt:
            case FilterOp::lte:
            case FilterOp::gt:
            case FilterOp::gte: {
                if (!rule.value)
                    return std::unexpected(syntax_error("filter value required", "op needs value"));
                auto ph = add_comparison_bind(*column, *rule.value);
                if (!ph) return std::unexpected(std::move(ph.error()));
                return fmt::format("{} {} {}", quoted, comparison_symbol(rule.op), *ph);
            }
            case FilterOp::is_null:
                return quoted + " IS NULL";
            case FilterOp::not_null:
                return quoted + " IS NOT NULL";
            case FilterOp::in:
            case FilterOp::not_in: {
                if (!rule.values)
                    return std::unexpected(syntax_error("filter values required for in/not_in"));
                if (rule.values->empty()) return std::unexpected(syntax_error("in/not_in values empty"));
                std::vector<std::string> placeholders;
                // Each member gets its own bind and passes the same checks as a single comparison,
                // so a NULL in the list fails the rule. With one bind already present, two members
                // take numbers 2 and 3.
                for (const CellValue& member : *rule.values) {
                    auto ph = add_comparison_bind(*column, member);
                    if (!ph) return std::unexpected(std::move(ph.error()));
                    placeholders.push_back(std::move(*ph));
                }
                return fmt::format("{} {} ({})", quoted, rule.op == FilterOp::in ? "IN" : "NOT IN",
                                   fmt::join(placeholders, ", "));
            }
            case FilterOp::like:
            case FilterOp::ilike:
            case FilterOp::contains: {
                // Pattern matching needs text: typed dialects accept only Text and Json columns
                // here, while the others take a column of any kind.
                if (dialect_.typed_columns() && column->type_kind != TypeKind::Text &&
                    column->type_kind != TypeKind::Json) {
                    return std::unexpected(syntax_error(fmt::format("contains unsupported for type_kind={}",
                                                                    type_kind_name(column->type_kind)),
                                                        "contains applies only to Text|Json columns"));
                }
                if (!rule.value) {
                    return std::unexpected(
                        syntax_error(fmt::format("{} value required", pattern_op_name(rule.op))));
                }
                auto text = filter_value_text(*rule.value);
                if (!text) return std::unexpected(std::move(text.error()));
                // Only contains searches for the text literally, so its wildcards are escaped: 50%
                // is bound as 50\%.
                if (rule.op == FilterOp::contains) {
                    return dialect_.contains_sql(quoted,
                                                 add_bind(CellValue::make_text(escape_like_pattern(*text))));
                }
                // The user's own wildcards stay wildcards in like and ilike.
                const std::string ph = add_bind(CellValue::make_text(std::move(*text)));
                if (rule.op == FilterOp::ilike) return dialect_.ilike_sql(quoted, ph);
                return fmt::format("{} LIKE {}{}", quoted, ph, dialect_.like_escape());
            }
        }
        return std::unexpected(syntax_error("unknown filter operator"));
    }

    // Empty when the search adds nothing.
    std::string row_search_clause(const std::optional<std::string>& row_search,
                                  std::span<const FilterColumn> columns) {
        // Blank search text adds no clause, since the pattern "%%" would match any text and only
        // exclude rows whose searched columns are all NULL.
        if (!row_search) return {};
        const std::string_view trimmed = trim_unicode(*row_search);
        if (trimmed.empty()) return {};
        // Escaping comes before the outer wildcards are added, so only those two act as wildcards:
        // " 50% " becomes "%50\%%".
        const std::string pattern = fmt::format("%{}%", escape_like_pattern(trimmed));
        std::vector<std::string> clauses;
        for (const FilterColumn& column : columns) {
            // Bytes columns are skipped as they hold no text to search; if no other column
            // remains, the search adds nothing.
            if (column.type_kind == TypeKind::Bytes) continue;
            const std::string ph = add_bind(CellValue::make_text(pattern));
            clauses.push_back(dialect_.ilike_sql(dialect_.quote_identifier(column.name), ph));
        }
        if (clauses.empty()) return {};
        // The parentheses keep the OR list together when filter_to_sql joins it to the rules with
        // AND.
        return fmt::format("({})", fmt::join(clauses, " OR "));
    }

  private:
    const SqlDialect& dialect_;
    std::vector<CellValue>& binds_;
};

}  // namespace

Result<FilterSql> filter_to_sql(EngineKind kind, const FilterSpec& filter,
                                std::span<const FilterColumn> columns) {
    FilterSql out;
    // The builder appends straight into out.binds, so placeholder numbers run on from the rules
    // into the row search.
    ClauseBuilder builder(sql_dialect(kind), out.binds);

    std::vector<std::string> clauses;
    for (const FilterRule& rule : filter.rules) {
        auto clause = builder.rule_clause(rule, columns);
        if (!clause) return std::unexpected(std::move(clause.error()));
        clauses.push_back(std::move(*clause));
    }

    std::vector<std::string> parts;
    if (clauses.size() == 1) {
        parts.push_back(std::move(clauses.front()));
    } else if (clauses.size() > 1) {
        // The combinator joins only the rules; the search always narrows their result. Rules A and
        // B under or_ with a search over two columns give "WHERE (A OR B) AND (S1 OR S2)". The
        // parentheses matter because AND binds tighter than OR.
        const std::string_view joiner = filter.combinator == FilterCombinator::or_ ? " OR " : " AND ";
        parts.push_back(fmt::format("({})", fmt::join(clauses, joiner)));
    }
    if (std::string search = builder.row_search_clause(filter.row_search, columns); !search.empty()) {
        parts.push_back(std::move(search));
    }
    // With no rules and no search, where_sql is left untouched, so no bare WHERE is produced.
    if (!parts.empty()) out.where_sql = fmt::format("WHERE {}", fmt::join(parts, " AND "));
    return out;
}

// Converts a value to the cell kind its column is compared as, keeping a value that already has
// that kind. Only a Number column can refuse a value that is not Bytes; a Bytes value is accepted
// by a Bytes column alone.
Result<CellValue> coerce_filter_value(TypeKind column_kind, const CellValue& value) {
    if (value.kind == CellKind::Bytes) {
        if (column_kind == TypeKind::Bytes) return value;
        return std::unexpected(bytes_as_text_error());
    }
    const std::string text = value_text(value);
    switch (column_kind) {
        case TypeKind::Bool: {
            if (value.kind == CellKind::Bool) return value;
            if (value.kind == CellKind::Number) return CellValue::boolean(value.text != "0");
            const std::string lower = ascii_lowercase(value.text);
            // Any other word, such as "no" or "maybe", becomes false rather than an error.
            return CellValue::boolean(lower == "1" || lower == "t" || lower == "on" || lower == "yes" ||
                                      lower == "true");
        }
        case TypeKind::Number: {
            if (value.kind == CellKind::Number) return value;
            const std::string_view trimmed =
                value.kind == CellKind::Bool ? std::string_view(text) : trim_unicode(text);
            // A Bool is never taken as a number; its text, "true" or "false", is kept only for the
            // error message.
            const std::optional<double> parsed =
                value.kind == CellKind::Bool ? std::nullopt : parse_float_text(trimmed);
            // The finite check also refuses infinities and NaN, which a float parser may accept
            // but which are no usable comparison value.
            if (!parsed || !std::isfinite(*parsed)) {
                return std::unexpected(syntax_error(fmt::format("filter value '{}' is not numeric", trimmed),
                                                    "number column expects a numeric CellValue"));
            }
            // The trimmed text itself, so the server sees exactly the digits the user typed.
            return CellValue::number(std::string(trimmed));
        }
        case TypeKind::Bytes:
            return value;
        case TypeKind::Time:
            if (value.kind == CellKind::Time) return value;
            // The text is only relabelled as a time and not parsed here; the Json case below does
            // the same.
            return CellValue::time(text);
        case TypeKind::Json:
            if (value.kind == CellKind::Json) return value;
            return CellValue::json(text);
        case TypeKind::Text:
        case TypeKind::Null:
        case TypeKind::Other:
            return CellValue::make_text(text);
    }
    return CellValue::make_text(text);
}

Result<std::string> filter_value_text(const CellValue& value) {
    switch (value.kind) {
        case CellKind::Null:
            // NULL becomes empty text, so like, ilike and contains accept it, while the comparison
            // operators refuse it.
            return std::string();
        case CellKind::Bytes:
            return std::unexpected(bytes_as_text_error());
        default:
            return value_text(value);
    }
}

std::string escape_like_pattern(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace vennart
