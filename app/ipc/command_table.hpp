// The command table: each command declared once, with the thread it runs on, its arguments and the
// function it calls. Decoding, the shell's refusal texts, the answer and the dispatch all follow from the
// declaration:
//
//     command("connection_open", RunsOn::task, open_connection,
//             required("id", read_text), optional("password", read_secret))
//
// decodes `id` and then `password` in that order (the first refusal ends the call before the function
// runs), calls `open_connection(state, id, password)` and writes its `Result<ConnectionInfo>` as the
// answer (answers.hpp). The function receives, before its arguments, whichever it accepts of the
// application state (`AppState&`), the whole context, or nothing.
//
// The table also names the type of each argument and of the answer, taken from the reader's and the
// function's own types (core/model/wire.hpp), for the front end's generated bindings.
//
// A command whose work is not built yet is declared the same way with `not_built` as its function: its
// arguments are decoded as for the real one, then it answers `Internal` "not implemented: NAME".
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/ipc/answers.hpp"
#include "app/ipc/args.hpp"
#include "app/ipc/context.hpp"
#include "app/ipc/reply.hpp"
#include "core/model/wire.hpp"

namespace vennart::ipc {

// Which thread runs a command.
enum class RunsOn {
    // To completion on the thread that received the call, before the dispatcher returns.
    main_thread,
    // On the run time's blocking pool, detached, in no fixed order with other calls: a command that may
    // wait on a database, the network, the keyring or a file.
    task_pool,
    // On the run time's small pool for commands that only look at state in memory and never wait for
    // long, so that they answer at once however many calls wait on the blocking pool.
    quick_pool,
};

// "main" or "task" (both pools), as the command list names them.
std::string_view runs_on_name(RunsOn runs_on);

// One argument as the caller sees it: its JSON key and whether it may be left out.
struct ArgKey {
    std::string_view key;
    bool required = true;
    bool operator==(const ArgKey&) const = default;
};

// The TypeScript type of an argument or an answer; declares the records it names.
using TsType = std::string (*)(wire::TypeScript&);

// What the front end's bindings need to know of an argument beyond its key.
struct ArgShape {
    TsType type = nullptr;
    // An optional argument the front end leaves out when it has no value, instead of sending null.
    bool left_out = false;
};

// Decodes the call's arguments, runs the command and gives its answer. Tests swap it to observe the
// dispatcher.
using CommandBody = std::function<Reply(const CommandContext&, const Args&)>;

struct CommandEntry {
    std::string_view name;
    RunsOn runs_on = RunsOn::task_pool;
    // In decoding order.
    std::vector<ArgKey> args;
    CommandBody body;
    // In the order of `args`.
    std::vector<ArgShape> arg_shapes;
    TsType answer = nullptr;
};

// ---- Declaring arguments ----

// `Read` is a reader of core/model/json_read.hpp: value -> Decoded<T>. A required argument decodes to T,
// an optional one to std::optional<T>.
template <class Read, bool Required>
struct Arg {
    std::string_view key;
    Read read;
    bool left_out = false;
    static constexpr bool is_required = Required;
    auto decode(const Args& args) const {
        if constexpr (Required) {
            return args.required(key, read);
        } else {
            return args.optional(key, read);
        }
    }
};

template <class Read>
Arg<Read, true> required(std::string_view key, Read read) {
    return {key, std::move(read)};
}

template <class Read>
Arg<Read, false> optional(std::string_view key, Read read) {
    return {key, std::move(read)};
}

// An optional argument the front end leaves out, rather than sending null, when it has none.
template <class Read>
Arg<Read, false> omittable(std::string_view key, Read read) {
    return {key, std::move(read), true};
}

json_read::Decoded<std::string> read_text(const boost::json::value& v);

// The arguments of a command whose reader is not built yet. What was sent is checked only for its
// outline, so that the refusals are already the ones the real reader gives for a value of the wrong kind.
struct Unread {};
// An object or an array; anything else is refused as "expected struct NAME".
struct RecordOutline {
    std::string_view record;
    json_read::Decoded<Unread> operator()(const boost::json::value& v) const;
};
json_read::Decoded<Unread> read_list_outline(const boost::json::value& v);
// The `request` argument of a command whose record reader is not built yet.
inline Arg<RecordOutline, true> request_outline(std::string_view record) {
    return required("request", RecordOutline{record});
}

// The function of a command that is not built yet.
struct NotBuilt {};
inline constexpr NotBuilt not_built{};

// ---- Declaring a command ----

namespace detail {

template <class Fn, class... V>
decltype(auto) call_with_context(const Fn& fn, const CommandContext& ctx, V&&... values) {
    if constexpr (std::is_invocable_v<const Fn&, AppState&, V&&...>) {
        return std::invoke(fn, *ctx.state, std::forward<V>(values)...);
    } else if constexpr (std::is_invocable_v<const Fn&, const CommandContext&, V&&...>) {
        return std::invoke(fn, ctx, std::forward<V>(values)...);
    } else {
        return std::invoke(fn, std::forward<V>(values)...);
    }
}

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// The TypeScript type of what an argument decodes to: a record the boundary does not describe is any
// object.
template <class T>
struct ts_value {
    static std::string of(wire::TypeScript& t) { return wire::ts_of<T>(t, "WireRecord"); }
};
template <class T>
struct ts_value<std::optional<T>> : ts_value<T> {};
template <class T>
struct ts_value<std::vector<T>> {
    static std::string of(wire::TypeScript& t) {
        if constexpr (wire::Described<std::vector<T>>) {
            return wire::Type<std::vector<T>>::ts(t);
        } else {
            return ts_value<T>::of(t) + "[]";
        }
    }
};

template <class T>
struct ts_answer {
    static std::string of(wire::TypeScript& t) {
        if constexpr (std::is_void_v<T>) {
            return "null";
        } else {
            return wire::ts_of<T>(t, "WireRecord");
        }
    }
};
template <class T>
struct ts_answer<Result<T>> : ts_answer<T> {};

// The function's outcome as the call's answer.
template <class R>
Reply answer_of(R&& outcome) {
    using Outcome = std::remove_cvref_t<R>;
    if constexpr (is_result<Outcome>::value) {
        if (!outcome) return reject_error(outcome.error());
        if constexpr (std::is_void_v<typename Outcome::value_type>) {
            return resolve_null();
        } else {
            return resolve_json(answer_json(std::move(*outcome)));
        }
    } else {
        return resolve_json(answer_json(std::forward<R>(outcome)));
    }
}

}  // namespace detail

template <class A>
using decoded_t = typename decltype(std::declval<const A&>().decode(std::declval<const Args&>()))::value_type;

template <class Fn, class... A>
CommandEntry command(std::string_view name, RunsOn runs_on, Fn fn, A... args) {
    CommandEntry entry{name, runs_on, {ArgKey{args.key, A::is_required}...}, {}, {}, nullptr};
    entry.arg_shapes = {ArgShape{&detail::ts_value<decoded_t<A>>::of, args.left_out}...};
    if constexpr (std::is_same_v<Fn, NotBuilt>) {
        entry.answer = [](wire::TypeScript&) -> std::string { return "unknown"; };
    } else {
        using Outcome = decltype(detail::call_with_context(std::declval<const Fn&>(),
                                                           std::declval<const CommandContext&>(),
                                                           std::declval<decoded_t<A>>()...));
        entry.answer = &detail::ts_answer<std::remove_cvref_t<Outcome>>::of;
    }
    entry.body = [name, fn = std::move(fn), declared = std::tuple<A...>(std::move(args)...)](
                     const CommandContext& ctx, const Args& call) -> Reply {
        using Values = std::tuple<
            std::optional<typename decltype(std::declval<const A&>().decode(call))::value_type>...>;
        Values values;
        std::optional<Reply> refused;
        const auto decode_one = [&](const auto& arg, auto& into) {
            auto decoded = arg.decode(call);
            if (!decoded) {
                refused = std::move(decoded.error());
                return false;
            }
            into.emplace(std::move(*decoded));
            return true;
        };
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            static_cast<void>((decode_one(std::get<I>(declared), std::get<I>(values)) && ...));
        }
        (std::index_sequence_for<A...>{});
        if (refused) return std::move(*refused);

        if constexpr (std::is_same_v<Fn, NotBuilt>) {
            return reject_error(make_error(ErrorCode::Internal, fmt::format("not implemented: {}", name)));
        } else {
            return std::apply(
                [&](auto&... value) {
                    if constexpr (std::is_void_v<decltype(detail::call_with_context(fn, ctx,
                                                                                    std::move(*value)...))>) {
                        detail::call_with_context(fn, ctx, std::move(*value)...);
                        return resolve_null();
                    } else {
                        return detail::answer_of(detail::call_with_context(fn, ctx, std::move(*value)...));
                    }
                },
                values);
        }
    };
    return entry;
}

// ---- The groups, in the order of the command list ----

std::vector<CommandEntry> app_commands();            // commands_app.cpp
std::vector<CommandEntry> update_commands();         // commands_update.cpp
std::vector<CommandEntry> conn_commands();           // commands_conn.cpp
std::vector<CommandEntry> query_commands();          // commands_query.cpp
std::vector<CommandEntry> schema_commands();         // commands_schema.cpp
std::vector<CommandEntry> edit_commands();           // commands_edit.cpp
std::vector<CommandEntry> transfer_commands();       // commands_transfer.cpp
std::vector<CommandEntry> query_persist_commands();  // commands_query_persist.cpp

// All 74 commands, in the order of the command list.
std::vector<CommandEntry> standard_commands();

// The commands as a JSON array of {"name","runs_on","args":[{"key","required"}]}, for checking a
// front end's transport against; the build writes it to ipc_commands.json.
std::string command_list_json(const std::vector<CommandEntry>& commands);

// The front end's bindings of the commands, as TypeScript: the records the commands take and answer,
// the map of each command to its arguments and answer, and the methods of the command table `api`
// (ipc_bindings.cpp).
std::string command_bindings_ts(const std::vector<CommandEntry>& commands);

}  // namespace vennart::ipc
