// Semantic versions (2.0.0) and their precedence, for telling whether a release is newer than this build.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vennart {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // The dot-separated pre-release identifiers; empty for a release. Build metadata is not kept: it
    // takes no part in precedence.
    std::vector<std::string> pre_release;
};

// Strict form: three numbers without leading zeros, optional "-pre.release" and "+build" parts.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers in order; a pre-release ranks below its release; identifiers compare one by one,
// numeric ones by value and below alphanumeric ones, alphanumeric ones by ASCII order, and a shorter
// list that is a prefix of the other ranks lower.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vennart
