// The native Shearwater record layout: every record type, the sample interval, gauge and
// freedive modes, freedive depths, bookmarks, end trimming, the manifest, refresh, damaged logs
// and a real dive.

#include "THParserTestSupport.h"
#include "support/ShearwaterEncoder.h"

#include "parsers/THParseRefresh.h"
#include "parsers/THParserShearwaterPNF.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"
#include "util/THUtilitiesGas.h"

#include <QFile>
#include <QTimeZone>

using namespace THParserTest;
using ShearwaterTest::PnfLog;
using ShearwaterTest::Sample;

namespace {

constexpr quint32 kStart = 1700000000; // 2023-11-14 22:13:20

Sample at(quint16 depthTenths, quint8 temperature = 20)
{
    Sample s;
    s.depth = depthTenths;
    s.temperature = temperature;
    return s;
}

// The openings of a log: start, surface pressure 1013 mbar, density 1025, mode and version.
PnfLog opened(quint8 mode = 0, quint8 version = 10)
{
    // The 2 in opening 2 is the conservatism that the VPM-B texts show as " +2". Opening 5 is left
    // out, so logs built from this run at the 10 second interval unless a test adds that record.
    PnfLog log;
    log.opening0(kStart).opening1(1013).opening2(2).opening3(1025).opening4(mode, version);
    return log;
}

// Turns a PnfLog into a stored dive: the log is flattened, encoded, parsed into the context of the
// base fixture and then read back through the helpers. Each parse gets a new parser, so no parser
// state passes from one case to the next.
class ShearwaterPnfTest : public ParserStoreTest {
protected:
    // The parser goes back to the caller through the reference, because the result code alone
    // gives neither the error nor the dive. All inputs have to be set before the final call to
    // parse().
    THParseResult parse(const QByteArray &raw, std::unique_ptr<THParserShearwaterPNF> &parser,
                        const THPetrelManifest *manifest = nullptr)
    {
        parser = std::make_unique<THParserShearwaterPNF>();
        // Deliberately not the real maker: the tests expect "Shearwater Petrel 3" as the computer,
        // so the maker's name must come from the parser and not from this value.
        parser->setManufacturer(QStringLiteral("Someone"));
        parser->setDevice(QStringLiteral("Petrel 3"));
        parser->setSerial(QStringLiteral("C3D4"));
        parser->setIdentifier(QStringLiteral("pnf-1"));
        parser->setData(raw);
        parser->setMoc(&context());
        if (manifest)
            parser->setManifest(*manifest);
        return parser->parse();
    }

