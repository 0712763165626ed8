// Reading request records from an already parsed JSON value.
//
// The rules every request reader follows: extra keys are ignored; a record may also come as a JSON array
// of its field values in order; an optional field may be absent or null; a field with a default may be
// absent but not null; texts, booleans and integers must have their JSON type and fit their width; a
// named choice must match exactly, or come as an object whose one key is the name with a null value.
// Failures carry a description of the fault in the words the IPC layer puts into its invalid-arguments
// text ("missing field `type`", "invalid type: integer `12`, expected a string", ...); callers quote
// these texts, so their wording is fixed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

namespace vennart::json_read {

struct DecodeError {
    std::string message;
    bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// "invalid type: {what the value is}, expected {expected}"
DecodeError invalid_type(const boost::json::value& v, std::string_view expected);
// "missing field `{name}`"
DecodeError missing_field(std::string_view name);
// "unknown variant `{got}`, expected one of `a`, `b`, `c`" (`a` or `b` for two, `a` for one)
DecodeError unknown_variant(std::string_view got, std::span<const std::string_view> names);
// "invalid length {n}, expected {expected}"
DecodeError invalid_length(std::size_t n, std::string_view expected);
// "invalid value: {what the value is}, expected {expected}"
DecodeError invalid_value(const boost::json::value& v, std::string_view expected);

// What a value is, in the words of the failures above: "integer `12`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe(const boost::json::value& v);

Decoded<std::string> read_string(const boost::json::value& v);
Decoded<bool> read_bool(const boost::json::value& v);
Decoded<std::uint64_t> read_u64(const boost::json::value& v);
Decoded<std::uint32_t> read_u32(const boost::json::value& v);
Decoded<std::uint16_t> read_u16(const boost::json::value& v);
Decoded<std::int64_t> read_i64(const boost::json::value& v);

// A named choice: the exact name as a string, or an object {"name": null}. With `allow_index`, also a
// non-negative integer below the number of names. Answers the name's position.
Decoded<std::size_t> read_choice(const boost::json::value& v, std::span<const std::string_view> names,
                                 bool allow_index = false);

// The tag that selects the kind of a tagged record (the `type` of a cell): the exact name as a string,
// with `allow_index` also its position. Answers the name's position.
Decoded<std::size_t> read_tag(const boost::json::value& v, std::span<const std::string_view> names,
                              bool allow_index = false);

// The tag of a tagged record: the value of `key` in an object, the first element of an array. Refuses
// any other value ("invalid type: ..., expected {expecting}") and a missing tag ("missing field `{key}`").
Decoded<const boost::json::value*> find_tag(const boost::json::value& v, std::string_view key,
                                            std::string_view expecting);

// Fields of one record, given as an object keyed by field name or as an array in field order.
class Fields {
  public:
    // `expecting` names the record in failures ("struct FilterRule"). Refuses a value that is neither
    // object nor array ("invalid type: ..., expected struct FilterRule") and an array longer than the
    // field list. With `skip`, the fields of an array start after its first `skip` elements (the tag of a
    // tagged record); an object is read whole.
    static Decoded<Fields> open(const boost::json::value& v, std::string_view expecting,
                                std::span<const std::string_view> names, std::size_t skip = 0);

    // The field's value, or nullptr when absent (missing key, or an array too short to hold it).
    const boost::json::value* get(std::size_t index) const;
    // The field's value, refusing an absent one: "missing field `{name}`" for an object, "invalid length
    // {n}, expected struct X with {fields} elements" for an array.
    Decoded<const boost::json::value*> require(std::size_t index) const;
    // True when the field is absent or null.
    bool absent_or_null(std::size_t index) const;

    // Required field read by `read`.
    template <class F>
    auto required(std::size_t index, F read) const
        -> decltype(read(std::declval<const boost::json::value&>())) {
        auto v = require(index);
        if (!v) return std::unexpected(v.error());
        return read(**v);
    }
    // Optional field: absent or null gives nullopt.
    template <class F>
    auto optional(std::size_t index, F read) const -> Decoded<
        std::optional<typename decltype(read(std::declval<const boost::json::value&>()))::value_type>> {
        using T = typename decltype(read(std::declval<const boost::json::value&>()))::value_type;
        if (absent_or_null(index)) return std::optional<T>{};
        auto r = read(*get(index));
        if (!r) return std::unexpected(r.error());
        return std::optional<T>(std::move(*r));
    }
    // Field with a default: absent gives `fallback`, null is refused by `read`.
    template <class F, class T>
    auto defaulted(std::size_t index, F read, T fallback) const -> Decoded<T> {
        const auto* v = get(index);
        if (v == nullptr) return fallback;
        auto r = read(*v);
        if (!r) return std::unexpected(r.error());
        return T(std::move(*r));
    }

