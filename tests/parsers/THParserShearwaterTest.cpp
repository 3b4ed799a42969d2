// The older Shearwater log layout: the 9-bit decoder, un-chaining, header, samples, closing
// blocks, transmitters, events and end trimming, through logs packed by the test encoder.

#include "THParserTestSupport.h"
#include "support/ShearwaterEncoder.h"

#include "parsers/THParseRefresh.h"
#include "parsers/THParserShearwater.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"
#include "util/THUtilities+Gas.h"

#include <QTimeZone>
#include <random>

using namespace THParserTest;
using ShearwaterTest::RleLog;
using ShearwaterTest::Sample;

namespace {

Sample sampleAt(quint16 depthTenths, quint8 temperature = 20)
{
    Sample s;
    s.depth = depthTenths;
    s.temperature = temperature;
    return s;
}

class ShearwaterRleTest : public ParserStoreTest {
protected:
    // The new parser goes into the caller's pointer because its error and its dive are read after
    // the call. The identifier is preset to dive-1, so a test of the name built from serial and
    // start has to set up a parser itself.
    THParseResult parse(const QByteArray &raw, std::unique_ptr<THParserShearwater> &parser,
                        const THPetrelManifest *manifest = nullptr)
    {
        parser = std::make_unique<THParserShearwater>();
        parser->setManufacturer(QStringLiteral("Shearwater"));
        parser->setDevice(QStringLiteral("Petrel 2"));
        parser->setSerial(QStringLiteral("A1B2"));
        parser->setIdentifier(QStringLiteral("dive-1"));
        parser->setData(raw);
        parser->setMoc(&context());
        if (manifest)
            parser->setManifest(*manifest);
        return parser->parse();
    }

