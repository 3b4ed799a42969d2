// The Cressi Goa parser over blocks written by the test: records, surface stretches of free
// dives, temperatures, gas per mode, short and damaged blocks, refresh.

#include "THParserTestSupport.h"
#include "support/BrandParserRuns.h"
#include "support/GoaLogWriter.h"

#include "parsers/THParseRefresh.h"
#include "parsers/THParserGoa.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"

#include <QDateTime>
#include <QTimeZone>

using namespace THParserTest;

namespace {

// Gives each test a store and one current parser. The decoder test at the end of the file does
// without this fixture, since decoding needs no store.
class GoaTest : public ParserStoreTest {
protected:
    // Replaces the parser of the previous call, but the store stays as it is. The test of repeated
    // dives relies on that to meet its own first dive again.
    THParseResult parse(const QByteArray &bytes)
    {
        m_parser = BrandTest::download<THParserGoa>(context(), bytes, QStringLiteral("Cressi"), QStringLiteral("Goa"));
        return m_parser->parse();
    }

    // Gives null after a failed parse, with the parser's error text in the test output. Tests that
    // expect a failure call parse() directly instead.
    THDive *dive(const GoaLog::Writer &log)
    {
        const THParseResult result = parse(log.bytes());
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    std::unique_ptr<THParserGoa> m_parser;
};

// The comparison is exact, so expected depths are written as floats: 3.2f equals the stored
// sample, while the double 3.2 would not.
struct Point {
    float time;
    float depth;
    bool operator==(const Point &) const = default;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside Point. Without it a
// failed comparison would print the raw bytes of the struct.
void PrintTo(const Point &p, std::ostream *os)
{
    *os << "(" << p.time << " s, " << p.depth << " m)";
}

// Leaves out temperature, oxygen pressure and the other fields, so that a test of time steps does
// not depend on them.
std::vector<Point> pointsOf(const std::vector<THSample> &samples)
{
    std::vector<Point> points;
    for (const THSample &s : samples)
        points.push_back({s.time, s.depth});
    return points;
}

TEST_F(GoaTest, FreeDiveTimeStepsAddSurfaceStretches)
{
    // A step is the extra time in seconds between two depth records. The next depth record adds
    // its own interval on top.
    struct Case {
        const char *name;
        unsigned step;
        std::vector<Point> points;
    };
    // Free dives sample every 2 s; a step longer than two intervals is a stay at the surface.
    const Case cases[] = {
        {"long step", 30, {{2, 1.5f}, {4, 0}, {30, 0}, {34, 3.2f}}},
        {"step of exactly two intervals", 4, {{2, 1.5f}, {8, 3.2f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GoaLog::Writer log;
        // Mode 2 is the free dive, with a sample every 2 s instead of the 5 s of the scuba modes.
        log.mode = 2;
        log.depth(1.5).timeStep(c.step).depth(3.2);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        // With a step of 30 the clock goes from 2 to 32. The surface stretch begins one interval
        // after the last sample, at 4, and ends one before the clock, at 30; the next depth lands
        // on 34. A step of 4 only moves the clock to 6, and the depth lands on 8.
        EXPECT_EQ(pointsOf(samplesOf(d)), c.points);
        EXPECT_EQ(number(d, "totalDuration"), c.points.back().time);
        // The mean runs over every sample, surface samples included.
        EXPECT_NEAR(number(d, "averageDepth"), (1.5 + 3.2) / double(c.points.size()), 1e-6);
        EXPECT_EQ(number(d, "sampleInterval"), 2);
        EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("Free")));
        // The value is absent, not an empty text: a free dive has neither a decompression model
        // nor a cylinder.
        EXPECT_FALSE(d->valueForKey(QStringLiteral("decoModel")).isValid());
        EXPECT_TRUE(d->tanksAndGases().isEmpty());
        context().rollback();
    }
}

TEST_F(GoaTest, TemperaturesFollowTheRecords)
{
    // A first record of another kind still makes a sample at time 0; while that sample is the only
    // one, a temperature record rewrites it and restarts the extremes.
    GoaLog::Writer log;
    // The 24.0 is replaced by 22.5 while only the sample at time 0 exists, so 24 does not survive
    // as the highest temperature. Later temperatures add no sample; they apply from the next depth
    // record on. The closing 21 has no depth after it and appears in no sample.
    log.temperature(24.0).temperature(22.5).depth(5).temperature(19.5).depth(12.25, 0x800).temperature(21);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    const std::vector<THSample> samples = samplesOf(d);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].time, 0);
    EXPECT_EQ(samples[0].depth, 0);
    EXPECT_FLOAT_EQ(samples[0].temp, 22.5f);
    EXPECT_FLOAT_EQ(samples[1].temp, 22.5f);
    EXPECT_FLOAT_EQ(samples[2].temp, 19.5f);
    // Bit 11 of the value lies outside the depth bits.
    EXPECT_FLOAT_EQ(samples[2].depth, 12.3f);
    // Only depth records advance the clock: two of them at 5 s each give 10, whatever temperature
    // records lie between.
    EXPECT_EQ(samples[2].time, 10);
    EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 22.5);
    EXPECT_DOUBLE_EQ(number(d, "tempLow"), 19.5);
    // Depths are kept in tenths of a metre, so the 12.25 handed to the writer comes back as 12.3.
    EXPECT_NEAR(number(d, "maxDepth"), 12.3, 1e-9);
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasTemp")).toBool());
    EXPECT_FALSE(d->valueForKey(QStringLiteral("hasAir")).toBool());
}

TEST_F(GoaTest, ScubaModesCarryOxygenAndOneTankGaugeModeNeither)
{
    struct Case {
        int mode;
        bool gas;
    };
    // The free-dive mode 2 is left out, as it has its own test above. Mode 3 is the gauge mode:
    // the header still says 32 % oxygen, but the dive gets no oxygen pressure and no cylinder.
    for (const Case c : {Case{0, true}, Case{1, true}, Case{3, false}}) {
        SCOPED_TRACE(c.mode);
        GoaLog::Writer log;
        log.mode = c.mode;
        log.oxygen = 32;
        log.depth(20).depth(10);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> samples = samplesOf(d);
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0].time, 5);
        // 20 m counts as 3 bar, and 3 x 0.32 is 0.96.
        EXPECT_NEAR(samples[0].ppo2, c.gas ? 0.96 : 0.0, 1e-6);
        EXPECT_EQ(d->valueForKey(QStringLiteral("hasPPO2")).toBool(), c.gas);
        // The label is the same in the three modes and does not follow the oxygen in the header;
        // the cylinder row below is where the 32 % shows.
        EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("Air")));
        EXPECT_EQ(text(d, "decoModel"), THLocalized(QStringLiteral("DecoModelMares")));
        EXPECT_EQ(number(d, "sampleInterval"), 5);
        EXPECT_EQ(text(d, "personalMode"), QStringLiteral("--"));
        EXPECT_EQ(number(d, "rgbmPercent"), 100);
        const std::vector<TankRow> tanks = tanksOf(d);
        // The extra parentheses keep the preprocessor from splitting the braced list at its
        // commas. The 10 s in the row are two records of 5 s.
        if (c.gas)
            EXPECT_EQ(tanks, (std::vector<TankRow>{{1, 32, 0, 0, 0, 10}}));
        else
            EXPECT_TRUE(tanks.empty());
        context().rollback();
    }
}

