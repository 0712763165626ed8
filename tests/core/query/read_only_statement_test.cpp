#include <gtest/gtest.h>

#include "core/query/read_only_statement.hpp"

namespace vennart {
namespace {

TEST(ReadOnlyStatement, OnlyPlainReadsMayRunAgain) {
    struct Case {
        const char* sql;
        bool read_only;
    };
    const Case cases[] = {
        {"SELECT * FROM t", true},
        {"  -- note\n select a, 'DELETE' AS word, \"insert\" FROM t /* update */;  ", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"VALUES (1), (2)", true},
        {"EXPLAIN SELECT 1", true},
        {"DELETE FROM t RETURNING *", false},
        {"INSERT INTO t VALUES (1) RETURNING id", false},
        {"UPDATE t SET a = 1 RETURNING a", false},
        {"WITH gone AS (DELETE FROM t RETURNING *) SELECT * FROM gone", false},
        {"SELECT nextval('s')", false},
        {"SELECT setval('s', 5)", false},
        {"SELECT * INTO copy FROM t", false},
        {"SELECT * FROM t FOR UPDATE", false},
        {"EXPLAIN ANALYZE DELETE FROM t", false},
        {"SELECT 1; DELETE FROM t", false},
        {"SELECT $$x$$", false},
        {"PRAGMA table_info(t)", false},
        {"/* unterminated", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_read_only_statement(c.sql), c.read_only) << c.sql;
}

}  // namespace
}  // namespace vennart
