#pragma once

#include "download/THAV1Log.h"
#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>
#include <QTimeZone>

class THDive;
class THUserData;

// The AV1's dive: the profile byte stream (one depth byte per 10 s, records 0xF1 to 0xFF for
// temperature, gas, dive mode, alarms and oxygen sensors) with the values of its log entry.
// Pure byte work; every byte is read through the bounds-checked reader. A record cut by the end
// of the profile ends the decoding.
namespace THAV1Decoder {

inline const QString kParserType = QStringLiteral("av1_style_parser");

// computer and serial: the download's "AV Underwater AV1" and serial; zone: the dive's zone (the
// system's when invalid), in which the computer's clock is read.
THDecodedDive decode(const QByteArray &profile, const THAV1Log &entry, const QString &identifier,
                     const QString &computer, const QString &serial, const QTimeZone &zone);

// Decodes the profile and stores it as a new Dive in the record's context; null (the record's
// error set) when the store refused it.
THDive *storeDive(const QByteArray &profile, const THAV1Log &entry, const QString &identifier, THUserData &record,
                  const QTimeZone &zone);

}
