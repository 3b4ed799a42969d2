// The Suunto EON Steel parser: logs written by the test-side stream writer (header values,
// grouped samples, deco, cylinders, gas switches, alarms and warnings, logs without a header),
// the real dive in the shared fixtures, refresh and damaged logs.

#include "THParserTestSupport.h"
#include "support/BrandLogBytes.h"
#include "support/BrandParserRuns.h"
#include "support/EonSteelLogWriter.h"

#include "model/THTankAndGas.h"
#include "parsers/THParseRefresh.h"
#include "parsers/THParserEON.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"
#include "util/THUtilities+Gas.h"
#include "util/THUnitConstants.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

using namespace THParserTest;
using EonSteelLog::Writer;
namespace Id = EonSteelLog::Id;

namespace {

using THUnitConstants::kPsiPerBar;

// A dive with its header, the field descriptors and one gas (21 %, 12 l, 200 bar).
Writer baseLog(const QString &diveMode = QStringLiteral("Air"), quint32 duration = 2400)
{
    // The gas is only described here. It becomes a cylinder of the dive when a test adds a
    // GasSwitch record that names gas 1; without one the dive has no tanks.
    Writer log;
    log.standardHeader(QStringLiteral("2016-03-28T10:12:34.500"), QStringLiteral("1234"), diveMode, duration);
    // Sample records carry a wire id and raw bytes, so the descriptors have to come before the
    // records that use them.
    EonSteelLog::describeFields(log);
    EonSteelLog::addGas(log, 21, 0, 12, 200);
    return log;
}

QByteArray u8(unsigned value)
{
    // One-byte payload, used for the alarm and warning types and for their active flags.
    return QByteArray(1, char(value));
}

// Holds the latest parser, because the tests read the device, serial, identifier and error from it
// as well as the dive. Each call of parse() replaces it.
class EonSteelTest : public ParserStoreTest {
protected:
    THParseResult parse(const QByteArray &bytes)
    {
        m_parser = BrandTest::download<THParserEON>(context(), bytes, QStringLiteral("Suunto"),
                                                    QStringLiteral("EON Steel"), QString());
        return m_parser->parse();
    }

    // For logs that must parse: another result, a duplicate included, is recorded as a test
    // failure and gives null, which callers check before they use the dive.
    THDive *dive(const Writer &log)
    {
        const THParseResult result = parse(log.bytes());
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    std::unique_ptr<THParserEON> m_parser;
};

TEST_F(EonSteelTest, HeaderValuesFillTheDive)
{
    Writer log = baseLog();
    // A value longer than 254 bytes and a wire id above 254 use the long forms of the stream.
    log.text(Id::Wide, QStringLiteral("sml.DeviceLog.Header.Diving.Algorithm"), QString(300, QLatin1Char('A')));
    // The value is signed and shows up below as the personal mode "P-1"; read as an unsigned byte
    // it would be 255.
    log.i8(0x150, QStringLiteral("sml.DeviceLog.Header.Diving.Conservatism"), -1);
    // Gases are numbered from 1 in the order in which they were added, so this is the 21 % gas of
    // baseLog().
    log.record(Id::GasSwitch, BrandLog::le16(1));
    // Milliseconds, centimetres and tenths of a degree: a sample at 10 s, 4.5 m and 21.5 °C.
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 450, 215));
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(m_parser->device(), QStringLiteral("EON Steel"));
    EXPECT_EQ(m_parser->serial(), QStringLiteral("1234"));
    EXPECT_EQ(d->identifier(), QStringLiteral("20160328101234-1234"));
    EXPECT_EQ(m_parser->identifier(), d->identifier());
    // The start keeps the minute; the identifier keeps the second.
    EXPECT_EQ(d->date(), QDateTime(QDate(2016, 3, 28), QTime(10, 12)));
    EXPECT_EQ(d->displayTimezone(), QString::fromUtf8(QTimeZone::systemTimeZone().id()));
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Suunto EON Steel"));
    EXPECT_EQ(text(d, "computerSerial"), QStringLiteral("1234"));
    // Duration and depths are the header's, not worked out from the samples: the only sample lies
    // at 10 s and 4.5 m, yet the dive keeps 2400 s and 21.25 m.
    EXPECT_EQ(number(d, "totalDuration"), 2400);
    EXPECT_DOUBLE_EQ(number(d, "maxDepth"), 21.25);
    EXPECT_DOUBLE_EQ(number(d, "averageDepth"), 12.5);
    EXPECT_EQ(number(d, "sampleInterval"), 10);
    EXPECT_NEAR(number(d, "cns"), 4, 1e-5);
    EXPECT_EQ(text(d, "decoModel"), QString(300, QLatin1Char('A')));
    EXPECT_EQ(text(d, "gasModel"), QStringLiteral("Air"));
    EXPECT_EQ(text(d, "personalMode"), QStringLiteral("P-1"));
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasTemp")).toBool());
    EXPECT_DOUBLE_EQ(number(d, "tempLow"), 21.5);
    EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 21.5);
    // The log is stored byte for byte, because a refresh decodes the dive again from these bytes.
    EXPECT_EQ(d->valueForKey(QStringLiteral("rawData")).toByteArray(), log.bytes());
    EXPECT_EQ(text(d, "parserType"), QStringLiteral("suunto_eonsteel_parser"));
    EXPECT_EQ(number(d, "parserVersion"), 1);
}

