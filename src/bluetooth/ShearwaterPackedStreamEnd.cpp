/*
 * Keeps the bits of an unfinished 9-bit code for the next call, so a code split between two blocks
 * is still read whole.
 */
#include "ShearwaterPackedStreamEnd.h"

bool ShearwaterPackedStreamEnd::feed(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size() && !m_ended; ++i) {
        m_bits = (m_bits << 8) | std::uint8_t(bytes.at(i));
        m_count += 8;
        if (m_count < 9)
            continue;
        m_count -= 9;
        const std::uint32_t code = (m_bits >> m_count) & 0x1FF;
        // Drops the code just read; 0 to 7 bits stay for the next one.
        m_bits &= (1u << m_count) - 1;
        if (code == 0)
            m_ended = true;
    }
    return m_ended;
}
