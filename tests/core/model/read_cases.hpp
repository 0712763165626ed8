// Table-driven checks of the request readers: each case is a JSON text and either the record it reads
// as or the exact failure text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "core/model/json_read.hpp"

namespace vennart::testing {

template <class T>
struct ReadCase {
    std::string json;
    json_read::Decoded<T> want;
};

inline std::unexpected<json_read::DecodeError> refused(std::string message) {
    return std::unexpected(json_read::DecodeError{std::move(message)});
}

template <class T, class Read>
void check_reads(const std::vector<ReadCase<T>>& cases, Read read) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto got = read(boost::json::parse(c.json));
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_TRUE(*got == *c.want);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, c.want.error().message);
        }
    }
}

}  // namespace vennart::testing
