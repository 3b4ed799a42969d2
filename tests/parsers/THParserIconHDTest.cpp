// The Mares Icon HD parser over blocks written by the test: model layouts, dive records with
// gas switches and pressure blocks, header pressures, free-dive and apnea walks, the bottom-time
// setting, length checks, refresh and damaged blocks.

#include "THParserTestSupport.h"
#include "support/BrandParserRuns.h"
#include "support/MaresLogWriter.h"

#include "parsers/THParseRefresh.h"
#include "parsers/THParserIconHD.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"
#include "util/THUtilities+Gas.h"
#include "util/THUnitConstants.h"

#include <QDateTime>

using namespace THParserTest;
using MaresLog::IconHD;

namespace {

using THUnitConstants::kPsiPerBar;

// An Icon HD header: dive mode, deepest point 25.5 m, 2021-06-12 09:45, oxygen 32 %, CNS 12 %,
// and 20.5 / 23.5 degrees where the profile has no temperature.
IconHD iconHD(int mode = 0)
{
    IconHD block(92, 8);
    // The depth is in tenths of a metre and the temperatures in tenths of a degree. Oxygen is set
    // to 32 even for mode 0, where the parser must ignore it and use air.
    block.u8(0, unsigned(mode)).u16(4, 255).date(6, 2021, 6, 12, 9, 45).u8(20, 32).u16(70, 205).u16(72, 235);
    // In these scuba blocks the word holds the CNS load in hundredths of a percent: 1200 reads
    // back as 12. Free-dive blocks put 3 in the same word to mark their mode.
    block.modeWord = 1200;
    return block;
}

// A Quad Air header with pressure pairs (centibar) at 96.
IconHD quadAir(const QList<std::pair<unsigned, unsigned>> &pairs)
{
    // Each pair takes four bytes, start pressure first: the first pair lies at 96 and 98, the
    // second at 100 and 102.
    IconHD block(132, 12);
    block.u16(4, 180).date(6, 2022, 1, 30, 14, 2);
    for (int i = 0; i < pairs.size(); ++i)
        block.u16(96 + 4 * i, pairs[i].first).u16(98 + 4 * i, pairs[i].second);
    // Reads back as a CNS load of 7.
    block.modeWord = 700;
    return block;
}

// Like the other fixtures, but the device name matters too: it chooses the layout by which the
// block is read, so the same bytes under another name are a different log.
class IconHDTest : public ParserStoreTest {
protected:
    // Settings are shared by the whole process, so a flag left behind would shorten the dives of
    // later tests. Removing it here also covers tests that stop early at a failed ASSERT.
    void TearDown() override
    {
        THSettings::shared().remove(QStringLiteral("preferBottomTime"));
        ParserStoreTest::TearDown();
    }

    THParseResult parse(const QByteArray &bytes, const QString &device)
    {
        m_parser = BrandTest::download<THParserIconHD>(context(), bytes, QStringLiteral("Mares"), device);
        return m_parser->parse();
    }

