/*
 * Checks the conversions that give std::nullopt instead of a number the target type cannot hold.
 * One table drives truncation and rounding to int through the same values; a second test takes
 * wider, narrower and unsigned targets, integer narrowing and float. Nothing is shared between the
 * tests but the two constants for infinity and NaN.
 */
#include "platform/THCheckedNumbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DoubleCase {
    double value;
    std::optional<int> truncated;
    std::optional<int> rounded;
};

}

// Values at and beyond the ends of the int range, and the values a hostile file writes, convert
// to a number only where the plain cast would be defined.
TEST(CheckedNumbers, DoublesToIntKeepOnlyWhatFits)
{
    // The range is judged after the fraction is gone: 2147483647.6 truncates to 2147483647 but
    // rounds to 2147483648, which is refused. Halves round away from zero, so -2.5 gives -3.
    const DoubleCase cases[] = {
        {0.0, 0, 0},
        {-0.4, 0, 0},
        {2.5, 2, 3},
        {-2.5, -2, -3},
        {2147483647.0, 2147483647, 2147483647},
        {2147483647.4, 2147483647, 2147483647},
        {2147483647.6, 2147483647, std::nullopt},
        {2147483648.0, std::nullopt, std::nullopt},
        {-2147483648.0, -2147483647 - 1, -2147483647 - 1},
        {-2147483648.9, -2147483647 - 1, std::nullopt},
        {-2147483649.0, std::nullopt, std::nullopt},
        {1e300, std::nullopt, std::nullopt},
        {-1e300, std::nullopt, std::nullopt},
        {kInf, std::nullopt, std::nullopt},
        {-kInf, std::nullopt, std::nullopt},
        {kNaN, std::nullopt, std::nullopt},
    };
    for (const DoubleCase &c : cases) {
        EXPECT_EQ(THCheckedNumbers::truncated<int>(c.value), c.truncated) << c.value;
        EXPECT_EQ(THCheckedNumbers::rounded<int>(c.value), c.rounded) << c.value;
    }
}

TEST(CheckedNumbers, WideAndUnsignedTargets)
{
    EXPECT_EQ(THCheckedNumbers::truncated<std::int64_t>(-9223372036854775808.0),
              std::numeric_limits<std::int64_t>::min());
    // The largest int64 becomes exactly this value when converted to double, so a check of value
    // <= double(max) would wrongly let it through.
    EXPECT_EQ(THCheckedNumbers::truncated<std::int64_t>(9223372036854775808.0), std::nullopt);
    // Anything above -1 truncates to 0, so a negative input can still fit an unsigned target.
    EXPECT_EQ(THCheckedNumbers::truncated<std::uint16_t>(-0.9), std::uint16_t(0));
    EXPECT_EQ(THCheckedNumbers::truncated<std::uint16_t>(-1.0), std::nullopt);
    EXPECT_EQ(THCheckedNumbers::truncated<std::uint16_t>(65535.9), std::uint16_t(65535));
    EXPECT_EQ(THCheckedNumbers::truncated<std::uint16_t>(65536.0), std::nullopt);
    EXPECT_EQ(THCheckedNumbers::truncated<std::uint64_t>(18446744073709551616.0), std::nullopt);

    EXPECT_EQ(THCheckedNumbers::narrowed<int>(std::int64_t(1) << 40), std::nullopt);
    EXPECT_EQ(THCheckedNumbers::narrowed<int>(std::int64_t(-5)), -5);
    EXPECT_EQ(THCheckedNumbers::narrowed<unsigned>(-1), std::nullopt);
    EXPECT_EQ(THCheckedNumbers::narrowed<std::int8_t>(std::uint64_t(127)), std::int8_t(127));

    EXPECT_EQ(THCheckedNumbers::toFloat(1e300), std::nullopt);
    EXPECT_EQ(THCheckedNumbers::toFloat(kNaN), std::nullopt);
    EXPECT_EQ(THCheckedNumbers::toFloat(-12.5), -12.5f);
}
