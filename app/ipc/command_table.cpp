/*
 * Joins the command groups into the full table, writes that table as JSON and supplies the simple
 * readers that command declarations use.
 */
#include "app/ipc/command_table.hpp"

#include "core/model/json_write.hpp"

namespace vennart::ipc {

std::string_view runs_on_name(RunsOn runs_on) {
    switch (runs_on) {
        case RunsOn::main_thread:
            return "main";
        case RunsOn::task_pool:
        case RunsOn::quick_pool:
            return "task";
    }
    // Reached only by a value outside the enumeration. With no default case, a compiler can warn
    // when a new enumerator is not handled above.
    return "task";
}

json_read::Decoded<std::string> read_text(const boost::json::value& v) {
    return json_read::read_string(v);
}

json_read::Decoded<Unread> RecordOutline::operator()(const boost::json::value& v) const {
    // Only the outer kind is checked; the members are not looked at, so an empty object passes.
    if (v.is_object() || v.is_array()) return Unread{};
    return std::unexpected(json_read::invalid_type(v, fmt::format("struct {}", record)));
}

json_read::Decoded<Unread> read_list_outline(const boost::json::value& v) {
    if (v.is_array()) return Unread{};
    return std::unexpected(json_read::invalid_type(v, "a sequence"));
}

std::vector<CommandEntry> standard_commands() {
    std::vector<CommandEntry> all;
    // The order of the groups here is the order of the command list.
    for (auto group : {app_commands, update_commands, conn_commands, query_commands, schema_commands,
                       edit_commands, transfer_commands, query_persist_commands}) {
        for (auto& entry : group()) all.push_back(std::move(entry));
    }
    return all;
}

std::string command_list_json(const std::vector<CommandEntry>& commands) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const CommandEntry& c : commands) {
        // A command without arguments still gets an empty list: `connection_list`, on the quick
        // pool, is written as {"name":"connection_list","runs_on":"task","args":[]}.
        w.begin_object().key("name").string(c.name).key("runs_on").string(runs_on_name(c.runs_on));
        w.key("args").begin_array();
        for (const ArgKey& arg : c.args) {
            w.begin_object().key("key").string(arg.key).key("required").boolean(arg.required).end_object();
        }
        w.end_array().end_object();
    }
    w.end_array();
    return out;
}

}  // namespace vennart::ipc