    // Replaces m_parser on every call, so the parser of an earlier dive is gone after the next
    // one. Callers must check the result with ASSERT_NE before using it.
    THDive *dive(const PnfLog &log, const THPetrelManifest *manifest = nullptr)
    {
        const THParseResult result = parse(ShearwaterTest::encode(log.plain()), m_parser, manifest);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The failure is recorded with the parser's error text and the null
        // return lets the caller stop.
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    // One parse of damaged bytes: an error or a valid dive, then the context is rolled back.
    void checkDamaged(const QByteArray &bytes)
    {
        // Counted before the parse, which may itself add a dive to the context.
        const int before = countOf(THDive::entityName());
        std::unique_ptr<THParserShearwaterPNF> parser;
        const THParseResult result = parse(bytes, parser);
        expectErrorOrValidDive(*parser, result, context(), before);
        // The rollback must come after the check, which still needs the parsed dive. It also gives
        // the next damaged input the same starting count, and some tests run hundreds of them on
        // one context.
        context().rollback();
    }

    // Holds the parser of the latest dive() call. checkDamaged() uses a local one instead and
    // leaves this alone.
    std::unique_ptr<THParserShearwaterPNF> m_parser;
};

TEST_F(ShearwaterPnfTest, EveryRecordTypeIsReadOrSkipped)
{
    // Must exist before the parse, since the log lines checked at the end are written while
    // parsing.
    THTest::LogCapture logs;
    PnfLog log;
    // After the start come the unit flag (0 is metric), the surface interval of 55 and, in the
    // last two places, the set points in hundredths: 70 becomes 0.7 and 120 becomes 1.2.
    log.opening0(kStart, 0, 55, 40, 85, 70, 120)
        .opening1(1013)
        .opening2(2)
        .opening3(1025)
        .opening4(0, 10)
        .opening5(10000);
    Sample first = at(50, 24);
    first.oxygen = 32;
    first.ppo2 = 45;
    first.ndt = 99;
    first.tts = 1;
    // The stored pressure is twice the transmitter word: 1600 is read back as 3200 and the 1500 of
    // the second sample as 3000.
    first.transmitter1 = 1600;
    Sample second = at(255, 22);
    second.oxygen = 32;
    // A required stop is what brings the deco option and the decompression flag; the breathing
    // modes tested further down have no stop and expect neither the option nor a stop depth.
    second.stopDepth = 3;
    second.tts = 4;
    // This status bit switches to the high set point and yields the event at 20 s, labelled with
    // the 1.2 from opening 0.
    second.status = 0x04;
    second.transmitter1 = 1500;
    // An info record takes no time of its own. It follows the sample at 0 s, so its bookmark gets
    // the time of the next sample, 10 s. The freedive sub-sample then sits at 10 s and the second
    // dive sample at 20 s.
    log.diveSample(first).info(0x26, 3).freedive({{2013, 215}}).diveSample(second);
    // Of these three only type 0x70 is expected in the log, stamped 30.00 because three samples of
    // 10 s came before it. Info kind 0x25 must not add an event.
    log.add(PnfLog::record(0x00)).add(PnfLog::record(0x70)).info(0x25, 1);
    // The end delays of 30 and 20 s remove nothing here, as the last sample is at 25.5 m and not
    // at the surface.
    log.closing0(12).closing1(1, 30, 0x21).closing1(2, 20, 0x22);
    // Blank closing records of the remaining types must leave the deco model and the CNS value as
    // they were read before.
    for (quint8 type = 0x23; type <= 0x27; ++type)
        log.add(PnfLog::record(type));
    // The record after the final one is there to make the parser stop early and log the break. It
    // must not add a fourth sample.
    log.final(10).add(PnfLog::record(0x01));

    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->rawDate().toSecsSinceEpoch(), kStart);
    EXPECT_EQ(d->displayTimezone(), QStringLiteral("UTC"));
    EXPECT_EQ(number(d, "surfaceInterval"), 55);
    EXPECT_EQ(number(d, "setPointLow"), 0.7);
    EXPECT_EQ(number(d, "setPointHigh"), 1.2);
    EXPECT_EQ(number(d, "cns"), 12);
    EXPECT_EQ(number(d, "sampleInterval"), 10);
    // The later closing record wins: VPM-B/GFS with the conservatism of opening 2.
    EXPECT_EQ(text(d, "decoModel"), THLocalized(QStringLiteral("DecoModelVPMBGFS")) + QStringLiteral(" +2"));
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Shearwater Petrel 3"));
    EXPECT_EQ(text(d, "parserType"), QStringLiteral("shearwater_teric"));
    EXPECT_EQ(number(d, "parserVersion"), 4);
    EXPECT_EQ(d->identifier(), QStringLiteral("pnf-1"));

    const std::vector<THSample> samples = samplesOf(d);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_FLOAT_EQ(samples[0].depth, 5);
    EXPECT_FLOAT_EQ(samples[0].ppo2, 0.45f);
    EXPECT_EQ(samples[0].ndt, 99);
    EXPECT_EQ(samples[0].tts, 1);
    EXPECT_FLOAT_EQ(samples[0].air, 3200);
    // The freedive sub-sample: (2013 - 1013) * 100 / (1025 * 9.81) m at 21.5 degrees.
    EXPECT_NEAR(samples[1].depth, 9.945, 0.001);
    EXPECT_FLOAT_EQ(samples[1].temp, 21.5f);
    EXPECT_FLOAT_EQ(samples[1].time, 10);
    EXPECT_FLOAT_EQ(samples[2].depth, 25.5f);
    EXPECT_FLOAT_EQ(samples[2].nextStopDepth, 3);
    EXPECT_FLOAT_EQ(samples[2].time, 20);
    EXPECT_FLOAT_EQ(samples[2].air, 3000);
    // The lowest temperature comes from the freedive sub-sample; the two dive samples have 24 and
    // 22 degrees.
    EXPECT_EQ(number(d, "tempLow"), 21.5);
    EXPECT_EQ(number(d, "tempHigh"), 24);

