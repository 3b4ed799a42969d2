/*
 * Decodes Windows-1252 by indexing one table with the byte, and tests whether text can be encoded
 * by searching the same table for the character.
 */
#include "THWindows1252.h"

namespace {

// 0x80 to 0x9F; 0 marks the unassigned codes.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}

QChar THWindows1252::charForByte(unsigned char byte)
{
    // Outside the table's range the byte value is the code point itself; 0x80 gives index 0, the
    // euro sign U+20AC.
    if (byte < 0x80 || byte >= 0xA0)
        return QChar(char16_t(byte));
    const char16_t mapped = kHighControls[byte - 0x80];
    return mapped ? QChar(mapped) : QChar(QChar::ReplacementCharacter);
}

QString THWindows1252::decode(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes)
        text.append(charForByte(static_cast<unsigned char>(c)));
    return text;
}

bool THWindows1252::canEncode(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
            continue;
        // U+FFFD and the controls U+0080 to U+009F match no entry, so text decoded from an
        // unassigned byte cannot be encoded again.
        bool found = false;
        for (char16_t mapped : kHighControls) {
            if (mapped && mapped == u) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}
