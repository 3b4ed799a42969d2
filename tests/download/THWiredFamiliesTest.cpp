// The Dive Rite NiTek Q, DiveSystem and DiveComputer.eu decoders from their layouts, and whole
// downloads of the three families from the simulated computer into the store.

#include "THDownloadTestSupport.h"

#include "download/THDiveriteDecoder.h"
#include "download/THDivesystemDecoder.h"
#include "download/THImportMode.h"
#include "download/THImporter_Diverite.h"
#include "download/THImporter_Divesystem.h"
#include "download/THImporter_TecDiving.h"
#include "download/THTecDivingDecoder.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <QTimeZone>
#include <random>

using namespace THDownloadTest;

namespace {

// ---- NiTek Q ------------------------------------------------------------------------------------

struct NitekQDive {
    // The dive as it grows. The builder methods append to it and return the same object, so a
    // whole stream can be written as one chain and its bytes copied out at the end.
    QByteArray bytes;
    explicit NitekQDive(int day = 14)
    {
        bytes = QByteArray::fromRawData("\x17\x05", 2); // 2023, May
        // Six date and time bytes: year less 2000, month, day, hour, minute, second. The first
        // operand has to be a QByteArray, because plain chars would be added up as integers
        // instead of being joined.
        bytes = QByteArray(1, char(23)) + char(5) + char(day) + char(10) + char(30) + char(15);
    }
    // Appends the 27-byte settings record, marked 0xFF 0x01. It has to be the first call of a
    // chain: the flags and interval go to places counted from the start of the dive, so after
    // other records they would overwrite the wrong bytes.
    NitekQDive &settings(bool metric, int interval)
    {
        QByteArray record(27, '\0');
        record[0] = char(0xFF);
        record[1] = 0x01;
        bytes += record;
        // The flags and interval are read at fixed places of the dive.
        if (bytes.size() > 23) {
            // Places 22 and 23 are bytes 16 and 17 of this record, as six date bytes stand before
            // it. The bit 0x04 selects metres; without it the depths are in feet.
            bytes[22] = char(metric ? 0x04 : 0);
            bytes[23] = char(interval);
        }
        return *this;
    }
    // Announces how the samples after it are laid out. The tests use 2 and 0xFF for depth alone,
    // and 3 for depth followed by a ppO2 byte.
    NitekQDive &kind(int type) { return raw({0xFF, type}); }
    // A seven-byte record, with the two percentages in its last two bytes. It may stand before or
    // after the sample kind, and between samples, where it means a gas switch.
    NitekQDive &gas(int oxygen, int helium) { return raw({0xFF, 0x04, 0, 0, 0, oxygen, helium}); }
    // The high byte comes first: 330 is written as 0x01 0x4A. The unit is a tenth of a metre or of
    // a foot, as the settings record says.
    NitekQDive &depth(int tenths) { return raw({(tenths >> 8) & 0xFF, tenths & 0xFF}); }
    // The closed-circuit form of a sample, three bytes long. The ppO2 is in hundredths, so 130 is
    // decoded as 1.3.
    NitekQDive &ccr(int tenths, int ppo2) { return raw({(tenths >> 8) & 0xFF, tenths & 0xFF, ppo2}); }
    // Appends the low byte of each value unchecked. The cut and unknown records of the failure
    // cases are built with it.
    NitekQDive &raw(std::initializer_list<int> values)
    {
        for (int v : values)
            bytes.append(char(v));
        return *this;
    }
};

// The serial given here is fixed and comes back as the end of the dive's identifier.
THDecodedDive nitekq(const QByteArray &bytes)
{
    return THDiveriteDecoder::decode(bytes, QStringLiteral("Dive Rite NiTek Q"), QStringLiteral("00ABCD"), {});
}

// ---- DiveSystem ---------------------------------------------------------------------------------

struct DivesystemDive {
    // The two sizes shape the whole buffer. The defaults together with the firmware below give the
    // extended layout; the layout test sets the other combinations.
    int headerSize = 54, sampleSize = 64;
    quint32 start = 500000000; // seconds from 2008
    quint32 surface = 3600;
    // Just above 40000000, the firmware from which the layout test expects the extended samples.
    quint32 firmware = 40000001;
    struct Sample {
        quint32 time;
        int depth = 150; // tenths of a metre
        int temperature = 215; // tenths
        int oxygen = 21, helium = 0;
        int mode = 0;
        // Tenths of a metre, so 60 is a stop at 6 m. Zero means no stop.
        int stop = 0;
        // Two time fields named after their byte offsets in the sample, both in seconds. The tests
        // set them together, so either layout finds its value.
        int time23 = 600, time25 = 600;
        int cns = 5;
        int pressure = 0; // bar
    };
    std::vector<Sample> samples;
    // Starts from zeros and writes only the fields the tests need. Numbers are little-endian, the
    // low byte first, unlike those of the other two families here.
    QByteArray bytes() const
    {
        QByteArray b(headerSize + sampleSize * int(samples.size()), '\0');
        // A value that would cross the end of the buffer is dropped whole, whereas put32 below
        // writes the bytes that still fit.
        auto put16 = [&b](qsizetype at, int v) {
            if (at + 1 < b.size()) {
                b[at] = char(v & 0xFF);
                b[at + 1] = char((v >> 8) & 0xFF);
            }
        };
        auto put32 = [&b](qsizetype at, quint32 v) {
            for (int i = 0; i < 4 && at + i < b.size(); ++i)
                b[at + i] = char((v >> (8 * i)) & 0xFF);
        };
        // The header carries the sample count; a test that wants a wrong count has to change the
        // finished bytes.
        put16(1, int(samples.size()));
        put32(7, start);
        put32(13, surface);
        // The 50-byte header of the older models gets no firmware, so the value set in the layout
        // test's first row is never written.
        if (headerSize > 50)
            put32(42, firmware);
        for (size_t k = 0; k < samples.size(); ++k) {
            const Sample &s = samples[k];
            const qsizetype o = headerSize + sampleSize * qsizetype(k);
            put32(o + 2, s.time);
            put16(o + 6, s.depth);
            put16(o + 8, s.temperature);
            b[o + 10] = char(s.oxygen);
            b[o + 11] = char(s.helium);
            b[o + 18] = char(s.mode);
            put16(o + 21, s.stop);
            put16(o + 23, s.time23);
            if (sampleSize > 26)
                put16(o + 25, s.time25);
            put16(o + 29, s.cns);
            // With 42-byte samples, offset 49 would fall into the next sample, or past the buffer
            // for the last one, so the pressure is left out there.
            if (sampleSize > 49)
                b[o + 49] = char(s.pressure);
        }
        return b;
    }
};

// Model 36 goes with the default 54-byte header; the layout test passes 8 to reach the older
// layout. The serial is fixed and opens the identifier.
THDecodedDive divesystem(const DivesystemDive &dive, unsigned int model = 36)
{
    return THDivesystemDecoder::decode(dive.bytes(), model, QStringLiteral("DiveSystem iX3M Tech+"),
                                       QStringLiteral("001234"));
}

// ---- DiveComputer.eu ----------------------------------------------------------------------------

QByteArray dceuDive(int day, int samples, const QByteArray &serial = "ABCDEFGH12345678ZYXWVUTS")
{
    // A 100-byte header followed by eight bytes a sample, with numbers stored high byte first.
    QByteArray b(100 + 8 * samples, '\0');
    b[0] = 'T'; // the model name, ended by a zero byte before the date
    b[2] = char(23); // 2023
    b[3] = char(8);
    b[4] = char(day);
    b[5] = char(14);
    b[6] = char(5);
    b[7] = char(9);
    auto be16 = [&b](int at, int v) {
        b[at] = char((v >> 8) & 0xFF);
        b[at + 1] = char(v & 0xFF);
    };
    auto be32 = [&b](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * (3 - i))) & 0xFF);
    };
    // Seconds at the surface before the dive.
    be32(19, 7200);
    // Dive time in minutes; the decoder gives it as 42 * 60 seconds.
    be16(23, 42);
    // Average depth in hundredths of a metre, 12.34, followed by the greatest depth in tenths,
    // 25.1. Neither agrees with the samples below, so a test can tell whether a value came from
    // the header.
    be16(27, 1234);
    be16(29, 251);
    // The serial has to go in before the count and the interval, which overwrite parts of it.
    // Written last, it would replace the sample count with letters. Replacing as many bytes as are
    // inserted keeps the buffer's length.
    b.replace(32, serial.size(), serial);
    be32(36, quint32(samples)); // overlaps the serial's second group, as the layout has it
    // Seconds between samples: the third sample, at index 2, is expected at 10 s.
    b[47] = 5;
    for (int k = 0; k < samples; ++k) {
        // The temperature is a signed byte in whole degrees and falls by one a sample, so three
        // samples give a high of 20 and a low of 18.
        b[100 + 8 * k] = char(int8_t(20 - k));
        b[100 + 8 * k + 1] = char(12);
        // Depth in tenths of a metre: 10 m, 11 m, 12 m and so on.
        be16(100 + 8 * k + 2, 100 + 10 * k);
    }
    return b;
}

}

