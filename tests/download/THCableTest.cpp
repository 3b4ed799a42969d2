// The Darwin, Leonardo, Sensus Ultra and N2iTiON 3 records decoded from bytes built after their
// layouts, damaged records, and whole downloads from the simulated computers into a store.

#include "THCableTestSupport.h"

#include "download/THCableDecoders.h"
#include "download/THCableImporters.h"
#include "download/THImportMode.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "util/THUnitConstants.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace THCableDecoders;
using namespace THDownloadTest;

namespace {

constexpr double kPsi = THUnitConstants::kPsiPerBar;

// The serial opens the decoded identifier, as in 000042-20210304050600. UTC keeps the expected
// start the same in whatever time zone the tests run.
Context contextFor(const QString &computer, const QString &model, const QString &serial = QStringLiteral("000042"))
{
    return {computer, model, serial, QTimeZone::utc()};
}

// A Darwin record: 2021-03-04 05:06, 18 °C, gas mode, 32 %, a 12-litre tank, 200 bar, then the
// samples (2 or 3 bytes each).
QByteArray darwinDive(bool air, int gasMode, const std::vector<std::vector<int>> &samples, int day = 4)
{
    // The header is 60 bytes on the Darwin Air and 52 on the Darwin, with the samples directly
    // after it, so decoding with the wrong model starts the samples at the wrong byte.
    QByteArray b(air ? 60 : 52, '\0');
    b[0] = char(2021 >> 8), b[1] = char(2021 & 0xFF), b[2] = 3, b[3] = char(day), b[4] = 5, b[5] = 6;
    // Byte 19 holds 125, and the Darwin test expects a tank size of 12.0 from it, not 12.5. The
    // pressure is in bytes 23 and 24, high byte first; 200 does not fit a signed char, so it has
    // to be read as unsigned.
    b[10] = 18, b[12] = char(gasMode), b[14] = 32, b[19] = 125, b[23] = 0, b[24] = char(200);
    for (const auto &sample : samples)
        for (int byte : sample)
            b.append(char(byte));
    return b;
}

// Depth takes the low 11 bits, so decimetres must not exceed 2047; bit 11 marks a stop and bit 12
// a violation. With both set, 150 becomes 0x1896, stored low byte first as 0x96, 0x18.
std::vector<int> darwinSample(int decimetres, bool stop = false, bool violation = false, int drop = -1)
{
    const int word = decimetres | (stop ? 0x0800 : 0) | (violation ? 0x1000 : 0);
    std::vector<int> bytes{word & 0xFF, word >> 8};
    // Only Darwin Air samples carry this third byte, a pressure drop in bar; the default of -1
    // leaves it out.
    if (drop >= 0)
        bytes.push_back(drop);
    return bytes;
}

// A Leonardo record: 2022-07-08 09:10, word 6 = intervals, CNS 12, oxygen, max 29.1 m, 24 °C.
QByteArray leonardoDive(int intervals, int oxygen, const std::vector<int> &profile, int interval = 10, int day = 8)
{
    QByteArray b(82, '\0');
    b[6] = char(intervals & 0xFF), b[7] = char(intervals >> 8);
    b[8] = 22, b[9] = 7, b[10] = char(day), b[11] = 9, b[12] = 10, b[18] = 12, b[23] = char(interval);
    b[25] = char(oxygen), b[32] = char(291 & 0xFF), b[33] = char(291 >> 8), b[34] = 24;
    for (int byte : profile)
        b.append(char(byte));
    return b;
}

// A Sensus Ultra record: junk, the header at the first four zero bytes, samples, the end marker.
QByteArray sensusDive(qint32 start, const std::vector<std::pair<int, int>> &samples, int lead = 3)
{
    // The lead bytes are not zero, so they cannot be taken for the start of the header. The
    // default lead of 3 puts the header at an offset that is no multiple of four, which a search
    // in 4-byte steps would miss.
    QByteArray b(lead, char(0x11));
    auto u16 = [&b](int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](quint32 v) { u16(int(v & 0xFFFF)), u16(int(v >> 16)); };
    u32(0);
    u32(quint32(start));
    u16(10);
    b.append(QByteArray(6, '\0'));
    for (const auto &[kelvin, millibar] : samples)
        u16(kelvin), u16(millibar);
    // The marker is as long as one sample, two 16-bit values, so a decoder that steps from sample
    // to sample meets it where the next temperature and pressure would be.
    u32(0xFFFFFFFF);
    u32(0x01020304); // past the marker: never read
    return b;
}

// An N2iTiON 3 record: 2023-03-12 14:35 (BCD), 21.50 °C, then the profile records.
QByteArray zeagleDive(int oxygen, const std::vector<int> &profile, int minute = 0x35)
{
    QByteArray b(32, '\0');
    // Digits are packed two to a byte, and the date runs across byte borders: 0x23, 0x31, 0x20
    // read as 23, 3, 12 and a last 0. Bytes 11 and 12 hold 21 whole degrees and 50 hundredths.
    b[4] = 0x23, b[5] = 0x31, b[6] = 0x20, b[11] = 0x21, b[12] = 0x50, b[14] = 0x14, b[15] = char(minute);
    b[23] = char(oxygen);
    for (int byte : profile)
        b.append(char(byte));
    return b;
}

}

