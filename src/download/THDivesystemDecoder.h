#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>

// The DiveSystem iDive and iX3M dive (also Ratio and Seac computers): a header whose size and
// sample size depend on the model number and firmware, then samples with depth, temperature,
// gas, decompression, CNS and (on newer firmware) cylinder pressure. Gaps between samples are
// filled with surface samples. Pure byte work; every byte is read through the bounds-checked
// reader and only whole samples are decoded.
namespace THDivesystemDecoder {

inline const QString kParserType = QStringLiteral("divesystem_idive_style_parser");
// The computer counts seconds from 2008-01-01 00:00:00 UTC.
inline constexpr qint64 kEpoch = 1199145600;
// A sample more than a day after the start, or earlier than the one before, ends the profile.
inline constexpr qint64 kLongestDive = 86400;

struct Layout {
    int headerSize = 0;
    int sampleSize = 0;
    bool extended = false;
};
Layout layoutFor(const QByteArray &data, unsigned int modelNumber);

// The start as an instant, and the identifier "<serial>-YYYYMMDDhhmmss" of it split in UTC (the
// count is UTC, so the identifier never depends on this machine's zone), and in the form older
// versions made with this machine's zone (which counts as known too).
QDateTime startOf(const QByteArray &data);
QString identifierFor(const QDateTime &start, const QString &serial);
QString localIdentifierFor(const QDateTime &start, const QString &serial);

THDecodedDive decode(const QByteArray &data, unsigned int modelNumber, const QString &computer, const QString &serial);

// The model name of a model number (empty when unknown); Seac's numbers name the brand.
QString modelName(unsigned int modelNumber);
bool isSeacModel(unsigned int modelNumber);

}
