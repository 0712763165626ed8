/*
 * Decides from a single left-to-right scan of the text whether a statement only reads. Quoted runs
 * and comments are stepped over, each bare word is uppercased and compared with two word lists,
 * and the first disqualifying sign ends the scan with false. Nothing is parsed, so an unquoted
 * column named `replace` is enough for a false.
 */
#include "core/query/read_only_statement.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/text/ascii.hpp"

namespace vennart {

namespace {

constexpr std::array<std::string_view, 7> kReadingStarts = {"SELECT", "WITH",    "VALUES",  "TABLE",
                                                            "SHOW",   "EXPLAIN", "DESCRIBE"};

constexpr std::array<std::string_view, 27> kWritingWords = {
    "INSERT", "UPDATE", "DELETE",  "MERGE",  "REPLACE",  "UPSERT",  "RETURNING", "INTO",      "NEXTVAL",
    "SETVAL", "CREATE", "DROP",    "ALTER",  "TRUNCATE", "GRANT",   "REVOKE",    "CALL",      "DO",
    "COPY",   "LOCK",   "ANALYZE", "VACUUM", "REINDEX",  "CLUSTER", "EXECUTE",   "LOAD_FILE", "PRAGMA"};

// Digits, `_` and `$` join a word, so `update_time` is one word and does not match UPDATE. Bytes
// from 0x80 up join too, which keeps a UTF-8 name whole; the cast is needed because char may be
// signed.
bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Index just past the quoted run that starts at `i` with `quote` (a doubled quote stays inside).
std::size_t skip_quoted(std::string_view sql, std::size_t i, char quote) {
    for (++i; i < sql.size(); ++i) {
        if (sql[i] == '\\' && quote == '\'') {
            ++i;
        } else if (sql[i] == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                ++i;
            } else {
                return i + 1;
            }
        }
    }
    // Reached when no closing quote is found. A trailing backslash can leave `i` at size + 1, so
    // callers must test with `<`, not `!=`.
    return i;
}

}  // namespace

bool is_read_only_statement(std::string_view sql) {
    bool first_word = true;
    bool ended = false;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            if (ended) return false;
            i = skip_quoted(sql, i, c);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            i = sql.find('\n', i);
            if (i == std::string_view::npos) break;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            i = sql.find("*/", i + 2);
            if (i == std::string_view::npos) return false;
            i += 2;
        } else if (c == '$') {
            // A dollar-quoted body may hold anything.
            return false;
        } else if (c == ';') {
            // The scan goes on after a semicolon: `SELECT 1; ` passes, `SELECT 1; SELECT 2` does
            // not.
            ended = true;
            ++i;
        } else if (is_word_char(c)) {
            if (ended) return false;
            const std::size_t start = i;
            while (i < sql.size() && is_word_char(sql[i])) ++i;
            const std::string word = ascii_uppercase(sql.substr(start, i - start));
            if (first_word && std::ranges::find(kReadingStarts, word) == kReadingStarts.end()) return false;
            first_word = false;
            // Checked for every word, not just the first, because a reading start can lead into a
            // write, as in `WITH x AS (...) DELETE FROM t`.
            if (std::ranges::find(kWritingWords, word) != kWritingWords.end()) return false;
        } else {
            if (ended && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
        }
    }
    // Text without a bare word, such as an empty string or a lone comment, answers false.
    return !first_word;
}

}  // namespace vennart
