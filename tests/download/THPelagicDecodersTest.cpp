// The inline decoders of the older Oceanic/Pelagic families (F10/F11, Veo 250, VT Pro): dates,
// sample timing, gas, the edge cases of each layout, the Dive they make, and damaged dives.

#include "THDownloadTestSupport.h"

#include "download/THPelagicDecoders.h"
#include "model/THDive.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "support/THLocalTimeCases.h"
#include "support/THTestSupport.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <cmath>
#include <random>

using namespace THDownloadTest;
using THPelagic::DecodedDive;
using THPelagic::DecodeStatus;

namespace {

constexpr double kFoot = 0.3048;

// Puts the tens in the upper four bits and the ones in the lower: 25 becomes 0x25. Good for 0 to
// 99 only; 100 would give 0xA0.
int toBcd(int value)
{
    return ((value / 10) << 4) | (value % 10);
}

// 68 °F gives 20 °C.
double celsius(double fahrenheit)
{
    return (fahrenheit - 32) / 1.8;
}

std::vector<float> timesOf(const DecodedDive &dive)
{
    std::vector<float> times;
    // The tests compare these floats exactly, which works because the expected times are whole
    // seconds or quarters.
    for (const THSample &s : dive.samples)
        times.push_back(s.time);
    return times;
}

std::vector<float> depthsOf(const DecodedDive &dive)
{
    std::vector<float> depths;
    for (const THSample &s : dive.samples)
        depths.push_back(s.depth);
    return depths;
}

// ---- Fixture writers -------------------------------------------------------------------------

struct F10Dive {
    // Chooses the longer F11 header, which has the sample interval at byte 41.
    bool f11 = false;
    int repetitive = 2;
    int year = 2021, month = 6, day = 5, hour = 14, minute = 7, second = 33;
    int surfaceHours = 1, surfaceMinutes = 25;
    // The header's own maximum, independent of the samples: 0x200 is 32 ft.
    int maxDepth = 0x200; // sixteenths of a foot
    int temperature1 = 75, temperature2 = 71;
    int intervalIndex = 2; // F11
    // Depths in sixteenths of a foot, so 0x0100 is 16 ft. 0xFFFF is written to stand for an empty
    // pair.
    QList<int> samples; // 16-bit values
    // The hour byte as written (-1: from hour).
    int hourByte = -1;

    // Header first, then two bytes for each sample. Bytes that are not set stay 0.
    QByteArray bytes() const
    {
        QByteArray b(f11 ? THPelagic::kF11HeaderSize : THPelagic::kF10HeaderSize, '\0');
        b[0] = char(toBcd(repetitive));
        b[4] = char(maxDepth & 0xFF);
        b[5] = char(maxDepth >> 8);
        b[6] = char(toBcd(year - 2000));
        b[7] = char(toBcd(month));
        b[8] = char(toBcd(day));
        b[10] = char(toBcd(surfaceMinutes));
        b[11] = char(toBcd(surfaceHours));
        b[12] = char(toBcd(minute));
        b[13] = char(hourByte >= 0 ? hourByte : (hour >= 12 ? 0x80 | toBcd(hour == 12 ? 12 : hour - 12) : toBcd(hour)));
        // A 12-hour clock in BCD with 0x80 for the afternoon: 14 becomes 0x82 and 9 stays 0x09.
        // Noon is written as 12 and not 0, which gives 0x92.
        b[14] = char(toBcd(second));
        b[15] = char(temperature1);
        b[24] = char(temperature2);
        if (f11)
            b[41] = char(intervalIndex);
        for (int value : samples) {
            // Low byte first: 0x0120 is written as 20 01.
            b.append(char(value & 0xFF));
            b.append(char(value >> 8));
        }
        return b;
    }
};

struct VeoDive {
    int repetitive = 3;
    // 18 is 2021 for a Veo 250, whose years start at 2003, but 2018 for a model that starts at
    // 2000.
    int yearOffset = 18; // the year above the model's base
    int month = 9, day = 21, hour = 16, minute = 45;
    // Written to byte 39, while dg01Index goes to byte 23. Both are always there, and the model
    // decides which one counts.
    int intervalIndex = 1;
    int dg01Index = 1;
    // 0 stands for air.
    int oxygen = 0;
    QList<QByteArray> records; // 8 bytes each

    // A header of 40 bytes, the records, and a tail of 16 that holds the oxygen.
    QByteArray bytes() const
    {
        QByteArray b(40, '\0');
        b[0] = char(repetitive);
        // The day needs the lower five bits, so the upper part of the year goes above it. For 18
        // and day 21 that is 0x20 | 0x15 = 0x35, and the remaining 2 goes to the upper half of
        // byte 5. Three bits above the day limit yearOffset to 127.
        b[1] = char(day | ((yearOffset / 16) << 5));
        b[2] = char(minute);
        b[3] = char(hour);
        b[5] = char((yearOffset % 16) << 4);
        b[7] = char(month << 4);
        b[23] = char(dg01Index);
        b[39] = char(intervalIndex);
        for (QByteArray r : records) {
            // Works on a copy, padded with zeros or cut to 8 bytes, because a record of another
            // length would shift all that follow.
            r.resize(8, '\0');
            b.append(r);
        }
        QByteArray tail(16, '\0');
        tail[6] = char(oxygen); // at size - 10
        b.append(tail);
        return b;
    }
};

// A Veo 250 record: depth in feet at byte 2, temperatures at bytes 6 and 7.
QByteArray veoRecord(int feet, int temperature7, int temperature6 = 0)
{
    QByteArray r(8, '\0');
    // Keeps the record from being all zeros even at depth 0, since the decoder passes over a
    // record of eight zeros.
    r[0] = 0x01;
    // A single byte, so at most 255 ft.
    r[2] = char(feet);
    r[6] = char(temperature6);
    r[7] = char(temperature7);
    return r;
}

// A DG01 record: marker byte 0, minutes and seconds, depth (b4 * 256 + b7) / 16 ft, temperature.
QByteArray dg01Record(int marker, int minutes, int seconds, int sixteenths, int temperature)
{
    QByteArray r(8, '\0');
    r[0] = char(marker);
    r[1] = char(minutes);
    r[2] = char(seconds);
    // The two halves of the depth do not lie side by side: 0x150 puts 1 here and 0x50 in byte 7,
    // which is 336 / 16 = 21 ft.
    r[4] = char(sixteenths >> 8);
    r[6] = char(temperature);
    r[7] = char(sixteenths & 0xFF);
    return r;
}

struct VTProDive {
    // Chooses the A500 AI layout, which packs the date, the hour and the oxygen differently. The
    // records have to be written with the same choice.
    bool a500 = false;
    int year = 2024, month = 3, day = 17, hour = 15, minute = 20;
    int surfaceHours = 2, surfaceMinutes = 5;
    // Even, because half of it is stored, in 12 bits: an odd value would lose 1 psi, and 8190 is
    // the highest that fits.
    int startPressure = 3000; // psi, even
    // Only the upper four bits reach the bytes, as the code for the interval; the lower four are
    // overwritten.
    int intervalByte = 0x10; // byte 39 (also carries the top of the start pressure)
    int oxygen = 0;
    int endPressure = 700; // psi, even
    QList<QByteArray> records;

