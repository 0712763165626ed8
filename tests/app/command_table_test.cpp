// The command table against the front end's command list: names, threads and argument keys, the refusals
// that follow from each declaration, and the list the build writes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/ipc/command_table.hpp"

namespace vennart::test {
namespace {

using ipc::RunsOn;

// Holds the command table to a list written out by hand, and its argument refusals to texts worked
// out from the declared arguments. command_list gives the expected order, threads and keys;
// expected_refusal predicts the answer to a call from an entry's args. The tests run command
// bodies directly with a default CommandContext, so arguments have to be refused before a body
// needs anything from it. The last test compares the JSON list written by the build with the one
// made from the table.
struct Listed {
    std::string_view name;
    RunsOn runs_on;
    std::vector<std::string_view> keys;
};

// The commands the front end calls, in their list's order, with their argument keys in decoding order.
const std::vector<Listed>& command_list() {
    // Short local names keep each row of the list on one line.
    constexpr auto main = RunsOn::main_thread;
    constexpr auto task = RunsOn::task_pool;
    // Commands that only look at state in memory, kept apart from those that wait.
    constexpr auto quick = RunsOn::quick_pool;
    // Built once on the first call and handed out by reference. Rows are compared by position, so
    // a new command must go in the same place here as in the table, and one put before
    // connection_open also shifts the index used in the last test.
    static const std::vector<Listed> list = {
        {"app_build_info", main, {}},
        {"app_restart", main, {}},
        {"app_open_changelog", main, {}},
        {"app_update_check", task, {}},
        {"app_update_install", task, {}},
        {"connection_list", quick, {}},
        {"connection_upsert", task, {"request"}},
        {"connection_rename", task, {"id", "name"}},
        {"connection_duplicate", task, {"id"}},
        {"connection_delete", task, {"id"}},
        {"connection_set_prefs", task, {"request"}},
        {"connection_reveal_secrets", task, {"id"}},
        {"connection_open", task, {"id", "password"}},
        {"connection_close", task, {"id"}},
        {"connection_reconnect", task, {"id"}},
        {"connection_test", task, {"id", "password"}},
        {"connection_tx_begin", task, {"connectionId"}},
        {"connection_tx_commit", task, {"connectionId"}},
        {"connection_tx_rollback", task, {"connectionId"}},
        {"ssh_test", task, {"request"}},
        {"ssh_trust_host_key", task, {"request"}},
        {"query_execute", task, {"request", "queryId"}},
        {"query_fetch_page", task, {"queryId"}},
        {"query_cancel", quick, {"queryId"}},
        {"query_dispose", quick, {"queryId"}},
        {"query_get_editability", quick, {"queryId"}},
        {"export_result_csv", task, {"columns", "pages"}},
        {"table_open", task, {"request"}},
        {"table_browse", task, {"request"}},
        {"table_count", task, {"request"}},
        {"cell_fetch", task, {"request"}},
        {"cell_fetch_by_query", task, {"request"}},
        {"schema_get", task, {"connectionId"}},
        {"schema_refresh", task, {"connectionId"}},
        {"schema_load_database", task, {"connectionId", "database"}},
        {"get_table_details", task, {"connectionId", "schema", "table", "database"}},
        {"list_foreign_keys", task, {"connectionId", "database", "schema"}},
        {"table_ddl", task, {"connectionId", "schema", "database", "table"}},
        {"drop_table", task, {"connectionId", "schema", "table"}},
        {"create_table", task, {"request"}},
        {"add_column", task, {"request"}},
        {"alter_column", task, {"request"}},
        {"drop_column", task, {"request"}},
        {"create_index", task, {"request"}},
        {"drop_index", task, {"request"}},
        {"add_foreign_key", task, {"request"}},
        {"drop_constraint", task, {"request"}},
        {"preview_update", task, {"request"}},
        {"apply_update", task, {"request"}},
        {"insert_row", task, {"request"}},
        {"delete_rows", task, {"request"}},
        {"import_csv_preview", task, {"request"}},
        {"import_csv_apply", task, {"request"}},
        {"import_json_preview", task, {"request"}},
        {"import_json_apply", task, {"request"}},
        {"import_sql_preview", task, {"path", "engine"}},
        {"import_sql_start", task, {"request"}},
        {"export_start", task, {"request"}},
        {"backup_start", task, {"request"}},
        {"restore_sqlite_file", task, {"request"}},
        {"job_get_progress", quick, {"jobId"}},
        {"job_get_finished", quick, {"jobId"}},
        {"job_cancel", quick, {"jobId"}},
        {"query_persist_get_settings", task, {}},
        {"query_persist_set_settings", task, {"settings"}},
        {"query_persist_load_tabs", task, {"scope"}},
        {"query_persist_save_tabs", task, {"scope", "tabsState"}},
        {"query_persist_load_history", task, {"scope"}},
        {"query_persist_save_history", task, {"scope", "entries"}},
        {"query_persist_load_saved", task, {"scope"}},
        {"query_persist_save_saved", task, {"scope", "entries"}},
        {"query_persist_clear_history", task, {}},
        {"query_persist_clear_all", task, {}},
        {"query_persist_migrate", task, {"request"}},
    };
    return list;
}

TEST(CommandTable, MatchesTheCommandListInOrderWithThreadsAndKeys) {
    const auto commands = ipc::standard_commands();
    const auto& list = command_list();
    // Has to stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(commands.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // One command missing in the middle and one extra at the end would pass the size check,
        // and then fail here at each position in between.
        EXPECT_EQ(commands[i].name, list[i].name) << "position " << i;
        EXPECT_EQ(commands[i].runs_on, list[i].runs_on) << list[i].name;
        // Collected in declared order, so the comparison fails on a swapped pair as well as on a
        // missing key. Whether a key is required is not compared here.
        std::vector<std::string_view> keys;
        for (const auto& arg : commands[i].args) keys.push_back(arg.key);
        EXPECT_EQ(keys, list[i].keys) << list[i].name;
    }
}

// The shell's refusal a call with `sent` must get, worked out from the declared arguments alone: the first
// argument that is required and missing, or sent with a value no reader takes.
std::optional<std::string> expected_refusal(const ipc::CommandEntry& c, const boost::json::object& sent) {
    // The first argument at fault decides the text. For connection_open with only password sent,
    // the loop meets id first and expects "missing required key id"; with only id sent, it expects
    // the invalid type text for id.
    for (const auto& arg : c.args) {
        const auto* v = sent.if_contains(arg.key);
        if (v == nullptr) {
            // An optional argument that was left out is no fault, so the search moves on to the
            // next one.
            if (!arg.required) continue;
            return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                               arg.key, c.name, c.name, arg.key);
        }
        // Assumes that a key which is present carries the value true, as the test below sends it.
        // The text is only the beginning of the real refusal, so compare it with starts_with.
        return fmt::format("invalid args `{}` for command `{}`: invalid type: boolean `true`", arg.key,
                           c.name);
    }
    // Reached when there are no arguments, or when all of them are optional and left out.
    return std::nullopt;
}

