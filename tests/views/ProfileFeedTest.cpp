// The values the profile works out per sample (ascent, gas, consumption, freedive figures) and
// the scale tops, from plain samples.
#include "views/profile/THProfileFeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using THProfileFeed::Cylinder;
using THProfileFeed::Input;

std::vector<THSample> series(int count, float step, const std::function<void(THSample &)> &fill = {})
{
    std::vector<THSample> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        samples[size_t(i)].time = float(i) * step;
        if (fill)
            fill(samples[size_t(i)]);
    }
    return samples;
}

// Stand-ins for gases: the feed only hands the pointers on.
THGas *gas(int n)
{
    static char tokens[4];
    return reinterpret_cast<THGas *>(&tokens[n]);
}

}

// The ascent is measured against the nearest sample at least 15 s back: depth = time² makes the
// result name the sample used (-(ti + tj)).
TEST(ProfileFeed, AscentLooksBackFifteenSeconds)
{
    struct Case {
        float step;
        size_t sample;
        float expected;
    } cases[] = {
        {20, 2, -(40 + 20)}, // 20 s apart: the sample before
        {20, 5, -(100 + 80)},
        {2, 20, -(40 + 24)}, // 2 s apart: eight samples back (16 s), not seven (14 s)
        {2, 5, -(10 + 0)}, // nothing 15 s back: the first sample
    };
    for (const Case &c : cases) {
        const auto samples = series(30, c.step, [](THSample &s) { s.depth = s.time * s.time; });
        const auto result = THProfileFeed::compute(samples, Input{});
        EXPECT_EQ(result.values[0].ascent, 0);
        EXPECT_EQ(result.values[1].ascent, 0);
        EXPECT_FLOAT_EQ(result.values[c.sample].ascent, c.expected) << "step " << c.step << " sample " << c.sample;
    }
}

// SAC and RMV over the window 30 s either side, at a constant 10 m with a drop of 500 psi a
// minute: in feet (K = 33) RMV uses the working pressure, in metres the drop in bar.
TEST(ProfileFeed, ConsumptionInBothUnitSystems)
{
    const auto samples = series(40, 10, [](THSample &s) {
        s.depth = 10;
        s.air = 3000 - s.time * 500.0f / 60.0f;
    });
    Input imperial{.hasAir = true, .imperial = true, .freedive = false, .cylinders = {{10000, 80, 3000, gas(0)}}};
    auto result = THProfileFeed::compute(samples, imperial);
    const double feetMinutes = (10 * 3.2808399 + 33) / 33;
    EXPECT_NEAR(result.values[20].sac, 500 / feetMinutes, 1e-3);
    EXPECT_NEAR(result.values[20].rmv, 80 * 500 / 3000.0 / feetMinutes, 1e-4);
    EXPECT_NEAR(result.maxima.rmvMax, 80 * 500 / 3000.0 / feetMinutes + 1, 1e-4);

    Input metric = imperial;
    metric.imperial = false;
    metric.cylinders[0].size = 12;
    result = THProfileFeed::compute(samples, metric);
    const double bar = 500 * 0.0689475729;
    EXPECT_NEAR(result.values[20].sac, bar / 2, 1e-3);
    EXPECT_NEAR(result.values[20].rmv, 12 * bar / 2, 1e-2);
    EXPECT_NEAR(result.maxima.rmvMax, 12 * bar / 2 + 2, 1e-2);

    // Without pressure data nothing is worked out and the RMV scale stays 0.
    metric.hasAir = false;
    result = THProfileFeed::compute(samples, metric);
    EXPECT_EQ(result.values[20].sac, 0);
    EXPECT_EQ(result.maxima.rmvMax, 0);
}

// A pressure that rises across the window, or falls by more than the accepted drop, repeats
// the value before; a window without elapsed time gives 0, not a non-number.
TEST(ProfileFeed, ImplausiblePressuresRepeatThePreviousValue)
{
    auto samples = series(40, 10, [](THSample &s) {
        s.depth = 0;
        s.air = 3000 - s.time * 100.0f / 60.0f; // 6.9 bar a minute
    });
    // A second cylinder's sensor takes over at 200 s: the reading jumps up.
    for (THSample &s : samples)
        if (s.time >= 200)
            s.air += 1500;
    Input input{.hasAir = true, .imperial = false, .freedive = false, .cylinders = {{10000, 10, 3000, nullptr}}};
    const auto result = THProfileFeed::compute(samples, input);
    const float steady = result.values[10].sac;
    EXPECT_NEAR(steady, 100 * 0.0689475729, 1e-3);
    for (size_t i = 17; i <= 22; ++i) // windows that straddle the jump
        EXPECT_EQ(result.values[i].sac, steady) << i;

    // A drop above 50 bar in the window keeps the value before.
    auto steep = samples;
    for (THSample &s : steep)
        s.air = s.time >= 200 ? 0 : 3000;
    const auto cut = THProfileFeed::compute(steep, input);
    EXPECT_EQ(cut.values[20].sac, cut.values[16].sac);

    // One sample: no elapsed time.
    const auto single = THProfileFeed::compute(series(1, 10, [](THSample &s) { s.air = 3000; }), input);
    EXPECT_EQ(single.values[0].sac, 0);
    EXPECT_EQ(single.values[0].rmv, 0);
}