    // Returns null after a failed parse. The device falls back to the Icon HD, so blocks in
    // another layout must name theirs.
    THDive *dive(const IconHD &block, const QString &device = QStringLiteral("Icon HD"))
    {
        const THParseResult result = parse(block.bytes(), device);
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    std::unique_ptr<THParserIconHD> m_parser;
};

// Reduces the samples to their times, which is all the apnea test compares for its surface
// stretches.
std::vector<float> iconHDTimesOf(const std::vector<THSample> &samples)
{
    std::vector<float> times;
    for (const THSample &s : samples)
        times.push_back(s.time);
    return times;
}

TEST_F(IconHDTest, AirDiveRecordsEveryFiveSeconds)
{
    IconHD block = iconHD(0);
    // Two records at 0.5 m lead 98 at 15 m. If they counted in the mean it would be 14.71 instead
    // of 15.
    block.record(5, 200).record(5, 209);
    for (unsigned i = 2; i < 100; ++i)
        block.record(150, 200 + i % 10);
    THDive *d = dive(block);
    ASSERT_NE(d, nullptr);
    const std::vector<THSample> s = samplesOf(d);
    ASSERT_EQ(s.size(), 100u);
    EXPECT_EQ(s.front().time, 5);
    EXPECT_EQ(s.back().time, 500);
    EXPECT_FLOAT_EQ(s[50].depth, 15);
    // 15 m is 2.5 bar. The factor is 0.21 although the header says 32 %, since mode 0 is an air
    // dive.
    EXPECT_NEAR(s[50].ppo2, 2.5 * 0.21, 1e-6);
    EXPECT_EQ(number(d, "totalDuration"), 500);
    // Depths above 0.9 m stay out of the mean; the deepest point is the header's.
    EXPECT_DOUBLE_EQ(number(d, "averageDepth"), 15);
    EXPECT_DOUBLE_EQ(number(d, "maxDepth"), 25.5);
    // Temperatures come from the records, 20.0 to 20.9, and not from the header's 20.5 and 23.5,
    // which only serve when the profile has none.
    EXPECT_DOUBLE_EQ(number(d, "tempLow"), 20);
    EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 20.9);
    EXPECT_DOUBLE_EQ(number(d, "cns"), 12);
    EXPECT_EQ(number(d, "sampleInterval"), 5);
    EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("Air")));
    EXPECT_EQ(text(d, "decoModel"), THLocalized(QStringLiteral("DecoModelMares")));
    EXPECT_EQ(text(d, "personalMode"), QStringLiteral("--"));
    EXPECT_EQ(number(d, "rgbmPercent"), 100);
    EXPECT_EQ(d->identifier(), QStringLiteral("1234-20210612094500"));
    EXPECT_EQ(d->date(), QDateTime(QDate(2021, 6, 12), QTime(9, 45)));
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Mares Icon HD"));
    EXPECT_FALSE(flag(d, "hasAir"));
    EXPECT_TRUE(flag(d, "hasPPO2"));
    EXPECT_TRUE(flag(d, "hasTemp"));
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 21, 0, 0, 0, 500}}));
    EXPECT_EQ(d->samples().left(4), QByteArray("\x01\0\0\0", 4));
    EXPECT_EQ(text(d, "parserType"), QStringLiteral("mares_icon_style_parser"));
    EXPECT_EQ(number(d, "parserVersion"), 1);
}

TEST_F(IconHDTest, GasSwitchClosesTheCylinderAndNamesTheNewGas)
{
    // Nitrox with gases 32 % and 50 %; the third is marked as the end of the table.
    IconHD block = iconHD(2);
    // Gases follow each other every four bytes from offset 20. The 0x80 at 29 belongs to the third
    // gas and ends the table, so the 80 at offset 28 must not become a usable gas.
    block.u8(24, 50).u8(29, 0x80).u8(28, 80);
    // Gas index 5 lies outside the table: the gas breathed before stays.
    block.record(200, 250, 0).record(200, 250, 1).record(100, 250, 5).record(100, 250, 1);
    THDive *d = dive(block);
    ASSERT_NE(d, nullptr);
    // The record with the switch still counts for the old cylinder: records 1 and 2 give 10 s to
    // the 32 % gas, records 3 and 4 give 10 s to the 50 % gas. Unlike in the Genius parser, a
    // switch on the second record does close the first cylinder.
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 32, 0, 0, 0, 10}, {2, 50, 0, 0, 0, 10}}));
    // One event only: neither the index outside the table nor the return to gas 1 after it counts
    // as a switch.
    EXPECT_EQ(
        eventsOf(d),
        (std::vector<EventRow>{
            {10, 10,
             THLocalized(QStringLiteral("SwitchedToGas")).arg(THUtilities::displayNameForGasWithOxygen(50, 0))}}));
    const std::vector<THSample> s = samplesOf(d);
    ASSERT_EQ(s.size(), 4u);
    // The depths are 20 and 10 m, so 3 x 0.32, then 3 x 0.5 on the new gas, then 2 x 0.5, still at
    // 50 % on the record that names gas 5.
    EXPECT_NEAR(s[0].ppo2, 0.96, 1e-6);
    EXPECT_NEAR(s[1].ppo2, 1.5, 1e-6);
    EXPECT_NEAR(s[2].ppo2, 1.0, 1e-6);
    EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("Nitrox")));

    // A gauge dive has no oxygen: ppO2 0 and a cylinder without oxygen.
    IconHD gauge = iconHD(1);
    // The first dive is still in the store, so this one is moved to the next day to get an
    // identifier of its own.
    gauge.date(6, 2021, 6, 13, 9, 45).record(200).record(150);
    d = dive(gauge);
    ASSERT_NE(d, nullptr);
    for (const THSample &sample : samplesOf(d))
        EXPECT_EQ(sample.ppo2, 0);
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 0, 0, 0, 0, 10}}));
    EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("Gauge")));
}