TEST(DiveriteDecoderTest, TheStream)
{
    struct Case {
        const char *name;
        NitekQDive dive;
        std::vector<float> depths;
        bool fails;
        std::vector<double> rowOxygen;
        int events;
        const char *gasModelKey;
    };
    // Decoded profiles open with a sample at depth 0 that is not in the stream, hence the leading
    // zero in the expected depths. Every switch opens a new row, even back to an earlier gas: 21,
    // 50, 21 gives three rows but two events, as the first gas is no switch.
    const Case cases[] = {
        {"under 8 bytes", NitekQDive().raw({0xFF}), {0}, false, {}, 0, "Air"},
        {"feet",
         NitekQDive().settings(false, 10).kind(2).depth(330),
         {0, float(330 * 0.3048 / 10)},
         false,
         {},
         0,
         "Air"},
        {"metres", NitekQDive().settings(true, 10).kind(0xFF).depth(330), {0, 33.0f}, false, {}, 0, "Air"},
        {"one nitrox gas is still air",
         NitekQDive().settings(true, 10).gas(32, 0).kind(2).depth(100).depth(120),
         {0, 10, 12},
         false,
         {32},
         0,
         "Air"},
        {"a switch and back",
         NitekQDive().settings(true, 10).gas(21, 0).kind(2).depth(100).gas(50, 0).depth(60).gas(21, 0).depth(30),
         {0, 10, 6, 3},
         false,
         {21, 50, 21},
         2,
         "GasNitrox"},
        {"trimix",
         NitekQDive().settings(true, 10).gas(21, 0).kind(2).depth(100).gas(18, 45).depth(300),
         {0, 10, 30},
         false,
         {21, 18},
         1,
         "GasTrimix"},
        {"a sample before a sample kind", NitekQDive().settings(true, 10).depth(100), {}, true, {}, 0, nullptr},
        {"no interval", NitekQDive().settings(true, 0).kind(2).depth(100), {}, true, {}, 0, nullptr},
        {"an unknown record", NitekQDive().settings(true, 10).raw({0xFF, 0x09}).depth(1), {}, true, {}, 0, nullptr},
        {"a cut gas record", NitekQDive().settings(true, 10).raw({0xFF, 0x04, 0, 0}), {}, true, {}, 0, nullptr},
        {"a cut settings record", NitekQDive().raw({0xFF, 0x01, 0, 0, 0}), {}, true, {}, 0, nullptr},
        {"a cut closed-circuit sample",
         NitekQDive().settings(true, 10).kind(3).raw({0, 100}),
         {},
         true,
         {},
         0,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const THDecodedDive dive = nitekq(c.dive.bytes);
        EXPECT_EQ(dive.succeeded(), !c.fails);
        // A failing row holds only placeholders for its expected values, so there is nothing more
        // to compare.
        if (c.fails)
            continue;
        std::vector<float> depths;
        for (const THSample &s : dive.samples)
            depths.push_back(s.depth);
        ASSERT_EQ(depths.size(), c.depths.size());
        // Depths are floats computed from tenths, and in the feet case also from a conversion, so
        // they are compared with a small tolerance.
        for (size_t i = 0; i < depths.size(); ++i)
            EXPECT_NEAR(depths[i], c.depths[i], 1e-5) << i;
        std::vector<double> oxygen;
        for (const THDecodedTank &tank : dive.tanks)
            oxygen.push_back(tank.oxygen);
        EXPECT_EQ(oxygen, c.rowOxygen);
        EXPECT_EQ(int(dive.events.size()), c.events);
        EXPECT_EQ(dive.gasModel.valueOr(QString()), THLocalized(QString::fromLatin1(c.gasModelKey)));
    }
    // 330 tenths of a foot are 33 ft, and 33 * 0.3048 is 10.0584 m. The figure is written out here
    // so that it does not rest on the formula used in the table.
    EXPECT_NEAR(nitekq(NitekQDive().settings(false, 10).kind(2).depth(330).bytes).samples[1].depth, 10.0584, 1e-4);

    // Seven gases fit, an eighth fails; a repeated gas reuses its number.
    NitekQDive seven;
    seven.settings(true, 10).kind(2);
    // Seven different mixes, 21 to 27 percent, each with one sample so that it is really used.
    for (int g = 0; g < 7; ++g)
        seven.gas(21 + g, 0).depth(100);
    seven.gas(21, 0).depth(100);
    const THDecodedDive sevenGases = nitekq(seven.bytes);
    ASSERT_TRUE(sevenGases.succeeded());
    // Seven mixes and the return to 21 percent make eight rows. The limit counts different gases,
    // not rows or switches.
    EXPECT_EQ(sevenGases.tanks.size(), 8u);
    // The same stream goes on with an eighth mix. The dive then fails as a whole, although the
    // samples before that record were readable.
    seven.gas(40, 0).depth(100);
    EXPECT_FALSE(nitekq(seven.bytes).succeeded());

    // The dive's values.
    const THDecodedDive dive =
        nitekq(NitekQDive().settings(true, 20).kind(3).gas(32, 0).ccr(100, 120).ccr(200, 130).bytes);
    // Month and day stand without leading zeros in this family's identifiers: 2023, 5, 14, then
    // 103015 for the time. Stored dives are recognised by this text, so padding it would make them
    // look new.
    EXPECT_EQ(dive.identifier, QStringLiteral("2023514103015-00ABCD"));
    EXPECT_EQ(dive.start.date, QDate(2023, 5, 14));
    // Two recorded samples at 20 s each; the zero sample at the start adds no time.
    EXPECT_EQ(dive.totalDuration.valueOr(0), 40);
    EXPECT_EQ(dive.maxDepth.valueOr(0), 20.0);
    // (0 + 10 + 20) / 3 is 10 m; without the zero sample it would be 15 m.
    EXPECT_DOUBLE_EQ(dive.averageDepth.valueOr(0), 30.0 / 3); // the zero sample counts
    EXPECT_TRUE(dive.hasPPO2.valueOr(false));
    EXPECT_NEAR(dive.samples[2].ppo2, 1.3, 1e-6);
    EXPECT_EQ(dive.sampleInterval.valueOr(0), 20.0);
    EXPECT_EQ(dive.rgbmPercent.valueOr(0), 100.0);
    EXPECT_EQ(dive.parserType, QStringLiteral("diverite_nitekq_style_parser"));
    ASSERT_EQ(dive.tanks.size(), 1u);
    EXPECT_EQ(dive.tanks[0].duration, 40.0);
}

TEST(DivesystemDecoderTest, LayoutsFillersGasesAndDeco)
{
    using S = DivesystemDive::Sample;
    // The four header and sample layouts.
    struct LayoutCase {
        const char *name;
        unsigned int model;
        int header, sample;
        quint32 firmware;
        int expectedHeader, expectedSample;
        bool extended;
    };
    // The firmware values lie on both sides of 40000000. At 39999999 the sample size has to come
    // from the length of the data: 182 bytes less the 54-byte header, shared by two samples, is
    // 64.
    const LayoutCase layouts[] = {
        {"older models", 8, 50, 42, 0, 50, 42, false},
        {"new firmware", 36, 54, 64, 40000000, 54, 64, true},
        {"64-byte samples by size", 36, 54, 64, 39999999, 54, 64, false},
        {"54-byte samples", 36, 54, 54, 30000000, 54, 54, false},
    };
    for (const LayoutCase &c : layouts) {
        SCOPED_TRACE(c.name);
        DivesystemDive dive;
        dive.headerSize = c.header;
        dive.sampleSize = c.sample;
        dive.firmware = c.firmware;
        // The first sample carries 200 bar. Where a sample is long enough the byte is really in
        // the data, so the plain 54- and 64-byte rows prove that it is left unread and not merely
        // absent.
        dive.samples = {S{10, 100, 200, 21, 0, 0, 0, 600, 600, 5, 200}, S{20}};
        const THDivesystemDecoder::Layout layout = THDivesystemDecoder::layoutFor(dive.bytes(), c.model);
        EXPECT_EQ(layout.headerSize, c.expectedHeader);
        EXPECT_EQ(layout.sampleSize, c.expectedSample);
        EXPECT_EQ(layout.extended, c.extended);
        const THDecodedDive decoded = divesystem(dive, c.model);
        ASSERT_EQ(decoded.samples.size(), 2u);
        // Only the extended layout reads a cylinder pressure.
        EXPECT_EQ(decoded.hasAir.valueOr(false), c.extended);
        EXPECT_EQ(decoded.sampleOptions & THSampleOptionAir, c.extended ? THSampleOptionAir : 0u);
    }

    DivesystemDive dive;
    // One dive meets several rules at once: a 35 s gap, a stop with a gas switch at 55 s, a single
    // sample of mode 4 at 65 s that changes no gas, and helium at 75 s.
    dive.samples = {S{10}, S{45, 300}, S{55, 400, 190, 50, 0, 0, 60, 300, 300, 9, 180}, S{65, 380, 180, 50, 0, 4},
                    S{75, 200, 180, 21, 35}};
    const THDecodedDive d = divesystem(dive);
    // 35 s after the first sample: three surface samples at +10, +20, +30; 10 s apart: none.
    std::vector<float> times;
    for (const THSample &s : d.samples)
        times.push_back(s.time);
    EXPECT_EQ(times, (std::vector<float>{10, 20, 30, 40, 45, 55, 65, 75}));
    // A filler lies at the surface but keeps the temperature of the sample before it.
    EXPECT_EQ(d.samples[1].depth, 0.0f);
    EXPECT_EQ(d.samples[1].temp, d.samples[0].temp);
    // 143 / 5 is 28.6 m. Counting the three fillers at depth 0 would pull it down to about 17.9 m.
    EXPECT_DOUBLE_EQ(d.averageDepth.valueOr(0), (15 + 30 + 40 + 38 + 20) / 5.0); // fillers do not count
    EXPECT_EQ(d.totalDuration.valueOr(0), 75);
    // The sample at 55 s says 9, so the dive's value is not the highest one seen.
    EXPECT_EQ(d.cns.valueOr(0), 5.0);
    // Deco at 55 s: stop 6 m, the deco time in minutes.
    EXPECT_TRUE(d.decompression.valueOr(false));
    // Three fillers move the third recorded sample from index 2 to index 5.
    EXPECT_NEAR(d.samples[5].nextStopDepth, 6.0, 1e-6);
    EXPECT_EQ(d.samples[5].ndt, 5);
    EXPECT_NE(d.sampleOptions & THSampleOptionDeco, 0u);
    // Gas switches at 55 s and 75 s with their rows.
    ASSERT_EQ(d.tanks.size(), 3u);
    EXPECT_EQ(d.tanks[0].oxygen, 21.0);
    // A row lasts until the switch that ends it; the first one runs from the start of the dive to
    // 55 s.
    EXPECT_EQ(d.tanks[0].duration, 55.0);
    // The sample gives 180 bar, and the row keeps the start pressure in psi, about 2610.7.
    EXPECT_NEAR(*d.tanks[1].airStart, 180 * 14.5037738, 1e-6);
    EXPECT_EQ(d.tanks[2].helium, 35.0);
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].time, 55.0);
    // Helium in one gas decides this, and the mode 4 sample at 65 s does not turn the dive into
    // free diving.
    EXPECT_EQ(d.gasModel.valueOr(QString()), THLocalized(QStringLiteral("GasTrimix")));
    // 40 m of water and 10 m for the air above it make 5 bar; half of that is oxygen, so 2.5.
    EXPECT_NEAR(d.samples[5].ppo2, (40.0 + 10) / 10 * 0.5, 1e-5);
    // The header's 3600 seconds become 60 minutes.
    EXPECT_EQ(d.surfaceInterval.valueOr(0), 60.0);

    // Free diving without nitrox or trimix; a surface interval of a day is left unset; the
    // "none" deco time gives 99 minutes.
    DivesystemDive free;
    // Exactly one day, 86400 s, is already too long to be kept as an interval.
    free.surface = 86400;
    free.samples = {S{10, 50, 200, 21, 0, 4, 0, 0xFFFF, 0x7FFF}};
    const THDecodedDive f = divesystem(free);
    EXPECT_EQ(f.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Free")));
    EXPECT_FALSE(f.surfaceInterval.isGiven());
    EXPECT_EQ(f.samples[0].ndt, 99);

    // A time running backwards, or over a day past the start, ends the profile.
    DivesystemDive backwards;
    backwards.samples = {S{10}, S{5}, S{20}};
    // The profile stops at the first step back. The sample at 20 s is lost too, although it lies
    // after the one at 10 s.
    EXPECT_EQ(divesystem(backwards).samples.size(), 1u);
    DivesystemDive late;
    late.samples = {S{10}, S{86401}};
    // The day is counted from the start of the dive: 86401 is only 86391 s after the first sample,
    // yet it is refused. This limit also bounds how many fillers a damaged time can create.
    EXPECT_EQ(divesystem(late).samples.size(), 1u);

    // A dive no longer than its header: air, no samples, a row of air.
    DivesystemDive empty;
    const THDecodedDive e = divesystem(empty);
    EXPECT_TRUE(e.samples.empty());
    ASSERT_EQ(e.tanks.size(), 1u);
    EXPECT_EQ(e.tanks[0].oxygen, 21.0);
    // The average is given as zero and not left unset, which is what the fallback of -1 shows.
    EXPECT_EQ(e.averageDepth.valueOr(-1), 0.0);
}

