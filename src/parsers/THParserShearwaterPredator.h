#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>

// The decoder of Shearwater dive records in the Predator format, as the Petrel serial download
// and the Predator memory dump deliver them: 128-byte opening block, sample records (32 bytes,
// or 16 for the Predator itself), the closing block and the computer's final block. Samples are
// 10 s apart. Big-endian fields.
//
// Gives the start (the computer's clock time, as wall-clock time), surface interval, set points,
// decompression model, the profile (version-1 blob), a tank row per gas breathed, gas-switch and
// set-point events, the summary and the record as raw data. It is an importer's own decoder:
// such dives are not rebuilt from their raw data later.
class THParserShearwaterPredator {
public:
    static constexpr qsizetype blockSize = 128;
    // The smallest record: opening, closing and final block would need 384 bytes; a record
    // without its final block still has opening and closing.
    static constexpr qsizetype minimumSize = 2 * blockSize;

    // Record size, end of the samples (the closing block's offset) and whether trailing
    // surface samples may be trimmed, by the model name.
    struct Layout {
        qsizetype recordSize = 32;
        qsizetype samplesEnd = 0;
        bool trimAllowed = false;
    };
    static Layout layoutFor(const QString &model, const QByteArray &record);

    // True when the record has the blocks its layout needs (at least 256 bytes, the closing
    // block not before offset 128).
    static bool isComplete(const QString &model, const QByteArray &record);

    // The start as the computer's clock shows it (seconds since 1970 read as UTC wall-clock
    // time), and the dive identifier of that start on the serial's computer.
    static QDateTime clockStart(const QByteArray &record);
    // "%4ld%02ld%02ld%02ld%02ld%02ld" of a start (the year padded with blanks to four places),
    // and the identifier: those digits, "-" and the serial number.
    static QString clockDigits(const QDateTime &clockStart);
    static QString identifierFor(const QDateTime &clockStart, const QString &serial);

    // context.device is the model name, context.serial the serial number, context.
    // preferBottomTime the setting of that name. A record that is not complete fails.
    static THDecodedDive decode(const QByteArray &record, const THDecodeContext &context);
};