TEST_F(EonSteelTest, TimeMembersMakeSamplesThatCarryTheLastValues)
{
    Writer log = baseLog();
    // A first time of 0 makes no sample, so its depth goes nowhere.
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(0, 900, 200));
    // Times are steps that add up: 1000, 1000 and 1500 ms put the samples at 1, 2 and 3.5 s. The
    // no-deco time of 1200 s becomes 20 minutes.
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(1000, 120, 195, 1200));
    log.record(Id::Time, BrandLog::le16(1000));
    log.record(Id::Time, BrandLog::le16(1500));
    // This arrives after the last time and so fills the sample which that time opened. -15 tenths
    // is written as the 16-bit pattern 0xFFF1 and has to come back as -1.5 °C; read as unsigned it
    // would be 6552.1.
    log.record(Id::Temperature, BrandLog::le16(unsigned(-15) & 0xFFFF));
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    const std::vector<THSample> s = samplesOf(d);
    ASSERT_EQ(s.size(), 3u);
    const float times[] = {1, 2, 3.5f};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].time, times[i]);
        EXPECT_FLOAT_EQ(s[i].depth, 1.2f);
        EXPECT_EQ(s[i].ndt, 20);
    }
    // The second sample brought nothing but a time, so it repeats the temperature of the first.
    EXPECT_FLOAT_EQ(s[1].temp, 19.5f);
    EXPECT_FLOAT_EQ(s[2].temp, -1.5f);
    EXPECT_DOUBLE_EQ(number(d, "tempLow"), -1.5);
    // The 20.0 °C written with time 0 would be the highest value; it is dropped together with the
    // depth of that record.
    EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 19.5);
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasNDT")).toBool());
    EXPECT_FALSE(d->valueForKey(QStringLiteral("decompression")).toBool());
}

