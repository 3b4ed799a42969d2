/*
 * Writes the byte arrays that stand for a Cobalt's answers in the tests: a dive record and a
 * version reply. Each starts as a zeroed buffer, gets its fields at fixed offsets with 16-bit
 * values low byte first, and goes through withChecksum last, because the checksum has to cover the
 * finished bytes.
 */
#include "THOwnProtocolFixtures.h"
#include "THOwnProtocolFakes.h"

namespace THDownloadTest {

namespace {

void put16(QByteArray &b, int offset, int value)
{
    b[offset] = char(value & 0xFF);
    b[offset + 1] = char((value >> 8) & 0xFF);
}

}

CobaltRecord &CobaltRecord::addSegments(int count)
{
    return addSegments(count, Segment());
}

QByteArray CobaltRecord::bytes() const
{
    // The header takes 228 bytes, each mix 18 and each switch 6, so one mix and no switch put the
    // first segment at 246. Switch entries stay zero.
    const int segmentsAt = 228 + 18 * int(mixes.size()) + 6 * switches;
    QByteArray b(segmentsAt + 16 * int(segments.size()), '\0');
    const QByteArray s = serial.toLatin1();
    for (int i = 0; i < 8 && i < s.size(); ++i)
        b[4 + i] = s[i];
    put16(b, 0x14, year);
    b[0x16] = char(month);
    b[0x17] = char(day);
    b[0x18] = char(hour);
    b[0x19] = char(minute);
    b[0x1A] = char(interval);
    b[0x24] = char(mode);
    put16(b, 0x26, surface);
    b[0x2A] = char(mixes.size());
    b[0x2B] = char(switches);
    const QByteArray name = owner.toLatin1().leftJustified(12, ' ', true);
    for (int i = 0; i < 12; ++i)
        b[0x44 + i] = name[i];
    // An override of 0 or more is written even where it disagrees with the segments that follow.
    put16(b, 0x50, claimedSegments >= 0 ? claimedSegments : int(segments.size()));
    put16(b, 0x56, maxPressure);
    put16(b, 0x60, cns);
    for (size_t i = 0; i < mixes.size(); ++i) {
        const int base = 228 + 18 * int(i);
        b[base] = char(mixes[i].number);
        b[base + 4] = char(mixes[i].oxygen);
        b[base + 5] = char(mixes[i].helium);
        put16(b, base + 12, mixes[i].sensor ? 1 : 0);
        if (i == 0) {
            b[base + 2] = char(tankKind);
            put16(b, base + 8, tankFirst);
            put16(b, base + 10, tankSecond);
        }
    }
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment &g = segments[k];
        const int base = segmentsAt + 16 * int(k);
        put16(b, base, g.pressure);
        put16(b, base + 2, g.cylinder);
        b[base + 4] = char(g.mix);
        b[base + 5] = char(g.ndt);
        b[base + 8] = char(g.fahrenheit);
        b[base + 9] = char(g.ppo2);
        b[base + 10] = char(g.gasSwitch ? 0x80 : 0);
        b[base + 11] = char(g.alarms);
    }
    return withChecksum(b);
}

QByteArray cobaltVersion(const QString &serial, int firmware, int model, int size)
{
    // Two bytes are held back for the checksum, so size must be at least 2; the default 18 leaves
    // 16.
    QByteArray b(size - 2, '\0');
    const QByteArray s = serial.toLatin1();
    for (int i = 0; i < 8 && i < s.size() && i < b.size(); ++i)
        b[i] = s[i];
    if (b.size() >= 14) {
        put16(b, 8, firmware);
        put16(b, 12, model);
    }
    return withChecksum(b);
}

}