    EXPECT_EQ(eventsOf(d),
              (std::vector<EventRow>{
                  {THEventTypeBookmark, 10, QStringLiteral("Animal")},
                  {THEventTypeSetPointHigh, 20, THLocalized(QStringLiteral("SetPointHigh")).arg(1.2, 0, 'f', 2)},
              }));
    // Tank number, oxygen, helium, start and end pressure, duration. The 20 s are the two dive
    // samples at 10 s each; the freedive sub-sample between them adds no tank time.
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 32, 0, 3200, 3000, 20}}));
    EXPECT_EQ(d->sampleOptions(), THSampleOptions(THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionNDT
                                                  | THSampleOptionTTS | THSampleOptionAir | THSampleOptionDeco));
    EXPECT_TRUE(flag(d, "hasAir"));
    EXPECT_TRUE(flag(d, "decompression"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[PNF] Unsupported record type at 30.00: 70")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[PNF] Final sample, break.")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[PNF] Log Version 10")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[PNF] Product #10")));
}

TEST_F(ShearwaterPnfTest, AFinalRecordAtTheEndNeedsNoBreak)
{
    THTest::LogCapture logs;
    PnfLog log = opened();
    log.diveSample(at(100)).final(13);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(logs.contains(QStringLiteral("Final sample, break.")));
    // Product 13 is not known: the model name stays; 6 names the Perdix AI.
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Shearwater Petrel 3"));
    // Swaps only the final record, so both dives have the same samples and any change of the
    // computer name is due to the product number.
    log.records.back() = PnfLog().final(6).records.back();
    d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Shearwater Perdix AI"));
}

// The interval of opening 5 counts from log version 9 on and is given in milliseconds. Version 8
// ignores it, and a value of 0 falls back to 10 s, which keeps the samples from all landing on the
// same time.
TEST_F(ShearwaterPnfTest, SampleIntervalFromTheLog)
{
    struct Case {
        quint8 version;
        quint16 milliseconds;
        double interval;
    };
    for (const Case &c : {Case{8, 250, 10}, Case{9, 250, 0.25}, Case{9, 2000, 2}, Case{9, 0, 10}}) {
        SCOPED_TRACE(testing::Message() << int(c.version) << " " << c.milliseconds);
        PnfLog log = opened(0, c.version);
        // The depths of 1, 2 and 3 m keep the long end delay from trimming any of the three
        // samples.
        log.opening5(c.milliseconds).diveSample(at(10)).diveSample(at(20)).diveSample(at(30)).closing1(0, 100);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(number(d, "sampleInterval"), c.interval);
        const std::vector<THSample> samples = samplesOf(d);
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_FLOAT_EQ(samples[2].time, float(2 * c.interval));
        // The total duration is in whole seconds: at 0.25 s per sample the last one is at 0.5 s
        // and the dive is stored with 0.
        EXPECT_EQ(number(d, "totalDuration"), int(2 * c.interval));
    }
}

// Every case gets the same two samples, CNS value and end delay, so the differences come from the
// mode in opening 4 and the deco model in closing 1.
TEST_F(ShearwaterPnfTest, GaugeFreediveAndBreathingModes)
{
    struct Case {
        const char *name;
        quint8 mode;
        quint8 decoModel;
        QString gasModel;
        QString decoText; // empty: none
        size_t tanks;
        double cns;
        THSampleOptions options;
    };
    const THSampleOptions breathing = THSampleOptionTemp | THSampleOptionPPO2 | THSampleOptionNDT | THSampleOptionTTS;
    // Gauge and freedive dives drop the logged CNS of 9 and the deco model, although both records
    // are present; gauge still keeps one tank, freedive none. Among the breathing modes the suffix
    // depends on the model: gradient factors for GF, conservatism for VPM-B, nothing for DCIEM. An
    // unknown model number leaves the text empty and the rest of the dive intact.
    const Case cases[] = {
        {"gauge", 2, 0, THLocalized(QStringLiteral("Gauge")), QString(), 1, 0, THSampleOptionTemp},
        {"freedive", 7, 0, THLocalized(QStringLiteral("Free")), QString(), 0, 0, THSampleOptionTemp},
        {"open circuit, GF", 0, 0, THLocalized(QStringLiteral("Nitrox")),
         THLocalized(QStringLiteral("DecoModelGF")) + QStringLiteral(" 30/70"), 1, 9, breathing},
        {"VPM-B", 1, 1, THLocalized(QStringLiteral("Nitrox")),
         THLocalized(QStringLiteral("DecoModelVPMB")) + QStringLiteral(" +2"), 1, 9, breathing},
        {"DCIEM", 3, 3, THLocalized(QStringLiteral("Nitrox")), THLocalized(QStringLiteral("DecoModelDCIEM")), 1, 9,
         breathing},
        {"unknown model", 0, 9, THLocalized(QStringLiteral("Nitrox")), QString(), 1, 9, breathing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PnfLog log = opened(c.mode);
        Sample s = at(100);
        // With 32 % oxygen the breathing modes must read as nitrox, while gauge and freedive keep
        // their own gas model in spite of it.
        s.oxygen = 32;
        log.diveSample(s).diveSample(s).closing0(9).closing1(c.decoModel, 10);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text(d, "gasModel"), c.gasModel);
        EXPECT_EQ(text(d, "decoModel"), c.decoText);
        EXPECT_EQ(tanksOf(d).size(), c.tanks);
        EXPECT_EQ(number(d, "cns"), c.cns);
        EXPECT_EQ(d->sampleOptions(), c.options);
        EXPECT_EQ(flag(d, "hasPPO2"), c.mode != 2 && c.mode != 7);
        EXPECT_EQ(flag(d, "hasNDT"), c.mode != 2 && c.mode != 7);
    }
}

