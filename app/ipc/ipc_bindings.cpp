// The front end's bindings, written from the command table so that the two halves cannot name a command,
// a key or a record differently.
#include <algorithm>
#include <array>
#include <utility>

#include "app/ipc/command_table.hpp"

namespace vennart::ipc {

namespace {

// The command table `api` names most methods after their command; these differ.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRenamedMethods = {{
    {"get_table_details", "tableDetails"},
    {"export_result_csv", "exportCsv"},
    {"job_get_progress", "jobProgress"},
    {"job_get_finished", "jobFinished"},
}};

// Methods whose parameters come in another order than the command decodes its keys.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 4>>, 1> kReorderedParameters = {
    {
        {"table_ddl", {"connectionId", "schema", "table", "database"}},
    }};

// Commands with no method of `api`: the query-persistence client sends its commands itself, and no screen
// imports JSON or reads the persistence settings.
bool has_method(std::string_view command) {
    return !command.starts_with("query_persist_") && command != "import_json_preview" &&
           command != "import_json_apply";
}

// The fixed renames are looked up first. For the rest each underscore is dropped and the letter
// after it raised, so a command "list_open_tabs" would give "listOpenTabs".
std::string method_name(std::string_view command) {
    for (const auto& [name, method] : kRenamedMethods) {
        if (name == command) return std::string(method);
    }
    std::string out;
    bool upper = false;
    for (char c : command) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // The shift between 'a' and 'A' is right only for a lowercase ASCII letter, so that is
        // what must follow an underscore in a command name.
        out += upper ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

// An argument joined with its TypeScript type. The key is a view that owns nothing, so the text
// behind it must outlive this. `left_out` matters for optional arguments only: it decides whether
// an absent one is omitted from the message or sent as null.
struct Shaped {
    std::string_view key;
    bool required;
    bool left_out;
    std::string type;
};

// The arguments in the order the method takes them.
std::vector<Shaped> shaped_args(const CommandEntry& c, wire::TypeScript& t) {
    std::vector<Shaped> out;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        // Arguments and shapes are matched by index; a shape list that is too short throws here
        // instead of giving a key the wrong type.
        const ArgShape& shape = c.arg_shapes.at(i);
        out.push_back({c.args[i].key, c.args[i].required, shape.left_out, shape.type(t)});
    }
    for (const auto& [name, order] : kReorderedParameters) {
        if (name != c.name) continue;
        // Each key is ranked by its place in the list: for table_ddl connectionId is 0, schema 1,
        // table 2, database 3. Keys the list lacks all rank 4, and this sort is not stable, so a
        // reordered command should list every key it has.
        std::ranges::sort(
            out, {}, [&order](const Shaped& a) { return std::ranges::find(order, a.key) - order.begin(); });
    }
    return out;
}

// `{ id: string; password?: string | null }`
std::string args_type(const std::vector<Shaped>& args) {
    // In TypeScript a plain `{}` would accept nearly any value; this type admits no keys.
    if (args.empty()) return "Record<string, never>";
    std::string out = "{ ";
    for (const Shaped& a : args) {
        out += fmt::format("{}{}: {}{}; ", a.key, a.required ? "" : "?", a.type, a.required ? "" : " | null");
    }
    return out + "}";
}

