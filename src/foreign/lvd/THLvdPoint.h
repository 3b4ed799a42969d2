#pragma once

#include "samples/THSampleTemperatures.h"

#include <QString>

// One point of a Liquivision dive's merged profile: a depth sample, a tank pressure reading or a
// gas switch, with the values the merge gives it.
struct THLvdPoint {
    double time = 0; // seconds
    double depth = 0; // metres
    double pressure = 0; // bar
    double temp = THSampleTemperatures::kNoReading; // degrees Celsius; none where not read
    unsigned o2 = 0; // percent (switch points)
    unsigned he = 0;
    bool isPressure = false;
    bool isSwitch = false;

    QString description() const
    {
        return QString::asprintf("THLvdPoint: %ld, depth=%.2f, pressure=%.2f, temp=%.2f", long(time), depth, pressure,
                                 temp);
    }
};