TEST(DivesystemDecoderTest, IdentifiersDoNotDependOnTheZone)
{
    DivesystemDive dive;
    // Zero seconds is the first moment of 2008, in UTC.
    dive.start = 0;
    const QDateTime start = THDivesystemDecoder::startOf(dive.bytes());
    EXPECT_EQ(start, QDateTime(QDate(2008, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // QDateTime compares moments and not zones, so only this text shows that the digits are
    // written in UTC.
    EXPECT_EQ(THDivesystemDecoder::identifierFor(start, QStringLiteral("001234")),
              QStringLiteral("001234-20080101000000"));
    EXPECT_EQ(divesystem(dive).identifier, QStringLiteral("001234-20080101000000"));
    EXPECT_EQ(divesystem(dive).start.instant, start);
}

TEST(TecDivingDecoderTest, HeaderAndSamples)
{
    const THDecodedDive dive = THTecDivingDecoder::decode(dceuDive(20, 3), QStringLiteral("TecDiving TD"));
    ASSERT_TRUE(dive.succeeded());
    // The zero byte after the T ends the name; the year byte after it must not be taken for a
    // letter.
    EXPECT_EQ(THTecDivingDecoder::modelName(dceuDive(20, 3)), QStringLiteral("T"));
    // The sample count at 36 lies inside the serial's first group and ends its text.
    EXPECT_EQ(dive.identifier, QStringLiteral("20230820140509-ABCD"));
    EXPECT_EQ(dive.samples.size(), 3u);
    EXPECT_EQ(dive.samples[2].time, 10.0f);
    EXPECT_NEAR(dive.samples[2].depth, 12.0, 1e-6);
    EXPECT_EQ(dive.samples[2].temp, 18.0f);
    EXPECT_NEAR(dive.samples[0].ppo2, 1.2, 1e-6);
    EXPECT_EQ(dive.averageDepth.valueOr(0), 12.34);
    EXPECT_EQ(dive.maxDepth.valueOr(0), 25.1);
    // The header's 42 minutes win over the samples, which reach only 10 s.
    EXPECT_EQ(dive.totalDuration.valueOr(0), 42 * 60);
    EXPECT_EQ(dive.tempHigh.valueOr(0), 20.0);
    EXPECT_EQ(dive.tempLow.valueOr(0), 18.0);
    EXPECT_EQ(dive.surfaceInterval.valueOr(-1), 7200.0);
    EXPECT_EQ(dive.start.zone, QTimeZone::systemTimeZone());
    EXPECT_EQ(dive.parserType, QStringLiteral("td_dc"));

    // No samples: the header still gives the depths. A zero byte ends the serial. A count the
    // bytes do not hold is cut to what they hold.
    const THDecodedDive none = THTecDivingDecoder::decode(dceuDive(20, 0, "ABC\0EFGHxxxxxxxxxxxxxxxx"), QString());
    // The literal passed above turns into a QByteArray that stops at its zero byte, so that dive
    // holds just ABC with zeros after it. The serial check below gives the length 24 to keep the
    // letters behind the zero.
    EXPECT_TRUE(none.samples.empty());
    EXPECT_EQ(none.maxDepth.valueOr(0), 25.1);
    EXPECT_EQ(THTecDivingDecoder::serialText(dceuDive(20, 0, QByteArray("ABC\0EFGHxxxxxxxxxxxxxxxx", 24))),
              QStringLiteral("ABC"));
    QByteArray claimed = dceuDive(20, 2);
    // The count becomes 0x7F000002, over two thousand million, while the data after the header has
    // room for two samples.
    claimed[36] = char(0x7F); // an enormous count
    EXPECT_EQ(THTecDivingDecoder::decode(claimed, QString()).samples.size(), 2u);
    QByteArray far = dceuDive(20, 0);
    // The bytes 00 01 51 81 are one second more than a day. This family then gives zero, where the
    // DiveSystem decoder leaves the interval unset.
    far[19] = 0, far[20] = 1, far[21] = 0x51, far[22] = char(0x81); // 86401
    EXPECT_EQ(THTecDivingDecoder::decode(far, QString()).surfaceInterval.valueOr(-1), 0.0);
    // One byte short of the 100-byte header is a failure, while a bare header is a dive without
    // samples.
    EXPECT_FALSE(THTecDivingDecoder::decode(dceuDive(20, 0).left(99), QString()).succeeded());
}

// Every fixture cut at every length and with bytes flipped: a dive or a failure, never a read
// outside the bytes (also run under AddressSanitizer).
TEST(WiredFamiliesDecoderRobustnessTest, DamagedBytes)
{
    using S = DivesystemDive::Sample;
    DivesystemDive ds;
    // The 30 s between the first two samples brings the fillers into play, and the second has a
    // stop, another gas and a pressure, so damage reaches those paths too.
    ds.samples = {S{10}, S{40, 300, 200, 32, 0, 0, 30, 120, 120, 3, 150}, S{50}};
    const QByteArray nitekqBytes =
        NitekQDive().settings(true, 10).kind(3).gas(32, 0).ccr(100, 120).gas(50, 0).kind(2).depth(60).bytes;
    // A fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 random(31);
    auto mutations = [&](const QByteArray &original, const std::function<void(const QByteArray &)> &run) {
        // Runs from the empty array up to and including the undamaged dive.
        for (qsizetype cut = 0; cut <= original.size(); ++cut)
            run(original.left(cut));
        for (int round = 0; round < 400; ++round) {
            QByteArray changed = original;
            // The bound is drawn again before each pass, so a round changes between one and six
            // bytes, with the small numbers more likely. A new byte may happen to equal the old
            // one.
            for (int f = 0; f < 1 + int(random() % 6); ++f)
                changed[qsizetype(random() % changed.size())] = char(random() & 0xFF);
            run(changed);
        }
    };
    // At length zero this also demands that an empty download gives no samples at all.
    mutations(nitekqBytes, [](const QByteArray &b) { EXPECT_LE(nitekq(b).samples.size(), size_t(b.size())); });
    mutations(ds.bytes(), [](const QByteArray &b) {
        // Both header layouts are tried on the same bytes. A day filled every 10 s is 8640
        // samples, and 100 more leaves room for the recorded ones.
        for (unsigned int model : {8u, 36u})
            EXPECT_LE(THDivesystemDecoder::decode(b, model, QString(), QString()).samples.size(), 8640u + 100);
    });
    mutations(dceuDive(3, 4), [](const QByteArray &b) {
        // A sample takes eight bytes, so a damaged count must never yield more samples than the
        // data can hold.
        EXPECT_LE(THTecDivingDecoder::decode(b, QString()).samples.size(), size_t(b.size()) / 8);
    });
}

// ---- Whole downloads -----------------------------------------------------------------------------

namespace {

// Joins the store of the base fixture with a simulated computer behind a pseudo terminal. A test
// installs the simulation first, then downloads, then looks at the returned host and at the store.
class WiredFamilyImporterTest : public DownloadStoreTest {
public:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        ASSERT_TRUE(m_terminal.isValid());
        // The importers for all three families take their port from this setting; the failure test
        // removes it again.
        THSettings::shared().setValue(QStringLiteral("serialPort"), m_terminal.path());
    }

    // Runs one importer to its end against the simulation installed before. The returned host has
    // recorded the calls made to it, so the caller can check how the run ended; here it is only
    // required to have ended exactly once.
    template <typename Importer> std::unique_ptr<RecordingHost> download(const QString &brand, const QString &model)
    {
        auto host = std::make_unique<RecordingHost>(m_context.get());
        auto importer = std::make_shared<Importer>();
        importer->setPsc(m_coordinator);
        importer->setSelectedManufacturer(brand);
        importer->setModel(model);
        importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
        EXPECT_TRUE(runToEnd(importer, *host));
        EXPECT_EQ(host->endCount, 1) << host->calls.join(QLatin1Char('\n')).toStdString();
        return host;
    }

    // The dives are delivered in the order given, so the tests list the newest first. The
    // simulation is returned as well because it counts what was read from it.
    std::shared_ptr<thdc::simulation> install(thdc::family_t family, unsigned int model, unsigned int serial,
                                              const std::vector<QByteArray> &dives)
    {
        thdc::simulation_config config;
        config.devinfo = {model, 1, serial};
        // Numbers the dives 1, 2, 3, so that each carries a different byte beside its data.
        int n = 0;
        for (const QByteArray &dive : dives)
            config.dives.push_back(
                {std::vector<unsigned char>(dive.cbegin(), dive.cend()), {static_cast<unsigned char>(++n)}});
        auto simulation = std::make_shared<thdc::simulation>(config);
        thdc::simulation_install(family, simulation);
        return simulation;
    }

    // Belongs to the fixture object, so it stays open when a test calls TearDown and SetUp itself
    // between runs.
    PseudoTerminal m_terminal;
};

// One row of the import mode test. The functions take the fixture as an argument because the table
// is built once and used again after each reset.
struct FamilyCase {
    const char *name;
    std::function<std::shared_ptr<thdc::simulation>(WiredFamilyImporterTest &)> install;
    std::function<std::unique_ptr<RecordingHost>(WiredFamilyImporterTest &)> download;
    QString knownIdentifier; // the middle dive
    // Dives delivered in the only-new mode (the NiTek Q reads on past a known dive).
    unsigned int onlyNewDelivered;
};

}

TEST_F(WiredFamilyImporterTest, KnownDivesFollowTheImportMode)
{
    using S = DivesystemDive::Sample;
    // Only the start differs between these dives, which is enough to give them different
    // identifiers.
    auto divesystemDive = [](quint32 start) {
        DivesystemDive dive;
        dive.start = start;
        dive.samples = {S{10}, S{20}};
        return dive.bytes();
    };
    const std::vector<FamilyCase> families = {
        {"NiTek Q",
         [](WiredFamilyImporterTest &t) {
             return t.install(thdc::FAMILY_DIVERITE_NITEKQ, 0, 0xABCD,
                              {NitekQDive(16).settings(true, 10).kind(2).depth(100).bytes,
                               NitekQDive(15).settings(true, 10).kind(2).depth(100).bytes,
                               NitekQDive(14).settings(true, 10).kind(2).depth(100).bytes});
         },
         [](WiredFamilyImporterTest &t) {
             return t.download<THImporter_Diverite>(QStringLiteral("Dive Rite"), QStringLiteral("NiTeK Q4"));
         },
         QStringLiteral("2023515103015-00ABCD"), 3},
        {"DiveSystem",
         [divesystemDive](WiredFamilyImporterTest &t) {
             // The middle start, 2000000 s, is 23 days, 3 h, 33 min and 20 s into 2008, which is
             // the 20080124033320 of the known identifier.
             return t.install(thdc::FAMILY_DIVESYSTEM_IDIVE, 36, 1234,
                              {divesystemDive(3000000), divesystemDive(2000000), divesystemDive(1000000)});
         },
         [](WiredFamilyImporterTest &t) {
             return t.download<THImporter_Divesystem>(QStringLiteral("DiveSystem"), QStringLiteral("iX3M Tech+"));
         },
         QStringLiteral("001234-20080124033320"), 2},
        {"DiveComputer.eu",
         [](WiredFamilyImporterTest &t) {
             return t.install(thdc::FAMILY_TECDIVING_DIVECOMPUTEREU, 0, 0,
                              {dceuDive(22, 2), dceuDive(21, 2), dceuDive(20, 2)});
         },
         [](WiredFamilyImporterTest &t) {
             return t.download<THImporter_TecDiving>(QStringLiteral("TecDiving"), QStringLiteral("DiveComputer.eu"));
         },
         THTecDivingDecoder::identifierFor(dceuDive(21, 2), THTecDivingDecoder::serialText(dceuDive(21, 2))), 2},
    };
    struct Mode {
        THImportMode mode;
        unsigned int delivered;
        int added;
    };
    // Three dives with the middle one known. Only new stops at it: two delivered, one added. Check
    // all reads on and skips it: three and two. All dives stores it a second time: three and
    // three.
    const Mode modes[] = {
        {THImportMode::OnlyNewDives, 2, 1}, {THImportMode::CheckAll, 3, 2}, {THImportMode::AllDives, 3, 3}};
    for (const FamilyCase &family : families) {
        for (const Mode &m : modes) {
            SCOPED_TRACE(QStringLiteral("%1, mode %2").arg(family.name).arg(int(m.mode)).toStdString());
            // Each of the nine combinations needs an empty store. The framework has already called
            // SetUp and will call TearDown after the test, so this order keeps the calls paired.
            // The known dive has to be inserted after the reset, or it would be gone.
            TearDown();
            SetUp();
            insertDive(family.knownIdentifier);
            THImportModes::setCurrentMode(m.mode);
            auto simulation = family.install(*this);
            const auto host = family.download(*this);
            // Only new: the NiTek Q skips the known dive and reads on.
            const int added = m.mode == THImportMode::OnlyNewDives && family.onlyNewDelivered == 3 ? 2 : m.added;
            EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(added)});
            EXPECT_EQ(simulation->observations().divesDelivered,
                      m.mode == THImportMode::OnlyNewDives ? family.onlyNewDelivered : m.delivered);
            // The known dive put in beforehand, plus what this run added.
            EXPECT_EQ(countOf(THDive::entityName()), 1 + added);
        }
    }
}

