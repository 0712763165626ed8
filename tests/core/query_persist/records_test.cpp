// The JSON forms of the persisted records and their readers.
#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "core/query_persist/records.hpp"

namespace vennart {
namespace {

boost::json::value parsed(std::string_view text) {
    auto v = parse_record_text(text);
    EXPECT_TRUE(v) << text << ": " << v.error().message;
    return v ? *v : boost::json::value{};
}

TEST(PersistRecords, WrittenByteExact) {
    EXPECT_EQ(wire::json_of(std::vector<SavedQuery>{}), "[]");
    EXPECT_EQ(
        wire::json_of(std::vector<SavedQuery>{{"q1", "Ünïcode", "select '\"\\'\n", 18446744073709551615u}}),
        "[{\"id\":\"q1\",\"name\":\"Ünïcode\",\"sql\":\"select '\\\"\\\\'\\n\","
        "\"updated_at\":18446744073709551615}]");
    EXPECT_EQ(wire::json_of(std::vector<QueryHistoryEntry>{{"h", std::string("\b\f\r\t\x01\x1f/", 7), 5},
                                                           {"i", "", 0}}),
              "[{\"id\":\"h\",\"sql\":\"\\b\\f\\r\\t\\u0001\\u001f/\",\"ran_at\":5},"
              "{\"id\":\"i\",\"sql\":\"\",\"ran_at\":0}]");
    EXPECT_EQ(wire::json_of(PersistedQueryTabsState{}), R"({"tabs":[],"active_tab_id":null})");
    EXPECT_EQ(
        wire::json_of(PersistedQueryTabsState{
            {{"t", "Query", "select 1", "", false}, {"u", "Mine", "", "x", true}}, "u"}),
        R"({"tabs":[{"id":"t","title":"Query","sql":"select 1","clean_sql":"","title_locked":false},)"
        R"({"id":"u","title":"Mine","sql":"","clean_sql":"x","title_locked":true}],"active_tab_id":"u"})");
    EXPECT_EQ(wire::json_of(QueryPersistSettings{false, true}),
              R"({"remember_history":false,"persistence_enabled":true})");
    EXPECT_EQ(settings_file_text({true, false}),
              "{\n  \"remember_history\": true,\n  \"persistence_enabled\": false\n}");
}

TEST(PersistRecords, ReadersAcceptObjectAndArrayForms) {
    auto tabs = read_tabs_state(parsed(
        R"({"tabs":[{"id":"t","title":"T","sql":"s","clean_sql":"c","extra":[1]},["u","U","s2","c2",true]]})"));
    ASSERT_TRUE(tabs) << tabs.error().message;
    EXPECT_EQ(*tabs, (PersistedQueryTabsState{{{"t", "T", "s", "c", false}, {"u", "U", "s2", "c2", true}}, {}}));
    // A missing title_locked is written back with false, a missing or null active tab as null.
    EXPECT_EQ(
        wire::json_of(*tabs),
        R"({"tabs":[{"id":"t","title":"T","sql":"s","clean_sql":"c","title_locked":false},)"
        R"({"id":"u","title":"U","sql":"s2","clean_sql":"c2","title_locked":true}],"active_tab_id":null})");
    auto with_null = read_tabs_state(parsed(R"([[], null])"));
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->active_tab_id);

    auto saved = read_saved_queries(parsed(R"([["a","n","s",18446744073709551615], {"updated_at":0,"sql":"","name":"","id":"b"}])"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, (std::vector<SavedQuery>{{"a", "n", "s", 18446744073709551615u}, {"b", "", "", 0}}));

    const struct {
        std::string_view text;
        QueryPersistSettings settings;
    } settings_cases[] = {
        {"{}", {true, true}},
        {R"({"persistence_enabled":false})", {true, false}},
        {"[false]", {false, true}},
        {" [true, false] ", {true, false}},
    };
    for (const auto& c : settings_cases) {
        auto s = read_settings(parsed(c.text));
        ASSERT_TRUE(s) << c.text;
        EXPECT_EQ(*s, c.settings) << c.text;
    }
}

TEST(PersistRecords, ReadersRefuse) {
    const std::string_view history_texts[] = {
        R"([{"id":"a","sql":"s","ran_at":-1}])",
        R"([{"id":"a","sql":"s","ran_at":1.5}])",
        R"([{"id":"a","sql":"s","ran_at":1e2}])",
        R"([{"id":"a","sql":"s","ran_at":18446744073709551616}])",
        R"([{"id":"a","sql":"s"}])",
        R"([{"id":null,"sql":"s","ran_at":1}])",
        R"([["a","s"]])",
        R"([["a","s",1,2]])",
        R"({"id":"a","sql":"s","ran_at":1})",
    };
    for (auto text : history_texts) {
        auto v = parse_record_text(text);
        if (!v) continue;  // not even JSON of the right shape, which also reads as nothing
        EXPECT_FALSE(read_history(*v)) << text;
    }
    EXPECT_FALSE(read_tabs_state(parsed(R"({"tabs":[{"id":"t","title":"T","sql":"s","clean_sql":"c","title_locked":null}]})")));
    EXPECT_FALSE(read_tabs_state(parsed(R"({"active_tab_id":"x"})")));
    EXPECT_FALSE(read_settings(parsed(R"({"remember_history":null})")));

    const struct {
        std::string_view text;
        std::string_view message;
    } texts[] = {
        {R"({"tabs":[],"tabs":[]})", "duplicate field `tabs`"},
        {R"([{"id":"a","sql":"s","id":"b","ran_at":1}])", "duplicate field `id`"},
    };
    for (const auto& c : texts) {
        auto v = parse_record_text(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().message, c.message);
    }
    // Keys of different objects may repeat; data after the value may not.
    EXPECT_TRUE(parse_record_text(R"([{"id":"a"},{"id":"b"}])"));
    EXPECT_FALSE(parse_record_text("[] []"));
    EXPECT_FALSE(parse_record_text("[] x"));
    EXPECT_TRUE(parse_record_text(" [] \n"));
}

}  // namespace
}  // namespace vennart
