#pragma once

#include "parsers/THPetrelManifest.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The Shearwater dive manifest: the computer's table of contents, 32-byte records of big-endian
// fields (marker 0xA5C4, dive number, start time, duration, maximum depth in tenths of a metre or
// of a foot, start and end address of the log, units flag), read in pages of 48 records from
// 0xE0000000. A record whose marker is not 0xA5C4 ends the list.
namespace THShearwaterManifest {

constexpr int recordSize = 32;
constexpr int recordsPerPage = 48;
constexpr qsizetype pageSize = qsizetype(recordSize) * recordsPerPage;
constexpr quint16 marker = 0xA5C4;
inline const QByteArray pageCommand = QByteArrayLiteral("upload 1 E0000000 600 ");

// The record at offset of page, decoded (identifier and date from serial); nothing when the
// record does not fit the page or its marker ends the list.
std::optional<THPetrelManifest> recordAt(const QByteArray &page, qsizetype offset, const QString &serial);

// "%4ld%02ld%02ld%02ld%02ld%02ld-%@": the UTC start (the year padded with blanks to four places)
// and the serial number.
QString identifierFor(quint32 unixTime, const QString &serial);

}