// Cylinders in order; one breathed for 0 s hands over at once, one switch per sample.
TEST(ProfileFeed, GasFollowsTheCylinderDurations)
{
    const auto samples = series(6, 10);
    Input input;
    input.cylinders = {{0, 0, 0, gas(0)}, {0, 0, 0, gas(1)}, {0, 0, 0, gas(2)}};
    auto result = THProfileFeed::compute(samples, input);
    const THGas *expected[] = {gas(0), gas(0), gas(1), gas(2), gas(2), gas(2)};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(result.values[i].gas, expected[i]) << i;

    input.cylinders = {{25, 0, 0, gas(0)}, {100, 0, 0, gas(1)}};
    result = THProfileFeed::compute(samples, input);
    EXPECT_EQ(result.values[3].gas, gas(0)); // 30 s > 25 s: the switch comes with the next sample
    EXPECT_EQ(result.values[4].gas, gas(1));

    input.cylinders.clear();
    result = THProfileFeed::compute(samples, input);
    EXPECT_EQ(result.values[3].gas, nullptr);
}

TEST(ProfileFeed, ScaleTops)
{
    auto samples = series(10, 10, [](THSample &s) { s.bpm = 150; });
    auto maxima = THProfileFeed::compute(samples, Input{}).maxima;
    EXPECT_EQ(maxima.bpmMax, 200);
    EXPECT_EQ(maxima.ndtMax, 3);
    EXPECT_EQ(maxima.ttsMax, 3);
    EXPECT_EQ(maxima.rmvMax, 0);

    samples[4].bpm = 212;
    samples[5].ndt = 40;
    samples[6].tts = 12;
    maxima = THProfileFeed::compute(samples, Input{}).maxima;
    EXPECT_EQ(maxima.bpmMax, 212);
    EXPECT_EQ(maxima.ndtMax, 43);
    EXPECT_EQ(maxima.ttsMax, 15);
}

// Two immersions split by a zero-depth sample get their own figures; the last one, without a
// zero after it, ends at the last sample.
TEST(ProfileFeed, FreediveImmersions)
{
    const float depths[] = {0, 5, 10, 5, 0, 0, 4, 12, 20, 8};
    auto samples = series(10, 10, [](THSample &) {});
    for (size_t i = 0; i < 10; ++i)
        samples[i].depth = depths[i];
    Input input;
    input.freedive = true;
    const auto values = THProfileFeed::compute(samples, input).values;
    EXPECT_EQ(values[0].freediveDuration, 0); // at the surface
    for (size_t i = 1; i <= 3; ++i)
        EXPECT_EQ(values[i].freediveDuration, 30) << i; // 10 s to 40 s
    EXPECT_EQ(values[4].freediveDuration, 0);
    for (size_t i = 6; i <= 9; ++i)
        EXPECT_EQ(values[i].freediveDuration, 30) << i; // 60 s to the last sample at 90 s

    // Speeds of the first immersion: ascents at samples 3 (the 15 s window reaches sample 1)…
    double ascents = 0, descents = 0, fastestUp = 0, fastestDown = 0;
    int up = 0, down = 0;
    for (size_t i = 1; i <= 3; ++i) {
        const double a = values[i].ascent;
        if (a > 0) {
            ascents += a, ++up, fastestUp = std::max(fastestUp, a);
        } else if (a < 0) {
            descents += a, ++down, fastestDown = std::min(fastestDown, a);
        }
    }
    EXPECT_DOUBLE_EQ(values[2].averageAscentSpeed, ascents / std::max(up, 1));
    EXPECT_DOUBLE_EQ(values[2].averageDescentSpeed, descents / std::max(down, 1));
    EXPECT_DOUBLE_EQ(values[2].maxAscentSpeed, fastestUp);
    EXPECT_DOUBLE_EQ(values[2].maxDescentSpeed, fastestDown);
    EXPECT_LT(values[8].maxDescentSpeed, 0);
    EXPECT_NE(values[8].maxDescentSpeed, values[2].maxDescentSpeed);

    // Not a freedive: no figures.
    input.freedive = false;
    EXPECT_EQ(THProfileFeed::compute(samples, input).values[2].freediveDuration, 0);
}