// Two sources meet here. The header pair gives the cylinder its start and end pressure, while the
// blocks between the records give the samples theirs.
TEST_F(IconHDTest, QuadAirPressuresFromHeaderAndBlocks)
{
    struct Case {
        const char *name;
        QList<std::pair<unsigned, unsigned>> pairs;
        unsigned block1;
        unsigned block2;
        std::vector<double> air; // bar, per sample
        bool hasAir;
        TankRow tank;
    };
    const double start = 210 * kPsiPerBar;
    // Samples 1 to 3 show the header's 210 bar, samples 4 to 7 the first block's 200 and samples 8
    // and 9 the second block's 180. The cylinder still ends at 60 bar, the header's value. In the
    // second case a first pair starting at 0 means no pressure at all, even though the second pair
    // is filled.
    const Case cases[] = {
        {"two pairs, the second counts",
         {{20000, 5000}, {21000, 6000}},
         20000,
         18000,
         {210, 210, 210, 200, 200, 200, 200, 180, 180},
         true,
         {1, 21, 0, start, 60 * kPsiPerBar, 45}},
        {"no transmitter", {{0, 36000}, {21000, 6000}}, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false, {1, 21, 0, 0, 0, 45}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IconHD block = quadAir(c.pairs);
        for (int i = 1; i <= 9; ++i) {
            block.record(120);
            // A pressure block comes after every fourth record and already applies to the sample
            // of that fourth record.
            if (i == 4)
                block.pressureBlock(c.block1);
            if (i == 8)
                block.pressureBlock(c.block2);
        }
        THDive *d = dive(block, QStringLiteral("Quad Air"));
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> s = samplesOf(d);
        ASSERT_EQ(s.size(), c.air.size());
        for (size_t i = 0; i < s.size(); ++i)
            EXPECT_NEAR(s[i].air, c.air[i] * kPsiPerBar, 1e-2) << i;
        EXPECT_EQ(flag(d, "hasAir"), c.hasAir);
        const std::vector<TankRow> tanks = tanksOf(d);
        ASSERT_EQ(tanks.size(), 1u);
        EXPECT_NEAR(tanks[0].airStart, c.tank.airStart, 1e-6);
        EXPECT_NEAR(tanks[0].airEnd, c.tank.airEnd, 1e-6);
        EXPECT_EQ(tanks[0].duration, c.tank.duration);
        EXPECT_DOUBLE_EQ(number(d, "cns"), 7);
        context().rollback();
    }
}

TEST_F(IconHDTest, PreferBottomTimeDropsTheSurfaceRecords)
{
    THSettings::shared().setValue(QStringLiteral("preferBottomTime"), true);
    IconHD block = iconHD(0);
    // 40 records of 5 s make 200 s. All lie at 10 m, so the 36 records that go, 180 s, are dropped
    // by time and not by depth.
    for (int i = 0; i < 40; ++i)
        block.record(100);
    THDive *d = dive(block);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(samplesOf(d).size(), 4u);
    EXPECT_EQ(number(d, "totalDuration"), 20);
}

// Each record sums up one descent, so there is nothing to draw: the dive gets totals but no
// samples and no cylinder.
TEST_F(IconHDTest, FreeDiveModeAddsDurationsAndKeepsNoProfile)
{
    struct Case {
        const char *device;
        qsizetype headerSize;
        qsizetype dateAt;
        qsizetype lowAt;
        bool headerAt0x30;
    };
    // The Smart keeps its free-dive temperatures 26 bytes before the end, the Smart Air 30 bytes
    // into its header.
    const Case cases[] = {
        {"Smart", 46, 32, 20, false},
        {"Smart Air", 48, 34, 30, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        IconHD block(c.headerSize, 6);
        // The highest temperature follows two bytes after the lowest in both layouts. For the
        // Smart, 46 - 26 gives offset 20.
        block.date(c.dateAt, 2020, 2, 29, 23, 59).u16(c.lowAt, 215).u16(c.lowAt + 2, 230);
        block.modeWord = 3;
        // Depth in tenths of a metre, then seconds under water and seconds at the surface. Both
        // times count: 30 + 60 + 45 + 90 + 20 + 40 = 285 s, and the deepest descent is 31.2 m.
        block.freeRecord(105, 30, 60).freeRecord(312, 45, 90).freeRecord(80, 20, 40);
        THTest::LogCapture logs;
        THDive *d = dive(block, QString::fromLatin1(c.device));
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(samplesOf(d).empty());
        EXPECT_TRUE(tanksOf(d).empty());
        EXPECT_DOUBLE_EQ(number(d, "maxDepth"), 31.2);
        EXPECT_EQ(number(d, "totalDuration"), 285);
        EXPECT_DOUBLE_EQ(number(d, "tempLow"), 21.5);
        EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 23);
        // No sample holds a temperature: the flag stays off beside the header's temperatures.
        EXPECT_FALSE(flag(d, "hasTemp"));
        EXPECT_FALSE(flag(d, "hasAir"));
        EXPECT_FALSE(flag(d, "hasPPO2"));
        EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("Free")));
        EXPECT_EQ(d->date(), QDateTime(QDate(2020, 2, 29), QTime(23, 59)));
        // 0x30 is 48, the header size of the Smart Air; the Smart with its 46 bytes must not log
        // this.
        EXPECT_EQ(logs.contains(QStringLiteral("using header 0x30")), c.headerAt0x30);
        context().rollback();
    }
}

