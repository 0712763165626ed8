// Strict readers of number texts: no white space, no hexadecimal, no locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vennart {

// An optional "+" or "-" and one or more ASCII digits that fit a signed 64-bit integer.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// An optional "+" and one or more ASCII digits that fit an unsigned 64-bit integer.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// An optional sign, then digits with an optional fraction (either side of the point may be empty, not
// both) and an optional exponent, or inf, infinity or nan in any letter case. A value beyond the double
// range reads as infinity, one below it as zero.
std::optional<double> parse_float_text(std::string_view text);

// Truncation toward zero, saturating at the limits; NaN gives 0.
std::int64_t saturating_trunc(double value);

}  // namespace vennart
