#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <utility>

// Numbers read from files, devices and peers may be anything their type holds: a double of 1e300,
// a NaN, a 64-bit count where an int is kept. Converting such a value with a plain cast is
// undefined behaviour when it does not fit. These conversions give the value when it fits and
// nothing when it does not, so that a reader keeps an out-of-range value as missing.
namespace THCheckedNumbers {

// The whole part of `value` (towards zero) when it is finite and fits in Int.
template <std::integral Int> std::optional<Int> truncated(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // The limits as doubles: the lowest is exact (a power of two), the highest + 1 too; every
    // double strictly below highest + 1 and above lowest - 1 truncates into the range.
    constexpr double lowest = double(std::numeric_limits<Int>::lowest());
    constexpr double pastHighest = double(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (!((value > lowest - 1.0 || value == lowest) && value < pastHighest))
        return std::nullopt;
    return Int(value);
}

// `value` rounded to the nearest integer (halves away from zero) when that fits in Int.
template <std::integral Int> std::optional<Int> rounded(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return truncated<Int>(std::round(value));
}

// An integer of another width or signedness when it fits in Int.
template <std::integral Int, std::integral From> constexpr std::optional<Int> narrowed(From value)
{
    if (!std::in_range<Int>(value))
        return std::nullopt;
    return Int(value);
}

// A double that fits in a float's finite range (a reading of 1e300 is no reading).
inline std::optional<float> toFloat(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max()))
        return std::nullopt;
    return float(value);
}

}
