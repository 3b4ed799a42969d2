#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>
#include <QTimeZone>

class THDive;
class THUserData;

// The Cobalt's replies: the version reply and the dive record (its header, gas mixes, switch
// records and 16-byte segments), read from the bytes alone. Every byte is read through the
// bounds-checked reader.
namespace THCobalt {

struct Version {
    QString serial; // "XXXX-XXXX"
    int firmware = 0;
    int model = 0; // 0 Cobalt, 2 Cobalt 2
};
// A version reply of at least 16 bytes; false for a shorter one.
bool readVersion(const QByteArray &reply, Version &version);

inline constexpr int kMixesOffset = 228;
inline constexpr int kMixSize = 18;
inline constexpr int kSwitchSize = 6;
inline constexpr int kSegmentSize = 16;

// The fixed part of a dive record.
struct RecordHeader {
    // False when the record is shorter than its header, or its mixes, switch records and
    // segments (as counted in the header) and checksum do not fit in it.
    bool valid = false;
    QString serial; // "XXXX-XXXX"
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    int interval = 0; // seconds
    int mode = 0;
    int surfacePressure = 0; // millibar
    int mixes = 0; // G
    int switches = 0; // S
    QString owner; // trimmed
    int segments = 0; // N
    int maxDepthPressure = 0; // millibar
    int cns = 0; // percent

    int segmentsOffset() const { return kMixesOffset + kMixSize * mixes + kSwitchSize * switches; }
    // "%d%d%d%d%d%d-%s": the date and time without leading zeros, second 0, the serial.
    QString identifier() const;
};
RecordHeader readHeader(const QByteArray &record);

inline const QString kParserType = QStringLiteral("cobalt_style_parser");

// Decodes a record whose header is valid: its mixes, its segments (the last two minutes left
// out), events on rising alarm edges, a tank-and-gas row per gas breathed. Fails (logged, no
// message) when a segment names a mix the record does not list, or the date is no real date.
THDecodedDive decode(const QByteArray &reply, const RecordHeader &header, const QString &computer,
                     const QTimeZone &zone);

// Decodes a checked record and stores it as a new Dive in the record's context: 1 with *dive
// set, -9 when a gas switch names a mix the record does not list (nothing is stored), -2 when
// the store refused it (the record's error says why).
int storeDive(const QByteArray &reply, const RecordHeader &header, THUserData &record, const QTimeZone &zone,
              THDive *&dive);
// The same for a record decode() read.
int storeDecodedDive(const THDecodedDive &decoded, THUserData &record, THDive *&dive);

}