    // A header of 40 bytes, the records, and a footer of 16, so the shortest dive has 56.
    QByteArray bytes() const
    {
        QByteArray b(40, '\0');
        b[0] = char(toBcd(minute));
        const bool pm = hour >= 12;
        // Noon and midnight both become 0 and differ only in the afternoon bit, unlike the F10,
        // which writes noon as 12.
        const int hour12 = hour % 12;
        if (a500) {
            // Only the ones of the hour go here; the tens are bit 0 of byte 3. Hour 11 is a 1 in
            // each place.
            b[1] = char(toBcd(hour12 % 10));
            // The year has four bits, so only 1999 to 2014 fit. A later one would spill into the
            // day: 2024 gives 25, or 0x19. Tests of this layout must therefore set the year
            // themselves.
            b[2] = char((year - 1999) | ((day % 16) << 4));
            // Month, the 16 of the day, the tens of the hour and the afternoon share this byte.
            // November 20 at 11 in the morning is 0xB0 | 0x02 | 0x01 = 0xB3, and the day's other 4
            // is in byte 2.
            b[3] = char((month << 4) | (day >= 16 ? 0x02 : 0) | (hour12 >= 10 ? 0x01 : 0) | (pm ? 0x08 : 0));
        } else {
            b[1] = char(toBcd(hour12) | (pm ? 0x80 : 0));
            b[3] = char(toBcd(day));
            b[4] = char(month << 4);
            const int yearBcd = toBcd(year - 2000);
            // The ones of the year go here and the tens into the top two bits of byte 35: 2024
            // gives 0x40 and 0x80. Two bits for the tens allow 2000 to 2039.
            b[34] = char((yearBcd & 0x0F) << 4);
            b[35] = char(((yearBcd >> 4) & 0x03) << 6);
        }
        b[36] = char(toBcd(surfaceMinutes));
        b[37] = char(toBcd(surfaceHours));
        const int half = startPressure / 2;
        b[38] = char(half & 0xFF);
        // 3000 psi is stored as 1500, or 0x5DC: 0xDC in byte 38 and the 5 here, below the interval
        // code.
        b[39] = char((intervalByte & 0xF0) | ((half >> 8) & 0x0F));
        for (QByteArray r : records) {
            r.resize(8, '\0');
            b.append(r);
        }
        QByteArray footer(16, '\0');
        const int endHalf = endPressure / 2;
        if (a500) {
            // The oxygen lies across two bytes: 40 is 0x28, so 0x80 goes here and 2 into the next.
            footer[2] = char((oxygen & 0x0F) << 4);
            footer[3] = char(oxygen >> 4);
        } else {
            footer[3] = char(oxygen);
        }
        // Halved like the start pressure: 700 psi is 350, or 0x15E, written as 5E 01.
        footer[5] = char(endHalf & 0xFF);
        footer[6] = char((endHalf >> 8) & 0x0F);
        b.append(footer);
        return b;
    }
};

// A VT Pro record stamped minute (0 to 599), with depth (ft) and temperature (°F).
QByteArray vtproRecord(int minute, int feet, int fahrenheit, bool a500 = false)
{
    QByteArray r(8, '\0');
    // Minutes in BCD and whole hours apart: minute 75 is 0x15 and 1. There are no seconds, so the
    // decoder has to place the records within a minute itself.
    r[0] = char(toBcd(minute % 60));
    r[1] = char(minute / 60);
    if (a500) {
        // Depth and temperature are shifted by four bits: 200 ft is 0xC8, written as 80 0C.
        r[2] = char((feet & 0x0F) << 4);
        r[3] = char(feet >> 4);
        r[6] = char((fahrenheit & 0x0F) << 4);
        r[7] = char(fahrenheit >> 4);
    } else {
        r[3] = char(feet);
        r[6] = char(fahrenheit);
    }
    return r;
}

// ---- F10 and F11 -----------------------------------------------------------------------------

TEST(THPelagicF10, SamplesSkipEmptyPairsWithoutTakingTime)
{
    F10Dive f10;
    // Both 0x0000 and 0xFFFF are empty pairs here, so three samples remain and no gap shows where
    // the others were.
    f10.samples = {0x0100, 0x0000, 0x0200, 0xFFFF, 0x0300};
    QByteArray bytes = f10.bytes();
    bytes.append('\x07'); // half a pair at the end is no sample
    const DecodedDive dive = THPelagic::decodeF10(bytes, QStringLiteral("F10"));
    ASSERT_EQ(dive.status, DecodeStatus::Decoded);
    EXPECT_EQ(dive.parserType, QStringLiteral("aeris_f10_parser"));
    EXPECT_EQ(timesOf(dive), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(depthsOf(dive), (std::vector<float>{float(16 * kFoot), float(32 * kFoot), float(48 * kFoot)}));
    // The time of the next sample, one second after the last one at 3.
    EXPECT_EQ(dive.totalDuration, 4);
    // The divisor is the duration and not the number of samples: 96 ft / 4 is 24 ft, where a mean
    // of the three would be 32.
    EXPECT_NEAR(dive.averageDepth, (16 + 32 + 48) * kFoot / 4, 1e-6);
    // From the header: 32 ft, although the deepest sample has 48.
    EXPECT_NEAR(dive.maxDepth, 0x200 / 16.0 * kFoot, 1e-9);
    EXPECT_EQ(dive.sampleInterval, 1.0);
    EXPECT_EQ(dive.gasModelKey, QStringLiteral("Free"));
    EXPECT_EQ(dive.hasTemp, false);
    EXPECT_FALSE(dive.tank);
    // The temperatures come from the header as well; the samples have none.
    EXPECT_NEAR(dive.tempHigh, celsius(75), 1e-9);
    EXPECT_NEAR(dive.tempLow, celsius(71), 1e-9);
    EXPECT_EQ(dive.repetitiveDiveNumber, 2);
    // In minutes: 1 h 25 min.
    EXPECT_EQ(dive.surfaceInterval, 85.0);
    EXPECT_EQ(dive.start(), QDateTime(QDate(2021, 6, 5), QTime(14, 7, 33)));
    EXPECT_EQ(dive.identifier(QStringLiteral("99")), QStringLiteral("99-20210605140733"));
}

// Unlike the F10, the F11 starts at time 0 and takes a depth of 0 for a real sample. Only 0xFFFF
// is empty.
TEST(THPelagicF10, TheF11TakesItsIntervalFromTheHeaderAndKeepsZeroDepths)
{
    struct Case {
        int index;
        double interval;
    };
    for (const Case c : {Case{0, 0.25}, Case{1, 0.5}, Case{2, 1.0}, Case{3, 2.0}}) {
        F10Dive f11;
        f11.f11 = true;
        // Index 1 is written as 0xFD, so a decoder that used the whole byte would find no interval
        // for it.
        f11.intervalIndex = c.index | 0xFC; // only the low two bits count
        f11.samples = {0x0040, 0x0000, 0x00C0, 0xFFFF};
        const DecodedDive dive = THPelagic::decodeF10(f11.bytes(), QStringLiteral("F11"));
        ASSERT_EQ(dive.status, DecodeStatus::Decoded);
        EXPECT_EQ(timesOf(dive), (std::vector<float>{0, float(c.interval), float(2 * c.interval)})) << c.index;
        EXPECT_EQ(dive.sampleInterval, c.interval);
        // The average of an F11 dive is the mean of its samples.
        EXPECT_NEAR(dive.averageDepth, (4 + 0 + 12) * kFoot / 3, 1e-6) << c.index;
    }
}

// The hour byte is given directly here, to check it apart from the writer's own conversion. All
// cases carry 1 h 25 min at the surface, which the first dive of a series must ignore.
TEST(THPelagicF10, HeaderRules)
{
    struct Case {
        const char *name;
        int hourByte;
        int repetitive;
        int hour;
        double surfaceInterval;
    };
    const Case cases[] = {
        {"noon with the afternoon bit stays 12", 0x92, 2, 12, 85},
        {"one with the afternoon bit is 13", 0x81, 2, 13, 85},
        {"the morning", 0x09, 2, 9, 85},
        {"the first dive of a series has no surface interval", 0x09, 1, 9, 0},
    };
    for (const Case &c : cases) {
        // No samples are added, so the header alone has to decode.
        F10Dive f10;
        f10.hourByte = c.hourByte;
        f10.repetitive = c.repetitive;
        const DecodedDive dive = THPelagic::decodeF10(f10.bytes(), QStringLiteral("F10"));
        ASSERT_EQ(dive.status, DecodeStatus::Decoded) << c.name;
        EXPECT_EQ(dive.hour, c.hour) << c.name;
        EXPECT_EQ(dive.surfaceInterval, c.surfaceInterval) << c.name;
        EXPECT_TRUE(dive.samples.empty());
        EXPECT_EQ(dive.averageDepth, 0.0);
        EXPECT_EQ(dive.totalDuration, 1); // the F10's first sample time
    }
}

// ---- Veo 250 ---------------------------------------------------------------------------------

TEST(THPelagicVeo250, ModelsChooseYearBaseIntervalAndTemperatureByte)
{
    struct Case {
        const char *model;
        int intervalIndex;
        int year;
        int interval;
        int temperature; // °F the samples carry (byte 7 = 70, byte 6 = 60)
    };
    // The year offset is 18 throughout, so the years show the base: 2003 for the Veos, 2002 for
    // the React Pro and 2000 for the rest. An index has no fixed meaning either: 1 is 30 s on a
    // React Pro White but 15 s on an Insight. Byte 6 holds the temperature for the React Pros and
    // the Insight, byte 7 for the others.
    const Case cases[] = {
        {"Veo 250", 0, 2021, 2, 70},    {"Veo 200", 3, 2021, 60, 70},         {"React Pro", 0, 2020, 15, 60},
        {"React Pro", 2, 2020, 60, 60}, {"React Pro White", 1, 2018, 30, 60}, {"Insight (Older)", 1, 2018, 15, 60},
        {"XR-2", 2, 2018, 30, 70},
    };
    for (const Case &c : cases) {
        VeoDive veo;
        veo.intervalIndex = c.intervalIndex;
        // The two temperature bytes differ, so reading the wrong one shows up.
        veo.records = {veoRecord(30, 70, 60), veoRecord(40, 70, 60)};
        const DecodedDive dive = THPelagic::decodeVeo250(veo.bytes(), QString::fromLatin1(c.model));
        ASSERT_EQ(dive.status, DecodeStatus::Decoded) << c.model;
        EXPECT_EQ(dive.start(), QDateTime(QDate(c.year, 9, 21), QTime(16, 45))) << c.model;
        EXPECT_EQ(dive.sampleInterval, c.interval) << c.model;
        // The first sample lies one interval after the start, so the last time is also the
        // duration.
        EXPECT_EQ(timesOf(dive), (std::vector<float>{float(c.interval), float(2 * c.interval)})) << c.model;
        EXPECT_NEAR(dive.samples[0].temp, celsius(c.temperature), 1e-4) << c.model;
        EXPECT_EQ(dive.totalDuration, 2 * c.interval) << c.model;
    }
}

// An index outside the model's table must not fail the dive: it gives 30 s and a line in the log.
TEST(THPelagicVeo250, UnknownIntervalIndexesGiveThirtySeconds)
{
    struct Case {
        const char *model;
        int intervalIndex;
        int dg01Index;
    };
    for (const Case &c : {Case{"React Pro", 3, 0}, Case{"React Pro White", 3, 0}, Case{"DG01", 0, 4}}) {
        // Has to exist before the decoder runs, or the message would be missed.
        THTest::LogCapture log;
        VeoDive veo;
        veo.intervalIndex = c.intervalIndex;
        veo.dg01Index = c.dg01Index;
        const DecodedDive dive = THPelagic::decodeVeo250(veo.bytes(), QString::fromLatin1(c.model));
        EXPECT_EQ(dive.sampleInterval, 30) << c.model;
        // Only the DG01 case has a dg01Index other than 0, so that picks the index that must
        // appear in the log: 4 there and 3 for the others.
        EXPECT_TRUE(log.contains(QStringLiteral("Unknown SI: %1").arg(c.dg01Index ? c.dg01Index : c.intervalIndex)))
            << c.model;
    }
}

// With no maximum, average or temperature range written to the header, these all have to come from
// the samples.
TEST(THPelagicVeo250, SamplesSummaryAndGas)
{
    VeoDive veo;
    veo.oxygen = 32;
    // 15 s for a Veo 250.
    veo.intervalIndex = 1;
    veo.records = {veoRecord(30, 70), QByteArray(8, '\0'), veoRecord(60, 66), veoRecord(20, 72)};
    const DecodedDive dive = THPelagic::decodeVeo250(veo.bytes(), QStringLiteral("Veo 250"));
    ASSERT_EQ(dive.status, DecodeStatus::Decoded);
    // The empty record takes no time.
    EXPECT_EQ(timesOf(dive), (std::vector<float>{15, 30, 45}));
    EXPECT_NEAR(dive.maxDepth, 60 * kFoot, 1e-5);
    // The mean of the three real samples, 110 ft / 3; the empty record does not count.
    EXPECT_NEAR(dive.averageDepth, (30 + 60 + 20) * kFoot / 3, 1e-5);
    EXPECT_NEAR(dive.tempHigh, celsius(72), 1e-4);
    EXPECT_NEAR(dive.tempLow, celsius(66), 1e-4);
    EXPECT_EQ(dive.gasModelKey, QStringLiteral("Nitrox"));
    ASSERT_TRUE(dive.tank);
    EXPECT_EQ(dive.tank->oxygen, 32);
    EXPECT_EQ(dive.tank->duration, 45);
    // These records carry no tank pressure, so both ends stay 0.
    EXPECT_EQ(dive.tank->airStart, 0);
    EXPECT_EQ(dive.tank->airEnd, 0);
    EXPECT_EQ(dive.repetitiveDiveNumber, 3);
    EXPECT_EQ(dive.decoModelKey, QStringLiteral("DecoModelPelagicDSAT"));
    EXPECT_TRUE(dive.pelagicModes);

    // Air, and a dive without samples.
    VeoDive air;
    // Oxygen 0 in the tail is taken as air, and the tank says 21. Without samples the depths,
    // temperatures and duration must be plain zeros.
    const DecodedDive empty = THPelagic::decodeVeo250(air.bytes(), QStringLiteral("Veo 250"));
    ASSERT_EQ(empty.status, DecodeStatus::Decoded);
    EXPECT_EQ(empty.gasModelKey, QStringLiteral("Air"));
    EXPECT_EQ(empty.tank->oxygen, 21);
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.maxDepth, 0);
    EXPECT_EQ(empty.tempHigh, 0);
    EXPECT_EQ(empty.totalDuration, 0);
}

// A DG01 record brings minutes and seconds, so no interval is counted up. A byte 0 other than 0
// marks a record that gives no sample but still moves the duration on, here to 2 * 60 + 10 = 130.
TEST(THPelagicVeo250, DG01RecordsCarryTheirOwnTime)
{
    VeoDive veo;
    veo.records = {
        dg01Record(0, 0, 30, 0x150, 68), // 30 s
        dg01Record(1, 1, 0, 0x200, 68), // marked: no sample, but its time counts
        dg01Record(0, 0, 0, 0x100, 68), // time 0: no sample
        dg01Record(0, 1, 30, 0x250, 66), // 90 s
        dg01Record(7, 2, 10, 0x100, 66), // marked, last: the duration
    };
    const DecodedDive dive = THPelagic::decodeVeo250(veo.bytes(), QStringLiteral("DG01"));
    ASSERT_EQ(dive.status, DecodeStatus::Decoded);
    EXPECT_EQ(timesOf(dive), (std::vector<float>{30, 90}));
    // 336 sixteenths, which is 21 ft.
    EXPECT_NEAR(dive.samples[0].depth, 0x150 / 16.0 * kFoot, 1e-5);
    EXPECT_NEAR(dive.samples[1].temp, celsius(66), 1e-4);
    EXPECT_EQ(dive.totalDuration, 130);
}

TEST(THPelagicVeo250, RecordsStopSixteenBytesBeforeTheEnd)
{
    VeoDive veo;
    veo.oxygen = 32; // so that the first 8 bytes of the tail are not all zeros
    // 40 bytes of header, 16 of records and 16 of tail make 72.
    veo.records = {veoRecord(30, 70), veoRecord(40, 70)};
    QByteArray bytes = veo.bytes();
    // Seven more bytes: the last record's end is now 23 bytes before the end, and nothing more
    // fits.
    bytes.append(QByteArray(7, '\x33'));
    // At 79 bytes records may reach up to 79 - 16 = 63, and a third would end at 64.
    EXPECT_EQ(THPelagic::decodeVeo250(bytes, QStringLiteral("Veo 250")).samples.size(), 2u);
    // One more and a third record fits.
    bytes.append('\x33');
    // At 80 bytes the limit is 64, so the third record fits exactly. It is made of the old tail's
    // first 8 bytes, where the oxygen keeps it from being skipped as empty.
    EXPECT_EQ(THPelagic::decodeVeo250(bytes, QStringLiteral("Veo 250")).samples.size(), 3u);
}

// ---- VT Pro ----------------------------------------------------------------------------------

TEST(THPelagicVTPro, TheShortestDiveHasOnlyItsFooter)
{
    VTProDive vt;
    vt.oxygen = 36;
    vt.endPressure = 1200;
    const QByteArray bytes = vt.bytes();
    // The header's 40 and the footer's 16, with no record between them.
    ASSERT_EQ(bytes.size(), 56);
    const DecodedDive dive = THPelagic::decodeVTPro(bytes, QStringLiteral("VT Pro"));
    ASSERT_EQ(dive.status, DecodeStatus::Decoded);
    EXPECT_TRUE(dive.samples.empty());
    ASSERT_TRUE(dive.tank);
    EXPECT_EQ(dive.tank->oxygen, 36);
    // The pressures come from the header and the footer, so a dive without samples has them too.
    EXPECT_EQ(dive.tank->airStart, 3000);
    EXPECT_EQ(dive.tank->airEnd, 1200);
    EXPECT_EQ(dive.gasModelKey, QStringLiteral("Nitrox"));
    EXPECT_EQ(dive.start(), QDateTime(QDate(2024, 3, 17), QTime(15, 20)));
    // 2 h 5 min in minutes.
    EXPECT_EQ(dive.surfaceInterval, 125.0);
    EXPECT_EQ(dive.hasPPO2, true);

    // One byte less cannot hold both header and footer, so the decoders must stop before they read
    // a field. The Veo 250 has the same limit of 56, and the F11 needs more than the F10.
    EXPECT_EQ(THPelagic::decodeVTPro(bytes.chopped(1), QStringLiteral("VT Pro")).status, DecodeStatus::TooShort);
    EXPECT_EQ(THPelagic::decodeVeo250(bytes.chopped(1), QStringLiteral("Veo 250")).status, DecodeStatus::TooShort);
    EXPECT_EQ(THPelagic::decodeF10(QByteArray(47, '\0'), QStringLiteral("F10")).status, DecodeStatus::TooShort);
    EXPECT_EQ(THPelagic::decodeF10(QByteArray(79, '\0'), QStringLiteral("F11")).status, DecodeStatus::TooShort);
}

// Records carry only their minute. With a fixed interval each one moves the time on by that
// interval. When sampling goes by depth, the n records of a minute share it evenly, and the last
// falls on its end: three in minute 2 are at 120 + 20, + 40 and + 60.
TEST(THPelagicVTPro, SampleTiming)
{
    struct Case {
        const char *name;
        int intervalByte;
        QList<QByteArray> records;
        std::vector<float> times;
        const char *logged;
    };
    // A record of ones is filler, skipped like one of zeros. If it counted, the three records of
    // its minute would be taken for more and their times would shift.
    const QByteArray filler(8, '\xff');
    // In the rounding case minute 1 has seven records, 60 / 7 = 8.57 s apart: 68.57 becomes 69 and
    // 77.14 becomes 77. At 30 s a minute has room for two records, so the third is dropped with a
    // message and the next minute goes on at 90.
    const Case cases[] = {
        {"by depth: three records of minute 2 share it",
         0x40,
         {vtproRecord(2, 30, 70), vtproRecord(2, 40, 70), vtproRecord(2, 50, 70)},
         {140, 160, 180},
         nullptr},
        {"by depth: records of zeros and ones are not counted",
         0x50,
         {vtproRecord(0, 10, 70), QByteArray(8, '\0'), vtproRecord(0, 20, 70), filler, vtproRecord(0, 30, 70),
          vtproRecord(1, 30, 70), vtproRecord(1, 30, 70)},
         {20, 40, 60, 90, 120},
         nullptr},
        {"by depth: thirds round to the nearest second",
         0x60,
         {vtproRecord(0, 10, 70), vtproRecord(0, 20, 70), vtproRecord(0, 30, 70), vtproRecord(1, 30, 70),
          vtproRecord(1, 30, 70), vtproRecord(1, 30, 70), vtproRecord(1, 30, 70), vtproRecord(1, 30, 70),
          vtproRecord(1, 30, 70), vtproRecord(1, 30, 70)},
         {20, 40, 60, 69, 77, 86, 94, 103, 111, 120},
         nullptr},
        {"30 s: a third record of one minute is passed over",
         0x20,
         {vtproRecord(0, 30, 70), vtproRecord(0, 40, 70), vtproRecord(0, 50, 70), vtproRecord(1, 50, 70)},
         {30, 60, 90},
         "Unexpected sample with the same timestamp ignored."},
        {"15 s: four records a minute",
         0x10,
         {vtproRecord(0, 30, 70), vtproRecord(0, 40, 70), vtproRecord(0, 50, 70), vtproRecord(0, 50, 70),
          vtproRecord(1, 50, 70)},
         {15, 30, 45, 60, 75},
         nullptr},
    };
    for (const Case &c : cases) {
        THTest::LogCapture log;
        VTProDive vt;
        vt.intervalByte = c.intervalByte;
        vt.records = c.records;
        const DecodedDive dive = THPelagic::decodeVTPro(vt.bytes(), QStringLiteral("VT Pro"));
        ASSERT_EQ(dive.status, DecodeStatus::Decoded) << c.name;
        EXPECT_EQ(timesOf(dive), c.times) << c.name;
        // The last sample's time is also the duration, for the dive and for the tank.
        EXPECT_EQ(dive.totalDuration, int(c.times.back())) << c.name;
        EXPECT_EQ(dive.tank->duration, c.times.back()) << c.name;
        // Cases without a text leave the log unchecked.
        if (c.logged) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.name;
        }
    }
}

