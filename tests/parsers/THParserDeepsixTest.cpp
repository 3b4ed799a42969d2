// The Deep Six Excursion parser over blocks written by the test: depth records, skipped and
// alarm records, the D01-4C firmware's longer records, dive modes, the end of the data, short
// headers, refresh and damaged blocks.

#include "THParserTestSupport.h"
#include "support/BrandParserRuns.h"
#include "support/DeepSixLogWriter.h"

#include "parsers/THParseRefresh.h"
#include "parsers/THParserDeepsix.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"

#include <QDateTime>

using namespace THParserTest;

namespace {

// Metres of sea water of a pressure difference in millibar.
double metresOfMillibar(int millibar)
{
    // Millibar times 100 gives pascals, so the divisor is pascals per metre: 502 mbar is 50200 /
    // 10042.0096, about 4.999 m, and 1004 mbar about 9.998 m.
    return millibar * 100 / 10042.0096;
}

// Holds the parser after a parse, so that a test can still ask it for the dive, the error or
// hasError() once the result has come back.
class DeepSixTest : public ParserStoreTest {
protected:
    THParseResult parse(const QByteArray &bytes)
    {
        // The importer of this computer gives no model name; the parser does not need one.
        m_parser = BrandTest::download<THParserDeepsix>(context(), bytes, QStringLiteral("Deep Six"), QString());
        return m_parser->parse();
    }

    // For logs that must parse: another result is recorded as a test failure with the parser's
    // error text, and the caller gets null. Callers check for that null with ASSERT_NE before they
    // touch the dive.
    THDive *dive(const DeepSixLog::Writer &log)
    {
        const THParseResult result = parse(log.bytes());
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    // Replaced by each call of parse(), so whatever a test needs from one parser has to be read
    // before the next log is parsed.
    std::unique_ptr<THParserDeepsix> m_parser;
};

TEST_F(DeepSixTest, DepthRecordsMakeTheProfile)
{
    DeepSixLog::Writer log;
    // The expected depths rest on a surface pressure of 1013 mbar: 1515 is 502 above it, 2017 is
    // 1004 above it and 1000 lies below it. The alarm and the three skipped records stand between
    // the first two depths, so a wrong record length for one of them would spoil the second depth.
    log.depth(1013 + 502, 243).alarm(3, 7).skipped(3).skipped(4).skipped(5).depth(2017, 0).depth(1000, 221);
    THTest::LogCapture logs;
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    const std::vector<THSample> s = samplesOf(d);
    ASSERT_EQ(s.size(), 3u);
    // Only depth records take time; a pressure below the surface's is depth 0.
    const float times[] = {20, 40, 60};
    const double depths[] = {metresOfMillibar(502), metresOfMillibar(1004), 0};
    // A temperature field of 0 is no reading: the sample keeps the one before it.
    const float temps[] = {24.3f, 24.3f, 22.1f};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].time, times[i]);
        EXPECT_NEAR(s[i].depth, depths[i], 1e-5);
        EXPECT_FLOAT_EQ(s[i].temp, temps[i]);
        // The pressure is taken as 1 bar plus 1 bar per 10 m, and the gas as air: at 4.999 m that
        // is 1.4999 * 0.21, about 0.315.
        EXPECT_NEAR(s[i].ppo2, (depths[i] + 10) / 10 * 0.21, 1e-6);
    }
    // An alarm takes no time of its own, so it is logged with the time of the depth record before
    // it, 20 s.
    EXPECT_TRUE(logs.contains(QStringLiteral("  20 alarm_t: 3, alarm_v: 7")));
    EXPECT_DOUBLE_EQ(number(d, "tempLow"), 22.1);
    EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 24.3);
    EXPECT_NEAR(number(d, "maxDepth"), metresOfMillibar(1004), 1e-9);
    // The mean covers all three samples, the surface one included: (4.999 + 9.998 + 0) / 3 is
    // about 5 m.
    EXPECT_NEAR(number(d, "averageDepth"), (metresOfMillibar(502) + metresOfMillibar(1004)) / 3, 1e-9);
    EXPECT_EQ(number(d, "totalDuration"), 60);
    EXPECT_EQ(number(d, "sampleInterval"), 20);
    EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("Air")));
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 21, 0, 0, 0, 60}}));
    EXPECT_FALSE(flag(d, "hasAir"));
    EXPECT_FALSE(flag(d, "hasNDT"));
    EXPECT_TRUE(flag(d, "hasPPO2"));
    // The options are compared as a whole, so an extra one in the stored samples fails the test
    // just as a missing one does.
    EXPECT_EQ(THSampleUtils::optionsFromData(d->samples()), THSampleOptions(THSampleOptionTemp | THSampleOptionPPO2));
    EXPECT_EQ(d->identifier(), QStringLiteral("1234-20210821140509"));
    EXPECT_EQ(d->date(), QDateTime(QDate(2021, 8, 21), QTime(14, 5, 9)));
    EXPECT_EQ(text(d, "parserType"), QStringLiteral("deepsix_excursion_parser"));
    EXPECT_EQ(number(d, "parserVersion"), 1);
}

