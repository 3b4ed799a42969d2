#pragma once

// Little helpers for the test-side writers of brand dive logs: placing numbers into a byte block
// at a given offset (growing it as needed) or at its end.

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

namespace BrandLog {

inline void putU8(QByteArray &bytes, qsizetype at, unsigned value)
{
    if (bytes.size() < at + 1)
        bytes.resize(at + 1, '\0');
    bytes[at] = char(value & 0xFF);
}

inline void putU16(QByteArray &bytes, qsizetype at, unsigned value)
{
    putU8(bytes, at, value);
    putU8(bytes, at + 1, value >> 8);
}

inline void putU32(QByteArray &bytes, qsizetype at, quint32 value)
{
    putU16(bytes, at, value & 0xFFFF);
    putU16(bytes, at + 2, value >> 16);
}

inline void putF32(QByteArray &bytes, qsizetype at, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    putU32(bytes, at, bits);
}

inline void appendU8(QByteArray &bytes, unsigned value)
{
    putU8(bytes, bytes.size(), value);
}
inline void appendU16(QByteArray &bytes, unsigned value)
{
    putU16(bytes, bytes.size(), value);
}
inline void appendU32(QByteArray &bytes, quint32 value)
{
    putU32(bytes, bytes.size(), value);
}

inline QByteArray le16(unsigned value)
{
    QByteArray bytes;
    appendU16(bytes, value);
    return bytes;
}

inline QByteArray le32(quint32 value)
{
    QByteArray bytes;
    appendU32(bytes, value);
    return bytes;
}

inline QByteArray f32(float value)
{
    QByteArray bytes;
    putF32(bytes, 0, value);
    return bytes;
}

}
