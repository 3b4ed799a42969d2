// The Mares Genius parser over blocks written by the test: header sizes, record counts and
// formats, gases and cylinders, pressure records, decompression and bookmark events, failures,
// refresh and damaged blocks.

#include "THParserTestSupport.h"
#include "support/BrandParserRuns.h"
#include "support/MaresLogWriter.h"

#include "model/THTankAndGas.h"
#include "parsers/THParseRefresh.h"
#include "parsers/THParserGenius.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"
#include "util/THUnitConstants.h"

#include <QDateTime>

using namespace THParserTest;
using MaresLog::Genius;

namespace {

using THUnitConstants::kPsiPerBar;
// Goes into the fifth argument of record(). Each record that carries the bit yields its own event
// of type 28, even when the record before it carried the bit too.
constexpr quint32 kBookmark = 1u << 2;
// Says that the record names a stop, whose depth in metres starts at bit 19. With this bit, 6u <<
// 19 reads back as a nextStopDepth of 6.
constexpr quint32 kStop = 1u << 18;

// A nitrox dive with air as gas 0 and 50 % as gas 1, 12 l at 232 bar and 7 l at 200 bar.
Genius nitroxDive()
{
    Genius log;
    log.diveMode = 1;
    // Oxygen percent comes first, volume and working pressure come last. Litres and bar hold only
    // while the log is metric; the cylinder test reads the same two fields as cubic feet and psi.
    log.gases[0] = {21, 0, 12, 232};
    log.gases[1] = {50, 0, 7, 200};
    return log;
}

// Runs one parser at a time against the store of the base fixture. The parser stays in a member so
// that a test can still ask it for its error and its dive after parse() has returned.
class GeniusTest : public ParserStoreTest {
protected:
    // Each call replaces the parser of the call before, so m_parser->error() and m_parser->dive()
    // speak of the latest block only.
    THParseResult parse(const QByteArray &bytes)
    {
        m_parser =
            BrandTest::download<THParserGenius>(context(), bytes, QStringLiteral("Mares"), QStringLiteral("Genius"));
        return m_parser->parse();
    }

