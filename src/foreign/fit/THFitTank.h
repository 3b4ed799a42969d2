#pragma once

// A tank pressure sensor a FIT dive file declares (its sensor profile).
struct THFitTank {
    float ratedPressure = 0; // as the file stores it
    float volume = 0; // litres
};
