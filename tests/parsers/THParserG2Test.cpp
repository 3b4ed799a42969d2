// The Scubapro G2 parser over blocks written by the test: header layouts by model, the typed
// sample stream and its value packing, alarms and bookmarks, end trimming, gas segments into
// tanks, ppO2, failures of the stream, refresh and damaged blocks.

#include "THParserTestSupport.h"
#include "support/BrandParserRuns.h"
#include "support/G2LogWriter.h"

#include "parsers/THParseRefresh.h"
#include "parsers/THParserG2.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"
#include "util/THUnitConstants.h"

#include <QDateTime>
#include <QTimeZone>

using namespace THParserTest;

namespace {

using THUnitConstants::kPsiPerBar;

// Shared path for the tests: a G2Log::Writer builds the block, dive() or parse() feeds it to a
// fresh THParserG2, and the assertions read the stored dive or the parser itself. The samples come
// back through THSampleUtils, so a check covers both how a value is decoded and how it is stored.
class G2Test : public ParserStoreTest {
protected:
    // Each call replaces m_parser, so error(), model_id() and identifier() afterwards speak of the
    // latest block only. Tests that expect a failure call this directly, since dive() records a
    // test failure for any result but success.
    THParseResult parse(const QByteArray &bytes, const QString &device = QStringLiteral("G2"))
    {
        m_parser = BrandTest::download<THParserG2>(context(), bytes, QStringLiteral("Scubapro"), device);
        return m_parser->parse();
    }

