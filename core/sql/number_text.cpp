/*
 * Turns number text into integers and doubles: the grammar is checked by hand, then
 * `std::from_chars` does the conversion. Refused text gives nullopt; an integer that does not fit
 * is refused too, while a double out of range becomes infinity or zero. `saturating_trunc` takes a
 * double on to an integer. The functions keep no state between calls.
 */
#include "core/sql/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/text/ascii.hpp"

namespace vennart {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    // from_chars takes a "-" but not a "+"; the sign stays on the text so that the most negative value fits.
    std::string_view number = text;
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    // A minus counts as the sign only where no plus was removed. In "+-5" `number` no longer
    // starts where `text` does, so the "-" stays among the digits and the text is refused.
    const std::string_view digits = !number.empty() && number.front() == '-' && number.data() == text.data()
                                        ? number.substr(1)
                                        : number;
    if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // A "-" fails this test, so even "-0" is refused.
    if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_float_text(std::string_view text) {
    std::string_view body = text;
    const bool negative = !body.empty() && body.front() == '-';
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignore_ascii_case(body, "inf") || equals_ignore_ascii_case(body, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (equals_ignore_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // The grammar is checked here because from_chars also takes forms this reader refuses.
    std::size_t i = 0;
    std::size_t int_digits = 0;
    std::optional<std::size_t> first_nonzero_int;
    std::optional<std::size_t> first_nonzero_frac;
    for (; i < body.size() && is_digit(body[i]); ++i, ++int_digits) {
        if (body[i] != '0' && !first_nonzero_int) first_nonzero_int = int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < body.size() && body[i] == '.') {
        for (++i; i < body.size() && is_digit(body[i]); ++i, ++frac_digits) {
            if (body[i] != '0' && !first_nonzero_frac) first_nonzero_frac = frac_digits;
        }
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
        const std::size_t exp_start = i;
        for (; i < body.size() && is_digit(body[i]); ++i) {
            // Further digits are still consumed but no longer counted: the exponent stays below
            // ten million, which is far outside the double range already and cannot overflow.
            if (exponent < 1'000'000) exponent = exponent * 10 + (body[i] - '0');
        }
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != body.size()) return std::nullopt;

    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike; the decimal magnitude tells them apart.
        long long magnitude = exponent;
        // The place of the first nonzero digit is added to the exponent. "1e400" gives 400 + 1 =
        // 401, so infinity; "0.001e-400" has two zeros after the point and gives -400 - 2 = -402,
        // so zero.
        if (first_nonzero_int) {
            magnitude += static_cast<long long>(int_digits - *first_nonzero_int);
        } else if (first_nonzero_frac) {
            magnitude -= static_cast<long long>(*first_nonzero_frac);
        }
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return sign * value;
}

std::int64_t saturating_trunc(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // The largest int64 has no exact double, so the upper test is against 2^63 itself and includes
    // it. -2^63 is exact and fits, so the lower test leaves it to the cast, which is undefined for
    // values outside the range.
    if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace vennart