TEST(CableDecodersTest, Darwin)
{
    // Violation on three samples; a decompression stop on samples 2 to 4.
    const QByteArray bytes =
        darwinDive(false, 2,
                   {darwinSample(100, false, true), darwinSample(150, true, true), darwinSample(200, true, true),
                    darwinSample(180, true), darwinSample(50), darwinSample(0)});
    THDecodedDive d = decodeDarwin(bytes, contextFor(QStringLiteral("Dacor Darwin"), QStringLiteral("Darwin")));
    ASSERT_TRUE(d.succeeded());
    EXPECT_EQ(d.identifier, QStringLiteral("000042-20210304050600"));
    ASSERT_EQ(d.samples.size(), 6u);
    EXPECT_EQ(d.samples[0].time, 20.f);
    EXPECT_FLOAT_EQ(d.samples[2].depth, 20.f);
    EXPECT_FLOAT_EQ(d.samples[5].air, float(200 * kPsi)); // no drops on the Darwin
    // Each flagged sample gives its own alarm, but the stop bit gives events only where it
    // changes. It is set on samples 2 to 4, so decompression starts at 2 × 20 = 40 s and ends on
    // the first sample without it, at 5 × 20 = 100 s.
    int violations = 0;
    std::vector<std::pair<int, double>> deco;
    for (const THDecodedEvent &e : d.events) {
        if (e.type == THEventTypeGeneralAlarm)
            ++violations;
        else
            deco.emplace_back(e.type, e.time);
    }
    EXPECT_EQ(violations, 3);
    EXPECT_EQ(deco, (std::vector<std::pair<int, double>>{{THEventTypeDecoStart, 40}, {THEventTypeDecoEnd, 100}}));
    EXPECT_TRUE(d.decompression.valueOr(false));
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Nitrox")));
    ASSERT_EQ(d.tanks.size(), 1u);
    // Gas mode 2 takes the oxygen from byte 14. With mode 3 further down that byte still holds 32,
    // yet 21 is expected.
    EXPECT_EQ(d.tanks[0].oxygen, 32);
    EXPECT_EQ(d.tanks[0].tank->size, 12.0);
    EXPECT_EQ(d.tanks[0].duration, 120.0);
    EXPECT_EQ(d.totalDuration.valueOr(0), 120);
    EXPECT_EQ(d.tempLow.valueOr(0), 18.0);

    // 53 bytes: no samples. Under 25: malformed.
    d = decodeDarwin(darwinDive(false, 3, {{1}}), contextFor(QString(), QStringLiteral("Darwin")));
    ASSERT_TRUE(d.succeeded());
    EXPECT_TRUE(d.samples.empty());
    EXPECT_EQ(d.averageDepth.valueOr(-1), 0.0);
    EXPECT_EQ(d.tanks[0].airEnd.value_or(-1), 0.0);
    EXPECT_EQ(d.tanks[0].oxygen, 21);
    EXPECT_FALSE(d.gasModel.isGiven()); // mode 3: none
    EXPECT_FALSE(decodeDarwin(darwinDive(false, 0, {}).left(24), contextFor(QString(), QString())).succeeded());

    // The Darwin Air: 3-byte samples from 60, the drop taken on samples 1, 4, 7 ...
    d = decodeDarwin(darwinDive(true, 0, {darwinSample(100, false, false, 3)}),
                     contextFor(QStringLiteral("Dacor Darwin Air"), QStringLiteral("Darwin Air")));
    ASSERT_EQ(d.samples.size(), 1u);
    EXPECT_FLOAT_EQ(d.samples[0].air, float(197 * kPsi));
    EXPECT_TRUE(d.hasAir.valueOr(false));
    // Only the drops of samples 1 and 4 count: 200 - 1 = 199 bar holds through samples 2 and 3,
    // whose sevens are ignored, and 199 - 2 = 197 at sample 4.
    d = decodeDarwin(darwinDive(true, 0,
                                {darwinSample(10, false, false, 1), darwinSample(20, false, false, 7),
                                 darwinSample(30, false, false, 7), darwinSample(40, false, false, 2)}),
                     contextFor(QString(), QStringLiteral("Darwin Air")));
    ASSERT_EQ(d.samples.size(), 4u);
    EXPECT_FLOAT_EQ(d.samples[2].air, float(199 * kPsi));
    EXPECT_FLOAT_EQ(d.samples[3].air, float(197 * kPsi));
    // Sample pressures are floats, so the expected value goes through float as well; 197 * kPsi
    // kept in double precision could differ in its last digits.
    EXPECT_DOUBLE_EQ(d.tanks[0].airEnd.value_or(0), double(float(197 * kPsi)));
}

