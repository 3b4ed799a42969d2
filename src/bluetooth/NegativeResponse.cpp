/*
 * Builds and recognises the three-byte refusal, so that what dataGram writes parse reads back: a
 * refused request 0x36 with code 0x73 travels as 7F 36 73.
 */
#include "NegativeResponse.h"

#include "parsers/THByteReader.h"
#include "platform/THLog.h"

QByteArray NegativeResponse::dataGram() const
{
    QByteArray out;
    out.append(char(serviceId));
    // Only the low byte of each int fits its place in the frame.
    out.append(char(m_requestServiceId & 0xFF));
    out.append(char(m_responseCode & 0xFF));
    return out;
}

std::optional<NegativeResponse> NegativeResponse::parse(const QByteArray &bytes)
{
    THLog(QStringLiteral("length: %1, data %2").arg(bytes.size()).arg(QString::fromLatin1(bytes.toHex(' '))));
    const THByteReader reader(bytes);
    if (reader.size() != 3 || reader.u8(0) != serviceId)
        return std::nullopt;
    return NegativeResponse(reader.u8(1), reader.u8(2));
}
