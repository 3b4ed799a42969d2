#pragma once

// Writes Scubapro G2-family dive blocks for the tests: the header of the short layout (samples
// from byte 84) or the long one (gas mixes and tank pressures in the header, samples from byte
// 152), then a stream of typed samples packed as the computers pack them.

#include "BrandLogBytes.h"

#include <QByteArray>
#include <array>

namespace G2Log {

struct Writer {
    bool shortLayout = true;
    quint32 stamp = 1000; // half-seconds since 2000-01-01 UTC
    int timezoneQuarters = 0;
    unsigned diveTimeMinutes = 600; // long enough that no sample is trimmed
    int surfaceTemperatureTenths = 250;
    unsigned cns = 0;
    quint32 settings = 0;
    std::array<unsigned, 3> headerOxygen{0, 0, 0};
    std::array<unsigned, 3> headerBeginPressure{0xFFFF, 0xFFFF, 0xFFFF}; // 1/128 bar
    std::array<unsigned, 3> headerEndPressure{0xFFFF, 0xFFFF, 0xFFFF};
    QByteArray stream;

    // Type 0: a depth change of value/50 m, -64 to 63, with one sample.
    Writer &depthDelta(int value) { return byte(unsigned(value) & 0x7F); }
    // Type 8: an absolute depth of value/50 m with one sample.
    Writer &depth(unsigned value) { return byte(0xF1).big(value, 2); }
    // Type 3 and 10: temperature change and absolute temperature, in units of 0.4 degrees.
    Writer &temperatureDelta(int value) { return byte(0xB0 | (unsigned(value) & 0x0F)); }
    Writer &temperature(int value) { return byte(0xF3).big(unsigned(value) & 0xFFFF, 2); }
    // Type 2 and 11 to 13: pressure change and absolute pressure (index 0 to 2), in quarter bar.
    // In the short layout the top four bits of an absolute value carry the gas mix id.
    Writer &pressureDelta(int value) { return byte(0xA0 | (unsigned(value) & 0x0F)); }
    Writer &pressure(unsigned value, int index = 0) { return byte(0xF4 + unsigned(index)).big(value, 2); }
    // Type 5 and 14: heart-rate change and absolute heart rate.
    Writer &heartRateDelta(int value) { return byte(0xD0 | (unsigned(value) & 0x0F)); }
    Writer &heartRate(unsigned value) { return byte(0xF7).big(value, 1); }
    // Type 4: value samples (0 to 15) with the last known values.
    Writer &time(unsigned count) { return byte(0xC0 | (count & 0x0F)); }
    // Types 6, 7 and 16: alarm bits of index 0, 1 and 2.
    Writer &alarms0(unsigned bits) { return byte(0xE0 | (bits & 0x0F)); }
    Writer &alarms1(unsigned bits) { return byte(0xF0).big(bits, 1); }
    Writer &alarms2(unsigned bits) { return byte(0xF9).big(bits, 1); }
    // Type 17: an apnea block of 8 bytes.
    Writer &apnea() { return byte(0xFA).raw(QByteArray(8, '\x01')); }
    // Type 18: a misc record of length bytes (this length byte and the block after it).
    Writer &misc(unsigned length, const QByteArray &block) { return byte(0xFB).big(length, 1).raw(block); }
    // A misc gas record for gas mix and tank id (0 to 9): percentages, pressures in 1/128 bar.
    Writer &gasRecord(int id, unsigned oxygen, unsigned helium, unsigned begin, unsigned end)
    {
        QByteArray block;
        BrandLog::appendU8(block, 32 + unsigned(id));
        BrandLog::appendU16(block, oxygen);
        BrandLog::appendU16(block, helium);
        BrandLog::appendU16(block, begin);
        BrandLog::appendU16(block, end);
        block.resize(15, '\0');
        return misc(16, block);
    }

    Writer &byte(unsigned value)
    {
        BrandLog::appendU8(stream, value);
        return *this;
    }
    Writer &big(unsigned value, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            BrandLog::appendU8(stream, value >> (8 * i));
        return *this;
    }
    Writer &raw(const QByteArray &bytes)
    {
        stream += bytes;
        return *this;
    }

    qsizetype headerSize() const { return shortLayout ? 84 : 152; }

    QByteArray bytes() const
    {
        QByteArray out(headerSize(), '\0');
        BrandLog::putU32(out, 8, stamp);
        BrandLog::putU8(out, 16, unsigned(timezoneQuarters));
        BrandLog::putU16(out, 26, diveTimeMinutes);
        BrandLog::putU16(out, 32, unsigned(surfaceTemperatureTenths));
        BrandLog::putU8(out, 40, cns);
        if (shortLayout) {
            BrandLog::putU32(out, 68, settings);
        } else {
            for (int k = 0; k < 3; ++k) {
                BrandLog::putU16(out, 44 + 2 * k, headerOxygen[size_t(k)]);
                BrandLog::putU16(out, 50 + 2 * k, headerEndPressure[size_t(k)]);
                BrandLog::putU16(out, 56 + 2 * k, headerBeginPressure[size_t(k)]);
            }
            BrandLog::putU32(out, 92, settings);
        }
        return out + stream;
    }
};

}
