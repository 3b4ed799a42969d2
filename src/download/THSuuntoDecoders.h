#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>
#include <QTimeZone>

// The dives of Suunto's serial computers, decoded from the bytes the device layer hands over:
// the D style (D9, D6, D4, Vyper2, Cobra2/3, Vyper Air, HelO2 and the newer D-series layouts),
// the Vyper style (Vyper, Vytec, Cobra, Gekko, Stinger, Mosquito ...) and the Spyder style. Pure
// byte work, every byte read through the bounds-checked reader; a dive too short for its header
// fails with nothing stored (and is passed over by the download).
namespace THSuuntoDecoders {

inline const QString kDStyleParserType = QStringLiteral("suunto_d_style_parser");
inline const QString kVyperStyleParserType = QStringLiteral("suunto_vyper_style_parser");
inline const QString kSpyderStyleParserType = QStringLiteral("suunto_spyder_style_parser");

// What the download knows when a dive is decoded.
struct Context {
    QString computer; // "Suunto D9": Dive.computer
    QString model; // the model name alone ("D9", "HelO2" ...): selects the D-style layout
    QString serial;
    quint64 firmware = 0; // the record's firmware (D6i: the three-digit form)
    // The dive's zone; invalid: this machine's zone.
    QTimeZone zone;
    bool preferBottomTime = false;
};

// The model name of a device-information model number, or "Unsupported Device '<n>'" for a
// number the table does not know (bit n − 1 of the mask 0xFF3FFE1D marks the known ones).
QString modelName(unsigned int model);
// The D6i's firmware as its three digits: (major × 100) + (minor × 10) + patch.
quint64 d6iFirmware(quint32 firmware);

QString dStyleIdentifier(const QByteArray &data, const QString &model, const QString &serial);
THDecodedDive decodeDStyle(const QByteArray &data, const Context &context);
QString vyperIdentifier(const QByteArray &data, const QString &serial);
THDecodedDive decodeVyperStyle(const QByteArray &data, const Context &context);
QString spyderIdentifier(const QByteArray &data, const QString &serial);
THDecodedDive decodeSpyderStyle(const QByteArray &data, const Context &context);

}
