#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

// The dives of four small cable-connected families, decoded from the record the device layer
// hands over: the Darwin family (Mares M2, Dacor Darwin and Darwin Air), the Cressi Leonardo
// family, the Reefnet Sensus Ultra logger and the Zeagle N2iTiON 3. Pure byte work through the
// bounds-checked reader; a record too short for its header fails with nothing stored, and no
// byte past a record is read.
namespace THCableDecoders {

inline const QString kDarwinParserType = QStringLiteral("dacor_darwinair_style_parser");
inline const QString kLeonardoParserType = QStringLiteral("cressi_leonardo_parser");
inline const QString kSensusUltraParserType = QStringLiteral("reefnet_ultra_parser");
inline const QString kZeagleParserType = QStringLiteral("zeagle_n2ition3_style_parser");

// What the download knows: the record's computer ("Dacor Darwin Air"), its model name alone, the
// serial text and the dive's zone (invalid: this machine's zone).
struct Context {
    QString computer;
    QString model;
    QString serial;
    QTimeZone zone;
};

// Darwin: 2-byte samples from 52, or 3-byte samples from 60 with pressure drops on the Darwin Air.
THDecodedDive decodeDarwin(const QByteArray &data, const Context &context);
// Leonardo, Giotto, Newton, Drake: samples and gap records from 82 (the Drake's own interval).
THDecodedDive decodeLeonardo(const QByteArray &data, const Context &context);
// Sensus Ultra: the start comes from the logger's clock counter read at clockTime (its value)
// and systemTime (the host's time then).
THDecodedDive decodeSensusUltra(const QByteArray &data, const Context &context, qint32 clockTime,
                                const QDateTime &systemTime);
// N2iTiON 3: BCD header, 2- and 6-byte profile records 30 s apart.
THDecodedDive decodeZeagle(const QByteArray &data, const Context &context);

// The Sensus Ultra's model conversions.
double sensusUltraDepth(unsigned int millibar);
double sensusUltraTemperature(unsigned int centikelvin);

}
