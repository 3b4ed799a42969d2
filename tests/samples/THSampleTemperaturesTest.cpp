// The stored form of a profile's water temperatures: a sample without a reading carries the
// reading before it, the samples before the first reading take that one, a profile without any
// reading holds 0, and every reading counts for the extremes, 0 and below included. A value no
// water can have is no reading.

#include "samples/THSampleTemperatures.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr float no = THSampleTemperatures::kNoReading;

struct SettleCase {
    const char *name;
    std::vector<float> read;
    std::vector<float> stored;
    std::optional<double> low, high;
};

TEST(SampleTemperaturesTest, SettlingKeepsEveryReadingAndMakesNoneUp)
{
    const SettleCase cases[] = {
        {"no reading anywhere", {no, no, no}, {0, 0, 0}, std::nullopt, std::nullopt},
        {"leading", {no, no, 14, 12}, {14, 14, 14, 12}, 12, 14},
        {"in the middle", {14, no, no, 10, no}, {14, 14, 14, 10, 10}, 10, 14},
        {"real 0 degrees", {0, no, 0}, {0, 0, 0}, 0, 0},
        {"below 0 degrees", {no, -1.5f, -2, no}, {-1.5f, -1.5f, -2, -2}, -2, -1.5},
        {"no samples", {}, {}, std::nullopt, std::nullopt},
        // What water can be, its bounds included; beyond them, or infinite, no reading.
        {"the water's bounds and beyond",
         {60, 12, -5, 50, -5.01f, 50.01f, std::numeric_limits<float>::infinity()},
         {12, 12, -5, 50, 50, 50, 50},
         -5,
         50},
        {"nothing water can be",
         {-273.15f, 3276.7f, -std::numeric_limits<float>::infinity()},
         {0, 0, 0},
         std::nullopt,
         std::nullopt},
    };
    for (const SettleCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<THSample> samples;
        for (const float t : c.read) {
            THSample s;
            s.temp = t;
            samples.push_back(s);
        }
        const THSampleTemperatures::Range range = THSampleTemperatures::settle(samples);
        std::vector<float> stored;
        for (const THSample &s : samples)
            stored.push_back(s.temp);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(range.low, c.low);
        EXPECT_EQ(range.high, c.high);
        EXPECT_EQ(range.hasReading(), c.low.has_value());
        EXPECT_FALSE(THSampleTemperatures::hasMissingReadings(samples));
    }
}

TEST(SampleTemperaturesTest, AReadingIsTheDecimalItsFloatStandsFor)
{
    EXPECT_EQ(THSampleTemperatures::readingOf(21.6f), 21.6);
    EXPECT_EQ(THSampleTemperatures::readingOf(-1.5f), -1.5);
    EXPECT_EQ(THSampleTemperatures::readingOf(0.0f), 0.0);
}

}
