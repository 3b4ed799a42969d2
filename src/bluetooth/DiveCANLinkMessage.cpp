/*
 * Converts a link message to its bytes and back. The third byte counts the type byte plus the data
 * in both directions, so 3 data bytes give a length of 4 and a frame of 7 bytes.
 */
#include "DiveCANLinkMessage.h"

#include "parsers/THByteReader.h"

DiveCANLinkMessage::DiveCANLinkMessage(int sourceAddress, int targetAddress, int messageType, QByteArray data)
    : m_sourceAddress(sourceAddress),
      m_targetAddress(targetAddress),
      m_messageType(messageType),
      m_data(std::move(data))
{
}

QByteArray DiveCANLinkMessage::dataGram() const
{
    if (!fitsFrame())
        return QByteArray();
    QByteArray frame;
    frame.reserve(m_data.size() + 4);
    frame.append(char(m_sourceAddress & 0xFF));
    frame.append(char(m_targetAddress & 0xFF));
    // Cannot wrap: fitsFrame has limited the data to 254 bytes, so the largest value is 255.
    frame.append(char((m_data.size() + 1) & 0xFF));
    frame.append(char(m_messageType & 0xFF));
    frame.append(m_data);
    return frame;
}

std::optional<DiveCANLinkMessage> DiveCANLinkMessage::parse(const QByteArray &bytes)
{
    const THByteReader reader(bytes);
    if (!reader.has(0, 4))
        return std::nullopt;
    const int length = reader.u8(2);
    // Length 0 would leave no room for the type byte and make the data count below negative.
    if (length == 0 || !reader.has(3, length))
        return std::nullopt;
    return DiveCANLinkMessage(reader.u8(0), reader.u8(1), reader.u8(3), reader.bytes(4, length - 1));
}
