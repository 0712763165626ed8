#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql/redaction.hpp"

namespace vennart {
namespace {

using namespace std::string_literals;

struct Case {
    std::string in;
    std::string out;
};

void expect_redacted(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(redact_credentials(c.in), c.out) << c.in;
}

TEST(RedactCredentials, MasksKeyValues) {
    expect_redacted({
        {"user=admin password=secret;host=db", "user=admin password=***;host=db"},
        {"PASSWORD=Secret host=x", "PASSWORD=*** host=x"},
        {"Pwd=abc,Server=x", "Pwd=***,Server=x"},
        {"passwd=x", "passwd=***"},
        {"mypassword=abc end", "mypassword=*** end"},
        {"password=", "password=***"},
        {"password= x", "password=*** x"},
        {"password=a\u3000b", "password=***\u3000b"},
        {"password=a\u00A0b", "password=***\u00A0b"},
        {"password=pwd=x y", "password=*** y"},
        {"password=a;pwd=b,passwd=c", "password=***;pwd=***,passwd=***"},
        {"password is not a key", "password is not a key"},
        {"no key here", "no key here"},
        {"", ""},
    });
}

TEST(RedactCredentials, MasksThePasswordOfEveryAddress) {
    expect_redacted({
        {"postgres://alice:s3cret@db.example.com:5432/app", "postgres://alice:***@db.example.com:5432/app"},
        {"mysql://bob@host/db", "mysql://bob@host/db"},
        {"mysql://bob:@host", "mysql://bob:@host"},
        {"see http://host/path", "see http://host/path"},
        {"user:pass@host", "user:pass@host"},
        {"primary postgres://a:p1@h1 fallback postgres://b:p2@h2",
         "primary postgres://a:***@h1 fallback postgres://b:***@h2"},
        {"a://u1:p1@h b://u2:p2@h c://u3:p3@h", "a://u1:***@h b://u2:***@h c://u3:***@h"},
        {"mysql://bob@h1 and mysql://u:p@h2", "mysql://bob@h1 and mysql://u:***@h2"},
        {"mysql://bob:@h1 and mysql://u:p@h2", "mysql://bob:@h1 and mysql://u:***@h2"},
        {"postgres://u:pw@h password=x", "postgres://u:***@h password=***"},
    });
}

TEST(RedactCredentials, MalformedUtf8IsCopiedAndNeverOverread) {
    expect_redacted({
        {"password=\xE2\x80"s, "password=***"},
        {"password=ab\xF0"s, "password=***"},
        {"\xFFpassword=x y"s, "\xFFpassword=*** y"s},
        {"password=a\xE2\x80\x80tail"s, "password=***\xE2\x80\x80tail"s},
        {"password=a\xC0\xA0tail"s, "password=***"},  // an overlong space does not end the value
        {"x://\xFF:\xFE@h"s, "x://\xFF:***@h"s},
    });
}

}  // namespace
}  // namespace vennart
