/*
 * Changes one column's type, nullability, default or primary key with a single ALTER TABLE. MODIFY
 * COLUMN replaces the whole definition, so whatever it leaves out is lost; the clause therefore
 * restates each attribute read from information_schema, with the requested changes laid over it.
 * `alter_column` decides on the key change, reads the definition through
 * `current_column_definition` and has `mysql_column_clause` build the text, which calls
 * `mysql_render_column_default` when the request gives no default of its own. An attribute that
 * cannot be restated ends in an error before anything is sent. MySQL and MariaDB report defaults,
 * SRIDs and JSON columns differently, hence the `mariadb` flag passed along.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engines/dialect.hpp"
#include "core/engines/mysql/mysql_engine.hpp"
#include "core/engines/mysql/mysql_statements.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/sql/statement_builders.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// The comparison is exact, so `base` has to be a lowercase type name without length or attributes:
// "varchar" matches, "VARCHAR" and "varchar(20)" do not.
bool one_of(std::string_view base, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (base == name) return true;
    }
    return false;
}

bool is_text_base(std::string_view base) {
    return one_of(base, {"set", "char", "text", "enum", "varchar", "tinytext", "longtext", "mediumtext"});
}
bool is_binary_base(std::string_view base) {
    return one_of(base, {"bit", "blob", "binary", "tinyblob", "longblob", "varbinary", "mediumblob"});
}
bool is_numeric_base(std::string_view base) {
    return one_of(base, {"int", "real", "float", "double", "bigint", "tinyint", "integer", "decimal",
                         "numeric", "smallint", "mediumint"});
}

// Replaces every occurrence of `word` in `text` with one blank; answers whether there was one.
bool blank_out(std::string& text, std::string_view word) {
    bool found = false;
    // The blank keeps the words on either side apart, and the search resumes just after it.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        text.replace(at, word.size(), " ");
        found = true;
    }
    return found;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

AppError refusal(ErrorCode code, std::string message) {
    return make_error(code, std::move(message));
}

// A time function as a datetime or timestamp default: CURRENT_TIMESTAMP, NOW, LOCALTIME, LOCALTIMESTAMP,
// bare, with "()" or with a precision.
bool is_time_function_default(std::string_view stored) {
    std::string text = ascii_lowercase(trim_unicode(stored));
    // With "()" gone, "now()" equals a bare name, and the form with brackets below has to hold at
    // least one character between them.
    if (text.ends_with("()")) text.resize(text.size() - 2);
    for (std::string_view name : {"current_timestamp", "now", "localtime", "localtimestamp"}) {
        if (text == name) return true;
        // For "current_timestamp(6)" the name has 17 characters and the text 20, so the substring
        // starts at 18, is 20 - 17 - 2 = 1 long and holds "6". "localtimestamp(3)" also starts
        // with "localtime", but an "s" stands where the bracket should be, so the loop goes on to
        // the longer name.
        if (text.starts_with(name) && text.size() > name.size() + 2 && text[name.size()] == '(' &&
            text.back() == ')') {
            const std::string_view digits =
                std::string_view(text).substr(name.size() + 1, text.size() - name.size() - 2);
            if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return true;
        }
    }
    return false;
}

// Looks at the characters, not at their order. At least one digit is required, so "-" or "e" alone
// is no number and gets quoted by the caller.
bool is_numeric_literal(std::string_view stored) {
    if (stored.empty()) return false;
    bool digit = false;
    for (const char c : stored) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '+' && c != '-' && c != '.' && c != 'E' && c != 'e') {
            return false;
        }
    }
    return digit;
}

}  // namespace

// Answers the whole DEFAULT clause for the stored default, or nullopt when the column gets none.
// `new_base` is the type after the change, because that type decides the quoting: a stored 0
// becomes DEFAULT 0 for an int, but DEFAULT '0' once the column turns into a varchar.
Result<std::optional<std::string>> mysql_render_column_default(const MysqlColumnDefinition& current,
                                                               std::string_view new_base,
                                                               bool default_generated, bool mariadb) {
    if (!current.column_default) return std::nullopt;
    const std::string& stored = *current.column_default;
    if (mariadb) {
        // MariaDB reports the default as an SQL expression with its strings already quoted, so it
        // goes back unchanged; quoting it again would make the quotes part of the value. A bare
        // NULL there means a default of NULL, which needs no clause.
        if (equals_ignore_ascii_case(stored, "null")) return std::nullopt;
        return fmt::format("DEFAULT {}", stored);
    }
    // Tested before `default_generated`, since MySQL can flag a CURRENT_TIMESTAMP default that way
    // too; here it stays a bare function instead of a bracketed expression. For other types the
    // same text falls through, so a varchar whose default is the word "now" keeps it as a string.
    if ((new_base == "datetime" || new_base == "timestamp") && is_time_function_default(stored)) {
        return fmt::format("DEFAULT {}", stored);
    }
    // MySQL accepts an expression default only in brackets; the stored text is the expression, not
    // a string value.
    if (default_generated) return fmt::format("DEFAULT ({})", stored);
    // The stored text is a rendering of the bytes, not the bytes: a BIT default reads b'1', and
    // quoting that would give a string of four characters.
    if (is_binary_base(new_base)) {
        return std::unexpected(refusal(ErrorCode::Engine,
                                       "This column has a binary default that cannot be re-created safely; "
                                       "change it with SQL instead."));
    }
    if (is_numeric_base(new_base) && is_numeric_literal(stored)) return fmt::format("DEFAULT {}", stored);
    // MySQL reports a literal default without its quotes, so they are added here, escaped by the
    // rules of the session's sql_mode.
    return fmt::format("DEFAULT '{}'", mysql_escape_string_literal(stored, current.no_backslash_escapes));
}

// Builds "MODIFY COLUMN ..." from the current definition and the request. The refusals come first,
// while `extra` is taken apart piece by piece; then the clause is put together in the order
// MySQL's grammar expects, with the character set and collation directly behind the type.
Result<std::string> mysql_column_clause(const AlterColumnRequest& request,
                                        const MysqlColumnDefinition& current, bool becoming_key,
                                        bool mariadb) {
    if (becoming_key && request.nullable == true) {
        return std::unexpected(refusal(ErrorCode::Syntax, "a primary key column cannot allow NULL"));
    }
    if (current.is_mariadb_json) {
        return std::unexpected(
            refusal(ErrorCode::Engine,
                    "This is a JSON column (MariaDB stores it as LONGTEXT with a validity check), and "
                    "editing it here would drop that check; change it with SQL instead."));
    }
    std::string srid_clause;
    if (mysql_spatial_type_name(mysql_parse_column_type(current.column_type))) {
        // `srid` is an optional inside an optional: the outer one empty means it could not be
        // read, the inner one empty means the column has no SRID. Only the first is refused.
        // MariaDB never has it filled in, so its spatial columns always end here.
        if (!current.srid) {
            return std::unexpected(
                refusal(ErrorCode::Engine,
                        "This is a spatial column and its SRID cannot be read from this server, so "
                        "editing it here could silently drop the SRID; change it with SQL instead."));
        }
        if (*current.srid) srid_clause = fmt::format(" SRID {}", **current.srid);
    }
    std::string extra = ascii_lowercase(current.extra);
    {
        // "default_generated" marks an expression default yet contains "generated", so it is
        // blanked out before the search. This happens in a copy because `extra` must still hold
        // the word when `default_generated` is read from it below.
        std::string probe = extra;
        blank_out(probe, "default_generated");
        if (probe.find("generated") != std::string::npos || probe.find("virtual") != std::string::npos ||
            probe.find("stored") != std::string::npos) {
            return std::unexpected(refusal(
                ErrorCode::Engine, "Generated columns cannot be edited here; change them with SQL instead."));
        }
    }
    std::optional<std::string> on_update;
    // Has to run before the `blank_out` calls on `extra`: they shorten the text, and the positions
    // found here are also used on `current.extra`. In "DEFAULT_GENERATED on update
    // CURRENT_TIMESTAMP" the phrase is at 18, the function starts at 28 and ends at 45.
    if (const std::size_t at = extra.find("on update"); at != std::string::npos) {
        std::size_t start = at + std::string_view("on update").size();
        while (start < extra.size() && is_space(extra[start])) ++start;
        std::size_t end = start;
        while (end < extra.size() && !is_space(extra[end])) ++end;
        if (end == start)
            return std::unexpected(
                refusal(ErrorCode::Engine, "Unrecognized ON UPDATE attribute on this column."));
        // Taken from the text as the server spelled it; lowercasing ASCII letters changes no
        // lengths, so the positions fit both.
        on_update = current.extra.substr(start, end - start);
        extra.replace(at, end - at, " ");
    }
    const bool auto_increment = blank_out(extra, "auto_increment");
    const bool default_generated = blank_out(extra, "default_generated");
    const bool invisible = blank_out(extra, "invisible");
    // Each known attribute has been blanked out by now, so what is left is one this code cannot
    // write back. An attribute to be supported needs both a `blank_out` above and a piece of the
    // clause below.
    if (!trim_unicode(extra).empty()) {
        return std::unexpected(
            refusal(ErrorCode::Engine, fmt::format("This column has an attribute ({}) that cannot be "
                                                   "preserved safely; change it with SQL instead.",
                                                   trim_unicode(current.extra))));
    }

    std::string type = current.column_type;
    if (request.type_name) {
        auto checked = validate_type_name(*request.type_name);
        if (!checked) return std::unexpected(std::move(checked.error()));
        type = std::move(*checked);
    }
    // Taken from the new type, not the old one, so that the character set and the default are
    // rendered for what the column becomes.
    const std::string base = mysql_parse_column_type(type);
    std::string clause = fmt::format("{} {}", quote_ident(EngineKind::mysql, current.column_name), type);
    // A character set is valid only on a text type; a varchar that becomes an int drops it along
    // with its collation.
    if (is_text_base(base) && current.character_set_name && !current.character_set_name->empty()) {
        clause += fmt::format(" CHARACTER SET {}", *current.character_set_name);
        if (current.collation_name && !current.collation_name->empty()) {
            clause += fmt::format(" COLLATE {}", *current.collation_name);
        }
    }
    // A column joining the primary key is NOT NULL even if it allowed NULL before. Otherwise the
    // request decides, and without one the current setting stays.
    const bool nullable = becoming_key ? false : request.nullable.value_or(current.nullable);
    clause += nullable ? " NULL" : " NOT NULL";
    clause += srid_clause;
    if (request.default_value) {
        auto checked = check_default_len(*request.default_value, ScriptRules::mysql);
        if (!checked) return std::unexpected(std::move(checked.error()));
        // A requested default that is empty after the check adds no clause, and the MODIFY thereby
        // removes the old default. This differs from a request without a default, which keeps the
        // old one.
        if (!checked->empty()) clause += " DEFAULT " + *checked;
    } else {
        auto rendered = mysql_render_column_default(current, base, default_generated, mariadb);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        if (*rendered) clause += " " + **rendered;
    }
    if (auto_increment) clause += " AUTO_INCREMENT";
    if (on_update) clause += " ON UPDATE " + *on_update;
    if (invisible) clause += " INVISIBLE";
    if (!current.column_comment.empty()) {
        clause += fmt::format(" COMMENT '{}'", mysql_escape_string_literal(current.column_comment,
                                                                           current.no_backslash_escapes));
    }
    return "MODIFY COLUMN " + clause;
}

// Reads what `mysql_column_clause` needs in up to four queries. A failure of the first is
// returned; the later ones leave their field at its initial or false value when they fail. Without
// a database, COALESCE falls back to the connection's current one.
Result<MysqlColumnDefinition> MysqlEngine::current_column_definition(
    const std::optional<std::string>& database, const std::string& table, const std::string& column) {
    const bool mariadb = flavor_ == "mariadb";
    return with_shared([&](MysqlClient& client) -> Result<MysqlColumnDefinition> {
        auto rows = client.query_bound(
            "SELECT column_type, is_nullable, column_default, extra, column_comment, character_set_name, "
            "collation_name, column_name FROM information_schema.columns WHERE table_schema = COALESCE(?, "
            "DATABASE()) AND "
            "table_name = ? AND column_name = ?",
            {database, table, column});
        if (!rows) return std::unexpected(std::move(rows.error()));
        if (rows->empty()) return fail(ErrorCode::Syntax, "column not found");
        const auto& row = rows->front();
        MysqlColumnDefinition d;
        d.column_type = row.at(0).value_or("");
        d.nullable = equals_ignore_ascii_case(row.at(1).value_or(""), "yes");
        d.column_default = row.at(2);
        d.extra = row.at(3).value_or("");
        d.column_comment = row.at(4).value_or("");
        d.character_set_name = row.at(5);
        d.collation_name = row.at(6);
        // The stored spelling can differ in case from the requested one, and the clause uses the
        // stored one.
        d.column_name = row.at(7).value_or(column);
        const std::string base = mysql_parse_column_type(d.column_type);
        // Asked separately because a server without the srs_id column rejects any query that names
        // it, which would block edits of ordinary columns too. On such a failure `srid` stays
        // empty and the clause builder refuses the column.
        if (mysql_spatial_type_name(base) && !mariadb) {
            auto srid = client.query_bound(
                "SELECT srs_id FROM information_schema.columns WHERE table_schema = COALESCE(?, DATABASE()) "
                "AND "
                "table_name = ? AND column_name = ?",
                {database, table, column});
            if (srid && !srid->empty()) {
                const auto& value = srid->front().at(0);
                // Both branches are an optional, so the outer one is filled even for a NULL, which
                // records "read, and there is none".
                d.srid = value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::stoul(*value)))
                               : std::optional<std::uint32_t>();
            }
        }
        // MariaDB reports a JSON column as longtext; only the json_valid check on it tells it
        // apart. The name is compared in lowercase, with and without backquotes.
        if (mariadb && base == "longtext") {
            auto checks = client.query_bound(
                "SELECT check_clause FROM information_schema.check_constraints WHERE constraint_schema = "
                "COALESCE(?, DATABASE()) AND table_name = ? AND LOWER(check_clause) LIKE '%json_valid%'",
                {database, table});
            if (checks) {
                const std::string name = ascii_lowercase(column);
                for (const auto& check : *checks) {
                    const std::string clause = ascii_lowercase(check.at(0).value_or(""));
                    if (clause.find("json_valid(`" + name + "`)") != std::string::npos ||
                        clause.find("json_valid(" + name + ")") != std::string::npos) {
                        d.is_mariadb_json = true;
                    }
                }
            }
        }
        auto mode = client.query_text("SELECT @@SESSION.sql_mode");
        // Under this mode a backslash is an ordinary character in a string literal, so doubling it
        // would change defaults and comments.
        d.no_backslash_escapes = mode && !mode->empty() && mode->front().at(0) &&
                                 mode->front().at(0)->find("NO_BACKSLASH_ESCAPES") != std::string::npos;
        return d;
    });
}

// Works out the key clause first, because a column that becomes the key changes how its definition
// is rendered. Fields absent from the request mean "leave as is".
Status MysqlEngine::alter_column(const AlterColumnRequest& request) {
    auto column = validate_identifier(request.name);
    if (!column) return std::unexpected(std::move(column.error()));
    const std::string table = qualified_name(request.schema, request.table);
    if (!request.type_name && !request.nullable && !request.default_value && !request.primary_key) return {};
    // MySQL commits an open transaction implicitly on ALTER TABLE, so the user has to end it
    // first.
    if (in_transaction()) return std::unexpected(finish_transaction_first());
    const std::optional<std::string> database = request.schema ? request.schema : database_;
    const bool mariadb = flavor_ == "mariadb";

    std::optional<std::string> key_clause;
    bool becoming_key = false;
    if (request.primary_key) {
        auto details = columns(request.schema, request.table);
        if (!details) return std::unexpected(std::move(details.error()));
        const auto found = std::ranges::find_if(details->columns, [&](const ColumnDetail& c) {
            return equals_ignore_ascii_case(c.name, *column);
        });
        if (found == details->columns.end()) return fail(ErrorCode::Syntax, "column not found");
        // A request for the state the column already has adds no key clause.
        if (found->primary_key != *request.primary_key) {
            const auto keys =
                std::ranges::count_if(details->columns, [](const ColumnDetail& c) { return c.primary_key; });
            if (!*request.primary_key) {
                // DROP PRIMARY KEY removes the key from all its columns, not just from this one.
                if (keys >= 2)
                    return fail(ErrorCode::Syntax,
                                "composite primary keys cannot be edited from the structure pane");
                auto current = current_column_definition(database, request.table, *column);
                if (!current) return std::unexpected(std::move(current.error()));
                if (ascii_lowercase(current->extra).find("auto_increment") != std::string::npos) {
                    // The column must come first in the other index: one on (id, name) serves for
                    // id, one on (name, id) does not.
                    const bool indexed = std::ranges::any_of(details->indexes, [&](const IndexDetail& index) {
                        return !equals_ignore_ascii_case(index.name, "primary") && !index.columns.empty() &&
                               equals_ignore_ascii_case(index.columns.front(), *column);
                    });
                    if (!indexed) {
                        return fail(
                            ErrorCode::Syntax,
                            "This column is AUTO_INCREMENT, and MySQL requires an AUTO_INCREMENT column to "
                            "be a "
                            "key. Add another index that starts with it, or remove AUTO_INCREMENT with SQL, "
                            "before dropping the primary key.");
                    }
                }
                key_clause = "DROP PRIMARY KEY";
            } else {
                if (keys != 0) return fail(ErrorCode::Syntax, "table already has a primary key");
                key_clause = fmt::format("ADD PRIMARY KEY ({})", quote_ident(EngineKind::mysql, *column));
                becoming_key = true;
            }
        }
    }

    // Both changes go into one ALTER TABLE, for example MODIFY COLUMN ... NOT NULL, ADD PRIMARY
    // KEY (...), so that a refusal by the server leaves neither half applied.
    std::vector<std::string> clauses;
    if (request.type_name || request.nullable || request.default_value) {
        auto current = current_column_definition(database, request.table, *column);
        if (!current) return std::unexpected(std::move(current.error()));
        auto clause = mysql_column_clause(request, *current, becoming_key, mariadb);
        if (!clause) return std::unexpected(std::move(clause.error()));
        clauses.push_back(std::move(*clause));
    }
    if (key_clause) clauses.push_back(std::move(*key_clause));
    // Reached when the request held only a primary key setting that already applies.
    if (clauses.empty()) return {};
    return run_structure_statement(fmt::format("ALTER TABLE {} {}", table, fmt::join(clauses, ", ")));
}

}  // namespace vennart