    // Returns null when the parse fails. The EXPECT only records the failure and lets the test run
    // on, so callers check the pointer with ASSERT_NE before they use it.
    THDive *dive(const Genius &log)
    {
        const THParseResult result = parse(log.bytes());
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    std::unique_ptr<THParserGenius> m_parser;
};

// Depth rises and temperature falls with each record, so the last record holds both the deepest
// point and the lowest temperature. A record lost or read at the wrong offset shows up in several
// checks at once.
TEST_F(GeniusTest, HeaderSizeRecordFormatAndCount)
{
    struct Case {
        const char *name;
        int major;
        int logFormat;
        unsigned storedCount;
        int records;
    };
    // For the first case the four depths are 10, 11, 12 and 13 m and the temperatures 25.0 down to
    // 24.7, which gives a maxDepth of 13, a tempLow of 24.7 and a duration of 4 x 5 = 20 s.
    const Case cases[] = {
        {"count 40 walks 4", 1, 0, 40, 4},
        {"count 36 walks 36", 1, 0, 36, 36},
        {"184-byte header", 2, 0, 0, 6},
        {"78-byte records", 1, 1, 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Genius log;
        log.major = c.major;
        log.logFormat = c.logFormat;
        log.storedCount = c.storedCount;
        for (int i = 0; i < c.records; ++i)
            log.record(100 + 10 * unsigned(i), 250 - i);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> s = samplesOf(d);
        ASSERT_EQ(int(s.size()), c.records);
        // A sample stands at the end of its interval: the first one is at 5 s, not at 0, and the
        // last one's time equals the total duration.
        EXPECT_EQ(s.front().time, 5);
        EXPECT_FLOAT_EQ(s.back().depth, (100 + 10 * (c.records - 1)) / 10.0f);
        EXPECT_EQ(number(d, "totalDuration"), 5 * c.records);
        EXPECT_DOUBLE_EQ(number(d, "maxDepth"), (100 + 10 * (c.records - 1)) / 10.0);
        EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 25);
        EXPECT_DOUBLE_EQ(number(d, "tempLow"), (250 - (c.records - 1)) / 10.0);
        // The cases share one start time and so one identifier. Dropping the unsaved dive gives
        // the next case a store without it.
        context().rollback();
    }
}

TEST_F(GeniusTest, DateModeAndSummary)
{
    struct Case {
        quint32 mode;
        QString gasModel; // empty: none
    };
    // Mode 6 has no label, yet the dive is still stored and its gasModel reads as an empty string.
    // 0x15 has a bit set above its low four bits and still gets the free-dive label.
    const Case cases[] = {
        {0, THLocalized(QStringLiteral("Air"))},
        {1, THLocalized(QStringLiteral("Nitrox"))},
        {2, THLocalized(QStringLiteral("Nitrox"))},
        {3, THLocalized(QStringLiteral("Trimix"))},
        {4, THLocalized(QStringLiteral("Gauge"))},
        {0x15, THLocalized(QStringLiteral("Free"))},
        {6, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Genius log;
        log.diveMode = c.mode;
        log.gases[0] = {32, 0, 12, 232};
        // The depths are 0.5, 20 and 10 m. The sixth argument is the no-decompression time, a
        // different one per record so that a value taken from a neighbour would be noticed.
        log.record(5, 240, 0, 0, 0, 99).record(200, 260, 0, 0, 0, 12).record(100, 250, 0, 0, 0, 30);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->valueForKey(QStringLiteral("gasModel")).toString(), c.gasModel);
        EXPECT_EQ(d->identifier(), QStringLiteral("1234-20220703094100"));
        EXPECT_EQ(d->date(), QDateTime(QDate(2022, 7, 3), QTime(9, 41)));
        EXPECT_EQ(number(d, "sampleInterval"), 5);
        // The 0.5 m record counts in the mean: (0.5 + 20 + 10) / 3. Leaving out shallow records,
        // as the Icon HD parser does, would give 15.
        EXPECT_DOUBLE_EQ(number(d, "averageDepth"), 30.5 / 3);
        EXPECT_EQ(text(d, "decoModel"), THLocalized(QStringLiteral("DecoModelGF")));
        EXPECT_EQ(text(d, "altitudeMode"), QStringLiteral("--"));
        EXPECT_TRUE(flag(d, "hasNDT"));
        EXPECT_TRUE(flag(d, "hasPPO2"));
        EXPECT_FALSE(flag(d, "decompression"));
        const std::vector<THSample> s = samplesOf(d);
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[1].ndt, 12);
        // At 20 m the ambient pressure is taken as 20 / 10 + 1 = 3 bar, so 32 % oxygen gives 0.96.
        EXPECT_NEAR(s[1].ppo2, 3 * 0.32, 1e-6);
        // Compared for equality, so a flag too many fails as well: without pressures and stops,
        // neither the air nor the decompression option may appear.
        EXPECT_EQ(THSampleUtils::optionsFromData(d->samples()),
                  THSampleOptions(THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionNDT));
        EXPECT_EQ(text(d, "parserType"), QStringLiteral("mares_genius_style_parser"));
        EXPECT_EQ(number(d, "parserVersion"), 1);
        context().rollback();
    }
}

// Shows how time is shared out between cylinders. The record that brings a new gas still counts
// for the old cylinder, and a return to an earlier gas opens a new row instead of extending the
// first one.
TEST_F(GeniusTest, GasSwitchesCloseCylinders)
{
    struct Case {
        const char *name;
        std::vector<unsigned> gases; // per record
        std::vector<TankRow> tanks;
    };
    // A row holds number, oxygen, helium, start and end pressure, and seconds. In the last case
    // the switch on record 4 leaves 4 x 5 = 20 s to the first cylinder and the switch on record 6
    // leaves 10 s to the second, so the third opens on the final record with 0 s.
    const Case cases[] = {
        // A switch on the second record closes nothing: the first gas's time goes to the second.
        {"switch on the second record", {0, 1, 1, 1}, {{1, 50, 0, 0, 0, 20}}},
        {"switch on the third record", {0, 0, 1, 1}, {{1, 21, 0, 0, 0, 15}, {2, 50, 0, 0, 0, 5}}},
        {"there and back", {0, 0, 0, 1, 1, 0}, {{1, 21, 0, 0, 0, 20}, {2, 50, 0, 0, 0, 10}, {3, 21, 0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Genius log = nitroxDive();
        for (unsigned gas : c.gases)
            log.record(300, 250, gas);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(tanksOf(d), c.tanks);
        // Oxygen pressure follows the new gas at once, although the cylinder time lags by a
        // record. At 30 m, thus 4 bar, a sample reads 0.84 on gas 0 and 2.0 on gas 1.
        const std::vector<THSample> s = samplesOf(d);
        for (size_t i = 0; i < s.size(); ++i)
            EXPECT_NEAR(s[i].ppo2, 4 * (c.gases[i] ? 0.5 : 0.21), 1e-6) << i;
        context().rollback();
    }
}

TEST_F(GeniusTest, CylinderSizesInMetricAndImperialUnits)
{
    struct Case {
        bool metric;
        unsigned volume;
        unsigned workingPressure;
        double size;
        double bar;
    };
    // 80 cubic feet are about 2265.3 l. Divided by 3000 psi as 204.14 atmospheres this makes
    // 11.097 l; dividing by the 206.843 bar instead would give 10.95 and miss the tolerance.
    const Case cases[] = {
        {true, 12, 232, 12, 232},
        {false, 80, 3000, 11.097, 206.843},
        // No working pressure gives no volume rather than a division by zero.
        {false, 80, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Packs both numbers into one trace value, for example 120232 for 12 l at 232 bar, so that
        // the two 80 cubic foot cases can be told apart.
        SCOPED_TRACE(c.volume * 10000 + c.workingPressure);
        Genius log;
        log.metric = c.metric;
        log.gases[0] = {21, 0, c.volume, c.workingPressure};
        // One record is needed here, because a dive without records gets no cylinder row at all.
        log.record(100);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const QList<THTankAndGas *> rows = d->tanksAndGases();
        ASSERT_EQ(rows.size(), 1);
        const THManagedObject *tank = rows[0]->objectForKey(QStringLiteral("relationshipTank"));
        ASSERT_NE(tank, nullptr);
        EXPECT_NEAR(tank->valueForKey(QStringLiteral("size")).toDouble(), c.size, 1e-3);
        EXPECT_NEAR(tank->valueForKey(QStringLiteral("workingPressure")).toDouble(), c.bar, 1e-3);
        context().rollback();
    }
}

// Nine records hold two pressures, after the fourth and the eighth. A sample keeps the last
// pressure read, and samples before the first usable pressure are filled in backwards.
TEST_F(GeniusTest, PressureRecordsFollowEveryFourthRecord)
{
    struct Case {
        const char *name;
        unsigned first;
        unsigned second;
        std::vector<double> air; // bar per sample
        bool hasAir;
        double airStart;
        double airEnd;
    };
    // In the first case samples 1 to 3 take 200 bar from the pressure at record 4, samples 4 to 7
    // keep it, and samples 8 and 9 read 185. The cylinder's start and end come from these
    // readings, not from its working pressure of 232 bar.
    const Case cases[] = {
        {"pressures", 20000, 18500, {200, 200, 200, 200, 200, 200, 200, 185, 185}, true, 200, 185},
        // The first pressure above 0 goes back to every sample before it.
        {"a transmitter that starts late", 0, 19000, {190, 190, 190, 190, 190, 190, 190, 190, 190}, true, 190, 190},
        // No pressure above 0: the dive does not carry cylinder pressure at all.
        {"no pressure", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Genius log = nitroxDive();
        for (int i = 1; i <= 9; ++i)
            log.record(150, 250, 0, 0, 0, 60, i == 4 ? c.first : c.second);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> s = samplesOf(d);
        ASSERT_EQ(s.size(), c.air.size());
        for (size_t i = 0; i < s.size(); ++i)
            EXPECT_NEAR(s[i].air, c.air[i] * kPsiPerBar, 1e-2) << i;
        EXPECT_EQ(flag(d, "hasAir"), c.hasAir);
        EXPECT_EQ(bool(THSampleUtils::optionsFromData(d->samples()) & THSampleOptionAir), c.hasAir);
        const std::vector<TankRow> tanks = tanksOf(d);
        ASSERT_EQ(tanks.size(), 1u);
        EXPECT_NEAR(tanks[0].airStart, c.airStart * kPsiPerBar, 1e-6);
        EXPECT_NEAR(tanks[0].airEnd, c.airEnd * kPsiPerBar, 1e-6);
        EXPECT_EQ(tanks[0].duration, 45);
        context().rollback();
    }
    // 20000 centibar is 2900.75476 psi.
    Genius log = nitroxDive();
    // Four records are the fewest that bring a pressure. The literal psi value matters because the
    // cases above take their expected values from kPsiPerBar and would not notice a wrong
    // constant.
    for (int i = 1; i <= 4; ++i)
        log.record(150, 250, 0, 0, 0, 60, 20000);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(samplesOf(d).at(0).air, 2900.75476, 1e-3);
}

TEST_F(GeniusTest, DecompressionAndBookmarkEvents)
{
    // Bits 7 and 8 of the fourth argument alternate over ten records and both lead to event type
    // 8, one event per record from 5 s to 50 s, with no merging of neighbours.
    Genius log = nitroxDive();
    for (int i = 0; i < 10; ++i)
        log.record(300, 250, 0, i % 2 ? 1u << 7 : 1u << 8);
    log.record(150, 250, 0, 0, kBookmark | kStop | (6u << 19));
    log.record(50, 250, 0, 0, kBookmark);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    std::vector<EventRow> expected;
    for (int i = 1; i <= 10; ++i)
        expected.push_back({8, 5.0 * i, QString()});
    expected.push_back({28, 55, QString()});
    expected.push_back({28, 60, QString()});
    EXPECT_EQ(eventsOf(d), expected);
    const std::vector<THSample> s = samplesOf(d);
    ASSERT_EQ(s.size(), 12u);
    // The stop depth belongs to its own record: the record after it has no stop bit and falls back
    // to 0, while the dive as a whole still counts as a decompression dive.
    EXPECT_EQ(s[10].nextStopDepth, 6);
    EXPECT_EQ(s[11].nextStopDepth, 0);
    EXPECT_TRUE(flag(d, "decompression"));
    EXPECT_TRUE(THSampleUtils::optionsFromData(d->samples()) & THSampleOptionDeco);
}

// This parser reports damage by its result and a log line alone and leaves the error empty. The
// damaged-block test at the end has to allow for that.
TEST_F(GeniusTest, DamagedHeadersAndRecordsFailWithoutAnError)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString log;
    };
    // The first record is good and the second names gas 5, so the parse fails midway. The count
    // check below shows that the half-read dive does not stay in the store.
    Genius badGas = nitroxDive();
    badGas.record(100).record(100, 250, 5);
    Genius shortFirmware;
    shortFirmware.major = 2;
    const Case cases[] = {
        {"gas index 5", badGas.bytes(), QStringLiteral("[Genius] Invalid gas mix index.")},
        {"header larger than the data", nitroxDive().bytes().left(199),
         QStringLiteral("[Genius] Buffer overflow detected!")},
        {"184-byte header cut", shortFirmware.bytes().left(183), QStringLiteral("[Genius] Buffer overflow detected!")},
        {"three bytes", QByteArray(3, '\x01'), QStringLiteral("[Genius] Buffer overflow detected!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the parse, or the message would be logged before anyone listens.
        THTest::LogCapture logs;
        EXPECT_EQ(parse(c.bytes), THParseResultFailed);
        EXPECT_FALSE(m_parser->hasError());
        EXPECT_TRUE(logs.contains(c.log));
        EXPECT_EQ(countOf(THDive::entityName()), 0);
    }

    // A count beyond the data walks the records that are there; no records give no cylinder.
    Genius counted = nitroxDive();
    // The header claims 30 records and the data holds 5, so the walk ends with the data: 5 samples
    // and 25 s.
    counted.storedCount = 30;
    counted.record(100).record(120).record(140).record(160).record(180);
    THDive *d = dive(counted);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(samplesOf(d).size(), 5u);
    EXPECT_EQ(number(d, "totalDuration"), 25);
    // The next block has the same start time, so this dive has to leave the store first.
    context().rollback();
    Genius empty = nitroxDive();
    d = dive(empty);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(samplesOf(d).empty());
    EXPECT_TRUE(tanksOf(d).empty());
    // With no samples the mean is 0, not the result of a division by zero.
    EXPECT_EQ(number(d, "averageDepth"), 0);
}

TEST_F(GeniusTest, StartsAcrossDaylightSavingChangesAreStored)
{
    // The members are filled by position: a builder for the block, a function that makes the
    // parser, the expected identifier, and the computer name. Their order must match the helper's
    // struct.
    expectWallClockStartsStored(
        {[](const QDate &date, const QTime &time) {
             Genius log = nitroxDive();
             log.year = date.year();
             log.month = date.month();
             log.day = date.day();
             log.hour = time.hour();
             log.minute = time.minute();
             for (unsigned i = 1; i <= 4; ++i)
                 log.record(100 + 20 * i, 240, 0, 0, 0, 50, 20000 - 300 * i);
             return log.bytes();
         },
         [this](const QByteArray &bytes) -> std::unique_ptr<THParser> {
             return BrandTest::download<THParserGenius>(context(), bytes, QStringLiteral("Mares"),
                                                        QStringLiteral("Genius"));
         },
         [](const QDate &date, const QTime &time) { return QStringLiteral("1234-") + wallClockStamp(date, time); },
         QStringLiteral("Mares Genius")});
}

TEST_F(GeniusTest, RefreshFromRawDataGivesTheSameDive)
{
    Genius log = nitroxDive();
    // Puts one of each kind of data into the dive: an alarm on record 3, a bookmark on record 5, a
    // gas switch on record 7, and pressures of 188 and 176 bar from records 4 and 8. A refresh
    // that drops one of them has something to lose.
    for (int i = 1; i <= 10; ++i)
        log.record(100 + 20 * unsigned(i), 250 - i, i > 6 ? 1 : 0, i == 3 ? 1u << 7 : 0, i == 5 ? kBookmark : 0, 50,
                   20000 - 300 * unsigned(i));
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    expectRefreshKeepsDive(d, QStringLiteral("Mares Genius"));
}

TEST_F(GeniusTest, DamagedBlocksGiveAnErrorOrAValidDive)
{
    Genius log = nitroxDive();
    log.gases[2] = {18, 45, 11, 232};
    // i / 4 breathes gas 0 on records 1 to 3, gas 1 on 4 to 7 and gas 2 on 8 and 9, so damage can
    // strike two switches, an alarm, a stop and two pressure records.
    for (int i = 1; i <= 9; ++i)
        log.record(100 + 30 * unsigned(i), 250 - i, unsigned(i / 4), i == 2 ? 1u << 8 : 0,
                   i == 6 ? (kBookmark | kStop | (3u << 19)) : 0, 40, 21000 - 500 * unsigned(i));
    // failureWithoutError is set because this parser may fail with an empty error; the other two
    // parsers run without it.
    BrandTest::runDamaged(
        context(), log.bytes(),
        [&](const QByteArray &bytes) {
            return BrandTest::download<THParserGenius>(context(), bytes, QStringLiteral("Mares"),
                                                       QStringLiteral("Genius"));
        },
        {.failureWithoutError = true}, 5, 400, 3);
}

}
