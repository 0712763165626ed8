/*
 * Reads single JSON values into C++ types and words the refusals when they do not fit. The scalar
 * and choice readers check the JSON kind first and the range second, so a wrong kind gives
 * "invalid type" and a number that does not fit gives "invalid value". Both texts go through
 * `describe`, which renders the offending value. `Fields` gives one indexed view over a record
 * sent as an object or as an array, and the record readers in the header are built on it.
 */
#include "core/model/json_read.hpp"
#include "core/model/json_write.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <boost/json.hpp>

namespace vennart::json_read {

namespace {

// Shortest text that reads back as the same double: plain decimal with at least one fractional digit
// for magnitudes from 1e-5 to below 1e16, otherwise the digits with an exponent ("1e300", "1.5e-7").
std::string format_float(double d) {
    // Tested before the sign, so a NaN with its sign bit set still reads "NaN".
    if (std::isnan(d)) return "NaN";
    std::string out;
    // signbit rather than `d < 0`, so that negative zero comes out as "-0.0". From here on `d` is
    // not negative.
    if (std::signbit(d)) {
        out.push_back('-');
        d = -d;
    }
    if (std::isinf(d)) return out + "inf";
    if (d == 0) return out + "0.0";

    // The shortest form of a double has at most 17 significant digits, so 64 bytes always hold it
    // and the result needs no error check.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = sci.find('e');
    // The digits without their point, and the exponent, are all the layout below needs: 1234.5 is
    // written "1.2345e+03", giving digits "12345" and exponent 3.
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    std::string_view exp_text = sci.substr(e + 1);
    // from_chars does not accept a leading plus sign; left in place, it would make the parse fail
    // and `exp10` stay 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    int exp10 = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= d < 10^kk
    // `kk` is the number of digits before the decimal point and `k` the number of zeros to add
    // after the digits; a negative `k` means that some digits are fractional.
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        // Whole numbers: 1500 has digits "15", kk 4 and k 2, so two zeros follow and the text is
        // "1500.0". 1e15 has kk 16 and is still plain, while 1e16 has kk 17 and becomes "1e16".
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 1234.5 has kk 4, which splits "12345" into "1234" and
        // "5".
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Below one, -kk zeros follow the point: 0.0015 has digits "15" and kk -2, giving
        // "0.0015". The lower bound lets 1e-5 (kk -4) through as "0.00001" and sends 1e-6 to the
        // exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        fmt::format_to(std::back_inserter(out), "e{}", kk - 1);
    }
    return out;
}


// The text quoted with its quotes, backslashes and control characters escaped, so that a failure
// message shows exactly which string was refused.
std::string quote_debug(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        char32_t cp = b0;
        // Stays 1 for ASCII, for a continuation byte without a lead, and for a lead byte whose
        // sequence would run past the end of the text, so the reads below stay in bounds.
        std::size_t n = 1;
        if (b0 >= 0xC0 && b0 < 0xE0 && i + 1 < text.size()) {
            // The lead byte gives the high bits and each continuation byte six more: C3 A9 becomes
            // (3 << 6) | 0x29, which is U+00E9.
            cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            n = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0 && i + 2 < text.size()) {
            cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            n = 3;
        } else if (b0 >= 0xF0 && i + 3 < text.size()) {
            cp = ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            n = 4;
        }
        switch (cp) {
            case U'\0':
                out += "\\0";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else if (b0 >= 0x80 && n == 1) {
                    out.push_back(static_cast<char>(b0));  // a stray byte stays as it is
                } else {
                    append_utf8(out, cp);
                }
        }
        i += n;
    }
    out.push_back('"');
    return out;
}

std::string expected_index(std::size_t count) {
    return fmt::format("variant index 0 <= i < {}", count);
}