    // The device name must match the layout the writer used, because the parser picks the header
    // layout from the name. With no name given, a short-layout log is parsed as a G2 and a long
    // one as an Aladin Square. A failed parse is reported with its error detail and gives nullptr,
    // so callers assert on the pointer before they use it.
    THDive *dive(const G2Log::Writer &log, const QString &device = QString())
    {
        const QString name =
            device.isEmpty() ? (log.shortLayout ? QStringLiteral("G2") : QStringLiteral("Aladin Square")) : device;
        const THParseResult result = parse(log.bytes(), name);
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    // A failed parse gives an empty vector, so the caller's comparison with the expected samples
    // fails instead of dereferencing a null dive.
    std::vector<THSample> samples(const G2Log::Writer &log)
    {
        THDive *d = dive(log);
        return d ? THSampleUtils::sampleArrayFromData(d->samples()) : std::vector<THSample>();
    }

    // Kept after parse() returns so that a test can still ask the parser for its model id,
    // identifier and error.
    std::unique_ptr<THParserG2> m_parser;
};

std::vector<float> depthsOf(const std::vector<THSample> &samples)
{
    std::vector<float> depths;
    for (const THSample &s : samples)
        depths.push_back(s.depth);
    return depths;
}

// The layout is checked through the depths: samples are found after the header, so a name mapped
// to the wrong layout would start reading the stream at the wrong place. Several names can share
// an id, as G2 and Galileo 3 do, and a name the table does not know gives id 0 and the long
// layout.
TEST_F(G2Test, ModelNameChoosesTheHeaderLayout)
{
    struct Case {
        const char *device;
        std::uint32_t modelId;
        bool shortLayout;
    };
    const Case cases[] = {
        {"G2", 50, true},
        {"Galileo 3", 50, true},
        {"G2 HUD", 66, true},
        {"Aladin Sport Matrix", 23, true},
        {"Aladin A1", 37, true},
        {"Aladin A2", 40, true},
        {"Luna 2.0 AI", 80, true},
        {"Luna 2.0", 81, true},
        {"Aladin Square", 34, false},
        {"Meridian", 32, false},
        {"Mantis 2", 38, false},
        {"Chromis", 36, false},
        {"Something New", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        G2Log::Writer log;
        log.shortLayout = c.shortLayout;
        // This loop does not roll the context back, so the dives of earlier cases are still there.
        // A step of 2 half-seconds gives each case its own start second and its own identifier.
        log.stamp = 2000 + 2 * unsigned(&c - cases);
        // The first absolute depth is the surface reference and reads as 0; later ones count from
        // it in steps of 1/50 m. Here (600 - 100) / 50 = 10 m.
        log.depth(100).depth(600);
        THDive *d = dive(log, QString::fromLatin1(c.device));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(m_parser->model_id(), c.modelId);
        EXPECT_EQ(depthsOf(THSampleUtils::sampleArrayFromData(d->samples())), (std::vector<float>{0, 10}));
    }

    // A model id set by the caller chooses the layout for a name the table does not know.
    G2Log::Writer log;
    log.depth(100).depth(350);
    m_parser = BrandTest::download<THParserG2>(context(), log.bytes(), QStringLiteral("Scubapro"),
                                               QStringLiteral("Galileo Luna"));
    // Must come before parse(), which reads the header by the layout that belongs to the id. The
    // writer is left on its default short layout, and (350 - 100) / 50 = 5 m shows that 52 selects
    // it.
    m_parser->setModel_id(52);
    ASSERT_EQ(m_parser->parse(), THParseResultSuccess);
    EXPECT_EQ(depthsOf(THSampleUtils::sampleArrayFromData(m_parser->dive()->samples())), (std::vector<float>{0, 5}));
}

TEST_F(G2Test, StartIsTheComputerClockPlusItsZone)
{
    struct Case {
        quint32 stamp;
        int quarters;
        QDateTime date;
        QString identifier;
    };
    // The stamp counts half-seconds and the zone counts quarter hours. 1000 is 500 s, or 0:08:20,
    // and 4 quarters add one hour: 1:08:20. With 1001 the odd half-second is dropped, and -8
    // quarters take the start two hours back into 1999. 0xFFFFFFFE must be halved as an unsigned
    // number, 2147483647 s, to reach 2068, although the identifier prints the same stamp as -2.
    const Case cases[] = {
        {1000, 4, QDateTime(QDate(2000, 1, 1), QTime(1, 8, 20)), QStringLiteral("1234-1000")},
        {1001, -8, QDateTime(QDate(1999, 12, 31), QTime(22, 8, 20)), QStringLiteral("1234-1001")},
        // The stamp is printed as a signed number.
        {0xFFFFFFFE, 0, QDateTime(QDate(2068, 1, 19), QTime(3, 14, 7)), QStringLiteral("1234--2")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stamp);
        G2Log::Writer log;
        log.stamp = c.stamp;
        log.timezoneQuarters = c.quarters;
        log.depth(0);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->date(), c.date);
        EXPECT_EQ(d->identifier(), c.identifier);
        EXPECT_EQ(m_parser->identifier(), c.identifier);
        EXPECT_EQ(text(d, "computer"), QStringLiteral("Scubapro G2"));
    }
}

// The computer's clock counts half-seconds from 2000 plus a zone offset; with no offset it reads
// the wall-clock time of the dive's zone.
TEST_F(G2Test, StartsAcrossDaylightSavingChangesAreStored)
{
    const auto halfSeconds = [](const QDate &date, const QTime &time) {
        // Both ends are taken in UTC so that no daylight-saving jump enters the count: the stamp
        // is the plain distance between two clock readings, doubled into half-seconds.
        return quint32(2 * QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).secsTo(QDateTime(date, time, Qt::UTC)));
    };
    expectWallClockStartsStored({[&](const QDate &date, const QTime &time) {
                                     G2Log::Writer log;
                                     log.stamp = halfSeconds(date, time);
                                     log.timezoneQuarters = 0;
                                     log.depth(0).depth(1500).time(3);
                                     return log.bytes();
                                 },
                                 [this](const QByteArray &bytes) -> std::unique_ptr<THParser> {
                                     // The helper takes ownership of the parser it is given, so
                                     // this builds one of its own rather than going through
                                     // m_parser.
                                     return BrandTest::download<THParserG2>(
                                         context(), bytes, QStringLiteral("Scubapro"), QStringLiteral("G2"));
                                 },
                                 [&](const QDate &date, const QTime &time) {
                                     // The cast to a signed number matches how the parser prints
                                     // the stamp; half-seconds from 2000 no longer fit in 31 bits
                                     // from early 2034 on, and the identifier then has a negative
                                     // number.
                                     return QStringLiteral("1234-%1").arg(qint32(halfSeconds(date, time)));
                                 },
                                 QStringLiteral("Scubapro G2")});
}

TEST_F(G2Test, SampleValuesArePackedAfterTheTypeBits)
{
    struct Case {
        const char *name;
        std::function<void(G2Log::Writer &)> stream;
        std::vector<float> times;
        std::vector<float> depths;
    };
    // A one-byte depth delta holds 7 bits in two's complement: 0x45 is 69, and 69 - 128 = -59
    // steps of 1/50 m, which is -1.18 m. A time record repeats the last values, so 0xC3 adds three
    // samples to the two already there. A delta before the first absolute depth still makes a
    // sample, but at 0, and the absolute depth after it becomes the reference. Depths above that
    // reference stay negative. Skipped records add neither a sample nor time, hence 0 and 4 s in
    // the last case.
    const Case cases[] = {
        {"depth delta 0x05 is +5", [](G2Log::Writer &w) { w.depth(500).byte(0x05); }, {0, 4}, {0, 0.1f}},
        {"depth delta 0x45 is -59", [](G2Log::Writer &w) { w.depth(500).byte(0x45); }, {0, 4}, {0, -1.18f}},
        {"time 0xC3 repeats three samples",
         [](G2Log::Writer &w) { w.depth(500).depthDelta(50).byte(0xC3); },
         {0, 4, 8, 12, 16},
         {0, 1, 1, 1, 1}},
        {"time 0 adds nothing", [](G2Log::Writer &w) { w.depth(0).time(0); }, {0}, {0}},
        {"depths before the first absolute one stay 0",
         [](G2Log::Writer &w) { w.depthDelta(20).depth(100).depthDelta(-25); },
         {0, 4, 8},
         {0, 0, -0.5f}},
        {"unused kinds and apnea blocks are skipped",
         [](G2Log::Writer &w) { w.depth(100).byte(0x9F).byte(0xF2).big(7, 1).byte(0xF8).big(7, 2).apnea().depth(600); },
         {0, 4},
         {0, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        G2Log::Writer log;
        c.stream(log);
        const std::vector<THSample> s = samples(log);
        std::vector<float> times;
        for (const THSample &sample : s)
            times.push_back(sample.time);
        EXPECT_EQ(times, c.times);
        // Asserted, not just expected, because the loop below indexes both vectors by the same
        // counter.
        ASSERT_EQ(s.size(), c.depths.size());
        for (size_t i = 0; i < s.size(); ++i)
            EXPECT_NEAR(s[i].depth, c.depths[i], 1e-5) << i;
        // All cases use the writer's default stamp and so the same identifier; dropping the dive
        // lets the next case start from a context without it.
        context().rollback();
    }
}

TEST_F(G2Test, TemperaturePressureAndHeartRate)
{
    struct Case {
        const char *name;
        bool shortLayout;
        std::function<void(G2Log::Writer &)> stream;
        float temp;
        float air;
        int bpm;
    };
    // Temperatures count in 0.4 °C: 50 - 3 = 47 gives 18.8. Pressures count in quarter bars and
    // are stored in psi: 800 - 4 = 796 gives 199 bar. The layouts read 0x1190 differently: the
    // short one leaves the top bits out of the value, so 0x190 = 400 is 100 bar, while the long
    // one takes all 4496 as 1124 bar and has its index apart from the value.
    const Case cases[] = {
        {"absolute temperature -2", true, [](G2Log::Writer &w) { w.temperature(-2); }, -0.8f, 0, 0},
        {"absolute temperature 10", true, [](G2Log::Writer &w) { w.temperature(10); }, 4, 0, 0},
        {"temperature delta", true, [](G2Log::Writer &w) { w.temperature(50).temperatureDelta(-3); }, 18.8f, 0, 0},
        {"short-layout pressure 0x1190", true, [](G2Log::Writer &w) { w.pressure(0x1190); }, 0, float(100 * kPsiPerBar),
         0},
        {"long-layout pressure", false, [](G2Log::Writer &w) { w.pressure(0x1190, 2); }, 0, float(1124 * kPsiPerBar),
         0},
        {"pressure delta", true, [](G2Log::Writer &w) { w.pressure(800).pressureDelta(-4); }, 0,
         float(199 * kPsiPerBar), 0},
        {"heart rate", true, [](G2Log::Writer &w) { w.heartRate(90).heartRateDelta(5); }, 0, 0, 95},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        G2Log::Writer log;
        log.shortLayout = c.shortLayout;
        c.stream(log);
        // Temperature, pressure and heart rate records make no sample of their own; their values
        // are held until a depth or time record completes one. This depth makes the single sample
        // the checks below look at.
        log.depth(100);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> s = THSampleUtils::sampleArrayFromData(d->samples());
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NEAR(s[0].temp, c.temp, 1e-5);
        EXPECT_NEAR(s[0].air, c.air, 1e-2);
        EXPECT_EQ(s[0].bpm, c.bpm);
        EXPECT_EQ(d->valueForKey(QStringLiteral("hasAir")).toBool(), c.air > 0);
        const THSampleOptions options = THSampleUtils::optionsFromData(d->samples());
        // The option bits and hasAir follow the data: a dive whose samples carry no pressure or no
        // heart rate must not claim to have them.
        EXPECT_EQ(bool(options & THSampleOptionAir), c.air > 0);
        EXPECT_EQ(bool(options & THSampleOptionBPM), c.bpm > 0);
        context().rollback();
    }
}

TEST_F(G2Test, SettingsChooseModeIntervalAndWaterDensity)
{
    struct Case {
        quint32 settings;
        QString gasModel;
        double interval;
        float depth;
        bool tanks;
    };
    // Each case sets one settings value. 0x80 shortens the sample interval from 4 s to 1 s, which
    // also moves the time of the second sample. 0x100000 divides the depth by a water density of
    // 1.025, so 10 m becomes about 9.756 m.
    const Case cases[] = {
        {0x80, QStringLiteral("Free"), 1, 10, false},
        {0x1000, QStringLiteral("Gauge"), 4, 10, true},
        {0x100000, QStringLiteral("Air"), 4, float(10 / 1.025), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        G2Log::Writer log;
        log.shortLayout = false;
        log.settings = c.settings;
        log.headerOxygen = {21, 0, 0};
        // Header pressures are in 1/128 bar, unlike the quarter bars of the stream: 25600 is 200
        // bar, stored as 2900 psi, and 6400 is 50 bar, stored as 725 psi. 0xFFFF stands for no
        // reading.
        log.headerBeginPressure = {25600, 0xFFFF, 0xFFFF};
        log.headerEndPressure = {6400, 0xFFFF, 0xFFFF};
        log.depth(0).depth(500);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text(d, "gasModel"), c.gasModel);
        EXPECT_EQ(number(d, "sampleInterval"), c.interval);
        const std::vector<THSample> s = THSampleUtils::sampleArrayFromData(d->samples());
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[1].time, c.interval);
        EXPECT_NEAR(s[1].depth, c.depth, 1e-5);
        // The gas mix of the header is a cylinder only when the mode has tanks.
        const std::vector<TankRow> tanks = tanksOf(d);
        // Both branches expect one row of 21 % oxygen that lasts until the last sample. In the
        // mode without tanks its begin and end pressures are 0, although the header holds
        // readings.
        if (c.tanks)
            EXPECT_EQ(tanks, (std::vector<TankRow>{{1, 21, 0, 2900, 725, c.interval}}));
        else
            EXPECT_EQ(tanks, (std::vector<TankRow>{{1, 21, 0, 0, 0, c.interval}}));
        context().rollback();
    }
}

TEST_F(G2Test, HeaderFieldsFillTheDive)
{
    G2Log::Writer log;
    log.cns = 17;
    log.surfaceTemperatureTenths = -35;
    // Three samples at 0, 15 and 14 m. The first is completed before any temperature record, and
    // the low of 18 expected below (45 * 0.4) shows that its absent reading is not counted as 0
    // degrees.
    log.depth(100).temperature(60).depth(850).temperature(45).depthDelta(-50);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(number(d, "cns"), 17);
    EXPECT_DOUBLE_EQ(number(d, "airTemp"), -3.5);
    EXPECT_EQ(text(d, "decoModel"), QStringLiteral("ZH-L16 ADT"));
    EXPECT_DOUBLE_EQ(number(d, "maxDepth"), 15);
    EXPECT_NEAR(number(d, "averageDepth"), (0 + 15 + 14) / 3.0, 1e-6);
    EXPECT_DOUBLE_EQ(number(d, "tempHigh"), 24);
    EXPECT_DOUBLE_EQ(number(d, "tempLow"), 18);
    EXPECT_EQ(number(d, "totalDuration"), 8);
    EXPECT_EQ(text(d, "parserType"), QStringLiteral("g2_parser"));
    EXPECT_EQ(number(d, "parserVersion"), 1);
    // Compared as a whole, so an option bit set for air, heart rate or ppO2 without such data
    // would fail here too.
    EXPECT_EQ(THSampleUtils::optionsFromData(d->samples()), THSampleOptions(THSampleOptionTemp));

    // Without any temperature the extremes stay absent.
    G2Log::Writer cold;
    // The first dive is still in the context, so the second gets a stamp of its own.
    cold.stamp = 5000;
    cold.depth(100);
    d = dive(cold);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->valueForKey(QStringLiteral("tempHigh")).isValid());
    EXPECT_FALSE(d->valueForKey(QStringLiteral("tempLow")).isValid());
}

// One press of the bookmark button is one event at the sample after its alarm record, not a
// mark on every later sample until another alarm record clears the bit.
TEST_F(G2Test, ABookmarkIsOneEventAtItsSample)
{
    G2Log::Writer log;
    // The samples fall at 0, 4, 8, 12, 16 and 20 s. Bit 0x08 is set before the one at 4 s and
    // stays set through the two repeats, which must add nothing. The record 0x01 clears it before
    // 16 s and yields no event itself, so the next 0x08 counts as a new press at 20 s.
    log.depth(0).alarms0(0x08).depthDelta(5).time(2).alarms0(0x01).depthDelta(5).alarms0(0x08).time(1);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(eventsOf(d), (std::vector<EventRow>{{28, 4, QString()}, {28, 20, QString()}}));
}

TEST_F(G2Test, SurfaceMinutesAfterTheDiveTimeAreTrimmed)
{
    struct Case {
        int lastSample; // index of the last sample written, 4 s apart
        float lastKept;
    };
    // Dive time 45 min: 100 s too many are one whole minute, 15 samples.
    for (const Case c : {Case{700, 2740}, Case{672, 2688}}) {
        SCOPED_TRACE(c.lastSample);
        G2Log::Writer log;
        log.stamp = 3000 + unsigned(c.lastSample);
        log.diveTimeMinutes = 45;
        log.depth(0);
        // The run is written as repeats of 15 plus a remainder: 700 is 46 records of 15 and one of
        // 10. The depth record above is sample 0, so lastSample is also the index of the final
        // one.
        for (int i = 0; i < c.lastSample / 15; ++i)
            log.time(15);
        log.time(unsigned(c.lastSample % 15));
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> s = THSampleUtils::sampleArrayFromData(d->samples());
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back().time, c.lastKept);
        EXPECT_EQ(number(d, "totalDuration"), c.lastKept);
    }
}