    // Parses the log and answers the dive (failing the test when the parse fails).
    THDive *dive(const RleLog &log, const THPetrelManifest *manifest = nullptr)
    {
        // The encoder compresses and chains the plain log, so each test enters through the same
        // raw bytes as a download and runs the decoder as well as the field reading.
        const THParseResult result = parse(ShearwaterTest::encode(log.plain()), m_parser, manifest);
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    // Holds the parser of the latest dive() call. The next call replaces it, so anything needed
    // from the parser itself must be read before then.
    std::unique_ptr<THParserShearwater> m_parser;
};

// A code with its top bit set is a literal byte, one without it is a count of zeros, and code 0
// ends the log. The table pins the two largest codes, 0x0FF and 0x1FF, and input that stops
// between codes.
TEST(ShearwaterDecoderTest, CodesGiveBytesRunsOfZerosOrTheEnd)
{
    struct Case {
        const char *name;
        QByteArray input;
        QByteArray output;
    };
    // In the case with fewer than 9 bits left, A0 FF begins with the bits 1 0100 0001, a literal
    // 0x41; the seven bits behind it are dropped. In the last case the first nine bits are zero,
    // so the output is empty although more bits follow.
    const Case cases[] = {
        {"one byte is too short", QByteArray("\xFF", 1), QByteArray()},
        // 1 1111 1111 | 0 0000 0010 | 0000 0000 0 (end) | 1 0100 0001 (not read)
        {"literal, two zeros, end", ShearwaterTest::compress(QByteArray("\xFF\0\0", 3)) + QByteArray("\xFF\xFF", 2),
         QByteArray("\xFF\0\0", 3)},
        {"0x0FF gives 255 zeros", ShearwaterTest::compress(QByteArray(255, '\0'), false), QByteArray(255, '\0')},
        {"0x1FF gives 0xFF", ShearwaterTest::compress(QByteArray("\xFF", 1), false), QByteArray("\xFF", 1)},
        // Two bytes hold one 9-bit code and 7 bits that are not a whole code.
        {"fewer than 9 bits left", QByteArray("\xA0\xFF", 2), QByteArray("\x41", 1)},
        {"code 0 first", QByteArray("\0\x7F\xFF", 3), QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as hex so that a mismatch prints readable text, even where the bytes are zeros.
        EXPECT_EQ(THParserShearwater::decompressRunLengthEncodedData(c.input).toHex(), c.output.toHex());
    }
}

TEST(ShearwaterDecoderTest, EncodedLogsComeBackUnchanged)
{
    // The fixed seed makes the same 50 logs in each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        // Lengths run from 0 to 1999 and about two bytes in three are zero. This mixes runs of
        // zeros with literals at changing bit positions, which a log of purely random bytes would
        // hardly do.
        QByteArray plain(qsizetype(random() % 2000), '\0');
        for (char &c : plain)
            c = random() % 3 == 0 ? char(random() % 256) : '\0';
        EXPECT_EQ(THParserShearwater::decodeLog(ShearwaterTest::encode(plain)), plain) << "round " << round;
    }
    // These are 46 bytes, 14 more than the 32 that chaining leaves as they are. With 32 or fewer
    // the chained bytes would equal the plain ones and the test would show nothing.
    QByteArray bytes("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ");
    QByteArray chained = ShearwaterTest::chain(bytes);
    EXPECT_EQ(chained.left(32), bytes.left(32));
    EXPECT_NE(chained, bytes);
    // Works in place: the chained array itself becomes the plain log.
    THParserShearwater::unchainLog(chained);
    EXPECT_EQ(chained, bytes);
}

// Temperature bytes of both log layouts: below-zero readings count up from -102 and never
// come out above 0.
TEST(ShearwaterDecoderTest, TemperatureBytes)
{
    // As a signed byte 0x99 is -103, and -103 + 102 = -1; 0x80 is -128 and gives -26. 0xFF is -1
    // and would give 101, which is held at 0. Bytes up to 127 are taken as they are.
    const struct {
        quint8 byte;
        double degrees;
    } cases[] = {{0, 0}, {20, 20}, {127, 127}, {0xFF, 0}, {0x9A, 0}, {0x99, -1}, {0x90, -10}, {0x80, -26}};
    for (const auto &c : cases)
        EXPECT_EQ(THParserShearwater::temperatureFromByte(c.byte), c.degrees) << int(c.byte);
}

// The same log is parsed twice: alone, and then with a manifest and a surface interval one higher,
// to show which values the manifest may replace and where the interval stops being accepted.
TEST_F(ShearwaterRleTest, HeaderAndClosingFieldsFillTheDive)
{
    RleLog log;
    log.start = 1700000000; // 2023-11-14 22:13:20
    // The largest surface interval that is kept. The second half of the test sets 1441, which is
    // stored as 0.
    log.surfaceInterval = 1440;
    // Set points are logged in hundredths: 70 becomes 0.7 and 130 becomes 1.3.
    log.setPointLow = 70;
    log.setPointHigh = 130;
    log.cns = 17;
    log.samples = {sampleAt(100), sampleAt(200)};
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->rawDate(), QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), QTimeZone::utc()));
    EXPECT_EQ(d->displayTimezone(), QStringLiteral("UTC"));
    EXPECT_EQ(number(d, "surfaceInterval"), 1440);
    EXPECT_EQ(number(d, "setPointLow"), 0.7);
    EXPECT_EQ(number(d, "setPointHigh"), 1.3);
    EXPECT_EQ(number(d, "cns"), 17);
    EXPECT_EQ(number(d, "sampleInterval"), 10);
    // The 30/70 comes from the encoder's default gradient values, which this test doesn't set.
    EXPECT_EQ(text(d, "decoModel"), THLocalized(QStringLiteral("DecoModelGF")) + QStringLiteral(" 30/70"));
    EXPECT_EQ(d->identifier(), QStringLiteral("dive-1"));
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Shearwater Petrel 2"));
    EXPECT_EQ(text(d, "parserType"), QStringLiteral("shearwater_rle"));
    EXPECT_EQ(number(d, "parserVersion"), 4);

    log.surfaceInterval = 1441;
    // The manifest's start time wins over the one in the log. Its depth of 99 must not: the result
    // stays at the 20.0 of the deepest sample, 200 tenths.
    THPetrelManifest manifest;
    manifest.unixTime = 1600000000;
    manifest.maxDepth = 99;
    d = dive(log, &manifest);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(number(d, "surfaceInterval"), 0);
    EXPECT_EQ(d->rawDate().toSecsSinceEpoch(), 1600000000);
    // The maximum depth is the importer's to replace; the parser keeps the log's.
    EXPECT_EQ(number(d, "maxDepth"), 20);
}

