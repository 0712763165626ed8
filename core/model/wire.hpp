// The records that cross the IPC boundary, each described once by a field table that both writes its JSON
// form and states its TypeScript shape, from which the build generates the front end's record types.
//
//     const auto fields = std::tuple{
//         wire::out("job_id", &JobFinished::job_id),
//         wire::out("path", &JobFinished::path),            // absent: left out
//         wire::out_null("port", &SshConfig::port),         // absent: written as null
//     };
//     void wire::Type<JobFinished>::write(JsonWriter& w, const JobFinished& v) { write_record(w, v, fields);
//     } std::string wire::Type<JobFinished>::ts(TypeScript& t) { return declare_record(t, "JobFinished",
//     fields); }
//
// A request's reader (json_read field tables) states its shape the same way: `declare_record` also takes
// a reader's table, a field with a default or an optional one becoming a key the caller may leave out.
//
// `Type<T>` exists for every type the boundary describes; a record declares it beside the record and
// defines it where its field table is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/model/json_read.hpp"
#include "core/model/json_write.hpp"

namespace vennart::wire {

// The TypeScript declarations gathered while naming the boundary's types, each once, in the order first
// named.
class TypeScript {
  public:
    // Answers `name`, declaring it first with the text `build()` makes when it is new. The name counts as
    // declared before `build` runs, so records that hold each other end.
    template <class Build>
    std::string declare(std::string_view name, Build build) {
        const std::string key(name);
        if (!declared_.contains(key)) {
            declared_[key] = {};
            order_.push_back(key);
            declared_[key] = build();
        }
        return key;
    }
    // Every declaration, in order.
    std::string text() const;

  private:
    std::vector<std::string> order_;
    std::map<std::string, std::string> declared_;
};

// Specialised for each type the boundary describes, with `ts` (its TypeScript type, declaring what it
// needs) and `write` (its JSON form).
template <class T>
struct Type;

template <class T>
concept Described = requires(TypeScript& t) {
    { Type<T>::ts(t) } -> std::convertible_to<std::string>;
};

// An enumeration written by its name: specialise with `name` (its TypeScript alias) and `names` (the
// names in value order).
template <class E>
struct Enum;

template <class E>
concept Named = std::is_enum_v<E> && requires {
    { Enum<E>::name } -> std::convertible_to<std::string_view>;
    Enum<E>::names.size();
};

template <>
struct Type<std::string> {
    static std::string ts(TypeScript&) { return "string"; }
    static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <>
struct Type<bool> {
    static std::string ts(TypeScript&) { return "boolean"; }
    static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Type<T> {
    static std::string ts(TypeScript&) { return "number"; }
    static void write(JsonWriter& w, T v) {
        if constexpr (std::is_signed_v<T>) {
            w.integer(v);
        } else {
            w.uint(v);
        }
    }
};

template <Named E>
struct Type<E> {
    static std::string ts(TypeScript& t) {
        return t.declare(Enum<E>::name, [] {
            std::string text = "export type " + std::string(Enum<E>::name) + " =";
            const char* sep = " ";
            for (std::string_view n : Enum<E>::names) {
                text += sep;
                text += '"';
                text += n;
                text += '"';
                sep = " | ";
            }
            return text + ";\n";
        });
    }
    static void write(JsonWriter& w, E v) { w.string(Enum<E>::names[static_cast<std::size_t>(v)]); }
};

template <Described T>
struct Type<std::optional<T>> {
    static std::string ts(TypeScript& t) { return Type<T>::ts(t) + " | null"; }
    static void write(JsonWriter& w, const std::optional<T>& v) {
        if (v) {
            Type<T>::write(w, *v);
        } else {
            w.null();
        }
    }
};

template <Described T>
struct Type<std::vector<T>> {
    static std::string ts(TypeScript& t) {
        std::string inner = Type<T>::ts(t);
        if (inner.find(' ') != std::string::npos) inner = "(" + inner + ")";
        return inner + "[]";
    }
    static void write(JsonWriter& w, const std::vector<T>& v) {
        w.begin_array();
        for (const T& e : v) Type<T>::write(w, e);
        w.end_array();
    }
};

// The TypeScript type of `T`; `fallback` for a record the boundary does not describe in detail.
template <class T>
std::string ts_of(TypeScript& t, std::string_view fallback) {
    if constexpr (Described<T>) {
        return Type<T>::ts(t);
    } else {
        return std::string(fallback);
    }
}

template <Described T>
std::string json_of(const T& value) {
    std::string out;
    JsonWriter w(out);
    Type<T>::write(w, value);
    return out;
}

// ---- Field tables of answers ----

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// How an answer's field is written: an absent optional value is left out, or written as null.
template <class Record, class Member>
struct Out {
    std::string_view name;
    Member Record::*member;
    bool null_when_absent = false;
    bool left_out_when_empty = false;