TEST_F(ShearwaterPnfTest, FreediveDepthsFromAbsolutePressure)
{
    struct Case {
        const char *name;
        quint16 surface;
        quint16 density; // 0: the log gives none
        std::vector<PnfLog::Freedive> subSamples;
        // Index of the first sub-sample that is not marked as a freedive sample, or -1 for none.
        // Reading the record ends there: with 1, only the first of two sub-samples gives a depth.
        int stopAt;
        std::vector<float> depths;
    };
    // Depth is the pressure above the surface value times 100, divided by density times 9.81. For
    // fresh water that is 981 * 100 / (1000 * 9.81) = 10 m. A pressure below the surface value
    // would give a negative depth and is held at 0.
    const Case cases[] = {
        {"at the surface", 1013, 1025, {{1013, 200}}, -1, {0}},
        {"below the surface pressure", 1013, 1025, {{900, 200}}, -1, {0}},
        {"ten metres of sea water", 1013, 1025, {{2013, 200}}, -1, {9.94505f}},
        {"fresh water", 1000, 1000, {{1981, 200}}, -1, {10.0f}},
        {"four sub-samples",
         1013,
         1025,
         {{1013, 1}, {1113, 2}, {1213, 3}, {1313, 4}},
         -1,
         {0, 0.994505f, 1.989011f, 2.983516f}},
        {"second sub-sample not a freedive sample", 1013, 1025, {{1500, 1}, {1600, 2}}, 1, {4.84324f}},
        // No density in the log: sea water is assumed rather than dividing by zero.
        {"no density", 1013, 0, {{2013, 200}}, -1, {9.94505f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PnfLog log;
        log.opening0(kStart).opening1(c.surface).opening3(c.density).opening4(7, 10);
        // A delay of one interval removes no sample, so the lone sample at depth 0 in the first
        // two cases survives.
        log.freedive(c.subSamples, c.stopAt).closing1(0, 10); // no end trimming
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        const std::vector<THSample> samples = samplesOf(d);
        ASSERT_EQ(samples.size(), c.depths.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_NEAR(samples[i].depth, c.depths[i], 1e-4) << i;
            // Each sub-sample takes a full sample interval, so four of them in one record are at
            // 0, 10, 20 and 30 s.
            EXPECT_FLOAT_EQ(samples[i].time, float(10 * i));
        }
    }
}

TEST_F(ShearwaterPnfTest, StartPressureIsTakenFromNinetyCentimetres)
{
    // Imperial: 2.0 ft (0.61 m) is too shallow, 3.0 ft (0.914 m) deep enough.
    for (const auto &[depthTenths, start] : {std::pair<quint16, double>{20, 2000}, {30, 3000}}) {
        SCOPED_TRACE(depthTenths);
        PnfLog log;
        // The 1 selects imperial units: depths are tenths of a foot and 68 degrees Fahrenheit is
        // stored as 20 degrees Celsius.
        log.opening0(kStart, 1).opening4(0, 10);
        Sample a = at(depthTenths, 68);
        a.transmitter1 = 1500;
        Sample b = at(400, 68);
        b.transmitter1 = 1000;
        Sample c = at(300, 68);
        c.transmitter1 = 900;
        log.diveSample(a).diveSample(b).diveSample(c);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        // At 2.0 ft the first sample is passed over and the start is taken from the second, 2 *
        // 1000 = 2000. At 3.0 ft the first one counts and gives 3000. The end is 2 * 900 in both
        // cases, and the duration includes the shallow sample.
        EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 21, 0, start, 1800, 30}}));
        EXPECT_NEAR(samplesOf(d).at(0).temp, 20, 1e-5);
        EXPECT_NEAR(samplesOf(d).at(1).depth, 40 * 0.3048, 1e-5);
    }
}

