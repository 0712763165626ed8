/*
 * Sorts a statement by how its text begins, and writes names and values as MySQL text. The row
 * tests trim the text and compare its upper-cased start with a list of prefixes, while the
 * implicit-commit test runs a small scanner that steps over comments and compares whole words. The
 * writers turn a table name, a cell or a string into SQL text with the shared quoting helpers. The
 * functions share no state and send nothing to the server.
 */
#include "core/engines/mysql/mysql_statements.hpp"

#include <array>
#include <vector>

#include "core/engines/dialect.hpp"
#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

// Cutting to 64 bytes keeps a long statement from being copied whole; the longest prefix tested
// has eight letters.
std::string upper_head(std::string_view sql) {
    return ascii_uppercase(trim_unicode(sql).substr(0, 64));
}

bool starts_with_any(const std::string& text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

// The length of the opening of an executable comment at the start of `text` ("/*!", "/*M!", with the
// server version that may follow), 0 when there is none. The server runs what such a comment holds.
std::size_t executable_comment_opening(std::string_view text) {
    std::size_t n = 0;
    if (text.starts_with("/*!"))
        n = 3;
    else if (text.starts_with("/*M!"))
        n = 4;
    else
        return 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return n;
}

// The first words of a statement, upper-cased, after white space and comments; the text of an executable
// comment counts as statement text.
std::vector<std::string> leading_words(std::string_view sql, std::size_t count) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < sql.size() && words.size() < count) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (const std::size_t opening = executable_comment_opening(sql.substr(i)); opening > 0) {
            i += opening;
        } else if (sql.substr(i, 2) == "*/") {
            // The end of an executable comment entered above.
            i += 2;
        } else if (sql.substr(i, 2) == "/*") {
            // An unclosed comment takes the rest of the text, so the scan ends with the words
            // found so far.
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '#' || sql.substr(i, 3) == "-- " || sql.substr(i, 3) == "--\t" ||
                   sql.substr(i, 3) == "--\n") {
            const std::size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
            const std::size_t start = i;
            while (i < sql.size() && ((sql[i] >= 'A' && sql[i] <= 'Z') || (sql[i] >= 'a' && sql[i] <= 'z') ||
                                      (sql[i] >= '0' && sql[i] <= '9') || sql[i] == '_')) {
                ++i;
            }
            words.push_back(ascii_uppercase(sql.substr(start, i - start)));
        } else {
            // Anything else ends the scan: "(SELECT 1)" gives no words at all.
            break;
        }
    }
    return words;
}

}  // namespace

bool mysql_returns_rows_streaming(std::string_view sql) {
    return starts_with_any(upper_head(sql),
                           {"SELECT", "WITH", "SHOW", "EXPLAIN", "DESCRIBE", "DESC ", "VALUES"});
}

// Each prefix here is also in the streaming list, so a statement read through a cursor counts
// there as one that answers rows.
bool mysql_reads_through_cursor(std::string_view sql) {
    return starts_with_any(upper_head(sql), {"SELECT", "WITH", "VALUES"});
}

bool mysql_returns_rows_in_transaction(std::string_view sql) {
    return starts_with_any(upper_head(sql), {"SELECT", "WITH", "SHOW", "DESCRIBE", "DESC", "EXPLAIN"});
}

bool mysql_commits_implicitly(std::string_view sql) {
    const std::vector<std::string> w = leading_words(sql, 2);
    if (w.empty()) return false;
    const std::string& first = w[0];
    const std::string second = w.size() > 1 ? w[1] : "";
    // Temporary tables come and go inside a transaction.
    if ((first == "CREATE" || first == "DROP") && second == "TEMPORARY") return false;
    // CREATE and DROP are in this list, so the temporary-table test has to come first.
    for (std::string_view word :
         {"ALTER", "CREATE", "DROP", "RENAME", "TRUNCATE", "GRANT", "REVOKE", "LOCK", "UNLOCK", "BEGIN",
          "ANALYZE", "OPTIMIZE", "REPAIR", "CACHE", "FLUSH", "RESET", "INSTALL", "UNINSTALL"}) {
        if (first == word) return true;
    }
    // These first words depend on the second: LOAD INDEX counts but LOAD DATA does not, SET
    // PASSWORD but not SET NAMES.
    if (first == "START" && second == "TRANSACTION") return true;
    if (first == "LOAD" && second == "INDEX") return true;
    if (first == "SET" && second == "PASSWORD") return true;
    return false;
}

AppError finish_transaction_first() {
    return make_error(ErrorCode::Syntax, "finish the transaction before changing structure");
}

std::string mysql_qualified_name(const std::optional<std::string>& database, std::string_view table) {
    if (database && !database->empty()) {
        return quote_ident(EngineKind::mysql, *database) + "." + quote_ident(EngineKind::mysql, table);
    }
    return quote_ident(EngineKind::mysql, table);
}

std::string mysql_cell_literal(const CellValue& value) {
    switch (value.kind) {
        case CellKind::Null:
            return "NULL";
        case CellKind::Bool:
            return value.flag ? "1" : "0";
        case CellKind::Number:
            return sql_value_literal(EngineKind::mysql, value.text);
        case CellKind::Text:
        case CellKind::Time:
        case CellKind::Json:
            return "'" + sql_string_literal(EngineKind::mysql, value.text) + "'";
        case CellKind::Bytes: {
            std::vector<unsigned char> bytes;
            // A failed decode drops whatever was written so far, so part of a value never passes
            // for the whole.
            if (!base64_decode(value.text, bytes)) bytes.clear();
            return "X'" + hex_lower(bytes) + "'";
        }
    }
    return "NULL";
}

std::string mysql_escape_string_literal(std::string_view text, bool no_backslash_escapes) {
    if (!no_backslash_escapes) return sql_string_literal(EngineKind::mysql, text);
    std::string out;
    out.reserve(text.size());
    // In this mode a backslash is an ordinary character and doubling it would change the text, so
    // only quotes are doubled: it's becomes it''s. The caller adds the outer quotes.
    for (const char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

}  // namespace vennart