TEST_F(G2Test, GasSegmentsBecomeTanksInTheOrderBreathed)
{
    // Long layout: header gas mixes 0 (air) and 1 (32 %), none with id 2. The pressure index
    // names the gas: 0 until 68 s, then the unknown 2 until 88 s, 0 again until 108 s, then 1.
    G2Log::Writer log;
    log.shortLayout = false;
    log.headerOxygen = {21, 32, 0};
    log.headerBeginPressure = {25600, 0xFFFF, 0};
    log.headerEndPressure = {6400, 0xFFFF, 0};
    log.depth(0).depth(1000).pressure(800, 0).time(15).pressure(700, 2).time(5).pressure(600, 0).time(5);
    log.pressure(900, 1).time(3);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    // Unknown gas time goes to the next known segment; two segments of gas 0 join.
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 21, 0, 2900, 725, 108}, {2, 32, 0, 0, 0, 8}}));
    EXPECT_EQ(text(d, "gasModel"), QStringLiteral("Air"));
    const std::vector<THSample> s = THSampleUtils::sampleArrayFromData(d->samples());
    // One sample for each of the two depths, then 15 + 5 + 5 + 3 repeats.
    ASSERT_EQ(s.size(), 30u);
    // (1000 - 0) / 50 is 20 m, about 3 bar of ambient pressure. The two neighbouring samples pin
    // the switch: a new pressure index takes effect with the first sample completed after its
    // record.
    EXPECT_NEAR(s[26].ppo2, 3 * 0.21, 1e-6); // 104 s
    EXPECT_NEAR(s[27].ppo2, 3 * 0.32, 1e-6); // 108 s
    EXPECT_NEAR(s[27].air, 225 * kPsiPerBar, 1e-2);
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasPPO2")).toBool());
}

