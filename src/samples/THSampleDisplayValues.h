#pragma once

class THGas;

// What the profile computes for one sample to draw and describe it. Kept in a list parallel to
// the samples (same index), never inside the shared decoded samples, and never stored.
struct THSampleDisplayValues {
    float ascent = 0; // vertical speed, metres per second, positive while rising
    float rmv = 0; // respiratory minute volume at this point
    float sac = 0; // surface air consumption at this point
    float x = 0; // horizontal drawing position in the profile graph
    float y = 0; // vertical drawing position in the profile graph
    THGas *gas = nullptr; // gas breathed from this point on; not owned, main thread only
    double freediveDuration = 0; // seconds of the freedive immersion starting here
    double averageDescentSpeed = 0; // metres per second, of that immersion
    double maxDescentSpeed = 0;
    double averageAscentSpeed = 0;
    double maxAscentSpeed = 0;

    // ascent in the display units of the setting "units".
    double displayAscent() const;
};
