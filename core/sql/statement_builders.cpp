/*
 * Shapes the parts of generated SQL that need a length limit or a check before use. An over-long
 * identifier is cut and given a hash of its full name, while DEFAULT expressions and delete
 * actions are either returned normalised or refused with a syntax error. The functions keep no
 * state between calls.
 */
#include "core/sql/statement_builders.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/sql/sql_checks.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

constexpr std::size_t kPostgresIdentifierBytes = 63;
constexpr std::size_t kMySqlIdentifierChars = 64;
// "_" and eight hexadecimal digits.
constexpr std::size_t kHashSuffixLength = 9;
constexpr std::size_t kMaxDefaultExpressionBytes = 256;

std::size_t identifier_measure(bool mysql, std::string_view name) {
    return mysql ? utf8_char_count(name) : name.size();
}

}  // namespace

std::uint32_t fnv1a_32(std::string_view bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would change the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

std::string limit_identifier(bool mysql, std::string_view name) {
    const std::size_t limit = mysql ? kMySqlIdentifierChars : kPostgresIdentifierBytes;
    if (identifier_measure(mysql, name) <= limit) return std::string(name);

    // For PostgreSQL 63 - 9 leaves 54 bytes. If a two-byte character starts at offset 53, the next
    // measure would be 55, so the loop stops at 53 and the result has 62 bytes.
    const std::size_t prefix_limit = limit - kHashSuffixLength;
    std::size_t prefix_bytes = 0;
    std::size_t prefix_measure = 0;
    while (prefix_bytes < name.size()) {
        const std::size_t size = decode_utf8_at(name, prefix_bytes).size;
        const std::size_t next_measure = prefix_measure + (mysql ? 1 : size);
        if (next_measure > prefix_limit) break;
        prefix_bytes += size;
        prefix_measure = next_measure;
    }
    return fmt::format("{}{}", name.substr(0, prefix_bytes), fmt::format("_{:08x}", fnv1a_32(name)));
}

Result<std::string> check_default_len(std::string_view expression, ScriptRules rules) {
    const std::string_view trimmed = trim_unicode(expression);
    // Blank input returns before the fragment check and is a success, not an error.
    if (trimmed.empty()) return std::string();
    if (trimmed.size() > kMaxDefaultExpressionBytes)
        return fail(ErrorCode::Syntax, "default expression too long");
    if (auto checked = check_sql_fragment(trimmed, "default expression", rules); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return std::string(trimmed);
}

// Absent means NO ACTION, but a present empty string is refused. " set null " becomes "SET NULL";
// two spaces between the words match nothing.
Result<std::string> fk_delete_action(std::optional<std::string_view> action) {
    if (!action) return std::string("NO ACTION");
    std::string upper = ascii_uppercase(trim_unicode(*action));
    constexpr std::array<std::string_view, 4> kActions = {"CASCADE", "RESTRICT", "SET NULL", "NO ACTION"};
    if (std::ranges::find(kActions, upper) != kActions.end()) return upper;
    return fail(ErrorCode::Syntax, "Unsupported foreign-key delete action");
}

}  // namespace vennart