// A depth is a 16-bit word, low byte first, with flags in its top two bits. A gap takes four bytes
// (seconds, minutes, 0x00, 0xFF) and adds time but no sample; several gaps may follow one another.
TEST(CableDecodersTest, Leonardo)
{
    // Two gaps (30 s + 2 min, then 10 s) before the second sample; 291 with bits 14 and 15; bit 15 alone.
    const std::vector<int> profile = {
        100, 0, 0x1E, 0x02, 0x00, 0xFF, 0x0A, 0x00, 0x00, 0xFF, 291 & 0xFF, (291 >> 8) | 0xC0, 200, 0x80};
    THDecodedDive d = decodeLeonardo(leonardoDive(90, 32, profile),
                                     contextFor(QStringLiteral("Cressi Leonardo"), QStringLiteral("Leonardo")));
    ASSERT_TRUE(d.succeeded());
    EXPECT_EQ(d.identifier, QStringLiteral("000042-20220708091000"));
    ASSERT_EQ(d.samples.size(), 3u);
    // 0x1E and 0x02 are 30 s and 2 min, together 150 s. With the second gap of 10 s and one
    // regular step of 20 s, the sample lies at 180 s.
    EXPECT_EQ(d.samples[1].time, 20.f + 150 + 10);
    EXPECT_FLOAT_EQ(d.samples[1].depth, 29.1f);
    // Ambient pressure is reckoned as (depth + 10) / 10 bar: 29.1 m gives 3.91 bar, and 32 % of
    // that is about 1.25.
    EXPECT_FLOAT_EQ(d.samples[1].ppo2, float((29.1f + 10) / 10.0 * 0.32));
    // The event comes from the sample with bits 14 and 15 both set; the last sample has bit 15
    // alone and gives none.
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].type, THEventTypeAscentRate);
    EXPECT_EQ(d.events[0].time, 180.0);
    EXPECT_EQ(d.totalDuration.valueOr(0), 1800); // 90 × 20 s
    EXPECT_DOUBLE_EQ(d.maxDepth.valueOr(0), 29.1);
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Nitrox")));
    EXPECT_EQ(d.cns.valueOr(0), 12.0);
    EXPECT_EQ(d.tempHigh.valueOr(0), 24.0);
    ASSERT_EQ(d.tanks.size(), 1u);
    EXPECT_EQ(d.tanks[0].duration, 1800.0);

    // The Drake's own interval; a gap with no room for a sample after it ends the profile.
    d = decodeLeonardo(leonardoDive(90, 21, {10, 0, 0x1E, 0, 0, 0xFF, 7}),
                       contextFor(QString(), QStringLiteral("Drake")));
    EXPECT_EQ(d.totalDuration.valueOr(0), 900);
    EXPECT_EQ(d.samples.size(), 1u);
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Air")));
    d = decodeLeonardo(leonardoDive(90, 22, {10}), contextFor(QString(), QStringLiteral("Leonardo")));
    EXPECT_TRUE(d.samples.empty());
    EXPECT_EQ(d.averageDepth.valueOr(-1), 0.0);
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Nitrox")));
    EXPECT_FALSE(decodeLeonardo(leonardoDive(1, 21, {}).left(34), contextFor(QString(), QString())).succeeded());
}