// One method: its parameters in decoding order; an optional one that a required one follows takes
// undefined as its absence.
std::string method_text(const CommandEntry& c, const std::vector<Shaped>& args, const std::string& answer) {
    std::string params;
    std::string sent;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Shaped& a = args[i];
        // TypeScript refuses a `?` parameter before a required one, so `?` is used only when
        // nothing required follows. With a required, b optional, c required and d optional, b
        // becomes `b: T | null | undefined` and d becomes `d?: T | null`.
        const bool trailing = std::all_of(args.begin() + static_cast<std::ptrdiff_t>(i), args.end(),
                                          [](const Shaped& s) { return !s.required; });
        if (!params.empty()) params += ", ";
        if (a.required) {
            params += fmt::format("{}: {}", a.key, a.type);
        } else {
            params += fmt::format("{}{}: {} | null{}", a.key, trailing ? "?" : "", a.type,
                                  trailing ? "" : " | undefined");
        }
        if (!sent.empty()) sent += ", ";
        if (a.required) {
            sent += a.key;
        } else if (a.left_out) {
            // `== null` matches undefined too, so either way the spread adds nothing and the key
            // is missing from the message. Doubled braces are fmt's escape for single ones.
            sent += fmt::format("...({} == null ? {{}} : {{ {} }})", a.key, a.key);
        } else {
            // JSON has no undefined, so an omitted argument is turned into null to keep its key in
            // the message.
            sent += fmt::format("{}: {} ?? null", a.key, a.key);
        }
    }
    // `send` promises unknown, hence the cast to the answer type; it checks nothing at run time. A
    // command without arguments still sends an empty object.
    return fmt::format("    {}: ({}): Promise<{}> =>\n      send(\"{}\", {}) as Promise<{}>,\n",
                       method_name(c.name), params, answer, c.name, sent.empty() ? "{}" : "{ " + sent + " }",
                       answer);
}

}  // namespace

// One pass over the table fills three texts: the Commands interface, the methods and commandList.
// All three use the same shaped arguments, so a reordered command has one order throughout.
std::string command_bindings_ts(const std::vector<CommandEntry>& commands) {
    // Every shape and answer call in the loop is handed this same object, so its text may be taken
    // only after the last command.
    wire::TypeScript t;
    std::string map = "/** Each command's arguments and answer. */\nexport interface Commands {\n";
    std::string methods;
    std::string list;
    for (const CommandEntry& c : commands) {
        const auto args = shaped_args(c, t);
        const std::string answer = c.answer(t);
        map += fmt::format("  {}: {{ args: {}; answer: {} }};\n", c.name, args_type(args), answer);
        // A command without a method still gets its entry in Commands and in commandList.
        if (has_method(c.name)) methods += method_text(c, args, answer);
        std::string keys;
        for (const Shaped& a : args) {
            // fmt prints a bool as true or false, which TypeScript reads as literals.
            keys += fmt::format("{}{{ key: \"{}\", required: {}, leftOut: {} }}", keys.empty() ? "" : ", ",
                                a.key, a.required, a.left_out);
        }
        // The method name carries its own quotes here because the other case is the bare word
        // null.
        list +=
            fmt::format("  {{ name: \"{}\", method: {}, args: [{}] }},\n", c.name,
                        has_method(c.name) ? "\"" + method_name(c.name) + "\"" : std::string("null"), keys);
    }
    map += "}\n";
    // These pieces are joined, not formatted, so their braces stand single where the fmt strings
    // above double them.
    return "// Written by the build from the back end's command table (app/ipc); edit the table, not this "
           "file.\n\n"
           "/** A record the command table does not describe field by field; its Part does. */\n"
           "export type WireRecord = Record<string, unknown>;\n\n" +
           t.text() + "\n" + map +
           "\nexport type CommandName = keyof Commands;\n"
           "export type CommandArgs<C extends CommandName> = Commands[C][\"args\"];\n"
           "export type CommandAnswer<C extends CommandName> = Commands[C][\"answer\"];\n\n"
           "/** Sends one command and answers its JSON answer. */\n"
           "export type Send = (command: string, args: Record<string, unknown>) => Promise<unknown>;\n\n"
           "/** One method per command of the command table `api`, each sending its command's exact keys. "
           "*/\n"
           "export function commandMethods(send: Send) {\n  return {\n" +
           methods +
           "  };\n}\n\n"
           "/** The commands in table order: the method of `api` (null for those sent directly) and the "
           "keys,\n * in the order the method takes them. */\n"
           "export const commandList: readonly {\n"
           "  name: CommandName;\n"
           "  method: string | null;\n"
           "  args: readonly { key: string; required: boolean; leftOut: boolean }[];\n"
           "}[] = [\n" +
           list + "];\n";
}

}  // namespace vennart::ipc