TEST_F(GoaTest, DateAndIdentifierComeFromTheHeader)
{
    // Month, day, hour and minute have a single digit each, so missing zero padding would show in
    // the identifier.
    GoaLog::Writer log;
    log.year = 2019;
    log.month = 2;
    log.day = 3;
    log.hour = 7;
    log.minute = 9;
    log.depth(3);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    // Serial number, a dash, then year to second. The seconds are 00 because the header's time is
    // set to the minute only.
    EXPECT_EQ(d->identifier(), QStringLiteral("1234-20190203070900"));
    EXPECT_EQ(m_parser->identifier(), d->identifier());
    EXPECT_EQ(d->date(), QDateTime(QDate(2019, 2, 3), QTime(7, 9)));
    EXPECT_EQ(d->displayTimezone(), QString::fromUtf8(QTimeZone::systemTimeZone().id()));
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Cressi Goa"));
    EXPECT_EQ(text(d, "computerSerial"), QStringLiteral("1234"));
    // The whole block is stored unchanged with the dive; a refresh parses it again from there.
    EXPECT_EQ(d->valueForKey(QStringLiteral("rawData")).toByteArray(), log.bytes());
    EXPECT_EQ(text(d, "parserType"), QStringLiteral("cressi_goa_parser"));
    EXPECT_EQ(number(d, "parserVersion"), 1);
    // Version 1 profile blob.
    EXPECT_EQ(d->samples().left(4), QByteArray("\x01\0\0\0", 4));

    // The same dive again is reported, not inserted.
    EXPECT_EQ(parse(log.bytes()), THParseResultDiveExists);
    // The second parser inserted nothing, yet it still names the dive it recognised.
    EXPECT_EQ(m_parser->identifier(), QStringLiteral("1234-20190203070900"));
    EXPECT_EQ(countOf(THDive::entityName()), 1);
}