TEST_F(IconHDTest, SmartApneaImmersionsAndSurfaceStretches)
{
    // The setting that trims surface records does not apply to apnea logs.
    THSettings::shared().setValue(QStringLiteral("preferBottomTime"), true);
    struct Case {
        const char *name;
        unsigned intervalBits;
        std::vector<float> lastTimes;
        size_t count;
    };
    // Expected times after 100 s of descent and 30 s at the surface: one sample an interval later
    // at 101, then whole seconds from 102 to 128, then the end of the stretch at 130. The second
    // descent adds 131 and 132.
    std::vector<float> stretch{101};
    for (int second = 102; second <= 128; ++second)
        stretch.push_back(float(second));
    stretch.insert(stretch.end(), {130, 131, 132});
    // At half-second samples the first descent ends at 50 s. Its 5 s stretch gives 50.5, then 52
    // and 53, then the end at 55, and four samples of the second descent follow up to 57.
    const Case cases[] = {
        {"1 s", 0, stretch, 100 + stretch.size()},
        {"0.5 s", 1, {50.5f, 52, 53, 55, 55.5f, 56, 56.5f, 57}, 100 + 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IconHD block(80, 14);
        // The sampling rate sits from bit 9 of the word at 28: 0 means one sample per second, 1
        // means two. The 182 at offset 58 is the deepest point in tenths of a metre.
        block.date(64, 2023, 8, 1, 11, 0).u16(58, 182).u16(28, c.intervalBits << 9).u16(76, 3);
        QList<unsigned> first;
        for (int i = 0; i < 100; ++i)
            first.append(unsigned(10 + i));
        const double interval = c.intervalBits ? 0.5 : 1.0;
        // Seconds under water, seconds at the surface before it, temperature, then the depths. The
        // number of depths has to equal duration divided by interval, so 100 depths last 100 s or
        // 50 s.
        block.immersion(unsigned(100 * interval), 0, 240, first);
        const QList<unsigned> second = interval == 1.0 ? QList<unsigned>{50, 60} : QList<unsigned>{50, 60, 70, 80};
        block.immersion(2, interval == 1.0 ? 30 : 5, 220, second);
        THDive *d = dive(block, QStringLiteral("Smart Apnea"));
        ASSERT_NE(d, nullptr);
        const std::vector<float> times = iconHDTimesOf(samplesOf(d));
        ASSERT_EQ(times.size(), c.count);
        EXPECT_EQ(std::vector<float>(times.end() - long(c.lastTimes.size()), times.end()), c.lastTimes);
        EXPECT_EQ(number(d, "sampleInterval"), interval);
        // Taken from the header: the deepest sample of the profile is only 10.9 m.
        EXPECT_DOUBLE_EQ(number(d, "maxDepth"), 18.2);
        EXPECT_DOUBLE_EQ(number(d, "tempLow"), 22);
        EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 24);
        EXPECT_TRUE(tanksOf(d).empty());
        EXPECT_TRUE(flag(d, "hasTemp"));
        EXPECT_FALSE(flag(d, "hasPPO2"));
        EXPECT_FALSE(d->valueForKey(QStringLiteral("cns")).isValid());
        context().rollback();
    }
}