std::optional<std::size_t> find_name(std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

// The comparison is exact and case-sensitive, so "EQ" does not match "eq". The refusal lists the
// accepted names.
Decoded<std::size_t> by_name(std::string_view name, std::span<const std::string_view> names) {
    if (auto i = find_name(name, names)) return *i;
    return std::unexpected(unknown_variant(name, names));
}

// An index form of a choice, or nullopt when `v` is not an integer.
std::optional<Decoded<std::size_t>> by_index(const boost::json::value& v, std::size_t count) {
    // Boost.JSON has two integer kinds, and both must be tried. The result has two layers: nullopt
    // leaves the wording to the caller, while an integer out of range is already a finished
    // refusal, such as 13 for a list of 13 names.
    if (v.is_uint64()) {
        if (v.get_uint64() < count) return static_cast<std::size_t>(v.get_uint64());
    } else if (v.is_int64()) {
        const auto i = v.get_int64();
        if (i >= 0 && static_cast<std::uint64_t>(i) < count) return static_cast<std::size_t>(i);
    } else {
        return std::nullopt;
    }
    return std::unexpected(invalid_value(v, expected_index(count)));
}

// Shared by the unsigned readers; `name` is the type's name as it appears in failures. A double is
// refused as a wrong type even when it is whole, such as 12.0.
template <class T>
Decoded<T> read_unsigned(const boost::json::value& v, std::string_view name) {
    std::uint64_t n = 0;
    if (v.is_uint64()) {
        n = v.get_uint64();
    } else if (v.is_int64()) {
        // Must come before the cast: -1 would turn into the largest 64-bit value and pass as a
        // valid u64.
        if (v.get_int64() < 0) return std::unexpected(invalid_value(v, name));
        n = static_cast<std::uint64_t>(v.get_int64());
    } else {
        return std::unexpected(invalid_type(v, name));
    }
    // Compared at 64 bits before narrowing; 65536 read as a u16 is refused here, where the cast
    // alone would give 0.
    if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(n);
}

}  // namespace

std::string describe(const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return fmt::format("boolean `{}`", v.get_bool());
        case boost::json::kind::int64:
            return fmt::format("integer `{}`", v.get_int64());
        case boost::json::kind::uint64:
            return fmt::format("integer `{}`", v.get_uint64());
        case boost::json::kind::double_:
            // format_float keeps a fractional digit or an exponent, so 2.0 shows as `2.0` and
            // differs from the integer `2`.
            return fmt::format("floating point `{}`", format_float(v.get_double()));
        case boost::json::kind::string: {
            const auto& s = v.get_string();
            return "string " + quote_debug(std::string_view(s.data(), s.size()));
        }
        case boost::json::kind::array:
            return "sequence";
        case boost::json::kind::object:
            return "map";
    }
    return "value";
}

DecodeError invalid_type(const boost::json::value& v, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

DecodeError missing_field(std::string_view name) {
    return {fmt::format("missing field `{}`", name)};
}

DecodeError unknown_variant(std::string_view got, std::span<const std::string_view> names) {
    std::string message = fmt::format("unknown variant `{}`, ", got);
    // The prefix already ends in a comma and a space, so each case adds just the rest of the
    // sentence. Callers quote this wording, so the forms for one, two and more names must stay
    // distinct.
    switch (names.size()) {
        case 0:
            message += "there are no variants";
            break;
        case 1:
            message += fmt::format("expected `{}`", names[0]);
            break;
        case 2:
            message += fmt::format("expected `{}` or `{}`", names[0], names[1]);
            break;
        default:
            message += "expected one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i != 0) message += ", ";
                message += fmt::format("`{}`", names[i]);
            }
    }
    return {std::move(message)};
}

DecodeError invalid_length(std::size_t n, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", n, expected)};
}

DecodeError invalid_value(const boost::json::value& v, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(v), expected)};
}

Decoded<std::string> read_string(const boost::json::value& v) {
    const auto* s = v.if_string();
    if (s == nullptr) return std::unexpected(invalid_type(v, "a string"));
    // Copied out, so the result does not depend on the lifetime of the JSON value.
    return std::string(s->data(), s->size());
}

Decoded<bool> read_bool(const boost::json::value& v) {
    const auto* b = v.if_bool();
    if (b == nullptr) return std::unexpected(invalid_type(v, "a boolean"));
    return *b;
}

Decoded<std::uint64_t> read_u64(const boost::json::value& v) {
    return read_unsigned<std::uint64_t>(v, "u64");
}
Decoded<std::uint32_t> read_u32(const boost::json::value& v) {
    return read_unsigned<std::uint32_t>(v, "u32");
}
Decoded<std::uint16_t> read_u16(const boost::json::value& v) {
    return read_unsigned<std::uint16_t>(v, "u16");
}

Decoded<std::int64_t> read_i64(const boost::json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) {
        // The limit is checked before the cast: 9223372036854775808 is one above the largest i64
        // and is refused instead of wrapping to a negative number.
        if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(invalid_value(v, "i64"));
        }
        return static_cast<std::int64_t>(v.get_uint64());
    }
    return std::unexpected(invalid_type(v, "i64"));
}

