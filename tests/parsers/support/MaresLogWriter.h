#pragma once

// Writes Mares dive blocks for the tests.
//
// Icon HD family: the length word L, the profile from byte 4, an optional gap, then the header
// of HS bytes that ends at L (no bytes follow). The word just before L carries the mode bits in
// its low two bits and the CNS (in hundredths) above them.
//
// Genius family: the header (184 or 200 bytes), 200 bytes the parser skips, then profile records
// of 34 or 78 bytes with a 16-byte pressure record after every fourth.

#include "BrandLogBytes.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace MaresLog {

struct IconHD {
    qsizetype headerSize = 92;
    qsizetype sampleSize = 8;
    QByteArray header; // header bytes (offsets from the header's start), sized to headerSize
    QByteArray profile; // records and pressure blocks
    QByteArray gap; // bytes between the profile and the header
    unsigned modeWord = 0;

    IconHD(qsizetype headerSize_, qsizetype sampleSize_)
        : headerSize(headerSize_), sampleSize(sampleSize_), header(headerSize_, '\0')
    {
    }

    IconHD &u8(qsizetype at, unsigned value)
    {
        BrandLog::putU8(header, at, value);
        return *this;
    }
    IconHD &u16(qsizetype at, unsigned value)
    {
        BrandLog::putU16(header, at, value);
        return *this;
    }
    // Five words: hour, minute, day, month from 0, year from 1900.
    IconHD &date(qsizetype at, int year, int month, int day, int hour, int minute)
    {
        return u16(at, unsigned(hour))
            .u16(at + 2, unsigned(minute))
            .u16(at + 4, unsigned(day))
            .u16(at + 6, unsigned(month - 1))
            .u16(at + 8, unsigned(year - 1900));
    }
    // A dive record: depth in tenths, temperature in tenths (12 bits), gas index (4 bits).
    IconHD &record(unsigned depthTenths, unsigned temperatureTenths = 250, unsigned gas = 0)
    {
        QByteArray r(sampleSize, '\0');
        BrandLog::putU16(r, 0, depthTenths);
        BrandLog::putU16(r, 2, (temperatureTenths & 0x0FFF) | (gas << 12));
        profile += r;
        return *this;
    }
    // A free-dive record: deepest point and two durations.
    IconHD &freeRecord(unsigned depthTenths, unsigned first, unsigned second)
    {
        QByteArray r(sampleSize, '\0');
        BrandLog::putU16(r, 0, depthTenths);
        BrandLog::putU16(r, 2, first);
        BrandLog::putU16(r, 4, second);
        profile += r;
        return *this;
    }
    // An 8-byte pressure block in centibar.
    IconHD &pressureBlock(unsigned centibar)
    {
        QByteArray r(8, '\0');
        BrandLog::putU16(r, 0, centibar);
        profile += r;
        return *this;
    }
    // A Smart Apnea immersion: its record, then one depth value per interval.
    IconHD &immersion(unsigned seconds, unsigned surfaceBefore, int temperatureTenths, const QList<unsigned> &depths)
    {
        QByteArray r(14, '\0');
        BrandLog::putU16(r, 2, seconds);
        BrandLog::putU16(r, 4, surfaceBefore);
        BrandLog::putU16(r, 6, unsigned(temperatureTenths) & 0xFFFF);
        for (unsigned depth : depths)
            BrandLog::appendU16(r, depth);
        profile += r;
        return *this;
    }

    QByteArray bytes() const
    {
        QByteArray h = header;
        BrandLog::putU16(h, headerSize - 2, modeWord);
        QByteArray out = BrandLog::le32(0) + profile + gap + h;
        BrandLog::putU32(out, 0, quint32(out.size()));
        return out;
    }
};

struct Genius {
    int major = 1; // 1: 200-byte header
    int logFormat = 0; // 1: 78-byte records
    quint32 diveMode = 0;
    int year = 2022, month = 7, day = 3, hour = 9, minute = 41;
    unsigned storedCount = 0; // the header's record count; 0: the number of records written
    bool metric = true;
    struct Gas {
        unsigned oxygen = 0;
        unsigned helium = 0;
        unsigned volume = 0;
        unsigned workingPressure = 0;
    };
    Gas gases[5];
    QByteArray profile;
    int written = 0;

    qsizetype headerSize() const { return major == 1 ? 200 : 184; }
    qsizetype recordSize() const { return logFormat == 1 ? 78 : 34; }

    // A profile record; after every fourth, pressureCentibar goes into the pressure record.
    Genius &record(unsigned depthTenths, int temperatureTenths = 250, unsigned gas = 0, quint32 alarms = 0,
                   quint32 flags = 0, unsigned ndt = 60, unsigned pressureCentibar = 0)
    {
        QByteArray r(recordSize(), '\0');
        BrandLog::putU16(r, 4, depthTenths);
        BrandLog::putU16(r, 8, unsigned(temperatureTenths) & 0xFFFF);
        BrandLog::putU16(r, 14, ndt);
        BrandLog::putU32(r, 16, alarms);
        BrandLog::putU32(r, 24, flags | (gas << 6));
        profile += r;
        if (++written % 4 == 0) {
            QByteArray p(16, '\0');
            BrandLog::putU16(p, 4, pressureCentibar);
            profile += p;
        }
        return *this;
    }

    QByteArray bytes() const
    {
        QByteArray out(headerSize() + 200, '\0');
        BrandLog::putU8(out, 2, 3);
        BrandLog::putU8(out, 3, unsigned(major));
        BrandLog::putU32(out, 8,
                         quint32(hour) | (quint32(minute) << 5) | (quint32(day) << 11) | (quint32(month) << 16)
                             | (quint32(year) << 20));
        BrandLog::putU32(out, 12, diveMode);
        BrandLog::putU8(out, 16, unsigned(logFormat));
        BrandLog::putU16(out, 32, storedCount ? storedCount : unsigned(written));
        BrandLog::putU8(out, 52, metric ? 1 : 0);
        for (int i = 0; i < 5; ++i) {
            const qsizetype at = 84 + 20 * i;
            BrandLog::putU32(out, at, gases[i].oxygen | (gases[i].helium << 14));
            BrandLog::putU16(out, at + 8, gases[i].volume);
            BrandLog::putU16(out, at + 10, gases[i].workingPressure);
        }
        return out + profile;
    }
};

}