TEST(CableDecodersTest, SensusUltra)
{
    // Pressure is in millibar and depth counts from 1000, the surface: 2019 is 1019 more, or about
    // 10 m.
    EXPECT_EQ(sensusUltraDepth(1000), 0.0);
    EXPECT_NEAR(sensusUltraDepth(2019), 10.006, 0.0005);
    EXPECT_NEAR(sensusUltraTemperature(29815), 25.0, 1e-9);

    // The logger's clock stands at 100000 and the dive at 96400, so it began 3600 s before the
    // host time. The 700 ms show that the start is cut to whole seconds: 12:00:00.700 becomes
    // 11:00:00.
    const QDateTime host(QDate(2024, 5, 6), QTime(12, 0, 0, 700), QTimeZone::utc());
    const THDecodedDive d =
        decodeSensusUltra(sensusDive(96400, {{29815, 1000}, {29715, 2019}, {29915, 1500}}),
                          contextFor(QString(), QString(), QStringLiteral("U-00042")), 100000, host);
    ASSERT_TRUE(d.succeeded());
    // The identifier is built on the logger's own start count, not on the computed date, so it
    // stays the same on a later download, when host time and logger clock have both moved on.
    EXPECT_EQ(d.identifier, QStringLiteral("96400-U-00042"));
    EXPECT_EQ(d.start.instant, QDateTime(QDate(2024, 5, 6), QTime(11, 0), QTimeZone::utc()));
    ASSERT_EQ(d.samples.size(), 3u);
    // Samples count from 0 here: the third lies at 2 × 10 = 20 s, while the duration covers three
    // whole intervals, 30 s.
    EXPECT_EQ(d.samples[2].time, 20.f);
    EXPECT_NEAR(d.tempLow.valueOr(0), 24.0, 1e-4);
    EXPECT_NEAR(d.tempHigh.valueOr(0), 26.0, 1e-4);
    EXPECT_EQ(d.totalDuration.valueOr(0), 30);
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Gauge")));

    // The header at 0 when the record starts with it; a header that does not fit; none at all.
    EXPECT_EQ(
        decodeSensusUltra(sensusDive(5, {{29815, 1000}}, 0), contextFor(QString(), QString()), 0, host).samples.size(),
        1u);
    EXPECT_FALSE(decodeSensusUltra(sensusDive(5, {}).left(15), contextFor(QString(), QString()), 0, host).succeeded());
    EXPECT_FALSE(decodeSensusUltra(QByteArray(40, char(0x22)), contextFor(QString(), QString()), 0, host).succeeded());
}

// Depths are packed decimal in decimetres: 0x01, 0x05 reads as 0105, or 10.5 m, and 0x00, 0x90 as
// 9.0 m. The top bit of a depth's first byte, as in 0x81, announces a four-byte heading record
// after it. 0xFF ends the profile.
TEST(CableDecodersTest, Zeagle)
{
    const THDecodedDive d = decodeZeagle(
        zeagleDive(0x32, {0x01, 0x05, 0x81, 0x05, 0x12, 0x07, 0, 0, 0x00, 0x90, 0xFF}),
        contextFor(QStringLiteral("Zeagle N2iTiON 3"), QStringLiteral("N2iTiON 3"), QStringLiteral("unknown")));
    ASSERT_TRUE(d.succeeded());
    EXPECT_EQ(d.identifier, QStringLiteral("unknown-20230312143500"));
    EXPECT_EQ(d.start.date, QDate(2023, 3, 12));
    ASSERT_EQ(d.samples.size(), 3u);
    EXPECT_FLOAT_EQ(d.samples[1].depth, 10.5f);
    EXPECT_EQ(d.samples[1].time, 60.f);
    EXPECT_FLOAT_EQ(d.samples[2].depth, 9.0f);
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].type, THEventTypeBookmark);
    // In the heading record 0x12 is direction 12 and 0x07 is 7 seconds into the step. Samples are
    // 30 s apart, so the mark lies at 30 + 7 = 37 s, before the second sample at 60 s that carries
    // it.
    EXPECT_EQ(d.events[0].time, 37.0);
    EXPECT_EQ(d.events[0].detail, QStringLiteral("Direction: 12"));
    EXPECT_EQ(d.tanks[0].oxygen, 32);
    EXPECT_EQ(d.totalDuration.valueOr(0), 90);
    EXPECT_DOUBLE_EQ(d.tempLow.valueOr(0), 21.5);
    EXPECT_EQ(d.gasModel.valueOr(QString()), QStringLiteral("Air"));

    // Air is 21 %; under 34 bytes no samples; a cut heading record ends the profile; under 24 malformed.
    EXPECT_EQ(decodeZeagle(zeagleDive(0xF0, {0x01}), contextFor(QString(), QString())).tanks[0].oxygen, 21);
    EXPECT_TRUE(decodeZeagle(zeagleDive(0xF0, {0x01}), contextFor(QString(), QString())).samples.empty());
    // The flagged second depth needs four more bytes and finds one, so that sample is dropped
    // along with its heading and only the first remains.
    EXPECT_EQ(
        decodeZeagle(zeagleDive(0xF0, {0x01, 0x05, 0x81, 0x05, 0x12}), contextFor(QString(), QString())).samples.size(),
        1u);
    EXPECT_FALSE(decodeZeagle(zeagleDive(0xF0, {}).left(23), contextFor(QString(), QString())).succeeded());
}