TEST_F(GoaTest, StartsAcrossDaylightSavingChangesAreStored)
{
    // Each start is a plain local time with no zone. Two depth records are enough, because the
    // date and the identifier are what counts here.
    expectWallClockStartsStored(
        {[](const QDate &date, const QTime &time) {
             GoaLog::Writer log;
             log.year = date.year();
             log.month = date.month();
             log.day = date.day();
             log.hour = time.hour();
             log.minute = time.minute();
             log.depth(3).depth(5);
             return log.bytes();
         },
         [this](const QByteArray &bytes) -> std::unique_ptr<THParser> {
             return BrandTest::download<THParserGoa>(context(), bytes, QStringLiteral("Cressi"), QStringLiteral("Goa"));
         },
         [](const QDate &date, const QTime &time) { return QStringLiteral("1234-") + wallClockStamp(date, time); },
         QStringLiteral("Cressi Goa")});
}

TEST_F(GoaTest, ShortBlocksUnknownModesAndBadDates)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString error; // empty: a dive without samples
    };
    GoaLog::Writer header;
    GoaLog::Writer unknownMode;
    unknownMode.mode = 4;
    GoaLog::Writer badDate;
    badDate.month = 13;
    // Where the cut falls decides the outcome: 34 bytes are refused as too short, while 60 bytes,
    // still less than a header, give a dive without samples.
    const Case cases[] = {
        {"34 bytes", header.bytes().left(34), THLocalized(QStringLiteral("ParserDataTooShort"))},
        {"header only", header.bytes(), QString()},
        {"header cut short", header.bytes().left(60), QString()},
        {"mode 4", unknownMode.depth(5).bytes(), THLocalized(QStringLiteral("ParserUnknownDiveMode"))},
        {"month 13", badDate.depth(5).bytes(), THLocalized(QStringLiteral("ParserInvalidDate"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const THParseResult result = parse(c.bytes);
        // An empty error text doubles as the mark of a case that must succeed.
        if (c.error.isEmpty()) {
            ASSERT_EQ(result, THParseResultSuccess);
            EXPECT_TRUE(samplesOf(m_parser->dive()).empty());
            EXPECT_EQ(number(m_parser->dive(), "maxDepth"), 0);
            EXPECT_EQ(number(m_parser->dive(), "totalDuration"), 0);
        } else {
            EXPECT_EQ(result, THParseResultFailed);
            EXPECT_EQ(THParseErrorDetail(m_parser->error()), c.error);
            // Checked before the rollback, so it proves that the failed parse itself left no dive
            // behind.
            EXPECT_EQ(countOf(THDive::entityName()), 0);
        }
        context().rollback();
    }
}

TEST_F(GoaTest, RefreshFromRawDataGivesTheSameDive)
{
    GoaLog::Writer log;
    log.oxygen = 28;
    // The opening temperature creates the sample at time 0, so the refresh has to reproduce four
    // samples and not just the three depths, as well as the change from 25 to 23 degrees.
    log.temperature(25).depth(4).depth(9.5).temperature(23).depth(6);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    expectRefreshKeepsDive(d, QStringLiteral("Cressi Goa"));
}

TEST_F(GoaTest, DamagedBlocksGiveAnErrorOrAValidDive)
{
    GoaLog::Writer log;
    log.temperature(24).depth(2).depth(8.5).timeStep(12).temperature(21).depth(14).depth(7).depth(1);
    // The same records are read under three rules: mode 0 has gas, mode 2 turns the 12 s step into
    // a surface stretch because it exceeds two 2 s intervals, and mode 3 has no gas.
    for (int mode : {0, 2, 3}) {
        SCOPED_TRACE(mode);
        log.mode = mode;
        // The empty options mean that a failure without an error is not accepted here, unlike with
        // the Genius parser.
        BrandTest::runDamaged(context(), log.bytes(),
                              [&](const QByteArray &bytes) {
                                  return BrandTest::download<THParserGoa>(context(), bytes, QStringLiteral("Cressi"),
                                                                          QStringLiteral("Goa"));
                              },
                              {});
    }
}

}

namespace {

// The decoder alone, without a store: what a download of these bytes would write.
TEST(GoaDecoder, DecodesTheBlockWithoutAStore)
{
    // The date is the writer's default, and the identifier and start checked below come from it.
    GoaLog::Writer log;
    log.oxygen = 32;
    log.depth(4).temperature(21.5).depth(10);
    THDecodeContext context;
    // The serial number is not in the block's expected data but comes from the caller; it forms
    // the front part of the identifier.
    context.serial = QStringLiteral("1234");
    const THDecodedDive dive = THParserGoa::decode(log.bytes(), context);
    ASSERT_TRUE(dive.succeeded());
    EXPECT_EQ(dive.identifier, QStringLiteral("1234-20230514103000"));
    // The decoder hands out date and time as read and leaves the choice of a time zone to whoever
    // stores the dive.
    EXPECT_EQ(dive.start.kind, THDecodedStart::Kind::WallClock);
    EXPECT_EQ(QDateTime(dive.start.date, dive.start.time), QDateTime(QDate(2023, 5, 14), QTime(10, 30)));
    ASSERT_EQ(dive.samples.size(), 2u);
    // 10 m is 2 bar, so 32 % oxygen gives 0.64. The temperature record between the depths adds
    // neither a sample nor time, hence two samples and 10 s.
    EXPECT_FLOAT_EQ(dive.samples[1].ppo2, 2.0f * 0.32f);
    EXPECT_EQ(dive.maxDepth.optional(), 10.0);
    EXPECT_EQ(dive.totalDuration.optional(), 10);
    EXPECT_EQ(dive.profileBlob, THProfileBlob::Version1);
    ASSERT_EQ(dive.tanks.size(), 1u);
    EXPECT_EQ(dive.tanks[0].oxygen, 32);
    EXPECT_EQ(dive.rawData, log.bytes());
    EXPECT_EQ(dive.parserType, QStringLiteral("cressi_goa_parser"));

    // A failure after the date still carries the identifier, for the duplicate check.
    log.mode = 7;
    const THDecodedDive unknownMode = THParserGoa::decode(log.bytes(), context);
    EXPECT_EQ(unknownMode.result, THParseResultFailed);
    EXPECT_EQ(unknownMode.errorMessage, THLocalized(QStringLiteral("ParserUnknownDiveMode")));
    // Serial and date alone make the identifier, so the changed mode does not alter it.
    EXPECT_EQ(unknownMode.identifier, dive.identifier);
}

}