// Unlike a surplus record, a minute that goes back or skips one makes the times worthless, so the
// whole dive is given up. Only steps between records count: the second case may start at minute 3.
TEST(THPelagicVTPro, TimestampsOutOfOrderGiveTheDiveUp)
{
    struct Case {
        const char *name;
        int intervalByte;
        QList<int> minutes;
        const char *logged;
    };
    const Case cases[] = {
        {"backwards", 0x30, {1, 2, 1}, "Timestamp moved backwards."},
        {"backwards, by depth", 0x40, {3, 3, 2}, "Timestamp moved backwards."},
        {"a jump of two minutes", 0x30, {0, 2}, "Unexpected timestamp jump."},
    };
    for (const Case &c : cases) {
        THTest::LogCapture log;
        VTProDive vt;
        vt.intervalByte = c.intervalByte;
        for (int minute : c.minutes)
            vt.records.append(vtproRecord(minute, 30, 70));
        const DecodedDive dive = THPelagic::decodeVTPro(vt.bytes(), QStringLiteral("VT Pro"));
        EXPECT_EQ(dive.status, DecodeStatus::GivenUp) << c.name;
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.name;
        // The start is known, so that the walk can still tell a known dive.
        EXPECT_EQ(dive.start(), QDateTime(QDate(2024, 3, 17), QTime(15, 20))) << c.name;
    }
}