TEST_F(ShearwaterRleTest, DownloadWithoutIdentifierNamesTheDiveBySerialAndStart)
{
    RleLog log;
    log.start = 1700000000;
    // Set up by hand because the fixture's parse() presets an identifier, which would hide the one
    // built here.
    THParserShearwater parser;
    parser.setManufacturer(QStringLiteral("Shearwater"));
    parser.setDevice(QStringLiteral("Petrel 2"));
    parser.setSerial(QStringLiteral("A1B2"));
    parser.setData(ShearwaterTest::encode(log.plain()));
    parser.setMoc(&context());
    ASSERT_EQ(parser.parse(), THParseResultSuccess);
    // The serial, a hyphen and the start in UTC as year, month, day, hour, minute and second:
    // 1700000000 is 2023-11-14 22:13:20.
    EXPECT_EQ(parser.dive()->identifier(), QStringLiteral("A1B2-20231114221320"));
}

// Each log carries both the gradient values 35/75 and the conservatism 3, so the expected text
// shows which of them the model byte selects. Model 7 is unknown and leaves the text empty, but
// the dive is still stored.
TEST_F(ShearwaterRleTest, DecoModelAndProductNumber)
{
    struct Case {
        quint8 model;
        quint8 product;
        QString decoModel;
        QString computer;
    };
    // The computer's name follows the product number in the log and not the device given to the
    // parser: product 8 gives Teric although the fixture sets Petrel 2.
    const Case cases[] = {
        {0, 6, THLocalized(QStringLiteral("DecoModelGF")) + QStringLiteral(" 35/75"),
         QStringLiteral("Shearwater Petrel 2")},
        {1, 8, THLocalized(QStringLiteral("DecoModelVPMB")) + QStringLiteral(" +3"),
         QStringLiteral("Shearwater Teric")},
        {2, 5, THLocalized(QStringLiteral("DecoModelVPMBGFS")) + QStringLiteral(" +3"),
         QStringLiteral("Shearwater Perdix")},
        {7, 11, QString(), QStringLiteral("Shearwater Perdix 2")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.model));
        RleLog log;
        log.gfLow = 35;
        log.gfHigh = 75;
        log.vpmConservatism = 3;
        log.decoModel = c.model;
        log.product = c.product;
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text(d, "decoModel"), c.decoModel);
        EXPECT_EQ(text(d, "computer"), c.computer);
    }
}

