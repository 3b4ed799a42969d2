// Damaged or hostile dive logs: each decoder's work and output stay proportional to its input.
// The shared hostile fixtures (skipped when the folder is absent) and small written logs that
// show each fault: a group repeating a member that reads no bytes, implausible floats, a held
// bookmark bit, an apnea session longer than a day.

#include "parsers/THParserEON.h"
#include "parsers/THParserG2.h"
#include "parsers/THParserIconHD.h"
#include "parsers/support/EonSteelLogWriter.h"
#include "support/THTestSupport.h"

#include <QFile>

#include <limits>

#include <gtest/gtest.h>

namespace {

THDecodeContext contextFor(const char *device)
{
    THDecodeContext context;
    context.manufacturer = QStringLiteral("Test");
    context.device = QString::fromLatin1(device);
    context.serial = QStringLiteral("1234");
    context.referenceYear = 2024;
    return context;
}

qsizetype outputOf(const THDecodedDive &dive)
{
    return qsizetype(dive.samples.size() + dive.events.size() + dive.tanks.size());
}

double lastSampleTime(const THDecodedDive &dive)
{
    return dive.samples.empty() ? 0.0 : double(dive.samples.back().time);
}

}

TEST(HostileInput, SharedHostileLogsAreRefusedOrBounded)
{
    using Decode = THDecodedDive (*)(const QByteArray &, const THDecodeContext &);
    struct Case {
        const char *file;
        Decode decode;
        const char *device;
        bool refused;
        qsizetype maxOutput; // samples + events + tank rows
        bool eventsAtSamples; // at most one event a sample (G2: events belong to samples)
    };
    const Case cases[] = {
        {"eon-tanksize-ub.dive", &THParserEON::decode, "EON Steel", false, 2 * 417, false},
        {"eon-group-bookmarks-256.dive", &THParserEON::decode, "EON Steel", false, 2 * 19846, false},
        {"eon-group-bookmarks-1024.dive", &THParserEON::decode, "EON Steel", false, 2 * 22918, false},
        {"eon-group-gasswitch-16.dive", &THParserEON::decode, "EON Steel", false, 2 * 18926, false},
        {"eon-group-gasswitch-32.dive", &THParserEON::decode, "EON Steel", false, 2 * 19022, false},
        {"eon-group-gasswitch-64.dive", &THParserEON::decode, "EON Steel", false, 2 * 19214, false},
        {"g2-fuzzer-found-1075.dive", &THParserG2::decode, "G2", false, 16 * 1073, true},
        {"g2-bookmark-held-10000.dive", &THParserG2::decode, "G2", false, 16 * 10205, true},
        {"iconhd-smartapnea-4rec.dive", &THParserIconHD::decode, "Smart Apnea", true, 0, false},
        {"iconhd-smartapnea-16rec.dive", &THParserIconHD::decode, "Smart Apnea", true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = THTest::sharedFixture(QStringLiteral("hostile/") + QLatin1String(c.file));
        if (path.isEmpty() || !QFile::exists(path))
            GTEST_SKIP() << "the shared hostile fixtures are absent";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const THDecodedDive dive = c.decode(file.readAll(), contextFor(c.device));
        EXPECT_EQ(!dive.succeeded(), c.refused);
        if (c.refused)
            continue;
        EXPECT_LE(outputOf(dive), c.maxOutput);
        if (c.eventsAtSamples) {
            EXPECT_LE(dive.events.size(), dive.samples.size());
        }
        // No event after the last sample (times of events are kept in double, of samples in float).
        for (const THDecodedEvent &event : dive.events)
            ASSERT_LE(event.time, lastSampleTime(dive) + 0.01);
        for (const THDecodedTank &tank : dive.tanks) {
            if (tank.tank) {
                EXPECT_GE(tank.tank->size, 0);
                EXPECT_LE(tank.tank->size, 1000);
            }
        }
    }
}

// A group that repeats members reading no bytes of their own yields each once per record, and a
// record carries one event at most; a tank size or pressure no cylinder has is left out.
TEST(HostileInput, EonSteelGroupsAndFloatsStayBounded)
{
    namespace Id = EonSteelLog::Id;
    constexpr int kBookmarks = 50;
    constexpr int kSwitches = 51;
    auto logWith = [](float tankSize, float fillPressure, bool hostileGroups) {
        EonSteelLog::Writer log;
        log.standardHeader();
        EonSteelLog::describeFields(log);
        log.group(kBookmarks, QList<int>(200, Id::Bookmark))
            .group(kSwitches, QList<int>(64, Id::GasSwitch) + QList<int>(64, Id::Bookmark));
        EonSteelLog::addGas(log, 21, 0, tankSize, fillPressure);
        EonSteelLog::addGas(log, 50, 0, 7, 200);
        for (int i = 0; i < 6; ++i) {
            log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 1200, 215));
            if (!hostileGroups)
                continue;
            log.record(kBookmarks, QByteArray());
            QByteArray gas;
            gas.append(char(1 + i % 2)).append('\0');
            log.record(kSwitches, gas);
        }
        return log.bytes();
    };

    const THDecodedDive hostile = THParserEON::decode(logWith(12, 200, true), contextFor("EON Steel"));
    ASSERT_TRUE(hostile.succeeded());
    EXPECT_EQ(hostile.samples.size(), 6u);
    // One bookmark per record of either group (not 200 or 64), and one gas change for each
    // switch record after the first (not one per repeated member).
    EXPECT_EQ(hostile.events.size(), 6u + 6u + 5u);
    EXPECT_EQ(hostile.tanks.size(), 6u);

    struct Case {
        const char *name;
        float tankSize;
        float fillPressure;
        double size; // stored size, 0 when the log's value is left out
    };
    const Case cases[] = {
        {"plausible", 12, 200, 12},          {"enormous tank", 2.4e24f, 200, 0},
        {"negative tank", -5, 200, 0},       {"not a number", std::numeric_limits<float>::quiet_NaN(), 200, 0},
        {"enormous pressure", 12, 1e9f, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EonSteelLog::Writer log;
        log.standardHeader();
        EonSteelLog::describeFields(log);
        EonSteelLog::addGas(log, 21, 0, c.tankSize, c.fillPressure);
        log.record(Id::GasSwitch, QByteArray("\x01\x00", 2));
        log.record(Id::SampleGroup, EonSteelLog::sampleRecord(10000, 1200, 215));
        const THDecodedDive dive = THParserEON::decode(log.bytes(), contextFor("EON Steel"));
        ASSERT_TRUE(dive.succeeded());
        ASSERT_EQ(dive.tanks.size(), 1u);
        ASSERT_TRUE(dive.tanks.front().tank);
        EXPECT_EQ(dive.tanks.front().tank->size, c.size);
        const std::optional<double> pressure = dive.tanks.front().tank->workingPressure;
        EXPECT_TRUE(!pressure || (*pressure >= 0 && *pressure <= 500));
    }
}
