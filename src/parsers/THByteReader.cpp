#include "THByteReader.h"

#include <cstring>

bool THByteReader::check(qint64 offset, qint64 length) const
{
    if (has(offset, length))
        return true;
    m_overran = true;
    return false;
}

std::uint8_t THByteReader::u8(qint64 offset) const
{
    return check(offset, 1) ? m_data[offset] : 0;
}

std::uint16_t THByteReader::u16(qint64 offset) const
{
    if (!check(offset, 2))
        return 0;
    return std::uint16_t(m_data[offset] | (m_data[offset + 1] << 8));
}

std::uint32_t THByteReader::u32(qint64 offset) const
{
    if (!check(offset, 4))
        return 0;
    return std::uint32_t(m_data[offset]) | (std::uint32_t(m_data[offset + 1]) << 8)
           | (std::uint32_t(m_data[offset + 2]) << 16) | (std::uint32_t(m_data[offset + 3]) << 24);
}

float THByteReader::f32(qint64 offset) const
{
    const std::uint32_t bits = u32(offset);
    float value;
    static_assert(sizeof(value) == sizeof(bits));
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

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