TEST_F(EonSteelTest, StopsReplaceTheNoDecoTime)
{
    struct Case {
        const char *name;
        int noDeco;
        unsigned ceiling;
        unsigned tts;
        int ndt;
        float nextStop;
        bool deco;
    };
    // A no-deco time wins when there is one: 1800 s gives 30 minutes and the ceiling is ignored.
    // With -1 there is none and the ceiling decides: 300 cm is a stop at 3.0 m, and its 600 s
    // become 10 minutes. 0xFFFF means no value, so a missing time gives 0 and a missing ceiling
    // gives no stop.
    const Case cases[] = {
        {"in a stop", -1, 300, 600, 10, 3.0f, true},
        {"ceiling without a time", -1, 450, 0xFFFF, 0, 4.5f, true},
        {"no stop reported", -1, 0xFFFF, 0xFFFF, 0, 0, false},
        {"no-deco time left", 1800, 300, 600, 30, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer log = baseLog();
        log.record(Id::SampleGroup, EonSteelLog::sampleRecord(2000, 1500, 180, c.noDeco, c.ceiling, c.tts));
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> s = samplesOf(d);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].ndt, c.ndt);
        EXPECT_FLOAT_EQ(s[0].nextStopDepth, c.nextStop);
        EXPECT_EQ(d->valueForKey(QStringLiteral("decompression")).toBool(), c.deco);
        EXPECT_EQ(bool(THSampleUtils::optionsFromData(d->samples()) & THSampleOptionDeco), c.deco);
        // Stop minutes share the ndt field with the no-deco time but do not count as no-deco data:
        // the first case has ndt 10 and hasNDT false.
        EXPECT_EQ(d->valueForKey(QStringLiteral("hasNDT")).toBool(), c.noDeco >= 0);
        // Each round has the same serial and start. If the dive stayed in the context, the next
        // parse would return THParseResultDiveExists.
        context().rollback();
    }
}

TEST_F(EonSteelTest, CylinderPressuresOfTheCurrentGasOnly)
{
    struct Case {
        const char *name;
        std::vector<std::pair<unsigned, unsigned>> cylinders; // gas number, centibar
        float air;
        bool hasAir;
        double airStart;
        double airEnd;
    };
    // Readings come in centibar and are stored in psi: 20000 is 200 bar, about 2901 psi. Two
    // readings within one sample leave the later one in it, while the tank keeps the first as its
    // start and the last as its end, here 200 and 190 bar.
    const Case cases[] = {
        {"current gas", {{1, 20000}, {1, 19000}}, float(190 * kPsiPerBar), true, 200 * kPsiPerBar, 190 * kPsiPerBar},
        {"another gas", {{2, 20000}}, 0, false, 0, 0},
        {"no reading before a pressure", {{1, 0xFFFF}}, 0, false, 0, 0},
        {"no reading repeats the last",
         {{1, 20000}, {1, 0xFFFF}},
         float(200 * kPsiPerBar),
         true,
         200 * kPsiPerBar,
         200 * kPsiPerBar},
        {"an empty cylinder is no pressure data", {{1, 0}}, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer log = baseLog();
        // Makes gas 1 the current one, so readings numbered 1 count and those of gas 2 are passed
        // over.
        log.record(Id::GasSwitch, BrandLog::le16(1));
        // Has to come before the pressures, since a reading goes into the sample that is already
        // open.
        log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 500, 200));
        for (const auto &[gas, centibar] : c.cylinders)
            log.record(Id::CylinderGroup, EonSteelLog::cylinderRecord(gas, centibar));
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> s = samplesOf(d);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NEAR(s[0].air, c.air, 1e-2);
        EXPECT_EQ(d->valueForKey(QStringLiteral("hasAir")).toBool(), c.hasAir);
        EXPECT_EQ(bool(THSampleUtils::optionsFromData(d->samples()) & THSampleOptionAir), c.hasAir);
        const std::vector<TankRow> tanks = tanksOf(d);
        ASSERT_EQ(tanks.size(), 1u);
        EXPECT_NEAR(tanks[0].airStart, c.airStart, 1e-6);
        EXPECT_NEAR(tanks[0].airEnd, c.airEnd, 1e-6);
        context().rollback();
    }
}

