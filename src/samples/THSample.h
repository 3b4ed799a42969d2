#pragma once

#include <cstdint>

// One point of a dive's depth profile, as stored. A plain value: created with every number zero,
// copied freely. The store's units: metres, degrees Celsius, psi, seconds, minutes.
//
// Only the stored fields live here. What the profile computes for display (ascent rate, gas in
// use, consumption, drawing position, freedive figures) is kept beside the samples in
// THSampleDisplayValues, so that decoded sample lists can be shared read-only between threads.
struct THSample {
    float air = 0; // pressure of the first cylinder, psi
    float air2 = 0; // pressure of the second cylinder, psi
    float depth = 0; // metres
    std::int32_t ndt = 0; // no-decompression time left, minutes
    float nextStopDepth = 0; // depth of the next decompression stop, metres (0 when none)
    float ppo2 = 0; // oxygen partial pressure, bar
    float temp = 0; // water temperature, degrees Celsius
    float time = 0; // seconds since the start of the dive
    std::int32_t bpm = 0; // heart rate, beats per minute
    std::int32_t tts = 0; // time to surface, minutes

    // The same quantities in the display units of the setting "units".
    double displayDepth() const;
    void setDisplayDepth(double value);
    double displayTemperature() const;
    void setDisplayTemperature(double value);
    double displayPressure() const;
    void setDisplayPressure(double value);
    double displayPressure2() const;
    void setDisplayPressure2(double value);

    bool operator==(const THSample &other) const = default;
};
