#pragma once

// Writers of Shearwater Predator-format dive records and memory images, for tests: a record is
// an opening block, sample records (32 or 16 bytes) filling 128-byte blocks, a closing block and
// the computer's final block; a memory image holds dives as runs of blocks in its ring.

#include "parsers/support/ShearwaterEncoder.h"

#include <QByteArray>
#include <vector>

namespace PredatorTest {

struct Sample {
    quint16 depth = 100; // tenths of the record's unit
    quint8 ppo2 = 100;
    quint8 oxygen = 21;
    quint8 helium = 0;
    quint8 ndl = 50;
    bool ndlGiven = true; // false: the word at offset 2 is not 0
    bool highSetPoint = false;
    quint8 temperature = 20;
};

constexpr qsizetype kBlock = 128;

struct Record {
    quint16 number = 1;
    quint32 start = 1700000000;
    quint16 surfaceMinutes = 0;
    bool imperial = false;
    quint8 setPointLow = 70;
    quint8 setPointHigh = 130;
    quint8 decoModel = 0;
    quint16 tailSeconds = 0;
    quint16 maxDepth = 0; // closing block, whole units
    quint16 cns = 0;
    int recordSize = 32;
    std::vector<Sample> samples;
    std::vector<size_t> zeroGroupsBefore; // 16 zero bytes before these samples

    // Opening, sample blocks and closing, as a ring holds them.
    QByteArray blocks() const
    {
        QByteArray opening(kBlock, '\0');
        opening[0] = char(0xFF);
        opening[1] = char(0xFF);
        ShearwaterTest::put16(opening, 2, number);
        ShearwaterTest::put16(opening, 6, surfaceMinutes);
        opening[8] = char(imperial ? 1 : 0);
        ShearwaterTest::put32(opening, 12, start);
        opening[17] = char(setPointLow);
        opening[18] = char(setPointHigh);
        opening[67] = char(decoModel);
        ShearwaterTest::put16(opening, 78, tailSeconds);

        QByteArray body;
        for (size_t i = 0; i < samples.size(); ++i) {
            for (size_t z : zeroGroupsBefore)
                if (z == i)
                    body.append(QByteArray(16, '\0'));
            const Sample &s = samples[i];
            QByteArray r(recordSize, '\0');
            ShearwaterTest::put16(r, 0, s.depth);
            ShearwaterTest::put16(r, 2, s.ndlGiven ? 0 : 1);
            r[6] = char(s.ppo2);
            r[7] = char(s.oxygen);
            r[8] = char(s.helium);
            r[9] = char(s.ndl);
            r[11] = char(s.highSetPoint ? 0x04 : 0);
            r[13] = char(s.temperature);
            body.append(r);
        }
        body.append(QByteArray((kBlock - body.size() % kBlock) % kBlock, '\0'));

        QByteArray closing(kBlock, '\0');
        closing[0] = char(0xFF);
        closing[1] = char(0xFE);
        ShearwaterTest::put16(closing, 2, number);
        ShearwaterTest::put16(closing, 4, maxDepth);
        ShearwaterTest::put16(closing, 10, cns);
        return opening + body + closing;
    }
};

// The computer's final block: serial number, model number; a Predator's opens with FF FD.
inline QByteArray finalBlock(quint32 serial, quint8 model, bool predatorMark = true)
{
    QByteArray block(kBlock, '\0');
    if (predatorMark) {
        block[0] = char(0xFF);
        block[1] = char(0xFD);
    }
    ShearwaterTest::put32(block, 2, serial);
    block[13] = char(model);
    return block;
}

// A record as a download hands it over: the blocks and the final block.
inline QByteArray recordBytes(const Record &record, quint8 model = 3, quint32 serial = 0x0A1B2C3D)
{
    return record.blocks() + finalBlock(serial, model, record.recordSize == 16);
}

// A memory image: every ring block empty (0xFF), the dives' blocks from their first block on
// (wrapping at the top of the ring), the final block at 0x20000.
inline QByteArray memoryImage(const std::vector<std::pair<int, Record>> &divesAtBlocks, quint8 model = 3,
                              quint32 serial = 0x0A1B2C3D)
{
    constexpr qsizetype ring = 0x1F600;
    QByteArray image(0x20080, '\0');
    image.replace(0, ring, QByteArray(ring, char(0xFF)));
    for (const auto &[first, record] : divesAtBlocks) {
        const QByteArray blocks = record.blocks();
        for (qsizetype b = 0; b < blocks.size() / kBlock; ++b) {
            const qsizetype at = ((first + b) % (ring / kBlock)) * kBlock;
            image.replace(at, kBlock, blocks.mid(b * kBlock, kBlock));
        }
    }
    image.replace(0x20000, kBlock, finalBlock(serial, model, model != 3 && model != 4));
    return image;
}

// Dives first..last, three blocks each, laid in the ring from block at on.
inline std::vector<std::pair<int, Record>> divesFrom(int at, int first, int last, quint32 start = 1600000000)
{
    std::vector<std::pair<int, Record>> dives;
    for (int n = first; n <= last; ++n) {
        Record r;
        r.number = quint16(n);
        r.start = start + quint32(n) * 86400;
        r.samples = {Sample{100}, Sample{200}, Sample{150}};
        dives.emplace_back(at + 3 * (n - first), r);
    }
    return dives;
}

}