TEST_F(EonSteelTest, GasSwitchesBecomeCylindersAndEvents)
{
    Writer log = baseLog(QStringLiteral("Nitrox"));
    EonSteelLog::addGas(log, 50, 0, 7, 207);
    // The first switch names the gas the dive starts with: it gives a cylinder but no event.
    log.record(Id::GasSwitch, BrandLog::le16(1));
    // Ten steps of 60 s bring the clock to 600 s, the time of the switch to gas 2.
    for (int i = 0; i < 10; ++i)
        log.record(Id::SampleGroup, EonSteelLog::sampleRecord(60000, 2000, 200));
    log.record(Id::GasSwitch, BrandLog::le16(2));
    // Switches to gases the log does not describe are left out.
    log.record(Id::GasSwitch, BrandLog::le16(3));
    log.record(Id::GasSwitch, BrandLog::le16(0));
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(60000, 600, 200));
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    // The last cylinder runs to the end of the header's duration, not to the last sample at 660 s:
    // 2400 - 600 = 1800 s.
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 21, 0, 0, 0, 600}, {2, 50, 0, 0, 0, 1800}}));
    const QList<THTankAndGas *> rows = d->tanksAndGases();
    ASSERT_EQ(rows.size(), 2);
    const THManagedObject *tank = rows[1]->objectForKey(QStringLiteral("relationshipTank"));
    ASSERT_NE(tank, nullptr);
    EXPECT_EQ(tank->valueForKey(QStringLiteral("size")).toDouble(), 7);
    EXPECT_EQ(tank->valueForKey(QStringLiteral("workingPressure")).toDouble(), 207);
    EXPECT_EQ(
        eventsOf(d),
        (std::vector<EventRow>{
            {10, 600,
             THLocalized(QStringLiteral("SwitchedToGas")).arg(THUtilities::displayNameForGasWithOxygen(50, 0))}}));
    // ppO2 follows the cylinder breathed at each sample.
    const std::vector<THSample> s = samplesOf(d);
    // 20 m counts as 3 bar and 6 m as 1.6 bar. The sample at 600 s was written before the switch,
    // but the switch has the same time, so that sample already counts with 50 % oxygen.
    ASSERT_EQ(s.size(), 11u);
    EXPECT_NEAR(s[8].ppo2, 3 * 0.21, 1e-6); // 540 s
    EXPECT_NEAR(s[9].ppo2, 3 * 0.50, 1e-6); // 600 s
    EXPECT_NEAR(s[10].ppo2, 1.6 * 0.50, 1e-6);
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasPPO2")).toBool());
}

TEST_F(EonSteelTest, CylinderUnitsAndModesWithoutCylinders)
{
    // Imperial units: cubic feet of gas and psi.
    THSettings::shared().setValue(QStringLiteral("units"), 1);
    Writer log = baseLog();
    log.record(Id::GasSwitch, BrandLog::le16(1));
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 500, 200));
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    const QList<THTankAndGas *> rows = d->tanksAndGases();
    ASSERT_EQ(rows.size(), 1);
    const THManagedObject *tank = rows[0]->objectForKey(QStringLiteral("relationshipTank"));
    // In imperial units the size is the amount of gas, not the volume of the cylinder: 12 l at 200
    // bar are 2400 l, about 84.76 cubic feet. It therefore depends on the working pressure too.
    EXPECT_NEAR(tank->valueForKey(QStringLiteral("size")).toDouble(), 12 * 200 * 0.035314667, 1e-9);
    EXPECT_NEAR(tank->valueForKey(QStringLiteral("workingPressure")).toDouble(), 200 * kPsiPerBar, 1e-9);
    // The settings are shared, so metric units have to be back before the cases below and the
    // tests that run later.
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    context().rollback();

    struct Case {
        const char *mode;
        bool switched;
        int tanks;
        bool ppo2;
    };
    // A tank needs a mode that has cylinders and also a gas switch: Free has none in spite of the
    // switch, Air has none without it. Gauge gets its tank but no ppO2.
    const Case cases[] = {
        {"Free", true, 0, false},
        {"Air", false, 0, false},
        {"Gauge", true, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Writer other = baseLog(QString::fromLatin1(c.mode));
        if (c.switched)
            other.record(Id::GasSwitch, BrandLog::le16(1));
        other.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 500, 200));
        THDive *o = dive(other);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(int(tanksOf(o).size()), c.tanks);
        EXPECT_EQ(o->valueForKey(QStringLiteral("hasPPO2")).toBool(), c.ppo2);
        EXPECT_EQ(samplesOf(o).at(0).ppo2, 0);
        context().rollback();
    }
}

