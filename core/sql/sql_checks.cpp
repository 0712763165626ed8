/*
 * Quotes names and literals for generated SQL and refuses text that could reach beyond its place
 * in a statement. Names are trimmed and checked, then enclosed with their quote character doubled.
 * Type names and other fragments stay unquoted, so they go through `check_sql_fragment`, which has
 * the script splitter cut them into code, quoted runs, comments and delimiters and then judges the
 * pieces. Refusals come back as `Syntax` errors, and no state is kept.
 */
#include "core/sql/sql_checks.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/sql/sql_script.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxNumberBytes = 64;

// Upper case, because `is_disallowed_keyword` folds the word before it compares. Whole words are
// compared, so a column called updated_at passes while update does not.
constexpr std::array<std::string_view, 23> kDisallowedKeywords = {
    "DO",     "CALL",   "COPY",   "DROP",   "EXEC",    "LOAD",    "ALTER",    "GRANT",
    "MERGE",  "UNION",  "ATTACH", "CREATE", "DELETE",  "DETACH",  "INSERT",   "PRAGMA",
    "REVOKE", "SELECT", "UPDATE", "VACUUM", "EXECUTE", "REPLACE", "TRUNCATE",
};

// Doubling keeps a quote character inside the text from closing it: a"b becomes "a""b".
std::string enclose_doubling(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(quote);
    for (char c : text) {
        out.push_back(c);
        if (c == quote) out.push_back(quote);
    }
    out.push_back(quote);
    return out;
}

void append_doubling(std::string& out, std::string_view text, char ch) {
    for (char c : text) {
        out.push_back(c);
        if (c == ch) out.push_back(ch);
    }
}

// A plain search that knows nothing of quotes, so a string literal such as 'a;b' is refused as
// well.
bool has_comment_or_semicolon(std::string_view text) {
    return text.find(';') != std::string_view::npos || text.find("--") != std::string_view::npos ||
           text.find("/*") != std::string_view::npos || text.find("*/") != std::string_view::npos;
}

// Looks at decoded characters, not bytes, because the range 0x80 to 0x9F also occurs inside longer
// characters: "Å" is the bytes C3 85, and 85 alone would look like a control character. Bytes that
// do not decode are passed over.
bool has_control_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8_at(text, pos);
        if (c.valid && (c.code <= 0x1F || (c.code >= 0x7F && c.code <= 0x9F))) return true;
        pos += c.size;
    }
    return false;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_word_char(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
}

bool is_type_name_char(char c) {
    if (is_ascii_letter(c) || is_ascii_digit(c)) return true;
    return std::string_view(" \"%'(),-.:[]_").find(c) != std::string_view::npos;
}

// Digits are needed on at least one side of the point and after an exponent mark: "5.", ".5" and
// "1e-3" pass, "." and "1e" do not.
bool is_number(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && is_ascii_digit(text[i])) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() > 0) {
        if (i < text.size() && text[i] == '.') {
            ++i;
            digits();
        }
    } else {
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
        if (digits() == 0) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

}  // namespace

std::string quote_with(std::string_view identifier, char quote) {
    return enclose_doubling(identifier, quote);
}

std::string quote_double(std::string_view identifier) {
    return enclose_doubling(identifier, '"');
}

// The length is measured in bytes after trimming. Quote characters are let through, so the name
// has to be quoted with doubling before it enters a statement.
Result<std::string> validate_identifier(std::string_view name) {
    const std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) return fail(ErrorCode::Syntax, "name is required");
    if (trimmed.size() > kMaxNameBytes) return fail(ErrorCode::Syntax, "name too long");
    if (has_comment_or_semicolon(trimmed) || has_control_character(trimmed)) {
        return fail(ErrorCode::Syntax, "name rejected");
    }
    return std::string(trimmed);
}

Status refuse_nul_in_names(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        if (name.find('\0') != std::string_view::npos) return fail(ErrorCode::Syntax, "name rejected");
    }
    return {};
}

Result<std::vector<std::string>> validate_and_quote_names(std::span<const std::string> names) {
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (const std::string& name : names) {
        auto valid = validate_identifier(name);
        if (!valid) return std::unexpected(std::move(valid.error()));
        // Quotes the trimmed name the check answered, not the caller's text.
        quoted.push_back(quote_double(*valid));
    }
    return quoted;
}

Result<std::string> validate_type_name(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) return fail(ErrorCode::Syntax, "type name is required");
    if (trimmed.size() > kMaxNameBytes) return fail(ErrorCode::Syntax, "type name too long");
    for (char c : trimmed) {
        if (!is_type_name_char(c)) {
            return fail(ErrorCode::Syntax, "type name contains unsupported characters");
        }
    }
    // The characters let through include quotes, parentheses and "-", as in numeric(10,2) or
    // enum('a','b'), so balance, "--" and keywords still have to be checked.
    if (auto checked = check_sql_fragment(trimmed, "type name"); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return std::string(trimmed);
}

