#pragma once

// One sample of a Diving Log profile, in the store's units.
struct THDiveLog_DivePoint {
    double time = 0; // seconds
    double depth = 0; // metres
    double temp = 0; // degrees Celsius; 0 when hasTemp is not set
    double pressure = 0; // psi
    unsigned alarmType = 0; // 2 for a sample flagged as an alarm, else 0
    bool hasTemp = false; // the logbook holds a temperature reading for this sample
};