Decoded<std::size_t> read_choice(const boost::json::value& v, std::span<const std::string_view> names,
                                 bool allow_index) {
    if (const auto* s = v.if_string()) return by_name(std::string_view(s->data(), s->size()), names);
    if (const auto* obj = v.if_object()) {
        // Also refuses an empty object, which makes it valid to dereference begin() below.
        if (obj->size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
        const auto& entry = *obj->begin();
        auto index = by_name(std::string_view(entry.key().data(), entry.key().size()), names);
        if (!index) return index;
        // The name is checked first, so {"nope": 1} is reported as an unknown variant, and a known
        // name with a value other than null as an invalid type.
        if (!entry.value().is_null()) return std::unexpected(invalid_type(entry.value(), "unit"));
        return index;
    }
    if (allow_index) {
        // `*index` is itself a success or a refusal, so an integer out of range returns its own
        // message here. Values that are not integers fall through to the type error below.
        if (auto index = by_index(v, names.size())) return *index;
    }
    return std::unexpected(invalid_type(v, "string or map"));
}

// Unlike read_choice, this does not take the {"name": null} form; an object is refused as an
// invalid type.
Decoded<std::size_t> read_tag(const boost::json::value& v, std::span<const std::string_view> names,
                              bool allow_index) {
    if (const auto* s = v.if_string()) return by_name(std::string_view(s->data(), s->size()), names);
    if (allow_index) {
        if (auto index = by_index(v, names.size())) return *index;
    }
    return std::unexpected(invalid_type(v, "variant identifier"));
}

Decoded<const boost::json::value*> find_tag(const boost::json::value& v, std::string_view key,
                                            std::string_view expecting) {
    const boost::json::value* tag = nullptr;
    if (const auto* obj = v.if_object()) {
        tag = obj->if_contains(key);
    } else if (const auto* arr = v.if_array()) {
        // An empty array leaves `tag` null and so gets the same "missing field" refusal as an
        // object without the key. A tag that is present but null is returned for the caller to
        // judge.
        if (!arr->empty()) tag = &arr->front();
    } else {
        return std::unexpected(invalid_type(v, expecting));
    }
    if (tag == nullptr) return std::unexpected(missing_field(key));
    // Points into `v`, so it is usable only while that value lives and is not changed.
    return tag;
}

Decoded<Fields> Fields::open(const boost::json::value& v, std::string_view expecting,
                             std::span<const std::string_view> names, std::size_t skip) {
    // The result borrows everything: the object or elements from `v`, and the names and record
    // name from the caller. All of these must outlive it.
    Fields f;
    f.names_ = names;
    f.expecting_ = expecting;
    if (const auto* obj = v.if_object()) {
        f.object_ = obj;
        return f;
    }
    if (const auto* arr = v.if_array()) {
        // Without this test the subtraction would wrap when the array is shorter than `skip`. In
        // that case `elements_` stays empty and every field counts as absent.
        if (skip < arr->size())
            f.elements_ = std::span<const boost::json::value>(arr->data() + skip, arr->size() - skip);
        // The limit applies after skipping, but the message gives the full array length: with 3
        // fields and a skip of 1, an array of 5 leaves 4 elements and is refused as "invalid
        // length 5".
        if (f.elements_.size() > names.size()) {
            return std::unexpected(invalid_length(arr->size(), "fewer elements in array"));
        }
        return f;
    }
    return std::unexpected(invalid_type(v, expecting));
}

const boost::json::value* Fields::get(std::size_t index) const {
    // The object form does not check `index` against the names, so it must be a valid position in
    // the field list. Unlisted keys are never looked up, which is how extra ones are ignored.
    if (object_ != nullptr) return object_->if_contains(names_[index]);
    return index < elements_.size() ? &elements_[index] : nullptr;
}

Decoded<const boost::json::value*> Fields::require(std::size_t index) const {
    if (const auto* v = get(index)) return v;
    if (object_ != nullptr) return std::unexpected(missing_field(names_[index]));
    // The length given leaves out skipped elements. The array ["db"] read as a table reference
    // lacks its third field and yields "invalid length 1, expected struct TableRef with 3
    // elements".
    return std::unexpected(invalid_length(
        elements_.size(),
        fmt::format("{} with {} element{}", expecting_, names_.size(), names_.size() == 1 ? "" : "s")));
}

bool Fields::absent_or_null(std::size_t index) const {
    const auto* v = get(index);
    return v == nullptr || v->is_null();
}

}  // namespace vennart::json_read