    bool may_be_absent() const {
        return (is_optional<Member>::value && !null_when_absent) || left_out_when_empty;
    }
    template <class R>
    void write(JsonWriter& w, const R& record) const {
        const Member& value = record.*member;
        if constexpr (is_optional<Member>::value) {
            if (!value && !null_when_absent) return;
        } else if constexpr (requires { value.empty(); }) {
            if (left_out_when_empty && value.empty()) return;
        }
        w.key(name);
        Type<Member>::write(w, value);
    }
    std::string ts(TypeScript& t) const { return Type<Member>::ts(t); }
};

template <class Record, class Member>
Out<Record, Member> out(std::string_view name, Member Record::*member) {
    return {name, member, false, false};
}

template <class Record, class Member>
Out<Record, Member> out_null(std::string_view name, Member Record::*member) {
    return {name, member, true};
}

// A list left out when it holds nothing.
template <class Record, class Member>
Out<Record, Member> out_nonempty(std::string_view name, Member Record::*member) {
    return {name, member, false, true};
}

// A field every answer of the record holds with the same value.
struct Fixed {
    std::string_view name;
    bool value;
    bool may_be_absent() const { return false; }
    template <class R>
    void write(JsonWriter& w, const R&) const {
        w.key(name).boolean(value);
    }
    std::string ts(TypeScript&) const { return "boolean"; }
};

inline Fixed fixed(std::string_view name, bool value) {
    return {name, value};
}

// A reader's field (json_read::field) whose absent value the record's JSON form writes as null rather
// than leaving out; it reads as the field it wraps.
template <class F>
struct NullWhenAbsent : F {};

template <class F>
NullWhenAbsent<F> null_when_absent(F field) {
    return {std::move(field)};
}

namespace detail {

template <class F, class Record>
void write_field(JsonWriter& w, const Record& record, const F& f) {
    f.write(w, record);
}

// A reader's field writes the member it fills: an absent optional value is left out.
template <class R, class M, class How, class Record>
void write_field(JsonWriter& w, const Record& record, const json_read::Field<R, M, How>& f,
                 bool null_when_absent = false) {
    const M& value = record.*(f.member);
    if constexpr (is_optional<M>::value) {
        if (!value && !null_when_absent) return;
    }
    w.key(f.name);
    Type<M>::write(w, value);
}

template <class F, class Record>
void write_field(JsonWriter& w, const Record& record, const NullWhenAbsent<F>& f) {
    write_field(w, record, static_cast<const F&>(f), true);
}

}  // namespace detail

// The object of `record`, its fields in table order: an answer's table (`out`) or a reader's.
template <class Record, class... F>
void write_record(JsonWriter& w, const Record& record, const std::tuple<F...>& fields) {
    w.begin_object();
    std::apply([&](const F&... f) { (detail::write_field(w, record, f), ...); }, fields);
    w.end_object();
}

// ---- TypeScript shapes ----

namespace detail {

template <class How>
struct may_leave_out : std::false_type {};
template <class Read>
struct may_leave_out<json_read::Optional<Read>> : std::true_type {};
template <class Read, class T>
struct may_leave_out<json_read::Defaulted<Read, T>> : std::true_type {};

template <class R, class M>
std::string field_line(TypeScript& t, const Out<R, M>& f) {
    return std::string(f.name) + (f.may_be_absent() ? "?: " : ": ") + f.ts(t);
}

inline std::string field_line(TypeScript& t, const Fixed& f) {
    return std::string(f.name) + ": " + f.ts(t);
}

template <class R, class M, class How>
std::string field_line(TypeScript& t, const json_read::Field<R, M, How>& f) {
    return std::string(f.name) + (may_leave_out<How>::value ? "?: " : ": ") + ts_of<M>(t, "WireRecord");
}

template <class F>
std::string field_line(TypeScript& t, const NullWhenAbsent<F>& f) {
    const std::string line = field_line(t, static_cast<const F&>(f));
    const auto colon = line.find(": ");
    std::string name = line.substr(0, colon);
    if (name.ends_with('?')) name.pop_back();
    return name + line.substr(colon);
}

inline std::string field_line(TypeScript&, const json_read::UnreadField& f) {
    return std::string(f.name) + "?: unknown";
}

}  // namespace detail

// Declares `name` as an interface of the table's fields (an answer's `out` fields or a reader's
// `json_read::field`s) and answers the name.
template <class... F>
std::string declare_record(TypeScript& t, std::string_view name, const std::tuple<F...>& fields) {
    return t.declare(name, [&] {
        std::string text = "export interface " + std::string(name) + " {\n";
        std::apply([&](const F&... f) { ((text += "  " + detail::field_line(t, f) + ";\n"), ...); }, fields);
        return text + "}\n";
    });
}

}  // namespace vennart::wire

// Declares `wire::Type<T>` of a record, beside the record, inside namespace vennart.
#define VENNART_WIRE_TYPE(T)                              \
    template <>                                           \
    struct wire::Type<T> {                                \
        static std::string ts(wire::TypeScript& t);       \
        static void write(JsonWriter& w, const T& value); \
    }

// Defines the declared `wire::Type<T>` of a record from its field table, inside namespace vennart.
#define VENNART_WIRE_RECORD(T, NAME, FIELDS)                   \
    std::string wire::Type<T>::ts(wire::TypeScript& t) {       \
        return wire::declare_record(t, NAME, FIELDS);          \
    }                                                          \
    void wire::Type<T>::write(JsonWriter& w, const T& value) { \
        wire::write_record(w, value, FIELDS);                  \
    }