TEST_F(ShearwaterPnfTest, GasSwitchClosesTheTankBeforeTheEvent)
{
    PnfLog log = opened(0, 6); // version 6: no transmitter words
    Sample air = at(200);
    Sample deco = at(60);
    deco.oxygen = 50;
    // Two samples on each gas: the oxygen changes from 21 to 50 in the third sample, at 20 s. That
    // is the time of the event, and each tank gets 20 s.
    log.diveSample(air).diveSample(air).diveSample(deco).diveSample(deco);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(
        eventsOf(d),
        (std::vector<EventRow>{
            {THEventTypeGasChange, 20,
             THLocalized(QStringLiteral("SwitchedToGas")).arg(THUtilities::displayNameForGasWithOxygen(50, 0))}}));
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 21, 0, 0, 0, 20}, {2, 50, 0, 0, 0, 20}}));
    EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("MixedGas")));
    EXPECT_FALSE(flag(d, "hasAir"));
}

TEST_F(ShearwaterPnfTest, BookmarksFromInfoRecords)
{
    struct Case {
        quint8 kind;
        quint8 category;
        std::vector<EventRow> events;
    };
    // The category picks the bookmark text. An unknown category still gives a bookmark, only
    // without text, whereas another info kind gives no event at all.
    const Case cases[] = {
        {0x26, 3, {{THEventTypeBookmark, 10, QStringLiteral("Animal")}}},
        {0x26, 0, {{THEventTypeBookmark, 10, QStringLiteral("Interest")}}},
        {0x26, 5, {{THEventTypeBookmark, 10, QStringLiteral("Injury")}}},
        {0x26, 9, {{THEventTypeBookmark, 10, QString()}}},
        {0x25, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << "/" << int(c.category));
        PnfLog log = opened();
        log.diveSample(at(100)).info(c.kind, c.category).diveSample(at(100));
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(eventsOf(d), c.events);
    }
}

TEST_F(ShearwaterPnfTest, SurfaceSamplesOfTheEndDelayAreTrimmed)
{
    struct Case {
        quint16 endDelay;
        size_t kept;
    };
    // The number of samples removed is the delay divided by the interval, rounded down, less one:
    // 60 s gives 6 - 1 = 5 of 11, so 6 stay. Delays of 15 and 19 s give 0, and 5 s must not go
    // below 0. A delay of 0 does not mean no trimming: all eight surface samples go, and it stops
    // at the sample at 0.5 m.
    for (const Case &c : {Case{60, 6}, Case{15, 11}, Case{19, 11}, Case{0, 3}, Case{5, 11}}) {
        SCOPED_TRACE(c.endDelay);
        PnfLog log = opened();
        // The samples at 5 and 10 m make up the average of 7.5. The one at 0.5 m is too shallow to
        // count, yet not at the surface, so it is kept whatever the delay.
        log.diveSample(at(50)).diveSample(at(100)).diveSample(at(5));
        for (int i = 0; i < 8; ++i)
            log.diveSample(at(0));
        log.closing1(0, c.endDelay);
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(samplesOf(d).size(), c.kept);
        EXPECT_EQ(number(d, "totalDuration"), 10.0 * double(c.kept - 1));
        // One interval longer than the total duration: the tank counts a full interval for each
        // kept sample, the total ends at the time of the last one.
        EXPECT_EQ(tanksOf(d).at(0).duration, 10.0 * double(c.kept));
        // Only samples from 0.9 m count toward the average.
        EXPECT_EQ(number(d, "averageDepth"), 7.5);
    }
}