TEST(THPelagicVTPro, SamplesGasAndPressures)
{
    VTProDive vt;
    vt.intervalByte = 0x20; // 30 s
    vt.oxygen = 32;
    // Two records of minute 0 and one of minute 1, at 30, 60 and 90 s.
    vt.records = {vtproRecord(0, 33, 72), vtproRecord(0, 66, 68), vtproRecord(1, 10, 70)};
    const DecodedDive dive = THPelagic::decodeVTPro(vt.bytes(), QStringLiteral("VT Pro"));
    ASSERT_EQ(dive.status, DecodeStatus::Decoded);
    ASSERT_EQ(dive.samples.size(), 3u);
    // The pressure is taken as 1 bar for every 10 m and 1 more for the surface: 33 ft is 10.06 m,
    // so 2.006 * 0.32 gives 0.642. The decoder works this out, since the records hold no such
    // value.
    for (const THSample &s : dive.samples)
        EXPECT_NEAR(s.ppo2, (s.depth + 10.0) / 10.0 * 0.32, 1e-5);
    EXPECT_NEAR(dive.samples[1].depth, 66 * kFoot, 1e-5);
    EXPECT_NEAR(dive.samples[1].temp, celsius(68), 1e-4);
    EXPECT_NEAR(dive.maxDepth, 66 * kFoot, 1e-5);
    EXPECT_NEAR(dive.averageDepth, (33 + 66 + 10) * kFoot / 3, 1e-5);
    EXPECT_NEAR(dive.tempHigh, celsius(72), 1e-4);
    EXPECT_NEAR(dive.tempLow, celsius(68), 1e-4);
    EXPECT_EQ(dive.sampleInterval, 30);
    EXPECT_EQ(dive.tank->airStart, 3000);
    EXPECT_EQ(dive.tank->airEnd, 700);
    // In seconds, up to the third sample.
    EXPECT_EQ(dive.tank->duration, 90);

    // Oxygen 0 in the footer means air, and the partial pressure must then use 0.21 and not 0.
    VTProDive air;
    air.records = {vtproRecord(0, 33, 72)};
    const DecodedDive airDive = THPelagic::decodeVTPro(air.bytes(), QStringLiteral("VT Pro"));
    EXPECT_EQ(airDive.gasModelKey, QStringLiteral("Air"));
    EXPECT_EQ(airDive.tank->oxygen, 21);
    EXPECT_NEAR(airDive.samples[0].ppo2, (33 * kFoot + 10) / 10 * 0.21, 1e-5);
}

