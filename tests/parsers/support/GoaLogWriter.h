#pragma once

// Writes Cressi Goa dive blocks for the tests: the header of the dive mode, then 16-bit records
// whose low two bits name the kind (0 depth, 2 time step, 3 temperature).

#include "BrandLogBytes.h"

#include <QByteArray>
#include <cmath>
#include <vector>

namespace GoaLog {

struct Writer {
    int mode = 0;
    int year = 2023;
    int month = 5;
    int day = 14;
    int hour = 10;
    int minute = 30;
    int oxygen = 21;
    std::vector<quint16> records;

    Writer &depth(double metres, unsigned extraBits = 0)
    {
        records.push_back(quint16(((unsigned(std::lround(metres * 10)) & 0x7FF) | extraBits) << 2));
        return *this;
    }
    Writer &timeStep(unsigned seconds)
    {
        records.push_back(quint16((seconds << 2) | 2));
        return *this;
    }
    Writer &temperature(double celsius)
    {
        records.push_back(quint16((unsigned(std::lround(celsius * 10)) << 2) | 3));
        return *this;
    }

    static int headerSize(int mode)
    {
        switch (mode) {
        case 2:
            return 0x2B;
        case 3:
            return 0x2D;
        default:
            return 0x61;
        }
    }

    QByteArray bytes() const
    {
        QByteArray out(headerSize(mode), '\0');
        BrandLog::putU8(out, 2, unsigned(mode));
        BrandLog::putU16(out, 17, unsigned(year));
        BrandLog::putU8(out, 19, unsigned(month));
        BrandLog::putU8(out, 20, unsigned(day));
        BrandLog::putU8(out, 21, unsigned(hour));
        BrandLog::putU8(out, 22, unsigned(minute));
        BrandLog::putU8(out, 34, unsigned(oxygen));
        for (quint16 record : records)
            BrandLog::appendU16(out, record);
        return out;
    }
};

}
