#pragma once

#include "foreign/fit/THFitEvent.h"
#include "foreign/fit/THFitTank.h"
#include "model/THGasMix.h"
#include "samples/THSample.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <vector>

// One dive as a FIT activity file describes it, decoded and not yet in the store.
struct THFitDive {
    // The start as a clock reading: the device's local start time shown as the same time on this
    // computer's clock.
    QDateTime date;
    // The start in FIT seconds (since 1989-12-31 00:00:00 UTC) with the device's time offset.
    qint32 timestamp = 0;
    QString manufacturer; // "Garmin", "Unknown", or empty without device information
    QString model;
    QString serial;
    float bottomTime = 0; // seconds
    float cns = 0; // percent at the end of the dive
    qint32 surfaceInterval = -1; // seconds before the dive; -1 when the file gives none
    float maxDepth = 0; // metres
    float averageDepth = 0;
    double lat = 0, lon = 0; // start position, degrees
    double latEnd = 0, lonEnd = 0;
    bool hasStartPosition = false;
    bool hasEndPosition = false;
    bool hasHeartRate = false;
    bool hasTTS = false;
    bool hasPressure = false;
    bool hasDeco = false;
    // Some record carried a temperature (samples without one take the nearest earlier reading,
    // or the first reading when none came before; without any, no sample holds a reading).
    bool hasTemperature = false;
    qint32 gfLow = 0, gfHigh = 0; // percent, 0 when the file gives none
    // 0 single gas, 1 multi gas, 2 gauge, 3 apnea, 4 apnea hunting.
    unsigned diveType = 0;
    std::vector<THSample> samples;
    QList<THGasMix> gases; // enabled gases in file order
    QList<THFitTank> tanks;
    QList<THFitEvent> events;
};