// Every fixture cut at every length and with bytes flipped: a dive or a failure, never a read
// outside the record (also run under AddressSanitizer).
TEST(CableDecodersTest, DamagedRecords)
{
    std::mt19937 random(226);
    auto mutations = [&](const QByteArray &original, const std::function<void(const QByteArray &)> &run) {
        for (qsizetype cut = 0; cut <= original.size(); ++cut)
            run(original.left(cut));
        for (int round = 0; round < 300; ++round) {
            QByteArray changed = original;
            // The limit is drawn anew before each change, so a round makes at least one change and
            // at most six, six being rare.
            for (int f = 0; f < 1 + int(random() % 6); ++f)
                changed[qsizetype(random() % changed.size())] = char(random() & 0xFF);
            run(changed);
        }
    };
    const QDateTime host = QDateTime::currentDateTimeUtc();
    for (const QString &model : {QStringLiteral("Darwin"), QStringLiteral("Darwin Air")})
        mutations(darwinDive(model.endsWith(QLatin1String("Air")), 2,
                             {darwinSample(100, true, false, 2), darwinSample(20, false, true, 1)}),
                  [&](const QByteArray &b) {
                      // The shortest sample is two bytes, so half the record's length bounds the
                      // count; the 3-byte samples of the Darwin Air stay below that too.
                      EXPECT_LE(decodeDarwin(b, contextFor(QString(), model)).samples.size(), size_t(b.size()) / 2);
                  });
    for (const QString &model : {QStringLiteral("Leonardo"), QStringLiteral("Drake")})
        mutations(leonardoDive(9, 32, {100, 0, 0x1E, 0x02, 0x00, 0xFF, 0x23, 0xC1}), [&](const QByteArray &b) {
            EXPECT_LE(decodeLeonardo(b, contextFor(QString(), model)).samples.size(), size_t(b.size()) / 2);
        });
    mutations(sensusDive(1000, {{29815, 1000}, {29715, 2019}}), [&](const QByteArray &b) {
        EXPECT_LE(decodeSensusUltra(b, contextFor(QString(), QString()), 0, host).samples.size(), size_t(b.size()) / 4);
    });
    mutations(zeagleDive(0x32, {0x01, 0x05, 0x81, 0x05, 0x12, 0x07, 0, 0, 0x00, 0x90, 0xFF}), [&](const QByteArray &b) {
        EXPECT_LE(decodeZeagle(b, contextFor(QString(), QString())).samples.size(), size_t(b.size()) / 2);
    });
}

// ---- Whole downloads ------------------------------------------------------------------------------