// The hours cover morning and afternoon with one and two digits, and the days lie on both sides of
// 16, so each split bit of the date is used both ways.
TEST(THPelagicVTPro, TheA500AILayout)
{
    struct Case {
        int hour;
        int day;
        int intervalByte;
        int interval;
        int startPressure;
        int airEnd;
    };
    // The upper half of the interval byte selects the seconds: 3 is 2 s, 4 is 5 s, 6 is 15 s, 9 is
    // 30 s, and 0xA gives 0. With a start pressure of 0 the end is 0 too, though the footer still
    // says 800.
    const Case cases[] = {
        {9, 5, 0x30, 2, 3000, 800}, {11, 20, 0x45, 5, 3000, 800}, {15, 30, 0x9F, 30, 2000, 800},
        {22, 16, 0x65, 15, 0, 0},   {0, 1, 0xA0, 0, 3000, 800},
    };
    for (const Case &c : cases) {
        VTProDive vt;
        vt.a500 = true;
        // Has to fit the four bits of this layout's year; the default 2024 does not.
        vt.year = 2009;
        vt.month = 11;
        vt.day = c.day;
        vt.hour = c.hour;
        vt.minute = 42;
        vt.intervalByte = c.intervalByte;
        vt.startPressure = c.startPressure;
        vt.endPressure = 800;
        vt.oxygen = 40;
        // 200 ft and 150 °F both need more than four bits, so each half of the split values
        // matters.
        vt.records = {vtproRecord(0, 200, 150, true)};
        const DecodedDive dive = THPelagic::decodeVTPro(vt.bytes(), QStringLiteral("A500 AI"));
        ASSERT_EQ(dive.status, DecodeStatus::Decoded) << c.hour;
        EXPECT_EQ(dive.start(), QDateTime(QDate(2009, 11, c.day), QTime(c.hour, 42))) << c.hour;
        EXPECT_EQ(dive.sampleInterval, c.interval) << c.hour;
        EXPECT_NEAR(dive.samples[0].depth, 200 * kFoot, 1e-4);
        EXPECT_NEAR(dive.samples[0].temp, celsius(150), 1e-4);
        EXPECT_EQ(dive.tank->oxygen, 40);
        EXPECT_EQ(dive.tank->airStart, c.startPressure);
        EXPECT_EQ(dive.tank->airEnd, c.airEnd);
    }
}

