#pragma once

#include "samples/THSample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

// The water temperatures of a profile while a reader builds it. A reader marks every sample at
// which its file or computer took no reading with kNoReading; settle() then gives the profile
// the form it is stored in: a sample without a reading carries the last reading before it, the
// samples before the first reading take that one, and a profile without any reading holds 0 in
// every sample (it carries no temperature at all, and says so by its flag and options).
//
// Only readings count for the dive's lowest and highest temperature, so 0 and below are kept
// as the readings they are, and a profile without a reading gives none.
namespace THSampleTemperatures {

// The temperature of a sample that holds no reading. Never stored: settle() replaces it.
inline constexpr float kNoReading = std::numeric_limits<float>::quiet_NaN();

// What water can be: a value outside this span (or not a finite number at all) is a sensor's or a
// file's fault, never the water's temperature, and is taken as no reading. Sea water freezes near
// -1.9 °C and brine a little lower; the hottest springs dived stay well under 50 °C.
inline constexpr double kLowestWater = -5.0;
inline constexpr double kHighestWater = 50.0;

inline bool isReading(double temperature)
{
    return std::isfinite(temperature) && temperature >= kLowestWater && temperature <= kHighestWater;
}

// A value a reader found (°C), as a sample's temperature: kNoReading unless it is a reading.
inline float sampleValue(double celsius)
{
    return isReading(celsius) ? float(celsius) : kNoReading;
}

// A value a reader found (°C) for the dive as a whole: absent unless it is a reading.
inline std::optional<double> diveValue(double celsius)
{
    return isReading(celsius) ? std::optional<double>(celsius) : std::nullopt;
}

// What the air at a dive can be: a file's air temperature outside this span (or not a finite
// number) is no reading either. The coldest and hottest air ever measured lie within it.
inline constexpr double kLowestAir = -90.0;
inline constexpr double kHighestAir = 60.0;

// A value a reader found (°C) for the air over the dive: absent unless the air can be so.
inline std::optional<double> airValue(double celsius)
{
    return std::isfinite(celsius) && celsius >= kLowestAir && celsius <= kHighestAir ? std::optional<double>(celsius)
                                                                                     : std::nullopt;
}

// The lowest and highest of some readings; both absent when there is none.
struct Range {
    std::optional<double> low;
    std::optional<double> high;

    bool hasReading() const { return low.has_value(); }
    void widen(double reading)
    {
        low = low ? std::min(*low, reading) : reading;
        high = high ? std::max(*high, reading) : reading;
    }
    void widen(const Range &other)
    {
        if (other.hasReading()) {
            widen(*other.low);
            widen(*other.high);
        }
    }
};

// A sample's reading as a double: the decimal the float stands for (21.6f gives 21.6).
double readingOf(float temperature);

// The range of the samples' readings.
Range readingsOf(std::span<const THSample> samples);

// Whether some sample is marked as holding no reading.
bool hasMissingReadings(std::span<const THSample> samples);

// Puts every sample's temperature into its stored form (above) and answers the range of the
// readings the samples held.
Range settle(std::span<THSample> samples);

}