TEST_F(DeepSixTest, FirmwareD014CRecords)
{
    DeepSixLog::Writer log;
    log.firmware = QByteArrayLiteral("D01-4C");
    // 1301 lengthens the record and keeps the temperature; 1 to 9 keep it too. 1300 is read as a
    // temperature, 130 °C, which no water has: the reading before it is carried.
    log.depth(1500, 215).depth(1600, 1301).depth(1700, 5).depth(1800, 10).depth(1900, 1300);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    std::vector<float> temps;
    for (const THSample &s : samplesOf(d))
        temps.push_back(s.temp);
    // 215 is 21.5 °C, which 1301 and 5 repeat. 10 is the smallest value taken as a reading and
    // gives 1.0 °C, which 1300 then repeats.
    EXPECT_EQ(temps, (std::vector<float>{21.5f, 21.5f, 21.5f, 1.0f, 1.0f}));
    // Five records of 20 s each. The total also shows that the longer record was left at its right
    // end, since the three after it are still found.
    EXPECT_EQ(number(d, "totalDuration"), 100);

    // Types above 2 are unknown on this firmware: the parse fails without an error.
    DeepSixLog::Writer other;
    // One second later than the default start, which gives this log another identifier than the
    // first dive, still present in the context.
    other.second = 10;
    other.firmware = QByteArrayLiteral("D01-4C");
    other.depth(1500, 215).skipped(3);
    THTest::LogCapture logs;
    EXPECT_EQ(parse(other.bytes()), THParseResultFailed);
    EXPECT_FALSE(m_parser->hasError());
    EXPECT_TRUE(logs.contains(QStringLiteral("Unknown sample type (3).")));
}

TEST_F(DeepSixTest, DiveModeNamesTheGasModel)
{
    struct Case {
        unsigned mode;
        QString gasModel; // empty: none
        bool tank;
    };
    // Mode 1 names no gas model and still has a tank, mode 2 is named and has none. The ppO2 goes
    // with the tank, not with the name.
    const Case cases[] = {
        {0, THLocalized(QStringLiteral("Air")), true},
        {1, QString(), true},
        {2, THLocalized(QStringLiteral("Free")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        DeepSixLog::Writer log;
        log.mode = c.mode;
        log.interval = 1;
        log.depth(1800, 200).depth(1900, 200);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text(d, "gasModel"), c.gasModel);
        EXPECT_EQ(tanksOf(d).size(), c.tank ? 1u : 0u);
        EXPECT_EQ(flag(d, "hasPPO2"), c.tank);
        EXPECT_EQ(samplesOf(d).at(1).ppo2 > 0, c.tank);
        EXPECT_EQ(number(d, "sampleInterval"), 1);
        // Each round writes the same serial number and start, so the dive is dropped before the
        // next log is parsed.
        context().rollback();
    }
}

TEST_F(DeepSixTest, EndOfDataAndShortHeaders)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        THParseResult result;
        size_t samples;
        QString log; // expected log fragment, or empty
    };
    // Cut to 157 or to 60 bytes, this log still gives a dive, only without samples. 60 is the
    // shortest length accepted, as the 59 bytes further down show.
    const QByteArray two = DeepSixLog::Writer().depth(1500, 200).depth(1600, 200).bytes();
    // One leftover byte is passed over silently, while three bytes of a begun record are logged;
    // both keep the two complete samples. An unknown type discards the whole dive instead,
    // although two good records came before it.
    const Case cases[] = {
        {"stray byte after the last record", two + QByteArray(1, '\x02'), THParseResultSuccess, 2, QString()},
        {"record cut short", two + QByteArray("\x02\x00\x10", 3), THParseResultSuccess, 2,
         QStringLiteral("Unexpected end of data.")},
        {"type 0", two + QByteArray(6, '\0'), THParseResultFailed, 0, QStringLiteral("Unknown sample type (0).")},
        {"type 6", two + QByteArray("\x06\0\0\0\0\0", 6), THParseResultFailed, 0,
         QStringLiteral("Unknown sample type (6).")},
        {"157 bytes", two.left(157), THParseResultSuccess, 0, QString()},
        {"60 bytes", two.left(60), THParseResultSuccess, 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THTest::LogCapture logs;
        ASSERT_EQ(parse(c.bytes), c.result);
        if (c.result == THParseResultSuccess) {
            EXPECT_EQ(samplesOf(m_parser->dive()).size(), c.samples);
        } else {
            EXPECT_FALSE(m_parser->hasError());
            // A failed parse must leave no dive in the context, not even a partly filled one.
            EXPECT_EQ(countOf(THDive::entityName()), 0);
        }
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(logs.contains(c.log));
        }
        // The reverse check: a case that expects no log text must not report a cut record either.
        EXPECT_FALSE(logs.contains(QStringLiteral("Unexpected end of data.")) && c.log.isEmpty());
        context().rollback();
    }

    // Fewer than 60 bytes hold no surface pressure: refused with an error.
    EXPECT_EQ(parse(two.left(59)), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(m_parser->error()), THLocalized(QStringLiteral("ParserDataTooShort")));
    DeepSixLog::Writer badDate;
    // No month has a day 0. The block is long enough, so the date is what gets refused.
    badDate.day = 0;
    EXPECT_EQ(parse(badDate.bytes()), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(m_parser->error()), THLocalized(QStringLiteral("ParserInvalidDate")));
}

