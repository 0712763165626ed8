/*
 * Checks parse_semver and compare_semver together, from version text to sign of comparison. Ranked
 * lists and pairs go through the helper v, which parses each text before it is compared. Malformed
 * texts go straight to the parser, and one accepted text is taken apart field by field. No state
 * is shared between the tests.
 */
#include <gtest/gtest.h>

#include "platform/semver.hpp"

namespace vennart {
namespace {

// A text that fails to parse is reported here, and the comparison then goes on with a default
// SemVer, so a bad table entry shows up as its own failure rather than as a crash.
SemVer v(const char* text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheOrderOfSemanticVersions) {
    // Each entry ranks strictly above the one before it.
    const char* ascending[] = {
        "0.15.26",        "0.15.27-rc.1",  "0.15.27",
        "0.15.28",        "0.16.0-beta.1", "0.16.0-beta.2",
        "0.16.0-beta.11", "0.16.0-rc.1",   "0.16.0",
        "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",     "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",     "1.0.0",         "1.9.0",
        "1.10.0",         "2.0.0",         "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        // Compares every pair rather than neighbours only, which also covers transitivity: 21
        // entries give 210 pairs, each tried in both directions.
        for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
            EXPECT_TRUE(compare_semver(v(ascending[i]), v(ascending[j])) < 0)
                << ascending[i] << " < " << ascending[j];
            EXPECT_TRUE(compare_semver(v(ascending[j]), v(ascending[i])) > 0)
                << ascending[j] << " > " << ascending[i];
        }
    }
}

TEST(SemVer, BuildMetadataTakesNoPartAndLongNumbersCompareByValue) {
    struct Case {
        const char* a;
        const char* b;
    };
    const Case equal[] = {
        {"0.15.27+build", "0.15.27"},
        {"0.15.27+build.5", "0.15.27+other-7"},
        {"1.0.0-rc.1+x", "1.0.0-rc.1"},
    };
    for (const auto& c : equal) EXPECT_TRUE(compare_semver(v(c.a), v(c.b)) == 0) << c.a << " == " << c.b;
    // Numeric identifiers wider than 64 bits still order by value.
    EXPECT_TRUE(compare_semver(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000")) < 0);
    // A numeric identifier ranks below an alphanumeric one however many digits it has.
    EXPECT_TRUE(compare_semver(v("1.0.0-100000000000000000000"), v("1.0.0-a")) < 0);
}

TEST(SemVer, MalformedVersionsAreRefused) {
    // The major number 18446744073709551616 is one above the largest 64-bit value, which the
    // ascending list above accepts.
    const char* bad[] = {"",
                         "0.15",
                         "0.15.27.1",
                         "v0.15.28",
                         "00.15.27",
                         "0.015.27",
                         "0.15.027",
                         "0.15.27-",
                         "0.15.27+",
                         "0.15.27-a..b",
                         "0.15.27-01",
                         "0.15.27-a_b",
                         "0.15.27+a+b",
                         "1.x.0",
                         " 0.15.27",
                         "0.15.27 ",
                         "18446744073709551616.0.0",
                         "-1.0.0"};
    for (const char* text : bad) EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
    // Leading zeros are refused in a numeric pre-release identifier such as 01 but allowed in
    // build metadata such as 001. A hyphen inside rc-1 does not split the identifier.
    const auto pre = parse_semver("1.2.3-0.rc-1.7+001");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->major, 1u);
    EXPECT_EQ(pre->minor, 2u);
    EXPECT_EQ(pre->patch, 3u);
    EXPECT_EQ(pre->pre_release, (std::vector<std::string>{"0", "rc-1", "7"}));
}

}  // namespace
}  // namespace vennart
