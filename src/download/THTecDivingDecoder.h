#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>

// The DiveComputer.eu dive (TecDiving): a big-endian header holding the model name, the date,
// the serial and the sample count, then 8-byte samples of temperature, ppO2 and depth. Pure byte
// work; every byte is read through the bounds-checked reader; the sample count is held to the
// samples the bytes hold, the texts to the bytes.
namespace THTecDivingDecoder {

inline const QString kParserType = QStringLiteral("td_dc");
inline constexpr int kSamplesOffset = 100;

// The model name (the text before the first zero byte) and the serial text (24 characters in
// three groups of eight, up to the first zero byte).
QString modelName(const QByteArray &data);
QString serialText(const QByteArray &data);
// "YYYYMMDDhhmmss-<serial>".
QString identifierFor(const QByteArray &data, const QString &serial);

THDecodedDive decode(const QByteArray &data, const QString &computer);

}