namespace {

// One computer to download from. Both functions take the fixture as an argument, so a row can be
// run again for each import mode. Its three dives are listed newest first, which leaves one newer
// and one older dive around knownIdentifier.
struct CableCase {
    const char *name;
    std::function<std::shared_ptr<thdc::simulation>(CableImporterTest &)> install;
    std::function<std::unique_ptr<RecordingHost>(CableImporterTest &)> download;
    QString knownIdentifier; // the middle dive
    QString computer;
};

// The clock sits in bytes 4 to 7, low byte first: 5000 is 0x1388, stored as 0x88, 0x13, 0, 0.
std::vector<unsigned char> handshakeWithClock(quint32 clock)
{
    std::vector<unsigned char> h(24, 0);
    for (int i = 0; i < 4; ++i)
        h[size_t(4 + i)] = static_cast<unsigned char>(clock >> (8 * i));
    return h;
}

}

TEST_F(CableImporterTest, DownloadsFollowTheImportMode)
{
    const std::vector<CableCase> cases = {
        {"Darwin Air",
         [](CableImporterTest &t) {
             // The computer says Darwin; the window's choice of the Darwin Air decides the layout.
             return t.install(thdc::FAMILY_MARES_DARWIN, 1, 42,
                              {darwinDive(true, 0, {darwinSample(100, false, false, 2)}, 6),
                               darwinDive(true, 0, {darwinSample(100, false, false, 2)}, 5),
                               darwinDive(true, 0, {darwinSample(100, false, false, 2)}, 4)});
         },
         [](CableImporterTest &t) {
             return t.download<THImporter_Dacor>(QStringLiteral("THImporterDarwinAir"), QStringLiteral("Dacor"),
                                                 QStringLiteral("Darwin Air"));
         },
         QStringLiteral("000042-20210305050600"), QStringLiteral("Dacor Darwin Air")},
        {"Leonardo",
         [](CableImporterTest &t) {
             return t.install(thdc::FAMILY_CRESSI_LEONARDO, 1, 77,
                              {leonardoDive(3, 21, {10, 0}, 10, 10), leonardoDive(3, 21, {10, 0}, 10, 9),
                               leonardoDive(3, 21, {10, 0}, 10, 8)});
         },
         [](CableImporterTest &t) {
             return t.download<THImporter_Cressi>(QStringLiteral("THImporterLeonardo"), QStringLiteral("Cressi"),
                                                  QStringLiteral("Leonardo"));
         },
         QStringLiteral("77-20220709091000"), QStringLiteral("Cressi Leonardo")},
        {"Sensus Ultra",
         [](CableImporterTest &t) {
             return t.install(thdc::FAMILY_REEFNET_SENSUSULTRA, 3, 42,
                              {sensusDive(3000, {{29815, 2019}}), sensusDive(2000, {{29815, 2019}}),
                               sensusDive(1000, {{29815, 2019}})},
                              handshakeWithClock(5000));
         },
         [](CableImporterTest &t) {
             return t.download<THImporter_Reefnet>(QStringLiteral("THImporterReefnetSensusUltra"),
                                                   QStringLiteral("Reefnet"), QStringLiteral("Sensus Ultra"));
         },
         QStringLiteral("2000-U-00042"), QStringLiteral("Reefnet Sensus Ultra")},
        {"N2iTiON 3",
         [](CableImporterTest &t) {
             // A serial of 0 turns into the word unknown in the identifier. The three records
             // differ only in the minute, which keeps their identifiers apart.
             return t.install(thdc::FAMILY_ZEAGLE_N2ITION3, 0, 0,
                              {zeagleDive(0x21, {0x01, 0x05, 0xFF}, 0x37), zeagleDive(0x21, {0x01, 0x05, 0xFF}, 0x36),
                               zeagleDive(0x21, {0x01, 0x05, 0xFF}, 0x35)});
         },
         [](CableImporterTest &t) {
             return t.download<THImporter_Zeagle>(QStringLiteral("THImporterN2ition3"), QStringLiteral("Zeagle"),
                                                  QStringLiteral("N2iTiON3"));
         },
         QStringLiteral("unknown-20230312143600"), QStringLiteral("Zeagle N2iTiON 3")},
    };
    struct Mode {
        THImportMode mode;
        unsigned int delivered;
        int added;
    };
    // OnlyNewDives takes the newest dive, meets the known one and stops: two delivered, one added.
    // CheckAll skips the known dive but goes on to the oldest. AllDives stores all three, so the
    // known dive is then there twice.
    const Mode modes[] = {
        {THImportMode::OnlyNewDives, 2, 1}, {THImportMode::CheckAll, 3, 2}, {THImportMode::AllDives, 3, 3}};
    for (const CableCase &c : cases) {
        for (const Mode &m : modes) {
            SCOPED_TRACE(QStringLiteral("%1, mode %2").arg(QLatin1String(c.name)).arg(int(m.mode)).toStdString());
            // The framework has already run SetUp once before this body. Tearing down and setting
            // up again gives each combination a new store; otherwise the count below would include
            // the dives of earlier rounds.
            TearDown();
            SetUp();
            insertDive(c.knownIdentifier);
            THImportModes::setCurrentMode(m.mode);
            auto simulation = c.install(*this);
            const auto host = c.download(*this);
            EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(m.added)});
            EXPECT_EQ(simulation->observations().divesDelivered, m.delivered);
            EXPECT_EQ(countOf(THDive::entityName()), 1 + m.added)
                << diveIdentifiers().join(QLatin1Char(' ')).toStdString();
            const QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
            for (THManagedObject *dive : dives)
                if (dive->valueForKey(THDiveKeys::identifier).toString() != c.knownIdentifier) {
                    EXPECT_EQ(dive->valueForKey(THDiveKeys::computer).toString(), c.computer);
                }
        }
    }
}