TEST_F(G2Test, StreamGasRecordsNameTheMixAndTheGasModel)
{
    struct Case {
        unsigned oxygen;
        unsigned helium;
        QString gasModel;
        double ppo2;
    };
    // At 20 m the ppO2 is 3 times the oxygen fraction, so 32 % gives 0.96. Helium changes the name
    // of the gas model but not the ppO2: 21/35 gives the same 0.63 as air.
    const Case cases[] = {
        {32, 0, THLocalized(QStringLiteral("Nitrox")), 0.96},
        {21, 35, THLocalized(QStringLiteral("MixedGas")), 0.63},
        {21, 0, QStringLiteral("Air"), 0.63},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oxygen * 100 + c.helium);
        G2Log::Writer log;
        // Begin 200 bar, end 0xFFFF: the mix is known, its tank is not.
        log.gasRecord(0, c.oxygen, c.helium, 25600, 0xFFFF).depth(0).depth(1000);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text(d, "gasModel"), c.gasModel);
        EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, double(c.oxygen), double(c.helium), 0, 0, 4}}));
        const std::vector<THSample> s = THSampleUtils::sampleArrayFromData(d->samples());
        ASSERT_EQ(s.size(), 2u);
        EXPECT_NEAR(s[1].ppo2, c.ppo2, 1e-6);
        context().rollback();
    }

    // Without any gas mix there is no cylinder and no ppO2.
    G2Log::Writer bare;
    bare.depth(0).depth(1000);
    THDive *d = dive(bare);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(tanksOf(d).empty());
    EXPECT_FALSE(d->valueForKey(QStringLiteral("hasPPO2")).toBool());
    EXPECT_FALSE(THSampleUtils::optionsFromData(d->samples()) & THSampleOptionPPO2);
}