TEST_F(EonSteelTest, AlarmsWarningsAndBookmarksBecomeEvents)
{
    struct Case {
        bool warning;
        unsigned type;
        std::vector<EventRow> events;
    };
    // Alarms and warnings are numbered separately: type 1 is event 2 as an alarm and event 7 as a
    // warning. Alarm 7 and warnings 8 and 14 leave no event.
    const Case cases[] = {
        {false, 0, {{16, 5, QStringLiteral("Mandatory Safety Stop Broken")}}},
        {false, 1, {{2, 5, QString()}}},
        {false, 4, {{11, 5, QStringLiteral("Ceiling Broken")}}},
        {false, 6, {{19, 5, QStringLiteral("PO2 Low")}}},
        {false, 7, {}},
        {true, 0, {{12, 5, QStringLiteral("Isobaric Counterdiffusion Penalty")}}},
        {true, 1, {{7, 5, QStringLiteral("Deep Stop Penalty")}}},
        {true, 7, {{29, 5, QString()}}},
        {true, 8, {}},
        {true, 13, {{20, 5, QString()}}},
        {true, 14, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.warning ? "warning " : "alarm ") + std::to_string(c.type));
        Writer log = baseLog();
        log.record(Id::SampleGroup, EonSteelLog::sampleRecord(5000, 500, 200));
        // The type goes first, because the active record that follows holds only on or off. The
        // event gets the time of the current sample, 5 s.
        log.record(c.warning ? Id::WarningType : Id::AlarmType, u8(c.type));
        log.record(c.warning ? Id::WarningActive : Id::AlarmActive, u8(1));
        // An inactive one makes nothing.
        log.record(c.warning ? Id::WarningActive : Id::AlarmActive, u8(0));
        THTest::LogCapture logs;
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(eventsOf(d), c.events);
        if (!c.warning && c.type == 7) {
            EXPECT_TRUE(logs.contains(QStringLiteral("Unknown Alarm Value: 7")));
        }
        context().rollback();
    }

    Writer log = baseLog();
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(7000, 500, 200));
    // The explicit zero byte belongs to the array, which makes seven bytes. The event keeps the
    // time, 7 s, but not the word: its text stays empty.
    log.record(Id::Bookmark, QByteArrayLiteral("Turtle\0"));
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(eventsOf(d), (std::vector<EventRow>{{28, 7, QString()}}));
}

TEST_F(EonSteelTest, LogsWithoutAHeaderAreSkipped)
{
    // Has a usable sample and an active alarm, so objects created for them would show up in the
    // counts below if they outlived the missing header.
    Writer samplesOnly;
    EonSteelLog::describeFields(samplesOnly);
    samplesOnly.record(Id::SampleGroup, EonSteelLog::sampleRecord(5000, 500, 200));
    samplesOnly.record(Id::AlarmType, u8(1));
    samplesOnly.record(Id::AlarmActive, u8(1));
    // An empty log, samples without a header, and twelve bytes that were not made by the stream
    // writer at all.
    const QByteArray logs[] = {Writer().bytes(), samplesOnly.bytes(), QByteArray(12, '\x01')};
    for (const QByteArray &bytes : logs) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(parse(bytes), THParseResultNoHeader);
        EXPECT_EQ(m_parser->dive(), nullptr);
        EXPECT_EQ(countOf(THDive::entityName()), 0);
        EXPECT_EQ(countOf(QStringLiteral("Event")), 0);
    }

    // Only the duration is enough of a header.
    Writer durationOnly;
    durationOnly.text(0x104, QStringLiteral("sml.DeviceLog.Header.DateTime"), QStringLiteral("2020-01-02T03:04:05"));
    durationOnly.u32(0x106, QStringLiteral("sml.DeviceLog.Header.Duration"), 60);
    EXPECT_EQ(parse(durationOnly.bytes()), THParseResultSuccess);
}

