#pragma once

// Writes Deep Six Excursion dive blocks for the tests: the 156-byte header, then typed records
// (1 alarm, 2 depth, 3 to 5 skipped).

#include "BrandLogBytes.h"

#include <QByteArray>

namespace DeepSixLog {

struct Writer {
    unsigned mode = 0;
    int year = 2021, month = 8, day = 21, hour = 14, minute = 5, second = 9;
    quint32 interval = 20;
    QByteArray firmware = QByteArrayLiteral("D01-5A");
    quint32 surfaceMillibar = 1013;
    QByteArray records;

    // A depth record: absolute pressure in millibar and temperature in tenths; on firmware
    // D01-4C a temperature field above 1300 makes the record 8 bytes long.
    Writer &depth(unsigned millibar, unsigned temperatureTenths)
    {
        QByteArray r(6, '\0');
        BrandLog::putU8(r, 0, 2);
        BrandLog::putU16(r, 2, millibar);
        BrandLog::putU16(r, 4, temperatureTenths);
        if (firmware == QByteArrayLiteral("D01-4C") && temperatureTenths > 1300)
            r.resize(8, '\0');
        records += r;
        return *this;
    }
    Writer &alarm(unsigned type, unsigned value)
    {
        QByteArray r(8, '\0');
        BrandLog::putU8(r, 0, 1);
        BrandLog::putU16(r, 4, type);
        BrandLog::putU16(r, 6, value);
        records += r;
        return *this;
    }
    // A record the parser skips: type 3 or 5 (6 bytes), 4 (8 bytes).
    Writer &skipped(unsigned type)
    {
        QByteArray r(type == 4 ? 8 : 6, '\0');
        BrandLog::putU8(r, 0, type);
        records += r;
        return *this;
    }
    Writer &raw(const QByteArray &bytes)
    {
        records += bytes;
        return *this;
    }

    QByteArray bytes() const
    {
        QByteArray out(156, '\0');
        BrandLog::putU8(out, 4, mode);
        BrandLog::putU8(out, 12, unsigned(year - 2000));
        BrandLog::putU8(out, 13, unsigned(month));
        BrandLog::putU8(out, 14, unsigned(day));
        BrandLog::putU8(out, 15, unsigned(hour));
        BrandLog::putU8(out, 16, unsigned(minute));
        BrandLog::putU8(out, 17, unsigned(second));
        BrandLog::putU32(out, 24, interval);
        out.replace(48, 6, firmware.left(6).leftJustified(6, '\0'));
        BrandLog::putU32(out, 56, surfaceMillibar);
        return out + records;
    }
};

}