TEST(CommandTable, EachRefusalFollowsTheDeclaredKeysInOrder) {
    // Nothing is filled in, so a body that went past its arguments would have no application state
    // to work with.
    const ipc::CommandContext nothing;
    for (const auto& c : ipc::standard_commands()) {
        // One argument at a time sent as a value no reader takes; the others left out.
        for (const auto& arg : c.args) {
            // The key "unread" is declared by no command; it must be ignored and not change which
            // refusal is given.
            boost::json::object sent{{arg.key, true}, {"unread", true}};
            const auto expected = expected_refusal(c, sent);
            // The argument under test is itself sent as true, so the search ends there at the
            // latest and a refusal is certain.
            ASSERT_TRUE(expected.has_value());
            const boost::json::value value(sent);
            const ipc::Reply reply = c.body(nothing, ipc::Args(c.name, value));
            EXPECT_FALSE(reply.resolved) << c.name;
            // A refused argument is answered with a bare JSON string, unlike the object with code
            // and message that other errors use. Parsing it removes the quotes and escapes before
            // the comparison.
            const auto text = boost::json::parse(reply.json);
            ASSERT_TRUE(text.is_string()) << c.name << ": " << reply.json;
            EXPECT_TRUE(std::string_view(text.as_string()).starts_with(*expected))
                << c.name << " with " << arg.key << ": " << reply.json;
        }
        // A body that is not JSON: the first argument is refused whatever it is.
        if (!c.args.empty()) {
            // The third argument marks the call's body as something other than JSON. Commands
            // without arguments are left out because they have nothing to refuse, and front() on
            // an empty list is undefined.
            const ipc::Reply reply = c.body(nothing, ipc::Args(c.name, boost::json::value(), true));
            // The whole text is compared here, so the expected message is serialized to get the
            // same quotes and escapes as the reply.
            EXPECT_EQ(reply.json, boost::json::serialize(boost::json::value(fmt::format(
                                      "invalid args `{}` for command `{}`: command {} expected a value for "
                                      "key {} but the IPC call used a bytes payload",
                                      c.args.front().key, c.name, c.name, c.args.front().key))));
        }
    }
}

