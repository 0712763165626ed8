/*
 * Parses version text from its right end: the build part is cut off first, then the pre-release,
 * and what is left must be exactly three numbers. A fault in one part refuses the whole text. The
 * comparison leans on what the parser refused: numeric identifiers without leading zeros can be
 * ordered by length and text, with no conversion.
 */
#include "platform/semver.hpp"

#include <algorithm>
#include <charconv>

namespace vennart {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
}

// "0" passes and "01" does not. A value past 64 bits, such as 18446744073709551616, makes
// from_chars report an error and is refused rather than wrapped.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Splits on '.', refusing empty parts.
std::optional<std::vector<std::string_view>> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    // Without a further dot, substr takes the whole rest, so an empty input gives one empty part
    // and is refused; this is what rejects "1.0.0-" and "1.0.0+". The parts are views into the
    // caller's text.
    for (;;) {
        const auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (parts.back().empty()) return std::nullopt;
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // Numeric identifiers have no leading zeros, so the longer one is the larger; this also holds
        // for values beyond 64 bits.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // The build part goes first because it may hold hyphens: "1.0.0+a-b" has no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = split_dots(text.substr(plus + 1));
        if (!build || !std::all_of(build->begin(), build->end(), is_identifier)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    bool has_pre = false;
    // Only the first hyphen separates; later ones belong to identifiers, so "1.0.0-rc-1.2" yields
    // "rc-1" and "2".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        has_pre = true;
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (!core || core->size() != 3) return std::nullopt;
    SemVer v;
    const auto major = parse_number((*core)[0]);
    const auto minor = parse_number((*core)[1]);
    const auto patch = parse_number((*core)[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        const auto ids = split_dots(pre);
        if (!ids) return std::nullopt;
        for (auto id : *ids) {
            if (!is_identifier(id)) return std::nullopt;
            // Build identifiers may have leading zeros, pre-release ones may not:
            // compare_identifier would otherwise rank "01" above "2" by length.
            if (is_digits(id) && id.size() > 1 && id.front() == '0') return std::nullopt;
            v.pre_release.emplace_back(id);
        }
    }
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Must precede the loop and the final size comparison, which would rank a release's empty list
    // lowest.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const auto n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vennart