// A session that would run past a day is damaged data: refused, never a million samples.
TEST_F(IconHDTest, SmartApneaSessionsLongerThanADayAreRefused)
{
    struct Case {
        const char *name;
        QList<unsigned> surfaces;
        bool refused;
    };
    // Each immersion adds 2 s to its surface time. Two times 43000 makes 86004 s, below the 86400
    // of a day; two times 65535 makes 131074 and is refused.
    const Case cases[] = {
        {"an hour of surface", {3600}, false},
        {"just under a day", {43000, 43000}, false},
        {"past a day", {65535, 65535}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IconHD block(80, 14);
        block.date(64, 2023, 8, 1, 11, 0).u16(58, 182).u16(28, 0);
        for (unsigned surface : c.surfaces)
            block.immersion(2, surface, 220, {50, 60});
        const THParseResult result = parse(block.bytes(), QStringLiteral("Smart Apnea"));
        EXPECT_EQ(result == THParseResultFailed, c.refused);
        if (!c.refused) {
            ASSERT_NE(m_parser->dive(), nullptr);
            // Surface time is filled with about one sample per second, so a session within a day
            // cannot have many more samples than a day has seconds.
            EXPECT_LE(samplesOf(m_parser->dive()).size(), 86400u + 10u);
        }
        context().rollback();
    }
}

TEST_F(IconHDTest, LengthWordMustFitTheBlock)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString device;
    };
    IconHD ok = iconHD(0);
    ok.record(100);
    QByteArray tooLong = ok.bytes();
    // Patching the first byte alone raises the stored length by one as long as the size stays
    // below 255.
    tooLong[0] = char(tooLong.size() + 1);
    QByteArray beforeHeader = ok.bytes();
    beforeHeader[0] = char(90);
    // A Smart free-dive block with a header and no records. Its stored length of 45 in the damaged
    // copy is one less than the 46-byte header, while the unchanged block is accepted at the end.
    IconHD smallFree(46, 6);
    smallFree.date(32, 2020, 1, 1, 0, 0);
    smallFree.modeWord = 3;
    QByteArray freeTooShort = smallFree.bytes();
    freeTooShort[0] = char(45);
    const Case cases[] = {
        {"three bytes", QByteArray(3, '\x60'), QStringLiteral("Icon HD")},
        {"length beyond the data", tooLong, QStringLiteral("Icon HD")},
        {"length below 96", beforeHeader, QStringLiteral("Icon HD")},
        {"free-dive length below the header", freeTooShort, QStringLiteral("Smart")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes, c.device), THParseResultFailed);
        // The four kinds of damage share one message, so the case name is what tells them apart in
        // the output.
        EXPECT_EQ(THParseErrorDetail(m_parser->error()), THParserIconHD::messageUnexpectedLength);
        EXPECT_EQ(countOf(THDive::entityName()), 0);
    }
    // A free-dive block may be shorter than 96 bytes.
    EXPECT_EQ(parse(smallFree.bytes(), QStringLiteral("Smart")), THParseResultSuccess);
}