// Every command of the list is built; a command declared with `not_built` still decodes its arguments
// before it answers "not implemented".
TEST(CommandTable, UnbuiltCommandsDecodeTheirKeysBeforeAnsweringNotImplemented) {
    const ipc::CommandContext nothing;
    // Declared only for this test, with one required and one optional key, to show that not_built
    // can be combined with ordinary readers.
    const ipc::CommandEntry plain = ipc::command("probe_paths", RunsOn::task_pool, ipc::not_built,
                                                 ipc::required("path", ipc::read_text),
                                                 ipc::optional("engine", ipc::read_text));
    const ipc::CommandEntry outlined =
        ipc::command("probe_request", RunsOn::task_pool, ipc::not_built, ipc::request_outline("ProbeRequest"));
    // The rows refer to the two entries above and do not copy them, so the entries must outlive
    // the table.
    const struct {
        const ipc::CommandEntry& entry;
        std::string args;
    } cases[] = {
        {plain, R"({"path":"/x.sql","engine":null})"},
        {outlined, R"({"request":["as","a","list"]})"},
    };
    // Both calls have acceptable arguments: the null stands for an engine that was not given, and
    // the outline takes a list as the request without objecting to its shape. Decoding therefore
    // succeeds and the answer comes from not_built.
    for (const auto& c : cases) {
        const auto value = boost::json::parse(c.args);
        const ipc::Reply reply = c.entry.body(nothing, ipc::Args(c.entry.name, value));
        EXPECT_FALSE(reply.resolved);
        // Doubled braces are how fmt writes a single one, so the expected text starts with {"code"
        // and ends with one closing brace.
        EXPECT_EQ(reply.json, fmt::format(R"({{"code":"Internal","engine_code":null,"hint":null,)"
                                          R"("message":"not implemented: {}"}})",
                                          c.entry.name));
    }
    // A number where read_text wants text must fail in decoding. If not_built answered first, the
    // reply would contain "not implemented".
    const ipc::Reply refused = plain.body(nothing, ipc::Args(plain.name, boost::json::parse(R"({"path":1})")));
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.json.find("not implemented"), std::string::npos) << refused.json;
}

TEST(CommandTable, TheBuildWritesTheTableAsTheCommandList) {
    // The program is built as app/vennart in the build folder.
    const auto written_path =
        std::filesystem::path(VENNART_BINARY).parent_path().parent_path() / "ipc_commands.json";
    std::ifstream in(written_path, std::ios::binary);
    // The test reads what the build left behind, so it fails if that step has not run.
    ASSERT_TRUE(in) << "the build writes ipc_commands.json into its folder";
    std::stringstream text;
    text << in.rdbuf();
    const auto written = boost::json::parse(text.str());
    // Parsed values are compared, so line breaks and indentation in the written file do not
    // matter, and neither does the order of keys within an object.
    EXPECT_EQ(written, boost::json::parse(ipc::command_list_json(ipc::standard_commands())));

    const auto& list = written.as_array();
    // Checked before the fixed positions below are used.
    ASSERT_EQ(list.size(), command_list().size());
    // Position 12, counted from zero, is connection_open, which has one required and one optional
    // argument. Serializing it also fixes the order of the keys, which the comparison of parsed
    // values leaves open.
    EXPECT_EQ(boost::json::serialize(list.at(12)),
              R"({"name":"connection_open","runs_on":"task","args":[{"key":"id","required":true},)"
              R"({"key":"password","required":false}]})");
    // With "task" in the entry above, this checks the written names of two of the three thread
    // kinds.
    EXPECT_EQ(list.at(0).at("runs_on"), "main");
}

}  // namespace
}  // namespace vennart::test
