// The query-persistence commands through the built program: switches, caps, forgetting and migration.
#include <functional>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "app_test_support.hpp"
#include "core/query_persist/store.hpp"

namespace vennart::test {
namespace {

namespace json = boost::json;

// Ids are the tag plus the index and ran_at is the index, so a shorter list is a prefix of a
// longer one with the same tag. The cap checks rest on this: history_entries(80, "h") is what must
// be left of history_entries(100, "h"). Zero gives an empty array.
json::array history_entries(int n, const std::string& tag) {
    json::array out;
    for (int i = 0; i < n; ++i) out.push_back(json::object{{"id", tag + std::to_string(i)}, {"sql", "select " + std::to_string(i)}, {"ran_at", i}});
    return out;
}

// Numbered like the history entries, so a capped load can be compared with a shorter list made
// from the same tag.
json::array saved_entries(int n, const std::string& tag) {
    json::array out;
    for (int i = 0; i < n; ++i) {
        out.push_back(json::object{{"id", tag + std::to_string(i)}, {"name", "q" + std::to_string(i)}, {"sql", "select 1"}, {"updated_at", i}});
    }
    return out;
}

// The active tab is the first one, for example t0 for tag t. With no tabs it is null, so the state
// never names a tab that is not in its list.
json::object tabs_state(const std::string& tag, int tabs) {
    json::array list;
    for (int i = 0; i < tabs; ++i) {
        list.push_back(json::object{{"id", tag + std::to_string(i)}, {"title", "T"}, {"sql", "select"}, {"clean_sql", "select"}, {"title_locked", false}});
    }
    return {{"tabs", list}, {"active_tab_id", tabs > 0 ? json::value(tag + "0") : json::value(nullptr)}};
}

class QueryPersistCommands : public LaunchedProgram {
  protected:
    fs::path query_dir() const { return box_.xdg / "Vennart" / "query"; }
    // Asks the store for the path, so the tests follow its file naming instead of repeating it.
    fs::path file_of(PersistKind kind, const std::string& scope) const {
        return persist_file_path(query_dir(), kind, scope);
    }