TEST_F(ShearwaterPnfTest, ManifestGivesDateAndMaximumDepth)
{
    PnfLog log = opened();
    // The deepest sample is 18.3 m, below the 18.6 m of the manifest, so the result shows which of
    // the two was used.
    log.diveSample(at(100)).diveSample(at(183)).diveSample(at(20));
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(number(d, "maxDepth"), 18.3, 1e-5);

    THPetrelManifest manifest;
    manifest.unixTime = kStart + 3600;
    manifest.maxDepth = 18.6;
    d = dive(log, &manifest);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(number(d, "maxDepth"), 18.6);
    EXPECT_EQ(d->rawDate().toSecsSinceEpoch(), kStart + 3600);

    // A refresh has no manifest: the stored maximum stays.
    d->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Shearwater Petrel 3"));
    // Lower than the 4 that the parser writes, as in a dive stored by an older parser.
    d->setValueForKey(QStringLiteral("parserVersion"), 1);
    THError error;
    ASSERT_EQ(THParseRefresh::refreshDive(d, &context(), &error), THParseResultSuccess);
    EXPECT_EQ(number(d, "maxDepth"), 18.6);
    // ... and the start comes from the log again.
    EXPECT_EQ(d->rawDate().toSecsSinceEpoch(), kStart);
}

TEST_F(ShearwaterPnfTest, RefreshFromRawDataGivesTheSameDive)
{
    PnfLog log = opened();
    Sample a = at(150);
    a.transmitter1 = 1500;
    Sample b = at(300);
    b.oxygen = 28;
    b.status = 0x04;
    b.transmitter1 = 1400;
    log.diveSample(a).diveSample(b).info(0x26, 2).diveSample(b).closing0(20).closing1(0, 10).final(9);
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    // Names no computer, so the refresh has to find the model another way.
    d->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Manual"));
    save();
    // Taken before the gear item is added and the parser version lowered, as the state the refresh
    // must restore.
    const QString stored = snapshotOf(d);

    // The model comes from the computer item when the data source says nothing.
    THManagedObject *item = context().insertNewObjectForEntityForName(QStringLiteral("GearItem"));
    item->setValueForKey(QStringLiteral("type"), QStringLiteral("Computer"));
    // The same serial that parse() gives to the parser, which ties this item to the dive.
    item->setValueForKey(QStringLiteral("serial"), QStringLiteral("C3D4"));
    item->setValueForKey(QStringLiteral("manufacturer"), QStringLiteral("Shearwater"));
    item->setValueForKey(QStringLiteral("name"), QStringLiteral("Peregrine"));
    d->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
    save();
    d->setValueForKey(QStringLiteral("parserVersion"), 3);
    THError error;
    ASSERT_EQ(THParseRefresh::refreshDive(d, &context(), &error), THParseResultSuccess)
        << error.toString().toStdString();
    EXPECT_EQ(snapshotOf(d), stored);

    // A refresh that fails changes nothing.
    d->setValueForKey(QStringLiteral("rawData"), ShearwaterTest::encode(QByteArray(20, '\x01')));
    // A new snapshot, because the raw data has just been replaced; only changes made by the
    // failing refresh may show up.
    const QString before = snapshotOf(d);
    EXPECT_EQ(THParseRefresh::refreshDive(d, &context(), &error), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(error), QStringLiteral("The dive log is too short."));
    EXPECT_EQ(snapshotOf(d), before);
}

TEST_F(ShearwaterPnfTest, DamagedLogsGiveAnErrorOrAValidDive)
{
    PnfLog log = opened(0, 10);
    log.opening5(2000);
    for (int i = 0; i < 10; ++i) {
        // Depth goes from 0 to 25 m at the sixth sample and back to 5 m at the last. The
        // temperature bytes are above 127, where a signed and an unsigned reading differ.
        Sample s = at(quint16(i < 5 ? i * 50 : (10 - i) * 50), quint8(0x90 + i));
        // The gas switch, the set point change, the stop and both transmitters are all put into
        // one log, so that damage can hit each of these paths.
        s.oxygen = i < 7 ? 21 : 50;
        s.status = i == 4 ? 0x04 : 0;
        s.transmitter1 = quint16(1500 - i * 20);
        s.transmitter2 = quint16(1400 - i * 20);
        s.stopDepth = i == 6 ? 3 : 0;
        log.diveSample(s);
        if (i == 3)
            log.info(0x26, 1).freedive({{1500, 100}, {1400, -50}});
    }
    log.closing0(30).closing1(1, 20).final(8);
    const QByteArray raw = ShearwaterTest::encode(log.plain());
    auto check = [this](const QByteArray &bytes) { checkDamaged(bytes); };
    forEachTruncation(raw, check);
    // Damages the packed bytes and so tests the unpacking as well. The next call damages the plain
    // log and packs it afterwards, so the bad values reach the record parser in a correctly packed
    // log.
    forEachMutation(raw, 31337, 300, 3, check);
    forEachMutation(log.plain(), 4242, 300, 4, [&](const QByteArray &plain) { check(ShearwaterTest::encode(plain)); });
}