TEST_F(ShearwaterRleTest, SampleAreaHoldsOnlyWholeSamplesAndSkipsEmptyBlocks)
{
    // Plain logs of header, a sample area of some bytes and the closing blocks.
    struct Case {
        const char *name;
        QByteArray area;
        std::vector<float> depths;
    };
    // A sample takes 32 bytes with its depth in the first two, so 123 tenths must come out as
    // 12.3.
    QByteArray oneSample(32, '\0');
    ShearwaterTest::put16(oneSample, 0, 123);
    // An empty block is 16 zero bytes, half a sample, and is stepped over as a block of its own.
    // In the case that reaches into the closing blocks the area is 32 + 20 = 52 bytes: one whole
    // sample, with the 20 left over not read as a second.
    const Case cases[] = {
        {"no sample area", QByteArray(), {}},
        // A sample area of one byte holds no whole sample: nothing is read from the closing
        // blocks behind it.
        {"one byte", QByteArray(1, '\x05'), {}},
        {"one sample", oneSample, {12.3f}},
        {"empty block, then a sample", QByteArray(16, '\0') + oneSample, {12.3f}},
        {"a sample reaching into the closing blocks", oneSample + oneSample.left(20), {12.3f}},
        {"empty block after the last sample", oneSample + QByteArray(16, '\0'), {12.3f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RleLog log;
        // At this delay no sample is cut from the end, as the test of the end delay shows, so the
        // number of depths depends on the sample area alone.
        log.endDelay = 10;
        QByteArray plain = log.plain(); // header + closing
        // The log has no samples, so its plain form is the 128-byte header followed directly by
        // the closing blocks. Inserting at 128 puts the area between them, including odd sizes
        // that the encoder's own sample list can't produce.
        plain.insert(128, c.area);
        std::unique_ptr<THParserShearwater> parser;
        ASSERT_EQ(parse(ShearwaterTest::encode(plain), parser), THParseResultSuccess);
        std::vector<float> depths;
        for (const THSample &s : samplesOf(parser->dive()))
            depths.push_back(s.depth);
        EXPECT_EQ(depths, c.depths);
    }
}

// The same sample values are read first as a metric and then as an imperial log. Both readings
// must give metres and degrees Celsius in the dive.
TEST_F(ShearwaterRleTest, SampleFieldsInMetricAndImperialLogs)
{
    Sample s;
    // Depth is in tenths and ppo2 in hundredths, while stop depth and tts are whole numbers: 333
    // is 33.3, 121 is 1.21, and 6 stays 6.
    s.depth = 333;
    s.stopDepth = 6;
    s.tts = 14;
    s.ppo2 = 121;
    s.ndt = 0;
    // Readings that are water temperatures in either unit: 41 and 45 °C, or 5 and 7.2 °C.
    s.temperature = 41;
    RleLog log;
    log.samples = {sampleAt(10, 45), s};
    log.endDelay = 10;
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    std::vector<THSample> samples = samplesOf(d);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_FLOAT_EQ(samples[1].depth, 33.3f);
    EXPECT_FLOAT_EQ(samples[1].nextStopDepth, 6);
    EXPECT_EQ(samples[1].tts, 14);
    EXPECT_FLOAT_EQ(samples[1].ppo2, 1.21f);
    EXPECT_FLOAT_EQ(samples[1].temp, 41);
    EXPECT_FLOAT_EQ(samples[1].time, 10);
    // The second sample has a stop at 6 and an ndt of 0, which makes this a decompression dive.
    EXPECT_TRUE(d->valueForKey(QStringLiteral("decompression")).toBool());
    // The options name the kinds of reading the samples hold. THSampleOptionAir is missing because
    // neither sample was given a transmitter word.
    EXPECT_EQ(d->sampleOptions(), THSampleOptions(THSampleOptionTTS | THSampleOptionTemp | THSampleOptionPPO2
                                                  | THSampleOptionNDT | THSampleOptionDeco));
    EXPECT_EQ(number(d, "tempLow"), 41);
    EXPECT_EQ(number(d, "tempHigh"), 45);

    // The bytes of the samples stay the same and only the unit flag changes: 33.3 ft is about
    // 10.15 m, 6 ft about 1.83 m, and 41 °F is (41 - 32) * 5 / 9 = 5 °C.
    log.units = 1;
    d = dive(log);
    ASSERT_NE(d, nullptr);
    samples = samplesOf(d);
    EXPECT_NEAR(samples[1].depth, 33.3 * 0.3048, 1e-4);
    EXPECT_NEAR(samples[1].nextStopDepth, 6 * 0.3048, 1e-5);
    EXPECT_NEAR(samples[1].temp, 5, 1e-5);
    // The dive's depth is checked far more tightly than the sample's, because the sample holds a
    // float.
    EXPECT_NEAR(number(d, "maxDepth"), 33.3 * 0.3048, 1e-9);
}

TEST_F(ShearwaterRleTest, NegativeTemperatureBytesCountFromMinus102)
{
    // 0x80 would be -26 °C, colder than any water: no reading.
    const std::pair<quint8, float> cases[] = {{0x9A, 0}, {0x97, -3}, {0x80, 0}, {0xFF, 0}, {0x05, 5}};
    // The byte 0x97 is -105 as a signed number, and -105 + 102 = -3. For 0x80 the conversion on
    // its own gives -26, yet the sample shows 0: the limit for water is applied after the
    // conversion.
    for (const auto &[byte, celsius] : cases) {
        SCOPED_TRACE(int(byte));
        RleLog log;
        log.samples = {sampleAt(10, byte)};
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_FLOAT_EQ(samplesOf(d).at(0).temp, celsius);
    }
}

TEST_F(ShearwaterRleTest, TransmitterPressures)
{
    // The first reading arrives with the fifth sample: the four before carry it too.
    RleLog log;
    // Six samples at 10.0 m, deep enough for the start pressure to be taken from the first
    // reading.
    for (int i = 0; i < 6; ++i)
        log.samples.push_back(sampleAt(100));
    // The pressure is the word's low 12 bits times two, so 1500 reads as 3000 and the 1400 of the
    // next sample as 2800.
    log.samples[4].transmitter1 = 0x0000 | 1500;
    log.samples[5].transmitter1 = 1400;
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    std::vector<float> air;
    for (const THSample &s : samplesOf(d))
        air.push_back(s.air);
    EXPECT_EQ(air, (std::vector<float>{3000, 3000, 3000, 3000, 3000, 2800}));
    EXPECT_TRUE(d->valueForKey(QStringLiteral("hasAir")).toBool());
    EXPECT_TRUE(d->sampleOptions() & THSampleOptionAir);
    // The log is otherwise the one parsed at the end of this test as version 6, which gives Petrel
    // 2. The name changes because the transmitter delivered readings.
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Shearwater Perdix AI"));
    // One tank of 21 % oxygen from 3000 to 2800; six samples of 10 seconds make its 60.
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 21, 0, 3000, 2800, 60}}));

    struct Case {
        const char *name;
        quint16 first;
        quint16 second;
        float pressure; // 0: no reading
    };
    // 0xFFFF means no reading, so the second word is used: 0x0123 is 291, doubled 582. 0xFFEF is
    // no reading in the second word but counts in the first, as 0xFEF * 2 = 8158, and then the
    // second word is not looked at. 0xA010 keeps its low 12 bits, 0x010, which is 16 and doubles
    // to 32.
    const Case cases[] = {
        {"second transmitter", 0xFFFF, 0x0123, 582},
        {"second 0xFFEF is no reading", 0xFFFF, 0xFFEF, 0},
        {"first 0xFFEF is a reading", 0xFFEF, 0x0100, 0xFEF * 2},
        {"high bits are not pressure", 0xA010, 0xFFFF, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RleLog one;
        one.samples = {sampleAt(100)};
        one.samples[0].transmitter1 = c.first;
        one.samples[0].transmitter2 = c.second;
        d = dive(one);
        ASSERT_NE(d, nullptr);
        EXPECT_FLOAT_EQ(samplesOf(d).at(0).air, c.pressure);
        // The flag follows the reading: a sample whose two words hold no pressure must not claim
        // that the dive has air data.
        EXPECT_EQ(d->valueForKey(QStringLiteral("hasAir")).toBool(), c.pressure != 0);
    }

    // Logs before version 7 have no transmitter words.
    log.logVersion = 6;
    // The transmitter words are still set in the samples. Version 6 alone must keep them from
    // being read as pressures.
    d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->valueForKey(QStringLiteral("hasAir")).toBool());
    EXPECT_FALSE(d->sampleOptions() & THSampleOptionAir);
    EXPECT_EQ(text(d, "computer"), QStringLiteral("Shearwater Petrel 2"));
}