  private:
    const boost::json::object* object_ = nullptr;
    std::span<const boost::json::value> elements_;
    std::span<const std::string_view> names_;
    std::string_view expecting_;
};

// Moves a decoded value into `into`, or keeps its failure in `error`; answers whether it succeeded.
// Chained with `&&`, it reads a record's fields in order and stops at the first failure.
template <class T, class U>
bool take(Decoded<T>&& decoded, U& into, DecodeError& error) {
    if (!decoded) {
        error = std::move(decoded.error());
        return false;
    }
    into = std::move(*decoded);
    return true;
}

// A JSON array read element by element.
template <class F>
auto read_list(const boost::json::value& v, F read)
    -> Decoded<std::vector<typename decltype(read(std::declval<const boost::json::value&>()))::value_type>> {
    using T = typename decltype(read(std::declval<const boost::json::value&>()))::value_type;
    const auto* arr = v.if_array();
    if (arr == nullptr) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(arr->size());
    for (const auto& e : *arr) {
        auto r = read(e);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

// ---- Field tables ----
//
// A record's reader lists its fields once, each binding the JSON name, the member it fills and how it is
// read; the table's order is the order of the record's array form, so adding a field shifts no other.
//
//     static const auto fields = std::tuple{
//         field("id", &Prefs::id, required(read_string)),
//         field("pinned", &Prefs::pinned, optional(read_bool)),
//         field("clear_color_tag", &Prefs::clear_color_tag, defaulted(read_bool, false)),
//     };
//     return read_record<Prefs>(v, "struct Prefs", fields);
//
// Each way of reading answers for a field that is present (`take_value`) and for one that is absent
// (`take_absent`, given how to word the refusal of a missing required field).

// Must be present.
template <class Read>
struct Required {
    Read read;
    template <class Member>
    bool take_value(const boost::json::value& v, Member& into, DecodeError& error) const {
        return take(read(v), into, error);
    }
    template <class Member, class Missing>
    bool take_absent(Member&, DecodeError& error, Missing missing) const {
        error = missing();
        return false;
    }
};

// Absent or null leaves the member empty.
template <class Read>
struct Optional {
    Read read;
    template <class Member>
    bool take_value(const boost::json::value& v, Member& into, DecodeError& error) const {
        if (v.is_null()) {
            into.reset();
            return true;
        }
        return take(read(v), into, error);
    }
    template <class Member, class Missing>
    bool take_absent(Member& into, DecodeError&, Missing) const {
        into.reset();
        return true;
    }
};

// Absent gives the fallback; null is the reader's to refuse.
template <class Read, class T>
struct Defaulted {
    Read read;
    T fallback;
    template <class Member>
    bool take_value(const boost::json::value& v, Member& into, DecodeError& error) const {
        return take(read(v), into, error);
    }
    template <class Member, class Missing>
    bool take_absent(Member& into, DecodeError&, Missing) const {
        into = fallback;
        return true;
    }
};

template <class Read>
Required<Read> required(Read read) {
    return {std::move(read)};
}
template <class Read>
Optional<Read> optional(Read read) {
    return {std::move(read)};
}
template <class Read, class T>
Defaulted<Read, T> defaulted(Read read, T fallback) {
    return {std::move(read), std::move(fallback)};
}

template <class Record, class Member, class How>
struct Field {
    std::string_view name;
    Member Record::*member;
    How how;
    bool take_value(const boost::json::value& v, Record& record, DecodeError& error) const {
        return how.take_value(v, record.*member, error);
    }
    template <class Missing>
    bool take_absent(Record& record, DecodeError& error, Missing missing) const {
        return how.take_absent(record.*member, error, missing);
    }
};

template <class Record, class Member, class How>
Field<Record, Member, How> field(std::string_view name, Member Record::*member, How how) {
    return {name, member, std::move(how)};
}

// Holds its place in the array form; its value is never read.
struct UnreadField {
    std::string_view name;
    template <class Record>
    bool take_value(const boost::json::value&, Record&, DecodeError&) const {
        return true;
    }
    template <class Record, class Missing>
    bool take_absent(Record&, DecodeError&, Missing) const {
        return true;
    }
};
inline UnreadField unread_field(std::string_view name) {
    return {name};
}

template <class... F>
std::array<std::string_view, sizeof...(F)> field_names(const std::tuple<F...>& fields) {
    return std::apply([](const F&... f) { return std::array<std::string_view, sizeof...(F)>{f.name...}; },
                      fields);
}

// Reads `v`, an object keyed by field name or an array in table order after its first `skip` elements,
// into `record` field by field in table order; the first failure ends the read.
template <class Record, class... F>
Decoded<Record> read_record(const boost::json::value& v, std::string_view expecting,
                            const std::tuple<F...>& fields, std::size_t skip = 0, Record record = {}) {
    const auto names = field_names(fields);
    auto f = Fields::open(v, expecting, names, skip);
    if (!f) return std::unexpected(f.error());
    DecodeError error;
    const auto take_one = [&](const auto& field, std::size_t index) {
        if (const auto* value = f->get(index)) return field.take_value(*value, record, error);
        return field.take_absent(record, error, [&] { return f->require(index).error(); });
    };
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (take_one(std::get<I>(fields), I) && ...);
    }
    (std::index_sequence_for<F...>{});
    if (!ok) return std::unexpected(std::move(error));
    return record;
}

// For readers that meet a record's fields one at a time (a streaming parser): the position in the table
// of the field named `name`, or none.
template <class... F>
std::optional<std::size_t> field_index(const std::tuple<F...>& fields, std::string_view name) {
    const auto names = field_names(fields);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

// Calls `f(field)` with the field at `index` of the table.
template <class... F, class Visit>
decltype(auto) visit_field(const std::tuple<F...>& fields, std::size_t index, Visit&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        using R = decltype(f(std::get<0>(fields)));
        if constexpr (std::is_void_v<R>) {
            static_cast<void>(((I == index ? (f(std::get<I>(fields)), true) : false) || ...));
        } else {
            R out{};
            static_cast<void>(((I == index ? (out = f(std::get<I>(fields)), true) : false) || ...));
            return out;
        }
    }
    (std::index_sequence_for<F...>{});
}

}  // namespace vennart::json_read
