/*
 * Escapes and unescapes frames byte by byte, so that a bare 0xC0 in the encoded stream can only be
 * a frame end: 01 C0 DB becomes 01 DB DC DB DD C0.
 */
#include "SLIPUtil.h"

namespace SLIPUtil {

QByteArray encode(const QByteArray &bytes)
{
    QByteArray out;
    // Room for the worst case, every byte escaped, plus the closing END.
    out.reserve(bytes.size() * 2 + 1);
    for (const char c : bytes) {
        if (c == END) {
            out.append(ESC);
            out.append(ESC_END);
        } else if (c == ESC) {
            out.append(ESC);
            out.append(ESC_ESC);
        } else {
            out.append(c);
        }
    }
    out.append(END);
    return out;
}

std::optional<QByteArray> decode(const QByteArray &bytes)
{
    return decode(bytes, nullptr);
}

std::optional<QByteArray> decode(const QByteArray &bytes, qsizetype *consumed)
{
    QByteArray frame;
    frame.reserve(bytes.size());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes.at(i);
        if (c == ESC) {
            // Stepping onto the escaped byte here keeps it from being taken for an END or a new
            // escape.
            if (++i >= size)
                return std::nullopt;
            const char next = bytes.at(i);
            frame.append(next == ESC_END ? END : next == ESC_ESC ? ESC : next);
        } else if (c == END) {
            if (frame.isEmpty())
                continue;
            // Written only on success; without a complete frame the caller's value stays as it
            // was.
            if (consumed)
                *consumed = i + 1;
            return frame;
        } else {
            frame.append(c);
        }
    }
    return std::nullopt;
}

}