TEST_F(WiredFamilyImporterTest, DevicesNameTheirComputers)
{
    using S = DivesystemDive::Sample;
    // A Seac model names the brand; the serial is six decimal digits.
    DivesystemDive dive;
    // The model number the device reports wins over the iX3M Tech+ chosen for the download.
    dive.samples = {S{10, 120}};
    install(thdc::FAMILY_DIVESYSTEM_IDIVE, 4096, 77, {dive.bytes()});
    auto host = download<THImporter_Divesystem>(QStringLiteral("DiveSystem"), QStringLiteral("iX3M Tech+"));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_EQ(dives.size(), 1);
    EXPECT_EQ(dives[0]->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Seac Jack"));
    EXPECT_EQ(dives[0]->valueForKey(QStringLiteral("computerSerial")).toString(), QStringLiteral("000077"));
    EXPECT_EQ(dives[0]->valueForKey(QStringLiteral("parserType")).toString(),
              QStringLiteral("divesystem_idive_style_parser"));

    // The NiTek Q's serial in upper-case hex; a dive that cannot be read is passed over, and the
    // run, which lacks it, does not complete.
    TearDown();
    SetUp();
    // The dive of day 16 has no sample kind before its sample, so decoding fails; the one of day
    // 15 is complete.
    install(thdc::FAMILY_DIVERITE_NITEKQ, 0, 0xBEEF,
            {NitekQDive(16).settings(true, 10).depth(100).bytes,
             NitekQDive(15).settings(true, 10).kind(2).depth(100).bytes});
    host = download<THImporter_Diverite>(QStringLiteral("Dive Rite"), QStringLiteral("NiTeK Q4"));
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    EXPECT_TRUE(host->callsOf(QStringLiteral("error")).value(0).contains(THImporter::incompleteReason(1, 1)));
    // The readable dive is stored even though the run ends with an error.
    EXPECT_EQ(diveIdentifiers(), QStringList{QStringLiteral("2023515103015-00BEEF")});
    EXPECT_EQ(countOf(QStringLiteral("Event")), 0);

    // The DiveComputer.eu's computer comes from the dive's bytes.
    TearDown();
    SetUp();
    // Model and serial are both zero here, so the T in the computer's name can only come from the
    // header of the dive.
    install(thdc::FAMILY_TECDIVING_DIVECOMPUTEREU, 0, 0, {dceuDive(20, 2)});
    host = download<THImporter_TecDiving>(QStringLiteral("TecDiving"), QStringLiteral("DiveComputer.eu"));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_EQ(dives.size(), 1);
    EXPECT_EQ(dives[0]->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("TecDiving T"));
}

TEST_F(WiredFamilyImporterTest, DiveSystemDivesStoredUnderTheOlderZoneFormCountAsKnown)
{
    using S = DivesystemDive::Sample;
    // The variable belongs to the whole process, so it has to be put back at the end. Up to there
    // the test uses EXPECT and no ASSERT, since an ASSERT that fails would return early and leave
    // the zone changed.
    const QByteArray previousZone = qgetenv("TZ");
    qputenv("TZ", "Pacific/Auckland");
    // The C library reads TZ again only when told to.
    tzset();
    DivesystemDive dive;
    dive.start = 2000000;
    dive.samples = {S{10}};
    const QDateTime start = THDivesystemDecoder::startOf(dive.bytes());
    const QString older = THDivesystemDecoder::localIdentifierFor(start, QStringLiteral("001234"));
    // The zone is forced so that the two forms differ on any machine: 03:33:20 in UTC is 16:33:20
    // in Auckland's summer time. On a computer set to UTC they would be the same and the test
    // would show nothing.
    EXPECT_NE(older, THDivesystemDecoder::identifierFor(start, QStringLiteral("001234")));
    insertDive(older);
    // In this mode the dive is read and compared, so a result of zero added means that the older
    // form was recognised.
    THImportModes::setCurrentMode(THImportMode::CheckAll);
    install(thdc::FAMILY_DIVESYSTEM_IDIVE, 36, 1234, {dive.bytes()});
    const auto host = download<THImporter_Divesystem>(QStringLiteral("DiveSystem"), QStringLiteral("iX3M Tech+"));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:0")});
    EXPECT_EQ(countOf(THDive::entityName()), 1);
    // A null value means the variable was not set at all, which is different from being set but
    // empty.
    if (previousZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousZone);
    tzset();
}

TEST_F(WiredFamilyImporterTest, FailuresEndWithTheirTexts)
{
    // SetUp has just stored a port, so it is taken away to reach the failure that comes before any
    // device is opened.
    THSettings::shared().remove(QStringLiteral("serialPort"));
    auto error = [](const QString &computer, const QString &reason) {
        return QStringLiteral("error:") + THLocalized(QStringLiteral("FailedDownload")).arg(computer, reason);
    };
    auto host = download<THImporter_TecDiving>(QStringLiteral("TecDiving"), QStringLiteral("DiveComputer.eu"));
    // The two importers give different reasons for the same lack of a port; the text for this one
    // also has to cover Bluetooth.
    EXPECT_EQ(host->ends(), QStringList{error(QStringLiteral("TecDiving DiveComputer.eu"),
                                              THLocalized(QStringLiteral("NoSerialPortBluetooth")))});
    host = download<THImporter_Divesystem>(QStringLiteral("DiveSystem"), QStringLiteral("iX3M Tech+"));
    EXPECT_EQ(host->ends(),
              QStringList{error(QStringLiteral("DiveSystem iX3M Tech+"), THLocalized(QStringLiteral("NoSerialPort")))});

    // With the port back, the next failure comes from the simulated device itself.
    THSettings::shared().setValue(QStringLiteral("serialPort"), m_terminal.path());
    thdc::simulation_config config;
    config.dives = {{std::vector<unsigned char>(200, 0), {1}}};
    // Breaks off before the first dive, so the 200 zero bytes above are never decoded.
    config.failBeforeDive = 0;
    thdc::simulation_install(thdc::FAMILY_TECDIVING_DIVECOMPUTEREU, std::make_shared<thdc::simulation>(config));
    host = download<THImporter_TecDiving>(QStringLiteral("TecDiving"), QStringLiteral("DiveComputer.eu"));
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    // Only the beginning is compared, because further detail may follow the reason.
    EXPECT_TRUE(host->ends().first().startsWith(
        error(QStringLiteral("TecDiving DiveComputer.eu"), QStringLiteral("Failed to download dive."))));
}