// Each format gets one field that no calendar or clock has: month 13, day 0 and minute 61. All are
// written without loss, so the decoder has to find them, and it must report its own status for
// them.
TEST(THPelagicDecoders, AnImpossibleStartIsPassedOver)
{
    F10Dive f10;
    f10.month = 13;
    EXPECT_EQ(THPelagic::decodeF10(f10.bytes(), QStringLiteral("F10")).status, DecodeStatus::InvalidDate);
    VeoDive veo;
    veo.day = 0;
    EXPECT_EQ(THPelagic::decodeVeo250(veo.bytes(), QStringLiteral("Veo 250")).status, DecodeStatus::InvalidDate);
    VTProDive vt;
    vt.minute = 61;
    EXPECT_EQ(THPelagic::decodeVTPro(vt.bytes(), QStringLiteral("VT Pro")).status, DecodeStatus::InvalidDate);
}

// ---- The Dive --------------------------------------------------------------------------------

class PelagicWriteDiveTest : public DownloadStoreTest {};

TEST_F(PelagicWriteDiveTest, TheDiveCarriesTheDecodedValuesInTheGivenZone)
{
    VeoDive veo;
    veo.oxygen = 32;
    veo.records = {veoRecord(30, 70), veoRecord(60, 66)};
    const QByteArray raw = veo.bytes();
    const DecodedDive decoded = THPelagic::decodeVeo250(raw, QStringLiteral("Veo 250"));
    // A named zone, so the result does not depend on where the test runs.
    const QTimeZone tokyo("Asia/Tokyo");
    THDive *dive = THPelagic::writeDive(decoded, raw, QStringLiteral("Oceanic Veo 250"), QStringLiteral("4711"),
                                        decoded.identifier(QStringLiteral("4711")), tokyo, &context());
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->identifier(), QStringLiteral("4711-20210921164500"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Oceanic Veo 250"));
    EXPECT_EQ(dive->computerSerial(), QStringLiteral("4711"));
    // The computer's clock reading is the dive's start at the site.
    EXPECT_EQ(dive->displayTimezone(), QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(dive->rawDate(), QDateTime(QDate(2021, 9, 21), QTime(16, 45), tokyo));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("parserType")).toString(), QStringLiteral("oceanic_veo250_parser"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("parserVersion")).toInt(), 1);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("rawData")).toByteArray(), raw);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("gasModel")).toString(), THLocalized(QStringLiteral("Nitrox")));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("decoModel")).toString(),
              THLocalized(QStringLiteral("DecoModelPelagicDSAT")));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("altitudeMode")).toString(), QStringLiteral("--"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt(), 3);
    // Two records at 15 s.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 30);
    // The decoder has no surface interval for this model, and the key must then stay unset; a 0
    // would claim that there was none.
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("surfaceInterval")).isValid());
    // A version 1 blob with the decoded samples.
    EXPECT_EQ(dive->sampleOptions(), 0u);
    const std::vector<THSample> samples = dive->actualSamples();
    ASSERT_EQ(samples.size(), 2u);
    // Compared exactly, because storing the samples must not change their values.
    EXPECT_EQ(samples[1].time, decoded.samples[1].time);
    EXPECT_EQ(samples[1].depth, decoded.samples[1].depth);
    EXPECT_EQ(samples[1].temp, decoded.samples[1].temp);
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->valueForKey(QStringLiteral("duration")).toDouble(), 30.0);
    // The oxygen belongs to the gas, which the tank's row only refers to.
    EXPECT_EQ(rows[0]->objectForKey(QStringLiteral("relationshipGas"))->valueForKey(QStringLiteral("oxygen")).toInt(),
              32);

    // Without a zone the system zone is the site's.
    THDive *local = THPelagic::writeDive(decoded, raw, QStringLiteral("Oceanic Veo 250"), QStringLiteral("4711"),
                                         QStringLiteral("other"), QTimeZone(), &context());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->date(), QDateTime(QDate(2021, 9, 21), QTime(16, 45)));
}

