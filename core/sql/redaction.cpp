/*
 * Masks passwords in two passes over a text. The first copies it while replacing what follows a
 * password key, and the second edits that copy in place, replacing the password part of URL
 * addresses. Both put in the same fixed mask, so the length of the value does not show.
 */
#include "core/sql/redaction.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace vennart {

namespace {

constexpr std::string_view kMask = "***";
constexpr std::array<std::string_view, 3> kKeys = {"password=", "passwd=", "pwd="};

bool starts_with_ignoring_ascii_case(std::string_view text, std::size_t pos, std::string_view key) {
    // Needs `pos` within the text, or the subtraction wraps. The keys must be lower case, as only
    // the text is folded.
    if (text.size() - pos < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (ascii_lower(text[pos + i]) != key[i]) return false;
    }
    return true;
}

// The ending character is not part of the value and is copied by the caller: "pwd=;" becomes
// "pwd=***;".
std::size_t end_of_value(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        if (text[pos] == ',' || text[pos] == ';') return pos;
        const Utf8Char c = decode_utf8_at(text, pos);
        if (c.valid && is_unicode_whitespace(c.code)) return pos;
        pos += c.size;
    }
    return pos;
}

std::string mask_key_values(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto key = std::ranges::find_if(
            kKeys, [&](std::string_view k) { return starts_with_ignoring_ascii_case(text, pos, k); });
        if (key == kKeys.end()) {
            out.push_back(text[pos++]);
            continue;
        }
        out.append(text.substr(pos, key->size()));
        out.append(kMask);
        pos = end_of_value(text, pos + key->size());
    }
    return out;
}

// Every address is treated, not only the first: a text may carry several connection strings (an error
// that quotes both a primary and a fallback address), and none of their passwords may reach a log.
void mask_url_passwords(std::string& text) {
    std::size_t search_from = 0;
    while (true) {
        const std::size_t scheme_end = text.find("://", search_from);
        if (scheme_end == std::string::npos) return;
        const std::size_t authority = scheme_end + 3;
        const std::size_t at = text.find('@', authority);
        if (at == std::string::npos) return;
        const std::size_t colon = text.find(':', authority);
        search_from = authority;
        // A missing colon is npos and so also counts as past the "@". An address with a user
        // alone, or with an empty password, stays as it is.
        if (colon >= at || colon + 1 == at) continue;
        text.replace(colon + 1, at - colon - 1, kMask);
        // Goes on just past the "@", counted with the new length.
        search_from = colon + 1 + kMask.size() + 1;
    }
}

}  // namespace

std::string redact_credentials(std::string_view text) {
    std::string out = mask_key_values(text);
    mask_url_passwords(out);
    return out;
}

}  // namespace vennart