TEST_F(ShearwaterRleTest, StartPressureIsTakenBelowTheSurfaceOnly)
{
    // Imperial: the depth threshold applies to the log's own unit (0.5 ft no, 1.0 ft yes).
    for (const auto &[depthTenths, start] : {std::pair<quint16, double>{5, 2000}, {10, 3000}}) {
        SCOPED_TRACE(depthTenths);
        RleLog log;
        log.units = 1;
        // The first sample is the only one near the surface. If it is too shallow, its 3000 is
        // passed over and the second sample's 1000 * 2 = 2000 becomes the start.
        log.samples = {sampleAt(depthTenths), sampleAt(300), sampleAt(300)};
        log.samples[0].transmitter1 = 1500;
        log.samples[1].transmitter1 = 1000;
        log.samples[2].transmitter1 = 900;
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(tanksOf(d).size(), 1u);
        EXPECT_EQ(tanksOf(d)[0].airStart, start);
        // The end pressure doesn't depend on the threshold: it is the last reading, 900 * 2, in
        // both cases.
        EXPECT_EQ(tanksOf(d)[0].airEnd, 1800);
    }
}

// The status bit 0x04 selects the high set point. An event is made where the bit or the gas
// differs from the sample before, so steady values give none.
TEST_F(ShearwaterRleTest, GasSwitchesAndSetPointsBecomeTanksAndEvents)
{
    RleLog log;
    log.samples = {sampleAt(100), sampleAt(200), sampleAt(300), sampleAt(300), sampleAt(100)};
    // The first sample sets the previous values only, however it looks.
    log.samples[0].status = 0x04;
    log.samples[0].oxygen = 32;
    // Bit and gas equal those of the first sample, so no event is expected at 10 seconds.
    log.samples[1].status = 0x04;
    log.samples[1].oxygen = 32;
    // The gas changes to 18/45 and the bit drops in the same sample, the third, at 20 seconds.
    // That gives two events at one time, with the gas change first.
    log.samples[2].oxygen = 18;
    log.samples[2].helium = 45;
    log.samples[3].oxygen = 18;
    log.samples[3].helium = 45;
    log.samples[3].status = 0x04;
    log.samples[4].oxygen = 18;
    log.samples[4].helium = 45;
    // Doubled, these are 3000, 3000, 2800, 2700 and 2600. The first tank covers two samples, 20
    // seconds, and ends at the 2800 of the sample that switches. The second covers three samples,
    // 30 seconds, and starts with the next reading, 2700.
    const quint16 readings[] = {1500, 1500, 1400, 1350, 1300};
    for (size_t i = 0; i < log.samples.size(); ++i)
        log.samples[i].transmitter1 = readings[i];
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    const QString trimix = THUtilities::displayNameForGasWithOxygen(18, 45);
    EXPECT_EQ(eventsOf(d),
              (std::vector<EventRow>{
                  {THEventTypeGasChange, 20, THLocalized(QStringLiteral("SwitchedToGas")).arg(trimix)},
                  {THEventTypeSetPointLow, 20, THLocalized(QStringLiteral("SetPointLow")).arg(0.7, 0, 'f', 2)},
                  {THEventTypeSetPointHigh, 30, THLocalized(QStringLiteral("SetPointHigh")).arg(1.3, 0, 'f', 2)},
                  {THEventTypeSetPointLow, 40, THLocalized(QStringLiteral("SetPointLow")).arg(0.7, 0, 'f', 2)},
              }));
    // The switch closes the first gas with the pressure of the switching sample.
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 32, 0, 3000, 2800, 20}, {2, 18, 45, 2700, 2600, 30}}));
    EXPECT_EQ(text(d, "gasModel"), THLocalized(QStringLiteral("MixedGas")));
}

