#pragma once

#include "samples/THSample.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

// One Divesoft Freedom or Liberty log (".dlf", header version 1), decoded, not yet in the store.
struct THDivesoftDive {
    // ---- Header ----
    qint32 startSeconds = 0; // since 2000-01-01 00:00:00 UTC
    QDateTime start; // the same instant
    quint16 fileNumber = 0; // header offset 6: names the dive when the log has no serial
    int mode = 0; // 0 to 7: 1 open circuit, 2, 3 and 6 closed circuit, 4 free dive, 5 gauge
    double maxDepth = 0; // metres
    double cns = 0; // percent

    // ---- Records ----
    QString serial; // from the identification record; empty without one
    // More point records than kMaximumPoints, more than a dive holds: decode answers false.
    bool tooLong = false;
    // In time order. Only the main point records (sub-identifiers 0 and 0x3FF) carry the
    // temperature and the no-decompression time; every other point takes the nearest earlier
    // reading (the first reading before any).
    std::vector<THSample> samples;
    struct Tank {
        unsigned o2 = 21, he = 0; // percent
        double duration = 0; // seconds
        bool closedCircuit = false; // breathed through the loop (else open circuit, a bail-out too)
    };
    std::vector<Tank> tanks; // in the order breathed, the closing one last (none in free-dive mode)
    struct Event {
        enum Detail {
            Text, // detail as it stands
            SetPoint, // the localised "SetPoint" filled with setPoint
            Bookmark, // the localised "UserBookmark"
            GasSwitch, // the localised "SwitchedToGas" with the name of the gas o2/he switched to
                       // (also a bail-out to open circuit and the return to the loop)
        };
        int type = 0; // THEventType
        double time = 0;
        Detail kind = Text;
        QString detail;
        double setPoint = 0; // bar
        unsigned o2 = 0, he = 0;
    };
    std::vector<Event> events;
    unsigned lastO2 = 21; // the gas breathed at the end
    double averageDepth = 0; // weighted by time; 0 without samples
    std::optional<double> tempLow, tempHigh; // of the readings; none without one
    double duration = 0; // the last sample's time

    QString identifier() const;
};

namespace THDivesoftDecoder {

inline constexpr int kHeaderSize = 32;
inline constexpr int kRecordSize = 16;
// The most point records of one log: its times count seconds in 17 bits (some 36 hours), and a
// rebreather writes two points a second.
inline constexpr qsizetype kMaximumPoints = 300'000;

// Whether a dive mode (the header's, or the one a mode change names) breathes through the loop:
// the closed and semi-closed rebreather modes.
bool isClosedCircuit(int mode);

// Whether the bytes start with a header this reader understands (version 1: flag bit 31 set,
// bit 26 clear).
bool isReadable(const QByteArray &bytes);
// Decodes a log that isReadable accepts; false for any other.
bool decode(const QByteArray &bytes, THDivesoftDive &dive);

}