// ---- Damaged dives ---------------------------------------------------------------------------

TEST_F(PelagicWriteDiveTest, CutOrDamagedDivesArePassedOverOrGiveValidDives)
{
    struct Case {
        const char *model;
        // The decoders share one signature, so one loop can run them all.
        THPelagic::DecodedDive (*decode)(const QByteArray &, const QString &);
        QByteArray bytes;
    };
    F10Dive f10;
    f10.samples = {0x0100, 0x0000, 0x0200, 0xFFFF, 0x0300, 0x0120};
    // The samples include empty pairs, which the two layouts treat differently.
    F10Dive f11 = f10;
    f11.f11 = true;
    VeoDive veo;
    veo.oxygen = 30;
    veo.records = {veoRecord(30, 70), QByteArray(8, '\0'), veoRecord(60, 66), veoRecord(20, 72)};
    VeoDive dg01;
    dg01.records = {dg01Record(0, 0, 30, 0x150, 68), dg01Record(1, 1, 0, 0x200, 68), dg01Record(0, 1, 30, 0x250, 66)};
    VTProDive vt;
    vt.intervalByte = 0x40;
    vt.records = {vtproRecord(0, 33, 72), vtproRecord(0, 66, 68), QByteArray(8, '\xff'), vtproRecord(1, 10, 70)};
    // Keeps the records in the VT Pro layout. Their minute stamps lie in the same place in both,
    // so they still decode, and the depths are only checked for being finite.
    VTProDive a500 = vt;
    a500.a500 = true;
    // The inherited 2024 would not fit the year's four bits.
    a500.year = 2010;
    a500.intervalByte = 0x55;
    const Case cases[] = {
        {"F10", THPelagic::decodeF10, f10.bytes()},          {"F11", THPelagic::decodeF10, f11.bytes()},
        {"Veo 250", THPelagic::decodeVeo250, veo.bytes()},   {"DG01", THPelagic::decodeVeo250, dg01.bytes()},
        {"React Pro", THPelagic::decodeVeo250, veo.bytes()}, {"VT Pro", THPelagic::decodeVTPro, vt.bytes()},
        {"A500 AI", THPelagic::decodeVTPro, a500.bytes()},
    };
    for (const Case &c : cases) {
        const QString model = QString::fromLatin1(c.model);
        // Input may be refused with any status; but what is decoded must have a valid start,
        // finite numbers and a dive that stores every sample. An ASSERT in here leaves only the
        // lambda, so the outer loop looks for a failure itself.
        const auto check = [&](const QByteArray &bytes) {
            const DecodedDive decoded = c.decode(bytes, model);
            if (decoded.status != DecodeStatus::Decoded)
                return;
            ASSERT_TRUE(decoded.start().isValid()) << c.model;
            for (const double value :
                 {decoded.maxDepth, decoded.averageDepth, decoded.tempHigh, decoded.tempLow, decoded.sampleInterval})
                ASSERT_TRUE(std::isfinite(value)) << c.model;
            for (const THSample &s : decoded.samples)
                ASSERT_TRUE(std::isfinite(s.time) && std::isfinite(s.depth) && std::isfinite(s.temp)
                            && std::isfinite(s.ppo2))
                    << c.model;
            THDive *dive = THPelagic::writeDive(decoded, bytes, QStringLiteral("Oceanic ") + model, QStringLiteral("1"),
                                                decoded.identifier(QStringLiteral("1")), QTimeZone(), &context());
            ASSERT_TRUE(dive) << c.model;
            ASSERT_TRUE(dive->rawDate().isValid()) << c.model;
            ASSERT_EQ(dive->actualSamples().size(), decoded.samples.size()) << c.model;
            // Throws the trial dive away, so that the hundreds of rounds do not pile up in the
            // context.
            context().rollback();
        };
        // The whole dive has to decode first. If it did not, check() would return early each time
        // and prove nothing.
        ASSERT_EQ(c.decode(c.bytes, model).status, DecodeStatus::Decoded) << c.model;
        // Every shorter length is tried, from no bytes at all to one missing.
        for (qsizetype length = 0; length < c.bytes.size(); ++length)
            check(c.bytes.left(length));
        // A fixed seed, so a failure comes back on the next run; the size gives the formats
        // different sequences.
        std::mt19937 random(0x5E1A61C + quint32(c.bytes.size()));
        std::uniform_int_distribution<qsizetype> position(0, c.bytes.size() - 1);
        std::uniform_int_distribution<int> value(0, 255);
        for (int round = 0; round < 400; ++round) {
            QByteArray damaged = c.bytes;
            // Up to three bytes change: a position can be drawn twice, or get the value it already
            // had.
            for (int flip = 0; flip < 3; ++flip)
                damaged[position(random)] = char(value(random));
            check(damaged);
        }
        // Stops before the next model once an ASSERT has failed inside check().
        if (HasFatalFailure())
            return;
    }
}

}