TEST_F(EonSteelTest, StartsAcrossDaylightSavingChangesAreStored)
{
    // The start is written as ISO text with zero milliseconds. The expected identifier has the
    // time stamp before the serial, the other way round from the Deep Six one.
    expectWallClockStartsStored(
        {[](const QDate &date, const QTime &time) {
             Writer log;
             log.standardHeader(date.toString(Qt::ISODate) + QLatin1Char('T') + time.toString(Qt::ISODate)
                                + QStringLiteral(".000"));
             EonSteelLog::describeFields(log);
             EonSteelLog::addGas(log, 21, 0, 12, 200);
             log.record(Id::GasSwitch, BrandLog::le16(1));
             log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 450, 215));
             return log.bytes();
         },
         [this](const QByteArray &bytes) -> std::unique_ptr<THParser> {
             return BrandTest::download<THParserEON>(context(), bytes, QStringLiteral("Suunto"),
                                                     QStringLiteral("EON Steel"), QString());
         },
         [](const QDate &date, const QTime &time) { return wallClockStamp(date, time) + QStringLiteral("-1234"); },
         QStringLiteral("Suunto EON Steel")});
}

TEST_F(EonSteelTest, DuplicatesAndBadDates)
{
    const Writer log = baseLog();
    // The dive is left in the context on purpose; this test does not save it, and the second parse
    // still finds it as a duplicate.
    ASSERT_NE(dive(log), nullptr);
    EXPECT_EQ(parse(log.bytes()), THParseResultDiveExists);
    // The identifier is available even though the second parse made no dive, so a caller can tell
    // which dive was already there.
    EXPECT_EQ(m_parser->identifier(), QStringLiteral("20160328101234-1234"));
    EXPECT_EQ(countOf(THDive::entityName()), 1);

    Writer badDate;
    // Month 13 does not exist, so the text has the right shape but gives no date.
    badDate.standardHeader(QStringLiteral("2016-13-28T10:12:34"));
    EXPECT_EQ(parse(badDate.bytes()), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(m_parser->error()), THLocalized(QStringLiteral("ParserInvalidDate")));
}

TEST_F(EonSteelTest, RefreshFromRawDataGivesTheSameDive)
{
    Writer log = baseLog(QStringLiteral("Nitrox"));
    EonSteelLog::addGas(log, 32, 0, 11, 232);
    // The dive starts on gas 2 and changes to gas 1 at 60 s. With a pressure, a 3 m stop and a
    // warning besides, the refresh has tanks, events and deco data to rebuild.
    log.record(Id::GasSwitch, BrandLog::le16(2));
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(60000, 1800, 190));
    log.record(Id::CylinderGroup, EonSteelLog::cylinderRecord(2, 21000));
    log.record(Id::GasSwitch, BrandLog::le16(1));
    log.record(Id::SampleGroup, EonSteelLog::sampleRecord(60000, 500, 200, -1, 300, 240));
    log.record(Id::WarningType, u8(2));
    log.record(Id::WarningActive, u8(1));
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    expectRefreshKeepsDive(d, QStringLiteral("Suunto EON Steel"));
}

TEST_F(EonSteelTest, DamagedLogsGiveAnErrorOrAValidDive)
{
    Writer log = baseLog(QStringLiteral("Nitrox"));
    EonSteelLog::addGas(log, 32, 0, 11, 232);
    log.record(Id::GasSwitch, BrandLog::le16(1));
    // The no-deco time falls from 600 through 0 at i = 3 to -400, and the cast to int keeps that
    // subtraction signed; with an unsigned i it would wrap. The cylinder goes from 200 down to 175
    // bar.
    for (unsigned i = 0; i < 6; ++i) {
        log.record(Id::SampleGroup,
                   EonSteelLog::sampleRecord(10000, 300 + 200 * i, 200 - i, 600 - 200 * int(i), 300, 120));
        log.record(Id::CylinderGroup, EonSteelLog::cylinderRecord(1, 20000 - 500 * i));
    }
    // The alarm, the switch and the bookmark all fall at 60 s, after the last time in the log.
    log.record(Id::AlarmType, u8(5)).record(Id::AlarmActive, u8(1)).record(Id::GasSwitch, BrandLog::le16(2));
    log.record(Id::Bookmark, QByteArrayLiteral("x\0"));
    // Damage can take away the header values, so noHeader lets THParseResultNoHeader count as a
    // proper outcome too.
    BrandTest::runDamaged(context(), log.bytes(),
                          [&](const QByteArray &bytes) {
                              return BrandTest::download<THParserEON>(context(), bytes, QStringLiteral("Suunto"),
                                                                      QStringLiteral("EON Steel"));
                          },
                          {.noHeader = true});
}