TEST_F(G2Test, DamagedStreamsFailWithoutAnError)
{
    struct Case {
        const char *name;
        QByteArray stream;
        QString log;
    };
    // The block is complete by its own length, so the general misc check lets it through; it is
    // the gas record inside that is too short. That is why the expected message is the subtype
    // one.
    QByteArray shortGas = G2Log::Writer().misc(15, QByteArray("\x20", 1) + QByteArray(13, '\0')).stream;
    // The byte counts are given explicitly because a zero byte, as in the misc length 0 case,
    // would otherwise end the literal early.
    const Case cases[] = {
        {"type byte 0xFC", QByteArray("\x10\xFC", 2), QStringLiteral("[G2] Invalid type bits")},
        {"type byte 0xFF", QByteArray("\xFF", 1), QStringLiteral("[G2] Invalid type bits")},
        {"absolute depth cut short", QByteArray("\xF1\x01", 2), QStringLiteral("[G2] Incomplete sample data")},
        {"apnea block cut short", QByteArray("\xFA\x01\x02", 3), QStringLiteral("[G2] apnea: incomplete sample data")},
        {"misc length 0", QByteArray("\xFB\x00", 2), QStringLiteral("[G2] misc: incomplete sample data")},
        {"misc block past the end", QByteArray("\xFB\x09\x20", 3), QStringLiteral("[G2] misc: incomplete sample data")},
        {"gas record of 15", shortGas, QStringLiteral("[G2] subtype: incomplete sample data")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        G2Log::Writer log;
        // A valid sample precedes the damage, so the failure comes after reading has begun. The
        // count of dives below must still be 0: a broken stream may not leave a partial dive
        // behind.
        log.depth(100).raw(c.stream);
        // Has to exist before parse() runs. These failures set no error on the parser, so the log
        // line is what tells one cause from another.
        THTest::LogCapture logs;
        EXPECT_EQ(parse(log.bytes()), THParseResultFailed);
        EXPECT_FALSE(m_parser->hasError());
        EXPECT_TRUE(logs.contains(c.log));
        EXPECT_EQ(countOf(THDive::entityName()), 0);
    }

    // A block shorter than its header is refused with an error.
    EXPECT_EQ(parse(G2Log::Writer().bytes().left(83)), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(m_parser->error()), THLocalized(QStringLiteral("ParserDataTooShort")));
    G2Log::Writer longLayout;
    longLayout.shortLayout = false;
    EXPECT_EQ(parse(longLayout.bytes().left(151), QStringLiteral("Meridian")), THParseResultFailed);
    // The same block untruncated succeeds although no sample was written to it, which shows that
    // the refusal above came from the header length and not from the empty stream.
    EXPECT_EQ(parse(longLayout.bytes(), QStringLiteral("Meridian")), THParseResultSuccess);
}

TEST_F(G2Test, RefreshFromRawDataGivesTheSameDive)
{
    G2Log::Writer log;
    log.shortLayout = false;
    log.headerOxygen = {21, 50, 0};
    log.headerBeginPressure = {25600, 0xFFFF, 0xFFFF};
    log.headerEndPressure = {6400, 0xFFFF, 0xFFFF};
    log.depth(0).temperature(55).depth(1500).alarms0(0x08).time(3).alarms0(0).pressure(700, 1).time(4);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    // refreshDive() takes no device name, and the raw bytes need the long layout. The source text
    // on the dive names a model that has it.
    d->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Scubapro Aladin Square"));
    // This bookmark carries text and does not come from the stream, so parsing the raw data again
    // cannot recreate it; it has to survive next to the one the alarm record gives.
    addEvent(d, THEventTypeBookmark, 3, QStringLiteral("reef edge"));
    save();
    // Taken before the version is lowered, so the comparison at the end is with the dive as first
    // stored.
    const QString stored = snapshotOf(d);

    // A fresh parse stores version 1; 0 marks the dive as parsed by an older one, which makes it
    // due for a refresh.
    d->setValueForKey(QStringLiteral("parserVersion"), 0);
    ASSERT_TRUE(THParseRefresh::canRefreshDive(d));
    THError error;
    ASSERT_EQ(THParseRefresh::refreshDive(d, &context(), &error), THParseResultSuccess)
        << error.toString().toStdString();
    EXPECT_EQ(snapshotOf(d), stored);
}

TEST_F(G2Test, DamagedBlocksGiveAnErrorOrAValidDive)
{
    for (bool shortLayout : {true, false}) {
        SCOPED_TRACE(shortLayout);
        G2Log::Writer log;
        log.shortLayout = shortLayout;
        log.headerOxygen = {21, 32, 0};
        log.headerBeginPressure = {25600, 0xFFFF, 0xFFFF};
        log.headerEndPressure = {6400, 0xFFFF, 0xFFFF};
        // The stream below makes 41 samples and ends at 160 s, 100 s past this dive time, so the
        // trimming of surface minutes runs on the damaged blocks as well.
        log.diveTimeMinutes = 1;
        // The stream mixes absolute and delta records, repeats, alarms, an apnea block and a gas
        // record, so that damage can strike many kinds of record, with samples before and after
        // it.
        log.gasRecord(1, 32, 0, 20000, 9000).depth(0).temperature(60).heartRate(80).pressure(0x1320);
        log.depthDelta(40).time(5).alarms0(0x08).depthDelta(-10).alarms1(0x20).temperatureDelta(-1);
        log.pressureDelta(-2).heartRateDelta(3).time(15).apnea().alarms2(0x10).time(15).time(3);
        const QString device = shortLayout ? QStringLiteral("G2") : QStringLiteral("Aladin Square");
        // The lambda builds a new parser for whatever bytes it is handed, always under the device
        // name that fits the layout. failureWithoutError is needed because a broken sample stream
        // fails without setting an error, as the damaged streams test shows.
        BrandTest::runDamaged(context(), log.bytes(),
                              [&](const QByteArray &bytes) {
                                  return BrandTest::download<THParserG2>(context(), bytes, QStringLiteral("Scubapro"),
                                                                         device);
                              },
                              {.failureWithoutError = true});
    }
}

}