TEST_F(DeepSixTest, StartsAcrossDaylightSavingChangesAreStored)
{
    // The helper takes a function that writes a log for a given wall-clock start, one that makes
    // the parser, one that gives the expected identifier, and the computer's name. The parser made
    // here belongs to the helper; m_parser is not touched.
    expectWallClockStartsStored(
        {[](const QDate &date, const QTime &time) {
             DeepSixLog::Writer log;
             log.year = date.year();
             log.month = date.month();
             log.day = date.day();
             log.hour = time.hour();
             log.minute = time.minute();
             log.second = time.second();
             log.depth(1400, 250).depth(2500, 240);
             return log.bytes();
         },
         [this](const QByteArray &bytes) -> std::unique_ptr<THParser> {
             return BrandTest::download<THParserDeepsix>(context(), bytes, QStringLiteral("Deep Six"), QString());
         },
         [](const QDate &date, const QTime &time) { return QStringLiteral("1234-") + wallClockStamp(date, time); },
         QStringLiteral("Deep6 Excursion")});
}

TEST_F(DeepSixTest, RefreshFromRawDataGivesTheSameDive)
{
    DeepSixLog::Writer log;
    log.depth(1400, 250).depth(2500, 240).alarm(1, 2).depth(3100, 230).skipped(4).depth(1200, 235);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    expectRefreshKeepsDive(d, QStringLiteral("Deep6 Excursion"));
}

TEST_F(DeepSixTest, DamagedBlocksGiveAnErrorOrAValidDive)
{
    // The firmware text decides how long a record is and which types are known, so both variants
    // are damaged.
    for (const QByteArray &firmware : {QByteArrayLiteral("D01-5A"), QByteArrayLiteral("D01-4C")}) {
        SCOPED_TRACE(firmware.toStdString());
        DeepSixLog::Writer log;
        log.firmware = firmware;
        for (unsigned i = 0; i < 12; ++i)
            log.depth(1100 + 150 * i, i == 5 ? 1400 : 230 - i);
        log.alarm(2, 9);
        // D01-4C knows no type above 2; with these records its log would fail even undamaged.
        if (firmware != "D01-4C")
            log.skipped(3).skipped(4).skipped(5);
        log.depth(1200, 228);
        // Damage to a type byte can end in a failed parse with no error set, as for the unknown
        // types above. failureWithoutError tells the helper to accept that.
        BrandTest::runDamaged(
            context(), log.bytes(),
            [&](const QByteArray &bytes) {
                return BrandTest::download<THParserDeepsix>(context(), bytes, QStringLiteral("Deep Six"), QString());
            },
            {.failureWithoutError = true}, 17, 400, 3);
    }
}

}