TEST_F(IconHDTest, StartsAcrossDaylightSavingChangesAreStored)
{
    expectWallClockStartsStored(
        {[](const QDate &date, const QTime &time) {
             IconHD block = iconHD(0);
             // Overwrites the date that iconHD() has already put into the header; the other header
             // values stay.
             block.date(6, date.year(), date.month(), date.day(), time.hour(), time.minute());
             for (unsigned i = 0; i < 12; ++i)
                 block.record(150, 200 + i);
             return block.bytes();
         },
         [this](const QByteArray &bytes) -> std::unique_ptr<THParser> {
             return BrandTest::download<THParserIconHD>(context(), bytes, QStringLiteral("Mares"),
                                                        QStringLiteral("Icon HD"));
         },
         [](const QDate &date, const QTime &time) { return QStringLiteral("1234-") + wallClockStamp(date, time); },
         QStringLiteral("Mares Icon HD")});
}

TEST_F(IconHDTest, RefreshFromRawDataGivesTheSameDive)
{
    IconHD block = quadAir({{20000, 5000}});
    // Turns the Quad Air block into a nitrox dive with 32 % and 50 %, so that the refresh has to
    // bring back a gas switch together with the pressures.
    block.u8(0, 2).u8(20, 32).u8(24, 50).u8(29, 0x80);
    // The switch comes on record 6, and blocks of 160 and 120 bar follow records 4 and 8.
    for (int i = 1; i <= 8; ++i) {
        block.record(100 + 20 * unsigned(i), 240 - unsigned(i), i > 5 ? 1 : 0);
        if (i % 4 == 0)
            block.pressureBlock(20000 - 1000 * unsigned(i));
    }
    THDive *d = dive(block, QStringLiteral("Quad Air"));
    ASSERT_NE(d, nullptr);
    expectRefreshKeepsDive(d, QStringLiteral("Mares Quad Air"));
}

TEST_F(IconHDTest, DamagedBlocksGiveAnErrorOrAValidDive)
{
    struct Case {
        QString device;
        QByteArray bytes;
    };
    IconHD nitrox = iconHD(2);
    nitrox.u8(24, 50).u8(29, 0x80);
    // i / 6 gives the first six records gas 0 and the other six gas 1, so there is a switch in the
    // middle to damage.
    for (unsigned i = 0; i < 12; ++i)
        nitrox.record(50 + 30 * i, 200 + i, i / 6);
    IconHD quad = quadAir({{20000, 5000}, {21000, 6000}});
    for (int i = 1; i <= 9; ++i) {
        quad.record(120 + unsigned(i));
        if (i % 4 == 0)
            quad.pressureBlock(19000);
    }
    IconHD apnea(80, 14);
    // 2 << 9 selects four samples per second: the eight depths below last 2 s and the four after
    // them 1 s.
    apnea.date(64, 2023, 8, 1, 11, 0).u16(58, 182).u16(28, 2 << 9);
    apnea.immersion(2, 0, 240, {10, 20, 30, 40, 50, 60, 70, 80}).immersion(1, 5, 230, {20, 30, 40, 50});
    IconHD smart(46, 6);
    smart.date(32, 2020, 2, 29, 23, 59);
    smart.modeWord = 3;
    smart.freeRecord(105, 30, 60).freeRecord(312, 45, 90);
    // One block for each way of walking the data: plain records, records with pressure blocks,
    // apnea immersions and free-dive totals.
    const Case cases[] = {
        {QStringLiteral("Icon HD"), nitrox.bytes()},
        {QStringLiteral("Quad Air"), quad.bytes()},
        {QStringLiteral("Smart Apnea"), apnea.bytes()},
        {QStringLiteral("Smart"), smart.bytes()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device.toStdString());
        BrandTest::runDamaged(
            context(), c.bytes,
            [&](const QByteArray &bytes) {
                return BrandTest::download<THParserIconHD>(context(), bytes, QStringLiteral("Mares"), c.device);
            },
            {}, 31, 300, 3);
    }
}

}