// Descriptors are read as they arrive: a group may name a member described only later, and a
// wire-type line is read by characters, also where its tag is not plain ASCII.
TEST(EonSteelDecoder, DescriptorsAreReadAsTheyArrive)
{
    Writer log = baseLog();
    // Member 51 has no descriptor yet, so the first record of this group can place its time but
    // not the 500 that follows.
    log.group(50, {Id::Time, 51});
    log.record(50, BrandLog::le16(1000) + BrandLog::le16(500));
    log.describe(51, QStringLiteral("sml.DeviceLog.Samples.Sample.Depth"), QStringLiteral("uint16"));
    // The same group now finds a depth in member 51: 700 cm becomes 7.0 m, in the sample at 2 s.
    log.record(50, BrandLog::le16(1000) + BrandLog::le16(700));
    // The path argument carries a line break and a wire-type line of its own. Its tag has a letter
    // that takes two bytes in UTF-8, so skipping the tag by bytes and by characters ends at
    // different places; only the right one leaves "float32".
    log.describe(0x160, QStringLiteral("sml.DeviceLog.Header.Depth.Max\n<FR\u00e9>float32"), QStringLiteral("x"));
    log.record(0x160, BrandLog::f32(33.5f));

    THDecodeContext context;
    context.manufacturer = QStringLiteral("Suunto");
    context.device = QStringLiteral("EON Steel");
    THTest::LogCapture capture;
    // decode() is called without a parser object or a store, so the checks below see the decoded
    // values before a dive is built from them.
    const THDecodedDive dive = THParserEON::decode(log.bytes(), context);
    ASSERT_TRUE(dive.succeeded());
    ASSERT_EQ(dive.samples.size(), 2u);
    EXPECT_EQ(dive.samples[0].depth, 0.0f);
    EXPECT_TRUE(capture.contains(QStringLiteral("Unhandled Sample Field (Group): 51")));
    EXPECT_EQ(dive.samples[1].time, 2.0f);
    EXPECT_FLOAT_EQ(dive.samples[1].depth, 7.0f);
    // Replaces the 21.25 m that the standard header wrote earlier. 33.5 is exact in a 32-bit
    // float, so an exact comparison works.
    EXPECT_EQ(dive.maxDepth.valueOr(0), 33.5);
}

