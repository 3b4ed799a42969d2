#pragma once

#include "foreign/lvd/THLvdPoint.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

// One dive record of a Liquivision log, decoded and merged, not yet in the store.
struct THLvdDive {
    int modelCode = 0;
    QString modelName; // "Xen", "Xeo", "Lynx"; empty for an unknown code
    QString location;
    QString site;
    QString notes;
    quint32 number = 0; // the computer's dive number
    qint32 duration = 0; // seconds
    double maxDepth = 0; // metres
    double averageDepth = 0;
    QDateTime start; // the computer's wall-clock start (a local date and time)
    qint32 surfaceInterval = 0; // seconds
    // Degrees Celsius, the header's figures; none for a dive whose file holds no temperature
    // sample (the computer took no reading to figure them from).
    std::optional<double> tempLow, tempHigh;
    double sampleInterval = 1; // seconds
    float cns = 0;
    bool hasPressure = false;
    unsigned startO2 = 21, startHe = 0; // the gas breathed from the start
    std::vector<THLvdPoint> points; // time order, merged
};

// The dives of a Liquivision ".lvd" file (little-endian; see the import for the layout).
struct THLvdFile {
    QString diverName; // empty when the file names none
    bool extended = false; // the extended format with readable events
    std::vector<THLvdDive> dives;
    // Why reading stopped before the end of the file (a record that does not fit); empty when
    // the whole file was read.
    QString stoppedEarly;
};

namespace THLvdDecoder {

// The most samples and events one dive may carry (the format counts them in 16 and 32 bits).
inline constexpr quint32 kMaximumPoints = 1'000'000;

// Reads the file's dives. Every count and length is checked against the bytes left: a record
// that does not fit ends the reading, and the dives before it are kept. Texts are Windows-1252,
// read up to their first zero byte.
THLvdFile decode(const QByteArray &bytes);
// The same, read from a device a piece at a time (at least chunk bytes each) and handed over
// one dive at a time: the header goes into file (whose dives stay as they are), each dive to
// each as soon as it is read, so that neither the file nor its dives are ever held whole; false
// from each ends the reading there (stoppedEarly stays empty). A device that fails to read
// reads as the file's end.
void decode(QIODevice &device, THLvdFile &file, const std::function<bool(THLvdDive &&)> &each,
            qint64 chunk = 1024 * 1024);

// The model name of a model code; empty for an unknown one.
QString modelName(int code);
// Seconds between samples for a model code and sample-rate code.
double sampleInterval(int modelCode, int rateCode);
// Merges the points of a dive (sorted by time, pressures and depths spread to their neighbours,
// switch points given the values of the sample after them).
void mergePoints(std::vector<THLvdPoint> &points, bool hasPressure);

}
