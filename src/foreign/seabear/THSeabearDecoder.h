#pragma once

#include "samples/THSample.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>
#include <vector>

// One dive of a Seabear or Suex CSV file, decoded, not yet in the store.
struct THSeabearDive {
    QString brand = QStringLiteral("Seabear"); // or "Suex"
    QString model; // the hardware version
    QString serial;
    int logInterval = 5; // seconds between rows
    int oxygen = 21, helium = 0; // percent
    QDate date; // the computer's wall-clock start
    QTime time;
    QString identifier; // "<serial>-YYYYMMDDhhmmss", with the serial read before the date line
    QStringList columns;
    bool hasTemperature = false, hasNDT = false, hasPressure = false;
    std::vector<THSample> samples; // time, depth, temp, ndt, air (psi)
    double maxDepth = 0;
    double averageDepth = 0;
    std::optional<double> tempLow, tempHigh; // of the temperatures read; none without one
    double startPressure = 0, endPressure = 0; // psi
    int rows = 0;
    // More data rows than kMaximumRows, more than a dive holds: the dive is not to be stored.
    bool tooLong = false;

    // Seconds of the tank row: rows times the log interval.
    double tankDuration() const { return double(rows) * logInterval; }
    double totalDuration() const { return samples.empty() ? 0.0 : double(samples.back().time); }
};

namespace THSeabearDecoder {

// The most data rows of one dive (a file): some days sampled every second.
inline constexpr int kMaximumRows = 1'000'000;

// The dive of one file; nothing when the file has no "Depth" column, no (possible) date line or
// no row with a depth. A short row or an empty value keeps the column's last value; a row without
// a depth number is no sample.
std::optional<THSeabearDive> decode(const QByteArray &bytes);

}