    // Sends both switches each time, so nothing set by an earlier call carries over into the next
    // case.
    void set_switches(bool persist, bool history) {
        resolved("query_persist_set_settings",
                 {{"settings", {{"remember_history", history}, {"persistence_enabled", persist}}}});
    }
};

// What a save leaves behind: written means a load answers what was sent and the file exists, kept
// means a load answers as it did before, gone means the scope's file does not exist.
enum class Effect { written, kept, gone };

// Runs six saves under four switch settings, 24 cases in all. Each case first stores a baseline
// with both switches on, then sets the row's switches, saves again and compares what a load
// answers.
TEST_F(QueryPersistCommands, SavesFollowTheSwitches) {
    if (!launched()) return;
    struct Save {
        const char* what;
        PersistKind kind;
        std::string command;
        std::function<json::object(const std::string& tag)> args;
        // The stored answer of a load after the save: the load command.
        const char* load;
    };
    // The order matters twice: the effects in the rows below are matched by index, and entries 0,
    // 2 and 4 supply the non-empty baseline for their kind.
    const std::vector<Save> saves = {
        {"tabs", PersistKind::tabs, "query_persist_save_tabs",
         [](const std::string& t) { return json::object{{"tabsState", tabs_state(t, 2)}}; }, "query_persist_load_tabs"},
        {"no tabs", PersistKind::tabs, "query_persist_save_tabs",
         [](const std::string& t) { return json::object{{"tabsState", tabs_state(t, 0)}}; }, "query_persist_load_tabs"},
        {"history", PersistKind::history, "query_persist_save_history",
         [](const std::string& t) { return json::object{{"entries", history_entries(2, t)}}; }, "query_persist_load_history"},
        {"empty history", PersistKind::history, "query_persist_save_history",
         [](const std::string&) { return json::object{{"entries", json::array{}}}; }, "query_persist_load_history"},
        {"saved", PersistKind::saved, "query_persist_save_saved",
         [](const std::string& t) { return json::object{{"entries", saved_entries(2, t)}}; }, "query_persist_load_saved"},
        {"no saved", PersistKind::saved, "query_persist_save_saved",
         [](const std::string&) { return json::object{{"entries", json::array{}}}; }, "query_persist_load_saved"},
    };
    // Tabs and saved queries follow the persistence switch alone, while a non-empty history needs
    // both switches. An empty history removes the file under any setting, so forgetting still
    // works once remembering is off.
    const struct {
        bool persist, history;
        // Per save above, in order.
        std::vector<Effect> effects;
    } rows[] = {
        {true, true, {Effect::written, Effect::written, Effect::written, Effect::gone, Effect::written, Effect::written}},
        {true, false, {Effect::written, Effect::written, Effect::kept, Effect::gone, Effect::written, Effect::written}},
        {false, true, {Effect::kept, Effect::kept, Effect::kept, Effect::gone, Effect::kept, Effect::kept}},
        {false, false, {Effect::kept, Effect::kept, Effect::kept, Effect::gone, Effect::kept, Effect::kept}},
    };
    int row_number = 0;
    for (const auto& row : rows) {
        ++row_number;
        for (std::size_t i = 0; i < saves.size(); ++i) {
            const auto& save = saves[i];
            // A scope of its own for each case, such as matrix-2-3, so no file left by an earlier
            // case can satisfy a check.
            const std::string scope = fmt::format("matrix-{}-{}", row_number, i);
            const std::string label = fmt::format("persist {} history {}: {}", row.persist, row.history, save.what);
            json::object scope_arg{{"scope", scope}};

            // The row before may have left saving switched off; without this the baseline would
            // not be stored.
            set_switches(true, true);
            // The baseline is the non-empty variant of the same kind, even where the case saves an
            // empty list. Its tag differs from the one saved later, so an old answer and a new one
            // cannot be confused.
            auto before_args = saves[i].kind == PersistKind::tabs ? saves[0].args("before")
                               : saves[i].kind == PersistKind::history ? saves[2].args("before")
                                                                       : saves[4].args("before");
            before_args["scope"] = scope;
            resolved(save.command, before_args);
            const auto before = resolved(save.load, scope_arg);

            set_switches(row.persist, row.history);
            auto args = save.args("after");
            args["scope"] = scope;
            // A save that the switches suppress still answers null, the same as one that was
            // written.
            EXPECT_EQ(resolved(save.command, args), json::value(nullptr)) << label;

            // The row's switches are still in force here, so the kept cases also show that loading
            // works with saving switched off.
            const auto after = resolved(save.load, scope_arg);
            switch (row.effects[i]) {
                case Effect::written: {
                    // The tabs command takes its payload under tabsState, the other two under
                    // entries.
                    const auto& sent = save.kind == PersistKind::tabs ? args.at("tabsState") : args.at("entries");
                    EXPECT_EQ(after, sent) << label;
                    EXPECT_TRUE(fs::exists(file_of(save.kind, scope))) << label;
                    break;
                }
                case Effect::kept:
                    EXPECT_EQ(after, before) << label;
                    break;
                case Effect::gone:
                    // Checks the file itself, because a load cannot tell a missing history from a
                    // stored empty one.
                    EXPECT_FALSE(fs::exists(file_of(save.kind, scope))) << label;
                    break;
            }
        }
    }
    // The last row switched both off, and that is what the settings must still say.
    EXPECT_EQ(resolved("query_persist_get_settings"),
              json::parse(R"({"remember_history":false,"persistence_enabled":false})"));
}

TEST_F(QueryPersistCommands, CapsLoadsAndClears) {
    if (!launched()) return;
    // Loading what was never saved.
    EXPECT_EQ(boost::json::serialize(resolved("query_persist_load_tabs", {{"scope", "none"}})),
              R"({"tabs":[],"active_tab_id":null})");
    EXPECT_EQ(resolved("query_persist_load_history", {{"scope", "none"}}), json::array{});
    // The answer is the number of files removed, zero while nothing has been saved.
    EXPECT_EQ(resolved("query_persist_clear_all"), json::value(0));

    // Of 100 entries the first 80 stay, h0 to h79, in the order sent: the cap cuts from the end of
    // the list.
    resolved("query_persist_save_history", {{"scope", "a"}, {"entries", history_entries(100, "h")}});
    auto history = resolved("query_persist_load_history", {{"scope", "a"}});
    auto expected_history = history_entries(80, "h");
    EXPECT_EQ(history, expected_history);
    // Saved queries have a cap of their own: 150 sent, s0 to s99 kept.
    resolved("query_persist_save_saved", {{"scope", "a"}, {"entries", saved_entries(150, "s")}});
    EXPECT_EQ(resolved("query_persist_load_saved", {{"scope", "a"}}), saved_entries(100, "s"));
    // With this and the next save four scope files exist: history for a and b, saved and tabs for
    // a. The two counts below add up to these four.
    resolved("query_persist_save_tabs", {{"scope", "a"}, {"tabsState", tabs_state("t", 1)}});
    resolved("query_persist_save_history", {{"scope", "b"}, {"entries", history_entries(1, "x")}});

    // The settings, the marker and the key stay; every scope file of the kinds goes.
    set_switches(true, false);
    // Clearing works while history is switched off, and it reaches the files of both scopes.
    EXPECT_EQ(resolved("query_persist_clear_history"), json::value(2));
    EXPECT_EQ(resolved("query_persist_load_history", {{"scope", "a"}}), json::array{});
    // The saved and tabs files of scope a are what is left to remove.
    EXPECT_EQ(resolved("query_persist_clear_all"), json::value(2));
    EXPECT_EQ(resolved("query_persist_load_saved", {{"scope", "a"}}), json::array{});
    EXPECT_TRUE(fs::exists(query_dir() / "settings.json"));

    // A set_settings with an empty object stores both switches true.
    resolved("query_persist_set_settings", {{"settings", json::object{}}});
    // Compared as text, which pins the key order, the two-space indent and the missing newline at
    // the end.
    EXPECT_EQ(read_file(query_dir() / "settings.json"),
              "{\n  \"remember_history\": true,\n  \"persistence_enabled\": true\n}");
    // Readable and writable by the owner alone.
    EXPECT_EQ(mode_of(query_dir() / "settings.json"), 0600u);
}

TEST_F(QueryPersistCommands, ArgumentsAreRefusedByTheShell) {
    if (!launched()) return;
    // The key is spelled tabs_state here, and the shell does not accept it in place of tabsState.
    const auto missing =
        rejection_message("query_persist_save_tabs", {{"scope", "a"}, {"tabs_state", tabs_state("t", 1)}});
    EXPECT_TRUE(missing.ends_with("command query_persist_save_tabs missing required key tabsState")) << missing;
    const auto bad_integer = rejection_message(
        "query_persist_save_history",
        {{"scope", "a"}, {"entries", json::array{json::object{{"id", "a"}, {"sql", "s"}, {"ran_at", -1}}}}});
    EXPECT_TRUE(bad_integer.starts_with("invalid args `entries` for command `query_persist_save_history`: "))
        << bad_integer;
    // The refusal comes before the store is touched, so no history file appears.
    EXPECT_FALSE(fs::exists(file_of(PersistKind::history, "a")));
}

TEST_F(QueryPersistCommands, MigrationRunsOnceAndAFailedRunIsRepeatedWhole) {
    if (!launched()) return;
    const json::object request{
        {"remember_history", false},
        {"tabs", json::array{json::object{{"scope", "one"}, {"state", tabs_state("t", 1)}},
                             json::object{{"scope", ""}, {"state", tabs_state("t", 1)}}}},
        {"history", json::array{json::object{{"scope", "two"}, {"entries", history_entries(3, "h")}}}},
        {"saved", json::array{json::object{{"scope", "three"}, {"entries", saved_entries(130, "s")}}}},
    };
    // The third scope file cannot be written: a folder stands where it goes.
    fs::create_directories(file_of(PersistKind::saved, "three") / "blocker");

    // The tabs were written before the saved queries failed, and they stay. The marker is missing,
    // so the next call does the whole work again.
    const auto failed = rejected("query_persist_migrate", {{"request", request}});
    EXPECT_EQ(failed.at("code"), "Internal");
    EXPECT_FALSE(fs::exists(query_dir() / "migration.json"));
    EXPECT_TRUE(fs::exists(file_of(PersistKind::tabs, "one")));

    fs::remove_all(file_of(PersistKind::saved, "three"));
    // The request's remember_history is stored, and the history is written all the same: the front end
    // drops its own copies once the migration answers.
    EXPECT_EQ(boost::json::serialize(resolved("query_persist_migrate", {{"request", request}})),
              R"({"migrated":true,"already_done":false,"scopes":3})");
    EXPECT_EQ(read_file(query_dir() / "migration.json"), R"({"from":"webview-localStorage","ok":true})");
    // Migration applies the same cap as a normal save: 130 sent, 100 kept.
    EXPECT_EQ(resolved("query_persist_load_saved", {{"scope", "three"}}), saved_entries(100, "s"));
    EXPECT_EQ(resolved("query_persist_load_tabs", {{"scope", "one"}}), tabs_state("t", 1));
    EXPECT_EQ(resolved("query_persist_load_history", {{"scope", "two"}}), history_entries(3, "h"));
    // The entry with the empty scope is skipped without an error, which is why the answer counts
    // three scopes and not four.
    EXPECT_FALSE(fs::exists(file_of(PersistKind::tabs, "")));
    EXPECT_EQ(resolved("query_persist_get_settings"),
              json::parse(R"({"remember_history":false,"persistence_enabled":true})"));

    // With the marker in place a second request changes nothing, neither the new scope four nor
    // the switch it asks to turn on.
    json::object again = request;
    again["tabs"] = json::array{json::object{{"scope", "four"}, {"state", tabs_state("t", 1)}}};
    again["remember_history"] = true;
    EXPECT_EQ(boost::json::serialize(resolved("query_persist_migrate", {{"request", again}})),
              R"({"migrated":false,"already_done":true,"scopes":0})");
    EXPECT_FALSE(fs::exists(file_of(PersistKind::tabs, "four")));
    EXPECT_EQ(resolved("query_persist_get_settings").at("remember_history"), false);
}

TEST_F(QueryPersistCommands, MigrationWritesEveryScopeWhateverTheSwitches) {
    if (!launched()) return;
    // Both off, a setting under which the save commands would write nothing. The request leaves
    // out remember_history, so the stored switches must come through unchanged.
    set_switches(false, false);
    const json::object request{
        {"tabs", json::array{json::object{{"scope", "one"}, {"state", tabs_state("t", 0)}}}},
        {"history", json::array{json::object{{"scope", "two"}, {"entries", history_entries(120, "h")}},
                                json::object{{"scope", "empty"}, {"entries", json::array{}}}}},
    };
    EXPECT_EQ(boost::json::serialize(resolved("query_persist_migrate", {{"request", request}})),
              R"({"migrated":true,"already_done":false,"scopes":3})");
    EXPECT_EQ(resolved("query_persist_load_history", {{"scope", "two"}}), history_entries(80, "h"));
    EXPECT_TRUE(fs::exists(file_of(PersistKind::tabs, "one")));
    // Unlike the save command, which removes the file for an empty history, migration writes one
    // and counts its scope.
    EXPECT_TRUE(fs::exists(file_of(PersistKind::history, "empty")));
    EXPECT_EQ(resolved("query_persist_get_settings"),
              json::parse(R"({"remember_history":false,"persistence_enabled":false})"));
}

}  // namespace
}  // namespace vennart::test