TEST_F(CableImporterTest, TheSensusUltraClockAndFailures)
{
    // A dive 3600 s before the logger's clock starts an hour before the host's time then.
    THImportModes::setCurrentMode(THImportMode::AllDives);
    install(thdc::FAMILY_REEFNET_SENSUSULTRA, 3, 7, {sensusDive(6400, {{29815, 2019}})}, handshakeWithClock(10000));
    // The two times enclose the moment at which the importer relates the logger's clock to the
    // host's.
    const QDateTime before = QDateTime::currentDateTime();
    auto host = download<THImporter_Reefnet>(QStringLiteral("THImporterReefnetSensusUltra"), QStringLiteral("Reefnet"),
                                             QStringLiteral("Sensus Ultra"));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    const QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_EQ(dives.size(), 1);
    const QDateTime start = dives[0]->valueForKey(THDiveKeys::rawDate).toDateTime();
    // The logger's clock is 10000 - 6400 = 3600 s past the dive. The second of slack on either
    // side covers the cut fraction and the time the download takes.
    EXPECT_GE(start.secsTo(before), 3599);
    EXPECT_LE(start.secsTo(after), 3601);

    // A walk that fails keeps the dives before it; wrong types and missing ports end as errors.
    TearDown();
    SetUp();
    // The fixture's install has no way to ask for a failure, so this simulation is built by hand.
    // The first dive's zeros are replaced by a Leonardo record; the second's are never decoded,
    // because the walk fails before index 1.
    thdc::simulation_config config;
    config.devinfo = {1, 1, 77};
    config.dives = {{std::vector<unsigned char>(90, 0), {1}}, {std::vector<unsigned char>(90, 0), {2}}};
    const QByteArray first = leonardoDive(3, 21, {10, 0});
    config.dives[0].data.assign(first.cbegin(), first.cend());
    config.failBeforeDive = 1;
    thdc::simulation_install(thdc::FAMILY_CRESSI_LEONARDO, std::make_shared<thdc::simulation>(config));
    host = download<THImporter_Cressi>(QStringLiteral("THImporterLeonardo"), QStringLiteral("Cressi"),
                                       QStringLiteral("Leonardo"));
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    EXPECT_EQ(countOf(THDive::entityName()), 1);
    host = download<THImporter_Cressi>(QStringLiteral("THImporterOther"), QStringLiteral("Cressi"),
                                       QStringLiteral("Leonardo"));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("error:Unsupported Device Type: THImporterOther")});
    THSettings::shared().remove(QStringLiteral("serialPort"));
    host = download<THImporter_Zeagle>(QStringLiteral("THImporterN2ition3"), QStringLiteral("Zeagle"),
                                       QStringLiteral("N2iTiON3"));
    // The message names manufacturer and model as they were passed in, so the space that stored
    // dives have in N2iTiON 3 is absent.
    EXPECT_EQ(host->ends(),
              QStringList{QStringLiteral("error:")
                          + THLocalized(QStringLiteral("FailedDownload"))
                                .arg(QStringLiteral("Zeagle N2iTiON3"), THLocalized(QStringLiteral("NoSerialPort")))});
}