// The real dive: the bytes the computer's download hands the parser (the fixture file keeps 12
// bytes of its own in front of them).
QByteArray realDive()
{
    const QString path = THTest::sharedFixture(QStringLiteral("eonsteel/SuuntoEONSteelDump.bin"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll().mid(12);
}

TEST_F(EonSteelTest, RealDiveParsesIntoACompleteDive)
{
    const QByteArray bytes = realDive();
    if (bytes.isEmpty())
        GTEST_SKIP() << "the shared fixture eonsteel/SuuntoEONSteelDump.bin is not available";
    ASSERT_EQ(parse(bytes), THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
    THDive *d = m_parser->dive();
    ASSERT_NE(d, nullptr);

    EXPECT_EQ(m_parser->device(), QStringLiteral("EON Steel"));
    EXPECT_EQ(d->identifier(), QStringLiteral("20180902114314-1729101043"));
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Suunto EON Steel"));
    EXPECT_EQ(d->date(), QDateTime(QDate(2018, 9, 2), QTime(11, 43)));
    EXPECT_EQ(number(d, "totalDuration"), 3610);
    // The header's maximum, a little deeper than the deepest sample, 7.02 m, checked further down.
    EXPECT_NEAR(number(d, "maxDepth"), 7.16, 1e-5);
    EXPECT_NEAR(number(d, "averageDepth"), 3.86, 1e-2);
    EXPECT_EQ(number(d, "sampleInterval"), 10);
    EXPECT_EQ(text(d, "gasModel"), QStringLiteral("Air"));
    EXPECT_EQ(text(d, "decoModel"), QStringLiteral("Suunto Fused RGBM"));
    EXPECT_EQ(text(d, "personalMode"), QStringLiteral("P0"));
    EXPECT_NEAR(number(d, "tempLow"), 18.2, 1e-5);
    EXPECT_NEAR(number(d, "tempHigh"), 20.6, 1e-5);
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasAir")).toBool());
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasNDT")).toBool());
    EXPECT_FALSE(d->valueForKey(QStringLiteral("decompression")).toBool());

    const std::vector<THSample> s = samplesOf(d);
    // Also guards the front() and back() calls below, which need at least one sample.
    ASSERT_GE(s.size(), 362u);
    float deepest = 0;
    // Times have to rise strictly; two samples with the same time fail as well.
    for (size_t i = 1; i < s.size(); ++i)
        ASSERT_GT(s[i].time, s[i - 1].time) << i;
    for (const THSample &sample : s)
        deepest = std::max(deepest, sample.depth);
    EXPECT_NEAR(deepest, 7.02, 1e-4);
    // Times keep the log's milliseconds.
    EXPECT_NEAR(s.front().time, 2.21, 1e-4);
    EXPECT_NEAR(s.back().time, 3610, 1);
    EXPECT_NEAR(s.front().depth, 1.21, 1e-4);
    EXPECT_NEAR(s.front().temp, 20.6, 1e-4);
    // The log's 221.62 bar are stored as psi, about 3214, hence the wide tolerance.
    EXPECT_NEAR(s.front().air, 221.62 * kPsiPerBar, 0.1);
    EXPECT_EQ(s.front().ndt, 100);
    EXPECT_NEAR(s.back().air, 135.53 * kPsiPerBar, 0.1);
    EXPECT_NEAR(s.front().ppo2, (1.21 + 10) / 10 * 0.21, 1e-4);

    const std::vector<TankRow> tanks = tanksOf(d);
    ASSERT_EQ(tanks.size(), 1u);
    EXPECT_EQ(tanks[0].oxygen, 21);
    EXPECT_EQ(tanks[0].helium, 0);
    // The only cylinder is breathed for the whole duration of the header.
    EXPECT_EQ(tanks[0].duration, 3610);
    EXPECT_NEAR(tanks[0].airStart, 221.62 * kPsiPerBar, 0.1);
    EXPECT_NEAR(tanks[0].airEnd, 135.53 * kPsiPerBar, 0.1);
    const THManagedObject *tank = d->tanksAndGases().at(0)->objectForKey(QStringLiteral("relationshipTank"));
    EXPECT_EQ(tank->valueForKey(QStringLiteral("size")).toDouble(), 12);
    EXPECT_EQ(tank->valueForKey(QStringLiteral("workingPressure")).toDouble(), 200);

    // The same dive is rebuilt from what was stored.
    d->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Suunto EON Steel"));
    save();
    const QString stored = snapshotOf(d);
    THError error;
    // The snapshot was taken before this call, so a value that the refresh loses or changes shows
    // up as a difference.
    ASSERT_EQ(THParseRefresh::refreshDive(d, &context(), &error), THParseResultSuccess);
    EXPECT_EQ(snapshotOf(d), stored);
}

TEST_F(EonSteelTest, RealDiveDamagedGivesAnErrorOrAValidDive)
{
    const QByteArray bytes = realDive();
    if (bytes.isEmpty())
        GTEST_SKIP() << "the shared fixture eonsteel/SuuntoEONSteelDump.bin is not available";
    // The same check as for the written log, now over the real bytes, and a lost header is
    // accepted here as well.
    BrandTest::runDamaged(
        context(), bytes,
        [&](const QByteArray &damaged) {
            return BrandTest::download<THParserEON>(context(), damaged, QStringLiteral("Suunto"),
                                                    QStringLiteral("EON Steel"));
        },
        {.noHeader = true}, 7, 200, 4);
}

}
