#include "THByteReader.h"

std::uint32_t THByteReader::beBits(qint64 offset, int width) const
{
    if (width < 0 || width > 4 || !check(offset, width))
        return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | m_data[offset + i];
    return value;
}

QByteArray THByteReader::bytes(qint64 offset, qint64 length) const
{
    if (!check(offset, length))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(m_data + offset), length);
}

QByteArrayView THByteReader::view(qint64 offset, qint64 length) const
{
    if (!check(offset, length))
        return QByteArrayView();
    return QByteArrayView(reinterpret_cast<const char *>(m_data + offset), length);
}
