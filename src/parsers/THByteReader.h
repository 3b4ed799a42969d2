#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <cstring>

// Reads numbers out of a block of bytes that came from outside (a dive computer, a file), never
// past its end. Every offset and length is checked against the block: a read that does not fit
// answers 0 and marks the reader as having overrun (overran() stays true from then on), so a
// decoder can read a group of fields and check once. Offsets are signed so that a computed
// offset that went negative is refused too.
//
// The reader does not own the bytes: the QByteArray it was made from must outlive it.
class THByteReader {
public:
    explicit THByteReader(const QByteArray &data)
        : m_data(reinterpret_cast<const std::uint8_t *>(data.constData())), m_size(data.size())
    {
    }

    qint64 size() const { return m_size; }

    // True when length bytes starting at offset lie inside the block.
    bool has(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= m_size && length <= m_size - offset;
    }

    // True once any read did not fit.
    bool overran() const { return m_overran; }

    std::uint8_t u8(qint64 offset) const { return check(offset, 1) ? m_data[offset] : 0; }
    std::int8_t i8(qint64 offset) const { return std::int8_t(u8(offset)); }

    // Little-endian.
    std::uint16_t u16(qint64 offset) const
    {
        return check(offset, 2) ? std::uint16_t(m_data[offset] | (m_data[offset + 1] << 8)) : 0;
    }
    std::int16_t i16(qint64 offset) const { return std::int16_t(u16(offset)); }
    std::uint32_t u32(qint64 offset) const
    {
        if (!check(offset, 4))
            return 0;
        return std::uint32_t(m_data[offset]) | (std::uint32_t(m_data[offset + 1]) << 8)
               | (std::uint32_t(m_data[offset + 2]) << 16) | (std::uint32_t(m_data[offset + 3]) << 24);
    }
    std::int32_t i32(qint64 offset) const { return std::int32_t(u32(offset)); }
    float f32(qint64 offset) const
    {
        const std::uint32_t bits = u32(offset);
        float value;
        static_assert(sizeof(value) == sizeof(bits));
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // Big-endian (most significant byte first), width 0 to 4 bytes.
    std::uint32_t beBits(qint64 offset, int width) const;
    std::uint16_t be16(qint64 offset) const { return std::uint16_t(beBits(offset, 2)); }
    std::uint32_t be32(qint64 offset) const { return beBits(offset, 4); }

    // The bytes [offset, offset + length) as a copy; empty (and an overrun) when they do not fit.
    QByteArray bytes(qint64 offset, qint64 length) const;
    // The same bytes without a copy, valid as long as the block is.
    QByteArrayView view(qint64 offset, qint64 length) const;

private:
    // The decoders' inner loops read through here, so the common case stays inline.
    bool check(qint64 offset, qint64 length) const
    {
        if (has(offset, length)) [[likely]]
            return true;
        m_overran = true;
        return false;
    }

    const std::uint8_t *m_data;
    qint64 m_size;
    mutable bool m_overran = false;
};