// Samples are 10 seconds apart and 11 in number. A delay of 60 holds six intervals and cuts five
// samples, leaving 6. Delays of 10 and 19 hold one and cut none. Below 10 there is no whole
// interval and the eight surface samples go, leaving the 3 of the dive.
TEST_F(ShearwaterRleTest, SurfaceSamplesOfTheEndDelayAreTrimmed)
{
    struct Case {
        quint16 endDelay;
        size_t kept;
    };
    // Three samples below the surface, then eight at it.
    for (const Case &c : {Case{60, 6}, Case{10, 11}, Case{19, 11}, Case{9, 3}, Case{0, 3}}) {
        SCOPED_TRACE(c.endDelay);
        RleLog log;
        log.endDelay = c.endDelay;
        // The depths are 5, 10 and 5, a sum of 20. With 6 samples kept the average must be 20 / 6,
        // about 3.33.
        log.samples = {sampleAt(50), sampleAt(100), sampleAt(50)};
        for (int i = 0; i < 8; ++i)
            log.samples.push_back(sampleAt(0));
        THDive *d = dive(log);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(samplesOf(d).size(), c.kept);
        EXPECT_EQ(number(d, "totalDuration"), 10.0 * double(c.kept));
        // The average keeps the depth sum of all samples but counts the kept ones.
        EXPECT_NEAR(number(d, "averageDepth"), 20.0 / double(c.kept), 1e-9);
        // The tank's duration has to shrink with the trimmed samples, or it would be longer than
        // the dive.
        EXPECT_EQ(tanksOf(d).at(0).duration, 10.0 * double(c.kept));
    }
}