// Each format's wall-clock start, written by its writer at every time of the daylight-saving table
// on a machine in that time's zone, is stored at the table's instant and shown at its time.
TEST_F(PelagicWriteDiveTest, StartsAcrossDaylightSavingChangesAreStored)
{
    // A writer and its decoder, paired so that the test below can treat all formats alike.
    struct Format {
        const char *name;
        std::function<QByteArray(const QDate &, const QTime &)> write;
        std::function<DecodedDive(const QByteArray &)> decode;
    };
    const std::vector<Format> formats = {
        {"F10",
         [](const QDate &date, const QTime &time) {
             F10Dive f10;
             f10.year = date.year(), f10.month = date.month(), f10.day = date.day();
             // The other two formats store no seconds, and the F10's default of 33 would not match
             // the table's times.
             f10.hour = time.hour(), f10.minute = time.minute(), f10.second = 0;
             f10.samples = {0x0100};
             return f10.bytes();
         },
         [](const QByteArray &raw) { return THPelagic::decodeF10(raw, QStringLiteral("F10")); }},
        {"Veo 250",
         [](const QDate &date, const QTime &time) {
             VeoDive veo;
             veo.yearOffset = date.year() - 2003; // the Veo 250's years count from 2003
             veo.month = date.month(), veo.day = date.day(), veo.hour = time.hour(), veo.minute = time.minute();
             veo.records = {veoRecord(30, 70)};
             return veo.bytes();
         },
         [](const QByteArray &raw) { return THPelagic::decodeVeo250(raw, QStringLiteral("Veo 250")); }},
        {"VT Pro",
         [](const QDate &date, const QTime &time) {
             VTProDive vt;
             vt.year = date.year(), vt.month = date.month(), vt.day = date.day();
             vt.hour = time.hour(), vt.minute = time.minute();
             // No records are needed, since only the start is looked at.
             return vt.bytes();
         },
         [](const QByteArray &raw) { return THPelagic::decodeVTPro(raw, QStringLiteral("VT Pro")); }},
    };
    for (const Format &format : formats) {
        for (const THLocalTimeCases::Case &c : THLocalTimeCases::cases()) {
            SCOPED_TRACE(std::string(format.name) + " " + c.zone + " " + c.name);
            // Set before the decoding and the writing, and in force until this round ends, because
            // both the stored instant and the shown time depend on it.
            THLocalTimeCases::MachineZone machine(c.zone);
            const QByteArray raw = format.write(c.date, c.time);
            const DecodedDive decoded = format.decode(raw);
            ASSERT_EQ(decoded.status, DecodeStatus::Decoded);
            // The empty zone makes writeDive use the machine's zone set above.
            THDive *dive = THPelagic::writeDive(decoded, raw, QStringLiteral("Oceanic"), QStringLiteral("4711"),
                                                decoded.identifier(QStringLiteral("4711")), QTimeZone(), &context());
            ASSERT_TRUE(dive);
            EXPECT_EQ(dive->rawDate(), c.instant);
            EXPECT_EQ(dive->date().date(), c.date);
            // Not always c.time: a time that the clocks jump over does not exist, so another one
            // has to be shown.
            EXPECT_EQ(dive->date().time(), c.shown);
            // The identifier names the computer's own clock reading, not the instant.
            EXPECT_EQ(dive->identifier(), QStringLiteral("4711-") + c.date.toString(QStringLiteral("yyyyMMdd"))
                                              + c.time.toString(QStringLiteral("HHmmss")));
            // The formats run through the same times with the same serial, so the next one makes
            // this identifier again.
            context().deleteObject(dive);
        }
    }
}
