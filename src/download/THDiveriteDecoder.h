#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>
#include <QTimeZone>

// The Dive Rite NiTek Q's dive: a date, then a stream of 0xFF records (settings, sample kind,
// gas) and 2- or 3-byte big-endian samples in feet or metres. Pure byte work; every byte is read
// through the bounds-checked reader. A malformed stream fails the dive, with nothing stored.
namespace THDiveriteDecoder {

inline const QString kParserType = QStringLiteral("diverite_nitekq_style_parser");
inline constexpr int kMaximumGases = 7;

// "%d%d%d%d%d%d-<serial>" of the date bytes (year from 2000, no leading zeros).
QString identifierFor(const QByteArray &data, const QString &serial);

THDecodedDive decode(const QByteArray &data, const QString &computer, const QString &serial, const QTimeZone &zone);

}