// Without samples there is no gas and nothing to divide by. The dive still gets one tank row,
// filled with zeros, and an average depth of 0.
TEST_F(ShearwaterRleTest, LogWithoutSamplesStillGivesADive)
{
    RleLog log;
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(samplesOf(d).empty());
    EXPECT_EQ(tanksOf(d), (std::vector<TankRow>{{1, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(number(d, "maxDepth"), 0);
    EXPECT_EQ(number(d, "averageDepth"), 0);
    EXPECT_EQ(number(d, "totalDuration"), 0);
}

TEST_F(ShearwaterRleTest, ShortLogsAndMissingDevicesFailWithoutADive)
{
    struct Case {
        const char *name;
        QByteArray raw;
        QString device;
        QString message;
    };
    // The log of the last case is well formed, so its failure can come from the missing device
    // alone. The 255 bytes are ones and not zeros, so that it is the length that is refused.
    const Case cases[] = {
        {"nothing", QByteArray(), QStringLiteral("Petrel 2"), QStringLiteral("The dive log is too short.")},
        {"255 bytes", ShearwaterTest::encode(QByteArray(255, '\x01')), QStringLiteral("Petrel 2"),
         QStringLiteral("The dive log is too short.")},
        {"no device", ShearwaterTest::encode(RleLog().plain()), QString(), THParseMessageNoDevice},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set up by hand because the fixture's parse() always gives a device.
        THParserShearwater parser;
        parser.setManufacturer(QStringLiteral("Shearwater"));
        parser.setDevice(c.device);
        parser.setSerial(QStringLiteral("1"));
        parser.setData(c.raw);
        parser.setMoc(&context());
        EXPECT_EQ(parser.parse(), THParseResultFailed);
        EXPECT_EQ(THParseErrorDetail(parser.error()), c.message);
        // No case may store a dive, so the count stays 0 through the whole loop.
        EXPECT_EQ(countOf(THDive::entityName()), 0);
    }
}

TEST_F(ShearwaterRleTest, RefreshFromRawDataGivesTheSameDive)
{
    RleLog log;
    log.samples = {sampleAt(100), sampleAt(200), sampleAt(300), sampleAt(100)};
    // The switch to 50 % in the third sample and the set point change in the fourth give the dive
    // two tanks and some events, which the refresh has to rebuild without doubling them.
    log.samples[2].oxygen = 50;
    log.samples[3].oxygen = 50;
    log.samples[3].status = 0x04;
    for (Sample &s : log.samples)
        s.transmitter1 = 1200;
    // Product 8 is the Teric. The data source set below names the same computer, since a refresh
    // takes its device from there.
    log.product = 8;
    THDive *d = dive(log);
    ASSERT_NE(d, nullptr);
    d->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Shearwater Teric"));
    // A photo event doesn't come from the log. It must survive when the refresh rebuilds the
    // events.
    addEvent(d, THEventTypeImage, 15);
    save();
    // Taken after the save and before the version is lowered, so it is the state the refresh has
    // to arrive at.
    const QString stored = snapshotOf(d);

    // One below the parser's current version 4, which is what makes the refresh available.
    // Afterwards the version is current again and the refresh is no longer offered.
    d->setValueForKey(QStringLiteral("parserVersion"), 3);
    ASSERT_TRUE(THParseRefresh::canRefreshDive(d));
    THError error;
    ASSERT_EQ(THParseRefresh::refreshDive(d, &context(), &error), THParseResultSuccess)
        << error.toString().toStdString();
    EXPECT_EQ(snapshotOf(d), stored);
    EXPECT_FALSE(THParseRefresh::canRefreshDive(d));

    // A refresh that fails changes nothing.
    d->setValueForKey(QStringLiteral("rawData"), ShearwaterTest::encode(QByteArray(100, '\x01')));
    // Taken after the raw data was replaced: the failed refresh must keep the damaged bytes too,
    // not bring back the earlier ones.
    const QString before = snapshotOf(d);
    EXPECT_EQ(THParseRefresh::refreshDive(d, &context(), &error), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(error), QStringLiteral("The dive log is too short."));
    EXPECT_EQ(snapshotOf(d), before);
}

// The intact log uses a descent and an ascent, a gas switch at the ninth sample, set point
// changes, falling pressures, a stop and an empty block, so that damage can hit many kinds of
// field.
TEST_F(ShearwaterRleTest, DamagedLogsGiveAnErrorOrAValidDive)
{
    RleLog log;
    log.logVersion = 7;
    log.endDelay = 30;
    for (int i = 0; i < 12; ++i) {
        // The depth climbs by 4.0 m to 24.0 m at the seventh sample and falls back to 4.0 m, while
        // the temperature drops one degree a sample, from 20 to 9.
        Sample s = sampleAt(quint16(i < 6 ? i * 40 : (12 - i) * 40), quint8(20 - i));
        s.oxygen = i < 8 ? 32 : 50;
        s.status = i % 5 == 0 ? 0x04 : 0;
        s.transmitter1 = quint16(3000 - i * 50);
        s.stopDepth = i == 7 ? 3 : 0;
        log.samples.push_back(s);
    }
    log.emptyBlocksBefore = {3};
    const QByteArray raw = ShearwaterTest::encode(log.plain());
    // Each damaged log is judged against the number of dives just before it. The rollback then
    // removes whatever a successful parse left, so one damaged log can't affect the check of the
    // next.
    auto check = [&](const QByteArray &bytes) {
        const int before = countOf(THDive::entityName());
        std::unique_ptr<THParserShearwater> parser;
        const THParseResult result = parse(bytes, parser);
        expectErrorOrValidDive(*parser, result, context(), before);
        context().rollback();
    };
    forEachTruncation(raw, check);
    // The numbers given for the random choice are fixed, so a failure comes back in the next run.
    forEachMutation(raw, 20240611, 300, 3, check);
    // Damage after decoding too: flips in the plain log reach every field unpacked.
    forEachMutation(log.plain(), 99, 300, 4, [&](const QByteArray &plain) { check(ShearwaterTest::encode(plain)); });
}

}