class ShearwaterPnfRealDiveTest : public ShearwaterPnfTest {
protected:
    // The shared public log, packed as the computer sends it; empty when the folder is absent.
    QByteArray realLog()
    {
        const QString path = THTest::sharedFixture(QStringLiteral("shearwater/dive_log_01.bin"));
        // No path and a file that cannot be opened both end in an empty array, which the tests
        // treat as a reason to skip, not to fail.
        if (path.isEmpty())
            return QByteArray();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }
};

TEST_F(ShearwaterPnfRealDiveTest, RealPetrelDiveIsCompleteAndPlausible)
{
    const QByteArray plain = realLog();
    if (plain.isEmpty())
        GTEST_SKIP() << "shared fixture shearwater/dive_log_01.bin is absent";
    THTest::LogCapture logs;
    std::unique_ptr<THParserShearwaterPNF> parser;
    // The fixture holds the plain log, so it is packed here just like the built ones.
    ASSERT_EQ(parse(ShearwaterTest::encode(plain), parser), THParseResultSuccess);
    THDive *d = parser->dive();

    // A closed-circuit dive of 2025-10-25, about 26 m and 54 minutes.
    EXPECT_EQ(d->rawDate().toTimeZone(QTimeZone::utc()).date(), QDate(2025, 10, 25));
    EXPECT_GT(number(d, "maxDepth"), 25.5);
    EXPECT_LT(number(d, "maxDepth"), 26.5);
    EXPECT_GE(number(d, "totalDuration"), 53 * 60);
    EXPECT_LE(number(d, "totalDuration"), 55 * 60);
    EXPECT_GT(number(d, "averageDepth"), 5);
    EXPECT_LT(number(d, "averageDepth"), number(d, "maxDepth"));
    EXPECT_GT(number(d, "tempLow"), 0);
    EXPECT_LT(number(d, "tempHigh"), 35);
    EXPECT_LE(number(d, "tempLow"), number(d, "tempHigh"));
    EXPECT_EQ(number(d, "setPointLow"), 0.7);
    EXPECT_EQ(number(d, "setPointHigh"), 1.3);
    EXPECT_TRUE(text(d, "decoModel").startsWith(THLocalized(QStringLiteral("DecoModelGF")) + QLatin1Char(' ')));
    EXPECT_EQ(number(d, "sampleInterval"), 10);
    EXPECT_GE(tanksOf(d).size(), 1u);
    EXPECT_TRUE(logs.contains(QStringLiteral("[PNF] Final sample, break.")));

    const std::vector<THSample> samples = samplesOf(d);
    // 54 minutes at 10 s are about 324 samples; the bound leaves room for trimming but catches a
    // log that is only partly read.
    ASSERT_GT(samples.size(), 250u);
    float deepest = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        deepest = qMax(deepest, samples[i].depth);
        EXPECT_GE(samples[i].depth, 0);
        EXPECT_GT(samples[i].ppo2, 0.1f) << i;
        EXPECT_LT(samples[i].ppo2, 2.0f) << i;
        if (i > 0) {
            // Even spacing shows that no sample was lost or given the wrong time along the way.
            EXPECT_FLOAT_EQ(samples[i].time - samples[i - 1].time, float(number(d, "sampleInterval")));
        }
    }
    // No manifest was set, so the stored maximum must be that of the deepest sample. It is
    // compared as float because the samples hold floats.
    EXPECT_FLOAT_EQ(deepest, float(number(d, "maxDepth")));
}

TEST_F(ShearwaterPnfRealDiveTest, DamagedRealDiveGivesAnErrorOrAValidDive)
{
    const QByteArray plain = realLog();
    if (plain.isEmpty())
        GTEST_SKIP() << "shared fixture shearwater/dive_log_01.bin is absent";
    const QByteArray raw = ShearwaterTest::encode(plain);
    auto check = [this](const QByteArray &bytes) { checkDamaged(bytes); };
    forEachTruncation(raw, check);
    // Only the packed form is damaged here; damage behind the packing is tested with the built
    // log.
    forEachMutation(raw, 5, 100, 8, check);
}

}