namespace {

// The fragment read with one set of lexical rules: a single expression, nothing quoted left open, no
// comment or delimiter, balanced parentheses, no comma outside them (that would start another clause of
// the statement around it) and no disallowed keyword outside quotes.
Status check_fragment_pieces(std::string_view text, std::string_view label, ScriptRules dialect,
                             bool backslash_escapes) {
    const std::vector<SqlPiece> pieces = sql_pieces(text, dialect, backslash_escapes);
    // Catches what the plain search in `check_sql_fragment` cannot see because it depends on the
    // dialect, such as a "#" comment or a DELIMITER line under the MySQL rules.
    for (const SqlPiece& piece : pieces) {
        if (piece.kind == SqlPiece::Kind::comment || piece.kind == SqlPiece::Kind::delimiter)
            return fail(ErrorCode::Syntax, fmt::format("{} rejected", label));
    }

    int depth = 0;
    bool unbalanced = false;
    bool second_item = false;
    for (const SqlPiece& piece : pieces) {
        if (piece.open) unbalanced = true;
        if (piece.kind != SqlPiece::Kind::code) continue;
        // Parentheses inside quoted runs do not count. The depth may not dip below zero on the
        // way, so ")(" is refused although it sums to zero. In "f(a, b)" the comma stands at depth
        // 1 and is fine; in "0, b int" it stands at depth 0 and marks a second item.
        for (std::size_t i = piece.begin; i < piece.end && !unbalanced; ++i) {
            if (text[i] == '(') ++depth;
            if (text[i] == ')' && --depth < 0) unbalanced = true;
            if (text[i] == ',' && depth == 0) second_item = true;
        }
    }
    if (unbalanced || depth != 0) {
        return fail(ErrorCode::Syntax, fmt::format("{} has unbalanced quotes or parentheses", label));
    }
    if (second_item) return fail(ErrorCode::Syntax, fmt::format("{} rejected", label));

    // Words end at any other byte and at every quoted run.
    for (const SqlPiece& piece : pieces) {
        if (piece.kind != SqlPiece::Kind::code) continue;
        std::size_t word_start = piece.begin;
        // Runs one step past the piece so that a word at its very end is checked too; the bound is
        // tested first, so the byte at `piece.end` is not read as part of the word.
        for (std::size_t i = piece.begin; i <= piece.end; ++i) {
            if (i < piece.end && is_word_char(text[i])) continue;
            if (i > word_start && is_disallowed_keyword(text.substr(word_start, i - word_start))) {
                return fail(ErrorCode::Syntax, fmt::format("{} contains disallowed SQL keyword", label));
            }
            word_start = i + 1;
        }
    }
    return {};
}

}  // namespace

Status check_sql_fragment(std::string_view text, std::string_view label, std::optional<ScriptRules> rules) {
    if (has_comment_or_semicolon(text)) return fail(ErrorCode::Syntax, fmt::format("{} rejected", label));
    const ScriptRules dialect = rules.value_or(ScriptRules::generic);
    // MySQL reads backslashes in strings as escapes unless the session's sql_mode says otherwise, which
    // the session may change at any time: the fragment must be one expression under either reading.
    if (dialect == ScriptRules::mysql) {
        if (auto checked = check_fragment_pieces(text, label, dialect, true); !checked) return checked;
        return check_fragment_pieces(text, label, dialect, false);
    }
    // The backslash flag has no effect outside the MySQL rules.
    return check_fragment_pieces(text, label, dialect, true);
}

bool is_disallowed_keyword(std::string_view word) {
    const std::string upper = ascii_uppercase(word);
    return std::ranges::find(kDisallowedKeywords, upper) != kDisallowedKeywords.end();
}

// Does not trim: a space at either end makes the answer false.
bool is_number_literal(std::string_view trimmed) {
    return !trimmed.empty() && trimmed.size() <= kMaxNumberBytes && is_number(trimmed);
}

// The two doublings do not disturb each other, as neither adds the other's character: a\'b becomes
// a\\''b with escapes and a\''b without. The flag has to match how the engine reads the literal,
// or a backslash at the end would take the closing apostrophe with it.
std::string string_literal_body(std::string_view text, bool backslash_escapes) {
    std::string out;
    out.reserve(text.size() + 2);
    if (backslash_escapes) {
        std::string escaped;
        append_doubling(escaped, text, '\\');
        append_doubling(out, escaped, '\'');
    } else {
        append_doubling(out, text, '\'');
    }
    return out;
}

}  // namespace vennart
