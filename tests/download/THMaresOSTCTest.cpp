// The Mares Nemo/Puck and Heinrichs Weikamp records decoded from bytes built after their layouts,
// damaged records, and whole downloads from the simulated computers into a store.

#include "THCableTestSupport.h"

#include "download/THImportMode.h"
#include "download/THImporter_Mares.h"
#include "download/THImporter_OSTC.h"
#include "download/THMaresPuckDecoder.h"
#include "download/THOSTCDecoder.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+GasNames.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <random>

using namespace THDownloadTest;
using THCableDecoders::Context;

namespace {

using THUnitConstants::kPsiPerBar;

// The default serial 42 is what the expected identifiers start with, as in "42-20210614093000".
// With UTC as the zone, a record's clock numbers can be compared directly with the expected start.
Context contextFor(const QString &model, const QString &serial = QStringLiteral("42"))
{
    return {QStringLiteral("Brand ") + model, model, serial, QTimeZone::utc()};
}

// Writes the low byte first, so 20050 (0x4E52) becomes 0x52, 0x4E. The array must already reach
// past at + 1, and bits above the sixteenth are dropped.
void putU16(QByteArray &b, qsizetype at, int value)
{
    b[at] = char(value & 0xFF);
    b[at + 1] = char((value >> 8) & 0xFF);
}

// ---- Mares Nemo / Puck records --------------------------------------------------------------------

struct PuckHeader {
    // The mode decides how the record is read: the tests use 0 for air, 1 for nitrox, 2 for a
    // freedive series, and 3 for a gauge dive on a Nemo but freedives on a Puck.
    int mode = 1;
    int oxygen = 32;
    int cns = 17;
    int temperature = -2;
    int day = 14;
    // The marker adds a trailing block after the header, which ends in three fixed bytes. puckAir
    // counts only together with it and picks the 7-byte block instead of the 12-byte one.
    bool marker = false;
    bool puckAir = false;
    // Set these only with the marker and without puckAir. They are written 8 and 6 bytes before
    // the record's end, which in a shorter record would fall on header bytes such as the mode or
    // the date.
    int startPressure = 0; // 0.01 bar (Nemo Air)
    int endPressure = 0;
};

// A dive record: length, samples (already laid out), a 52-byte header, the trailing block.
QByteArray puckDive(const QByteArray &samples, int count, const PuckHeader &p)
{
    // The first two bytes are kept free for the length, which is known only once the samples,
    // header and trailing block are in place.
    QByteArray b(2, '\0');
    b += samples;
    b += QByteArray(52, '\0');
    // h is the end of the header. The header fields are addressed backwards from it, because the
    // samples in front of it vary in length.
    const qsizetype h = b.size();
    const int trailing = p.marker ? (p.puckAir ? 7 : 12) : 0;
    b += QByteArray(trailing, '\0');
    if (p.marker) {
        b[b.size() - 3] = char(0xAA), b[b.size() - 2] = char(0xBB), b[b.size() - 1] = char(0xCC);
    }
    // l is the end of the whole record. It equals h without the marker and lies 7 or 12 bytes
    // further with it, so fields counted from l move with the trailing block.
    const qsizetype l = b.size();
    putU16(b, 0, int(l));
    b[h - 1] = char(p.mode);
    putU16(b, h - 3, count);
    // Minute, hour, day, month and two-digit year, going backwards from the header's end: with the
    // default day this is 2021-06-14 09:30.
    b[h - 4] = 30, b[h - 5] = 9, b[h - 6] = char(p.day), b[h - 7] = 6, b[h - 8] = 21;
    b[h - 11] = char(p.temperature);
    b[h - 43] = char(p.oxygen);
    // These two bytes come back as the personal mode "P2" and the altitude mode "A1".
    b[h - 51] = 2, b[h - 52] = 1;
    // The CNS byte is counted from the record's end and not from the header's, so with the 12-byte
    // block it sits at h - 35 instead of h - 47.
    b[l - 47] = char(p.cns);
    if (p.startPressure) {
        putU16(b, l - 8, p.startPressure);
        putU16(b, l - 6, p.endPressure);
    }
    return b;
}

// Lays out one sample per word, each of the given size. The word holds the depth in 0.1 m with
// flags in its high bits (0x1000 deco, 0x2000 alarm); byte 2 takes the extra value, or 0 where
// extra is shorter than words, and further bytes stay zero.
QByteArray puckSamples(const std::vector<int> &words, int size, const std::vector<int> &extra = {})
{
    QByteArray b;
    for (size_t i = 0; i < words.size(); ++i) {
        QByteArray s(size, '\0');
        putU16(s, 0, words[i]);
        if (size > 2)
            s[2] = char(i < extra.size() ? extra[i] : 0);
        b += s;
    }
    return b;
}

// One freedive of a series. The surface time comes before the dive: with 10 s at the surface and
// 30 s of diving, the deepest point is placed at 40 s.
struct Freedive {
    int deepest; // 0.1 m
    int diveTime; // s
    int surfaceTime; // s
};

// A freedive series: summary entries, a small header with the mode, then the profiles.
QByteArray freediveSeries(int mode, const std::vector<Freedive> &entries, const std::vector<std::vector<int>> &profiles)
{
    QByteArray b(2, '\0');
    for (const Freedive &e : entries) {
        QByteArray entry(6, '\0');
        putU16(entry, 0, e.deepest);
        // Times are stored as seconds and then minutes, so 70 s becomes 10, 1.
        entry[2] = char(e.diveTime % 60), entry[3] = char(e.diveTime / 60);
        entry[4] = char(e.surfaceTime % 60), entry[5] = char(e.surfaceTime / 60);
        b += entry;
    }
    b += QByteArray(12, '\0');
    const qsizetype h = b.size();
    // The length covers the summary and the small header only. The profiles follow after it, so a
    // reader has to compare their end with the end of the data.
    putU16(b, 0, int(h));
    b[h - 1] = char(mode);
    putU16(b, h - 3, int(entries.size()));
    // The start reads 2022-05-02 08:00, again backwards from the header's end, and 24 is the
    // temperature.
    b[h - 4] = 0, b[h - 5] = 8, b[h - 6] = 2, b[h - 7] = 5, b[h - 8] = 22, b[h - 11] = 24;
    for (const auto &run : profiles) {
        for (int v : run)
            b.append(char(v & 0xFF)).append(char(v >> 8));
        // A zero word closes each run, so a profile given here must not hold a depth of 0 itself.
        b.append('\0').append('\0');
    }
    return b;
}

// Collects the sample times so that a whole timeline can be compared in one expectation, which
// also checks the number of samples.
std::vector<double> timesOf(const THDecodedDive &dive)
{
    std::vector<double> times;
    for (const THSample &s : dive.samples)
        times.push_back(s.time);
    return times;
}

}

TEST(MaresPuckDecoderTest, DivesByLayout)
{
    // Without the marker: 2-byte samples, no air; deco on sample 2, an alarm with deco on 3.
    PuckHeader nitrox;
    // Three samples at 20 s steps, the first at 20 s and not at 0. The depths are 10, 20 and 15 m
    // once the flag bits are masked off, which gives the maximum of 20 and the average of 15.
    THDecodedDive dive = THMaresPuck::decode(puckDive(puckSamples({100, 200 | 0x1000, 150 | 0x3000}, 2), 3, nitrox),
                                             contextFor(QStringLiteral("Nemo")));
    ASSERT_TRUE(dive.succeeded());
    EXPECT_EQ(dive.identifier, QStringLiteral("42-20210614093000"));
    EXPECT_EQ(dive.start.date, QDate(2021, 6, 14));
    EXPECT_EQ(timesOf(dive), (std::vector<double>{20, 40, 60}));
    EXPECT_FLOAT_EQ(dive.samples[1].depth, 20.0f);
    EXPECT_EQ(dive.totalDuration.valueOr(0), 60);
    EXPECT_DOUBLE_EQ(dive.maxDepth.valueOr(0), 20.0);
    EXPECT_NEAR(dive.averageDepth.valueOr(0), 15.0, 1e-5);
    // Sample 3 has both the deco and the alarm bit set, yet it adds only the alarm event.
    ASSERT_EQ(dive.events.size(), 2u);
    EXPECT_EQ(dive.events[0].type, THEventTypeDeco);
    EXPECT_EQ(dive.events[0].time, 40);
    EXPECT_EQ(dive.events[1].type, THEventTypeAttention);
    EXPECT_EQ(dive.events[1].detail, THLocalized(QStringLiteral("AlarmViolation")));
    EXPECT_EQ(dive.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Nitrox")));
    EXPECT_EQ(dive.personalMode.valueOr(QString()), QStringLiteral("P2"));
    EXPECT_EQ(dive.altitudeMode.valueOr(QString()), QStringLiteral("A1"));
    EXPECT_EQ(dive.cns.valueOr(0), 17);
    EXPECT_EQ(dive.tempLow.valueOr(0), -2);
    ASSERT_EQ(dive.tanks.size(), 1u);
    EXPECT_EQ(dive.tanks[0].oxygen, 32);
    // The fallback is the opposite of the expected value, so a field left unset fails the check
    // too. The numeric checks use 0 in the same way.
    EXPECT_FALSE(dive.hasAir.valueOr(true));

    // Puck Air with the marker: 3-byte samples with the pressure, a 7-byte block.
    PuckHeader puckAir;
    // The header's pressures stay 0 here, so the tank's start and end have to come from the first
    // and last sample: 200 and 190 bar, turned into psi. Both exceed 127, so they also show that
    // the byte is read as unsigned.
    puckAir.marker = puckAir.puckAir = true;
    puckAir.mode = 0;
    dive = THMaresPuck::decode(puckDive(puckSamples({100, 120}, 3, {200, 190}), 2, puckAir),
                               contextFor(QStringLiteral("Puck Air")));
    ASSERT_TRUE(dive.succeeded());
    EXPECT_NEAR(dive.samples[1].air, 190 * kPsiPerBar, 1e-3);
    EXPECT_NEAR(*dive.tanks[0].airStart, 200 * kPsiPerBar, 1e-9);
    EXPECT_NEAR(*dive.tanks[0].airEnd, 190 * kPsiPerBar, 1e-3);
    // Mode 0 means air, so the 32 in the header's oxygen byte is not used.
    EXPECT_EQ(dive.tanks[0].oxygen, 21); // air
    EXPECT_TRUE(dive.hasAir.valueOr(false));

    // Nemo Air: 5-byte samples; the pressure drops on samples 3 and 6 only.
    PuckHeader nemoAir;
    nemoAir.marker = true;
    // 200.50 bar at the start. The expected tank start of 200 shows that the fraction is dropped.
    nemoAir.startPressure = 20050, nemoAir.endPressure = 15099;
    dive =
        THMaresPuck::decode(puckDive(puckSamples({10, 20, 30, 40, 50, 60, 70}, 5, {1, 1, 5, 1, 1, 7, 1}), 7, nemoAir),
                            contextFor(QStringLiteral("Nemo Air")));
    ASSERT_TRUE(dive.succeeded());
    std::vector<double> bars;
    for (const THSample &s : dive.samples)
        bars.push_back(std::round(s.air / kPsiPerBar));
    // The start of 200 falls by 5 on sample 3 and by 7 on sample 6, giving 195 and 188. The 1s in
    // the samples between them must change nothing; if they were subtracted too, the second value
    // would already be lower.
    EXPECT_EQ(bars, (std::vector<double>{200, 200, 195, 195, 195, 188, 188}));
    EXPECT_NEAR(*dive.tanks[0].airStart, 200 * kPsiPerBar, 1e-9);

    // Mode 3 is a gauge dive on a Nemo and a freedive series on a Puck.
    PuckHeader gauge;
    // The same mode number is decoded for two models below, so the model in the context has to
    // decide between a 20 s gauge dive with a tank of 21 % and a 4 s freedive series without
    // tanks.
    gauge.mode = 3;
    dive = THMaresPuck::decode(puckDive(puckSamples({100}, 2), 1, gauge), contextFor(QStringLiteral("Nemo")));
    EXPECT_EQ(dive.sampleInterval.valueOr(0), 20);
    EXPECT_EQ(dive.tanks.at(0).oxygen, 21);
    EXPECT_EQ(dive.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Gauge")));
    dive = THMaresPuck::decode(freediveSeries(3, {{100, 30, 10}}, {}), contextFor(QStringLiteral("Puck")));
    ASSERT_TRUE(dive.succeeded());
    EXPECT_EQ(dive.sampleInterval.valueOr(0), 4);
    EXPECT_TRUE(dive.tanks.empty());
    EXPECT_EQ(dive.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Gauge")));
}

TEST(MaresPuckDecoderTest, FreediveSeries)
{
    // Summary only: surface samples every 4 s through 10 s, the start, then the deepest point.
    THDecodedDive dive =
        THMaresPuck::decode(freediveSeries(3, {{100, 30, 10}}, {}), contextFor(QStringLiteral("Puck")));
    // The surface time of 10 s gives samples at 0, 4 and 8 s, the dive starts at 10 s, and the
    // deepest point is set at 10 + 30 = 40 s, the end of the dive.
    EXPECT_EQ(timesOf(dive), (std::vector<double>{0, 4, 8, 10, 40}));
    EXPECT_FLOAT_EQ(dive.samples.back().depth, 10.0f);
    EXPECT_EQ(dive.totalDuration.valueOr(0), 40);
    // The divisor is 3 although the dive has five samples: 10 m / 3.
    EXPECT_NEAR(dive.averageDepth.valueOr(0), 10.0 / 3, 1e-9); // three surface samples counted

    // With profiles: 3 values of a 10-s freedive at 4, 8 and 10 s; an Apneist takes 10 at 1-s steps.
    dive = THMaresPuck::decode(freediveSeries(2, {{50, 10, 0}}, {{10, 50, 20}}), contextFor(QStringLiteral("Nemo")));
    ASSERT_TRUE(dive.succeeded());
    // Three values at 4 s steps would end at 12 s, so the last one is held to the dive time of 10
    // s. The sample at 0 is the start.
    EXPECT_EQ(timesOf(dive), (std::vector<double>{0, 4, 8, 10}));
    EXPECT_EQ(dive.totalDuration.valueOr(0), 10);
    // The depths 1, 5 and 2 m add up to 8, divided by 4 because the closing zero word counts as a
    // value.
    EXPECT_NEAR(dive.averageDepth.valueOr(0), 8.0 / 4, 1e-9); // 3 values and the closing word
    std::vector<int> ten(10, 30);
    dive = THMaresPuck::decode(freediveSeries(2, {{30, 10, 0}}, {ten}), contextFor(QStringLiteral("Nemo Apneist")));
    ASSERT_TRUE(dive.succeeded());
    // Ten values and the start make 11 samples, from 0 to 10 s.
    EXPECT_EQ(dive.samples.size(), 11u);
    EXPECT_EQ(dive.samples.back().time, 10);
    EXPECT_EQ(dive.sampleInterval.valueOr(0), 1);
}

TEST(MaresPuckDecoderTest, BrokenRecordsAreRefused)
{
    const Context nemo = contextFor(QStringLiteral("Nemo"));
    QByteArray longer = puckDive(puckSamples({100}, 2), 1, {});
    // One more than the bytes present, the smallest length that runs past the data.
    putU16(longer, 0, int(longer.size()) + 1);
    QByteArray tooMany = puckDive(puckSamples({100}, 2), 1, {});
    // Without the marker the record ends with its header, so the sample count sits 3 bytes before
    // the end of the record. Forty samples of 2 bytes need 80, and the record holds 2.
    putU16(tooMany, tooMany.size() - 3, 40); // 40 samples in a record holding 1
    const struct {
        const char *name;
        QByteArray bytes;
        QString model;
    } cases[] = {
        {"length past the data", longer, QStringLiteral("Nemo")},
        {"samples past the record", tooMany, QStringLiteral("Nemo")},
        {"run short of its count", freediveSeries(2, {{50, 10, 0}}, {{10, 50}}), QStringLiteral("Nemo")},
        {"run longer than its count", freediveSeries(2, {{50, 10, 0}}, {{10, 50, 20, 30}}), QStringLiteral("Nemo")},
        {"profiles not ending at the data's end", freediveSeries(2, {{50, 10, 0}}, {{10, 50, 20}}) + "x",
         QStringLiteral("Nemo")},
    };
    // The freedive cases are built around a 10 s dive at 4 s steps, which needs exactly 3 values:
    // 2 are too few and 4 too many, and one stray byte after a correct run is refused as well.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const THDecodedDive dive = THMaresPuck::decode(c.bytes, contextFor(c.model));
        EXPECT_FALSE(dive.succeeded());
        // A refused record may keep the samples read before the fault, but not as many as a false
        // count such as 40 claims.
        EXPECT_TRUE(dive.samples.empty() || dive.samples.size() < 10);
    }
    // A dive record under 54 bytes is passed over without an identifier.
    QByteArray shortDive(40, '\0');
    // The length matches the 40 bytes, so the refusal comes from the size alone: a length word and
    // a 52-byte header need 54. The empty identifier tells this case apart from a damaged dive.
    putU16(shortDive, 0, 40);
    const THDecodedDive skipped = THMaresPuck::decode(shortDive, nemo);
    EXPECT_FALSE(skipped.succeeded());
    EXPECT_TRUE(skipped.identifier.isEmpty());
}

// ---- Heinrichs Weikamp records --------------------------------------------------------------------

namespace {

// Describes one kind of information in the samples: its type, its size in bytes, and the divisor
// saying that it comes with every n-th sample. {0, 2, 5} is a two-byte temperature on samples 5,
// 10 and so on.
struct OstcEntry {
    int type, size, divisor;
};

// The defaults describe a valid dive of version 0x23, so a test changes only the field it is
// about.
struct OstcSpec {
    int version = 0x23;
    QString model = QStringLiteral("OSTC 3");
    int diveTime = 600; // seconds (minutes and seconds on 0x20)
    int interval = 10;
    int salinity = 0; // the byte
    // Oxygen and helium in percent. The 0x22 layout writes the oxygen only and has room for three
    // gases before the byte of the initial gas.
    std::vector<std::pair<int, int>> gases = {{32, 0}, {50, 0}, {21, 0}};
    // Counted from 1; 0 means that no gas is the first, which the older versions refuse.
    int initial = 1;
    int diveMode = 0;
    int maxDepth = 2000; // cm
    std::vector<OstcEntry> entries;
    // A count other than the number of entries lets a test declare entries that are not there.
    int count = -1; // entries count byte (modern), -1 for entries.size()
};

// A record of the version's header layout (the date 2024-05-06 07:08), then the samples.
QByteArray ostcDive(const OstcSpec &s, const QByteArray &samples)
{
    const bool modern = s.version >= 0x23;
    // The header grows from 47 to 57 to 256 bytes. The later writes depend on it, since an offset
    // that suits one version can lie outside another.
    const int headerSize = s.version == 0x20 ? 47 : s.version == 0x21 ? 57 : 256;
    QByteArray b(headerSize, '\0');
    // The place of the version byte follows the model and not the version, because a reader knows
    // the model before it has read the version.
    const bool classic = s.model == QLatin1String("OSTC") || s.model == QLatin1String("OSTC Mk2");
    b[classic ? 2 : 8] = char(s.version);
    const int dateAt = s.version <= 0x21 ? 3 : s.version == 0x22 ? 9 : 12;
    // From 0x23 on the date is year, month, day; the older versions have month, day, year.
    if (modern)
        b[dateAt] = 24, b[dateAt + 1] = 5, b[dateAt + 2] = 6;
    else
        b[dateAt] = 5, b[dateAt + 1] = 6, b[dateAt + 2] = 24;
    b[dateAt + 3] = 7, b[dateAt + 4] = 8;
    putU16(b, s.version <= 0x21 ? 8 : s.version == 0x22 ? 14 : 17, s.maxDepth);
    // Version 0x20 keeps whole minutes in a word and the seconds in a byte, so 600 s is 10 and 0.
    // The others keep seconds in one word, at an offset its 47-byte header does not reach.
    if (s.version == 0x20)
        putU16(b, 10, s.diveTime / 60), b[12] = char(s.diveTime % 60);
    else
        putU16(b, modern ? 75 : 47, s.diveTime);
    b[modern ? 70 : 43] = char(s.salinity);
    // Modern gases take 4 bytes each, and the last one marks the first gas with a 1, so there is
    // no separate number for it. The older layouts take 2 bytes per gas and store that number in
    // byte 31.
    for (size_t i = 0; i < s.gases.size(); ++i) {
        if (modern) {
            b[28 + 4 * qsizetype(i)] = char(s.gases[i].first);
            b[29 + 4 * qsizetype(i)] = char(s.gases[i].second);
            b[31 + 4 * qsizetype(i)] = char(int(i) + 1 == s.initial ? 1 : 0);
        } else if (s.version == 0x22) {
            b[25 + 2 * qsizetype(i)] = char(s.gases[i].first);
        } else {
            b[19 + 2 * qsizetype(i)] = char(s.gases[i].first);
            b[20 + 2 * qsizetype(i)] = char(s.gases[i].second);
        }
    }
    if (!modern) {
        b[31] = char(s.initial);
        b[36] = char(s.interval);
        // The size goes in the high four bits and the divisor in the low four: {0, 2, 5} becomes
        // 0x25. The type picks the byte, so it has to stay below 6 here, as byte 43 holds the
        // salinity.
        for (const OstcEntry &e : s.entries)
            b[37 + e.type] = char(e.size << 4 | e.divisor);
    }
    // Only the 256-byte headers reach the dive mode, so setting diveMode has no effect on versions
    // 0x20 and 0x21.
    if (b.size() > 82)
        b[82] = char(s.diveMode);
    // The modern versions describe their information between the header and the samples: three
    // bytes, the interval, the count, then 3 bytes for each entry.
    if (modern) {
        b += QByteArray(3, '\0');
        b.append(char(s.interval)).append(char(s.count >= 0 ? s.count : int(s.entries.size())));
        for (const OstcEntry &e : s.entries)
            b.append(char(e.type)).append(char(e.size)).append(char(e.divisor));
    }
    return b + samples;
}

// One sample: the pressure word, the length byte, events and information bytes.
QByteArray ostcSample(int pressure, const QByteArray &events = {}, const QByteArray &info = {})
{
    // The length byte counts the event and information bytes together in its low 7 bits, and its
    // top bit says that events come first. One event byte and two information bytes give 0x83.
    QByteArray b(2, '\0');
    putU16(b, 0, pressure);
    b.append(char((events.size() + info.size()) | (events.isEmpty() ? 0 : 0x80)));
    return b + events + info;
}

// Plain samples of 3 bytes with one pressure, in millibar of water: 2000 is about 20.4 m at the
// default salinity.
QByteArray ostcSamples(int count, int pressure)
{
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b += ostcSample(pressure);
    return b;
}

QByteArray u16Bytes(int value)
{
    QByteArray b(2, '\0');
    putU16(b, 0, value);
    return b;
}

// Passes the spec's model to both the builder and the decoder, so that the two agree on where the
// version byte is.
THOSTC::Decoded decodeOstc(const OstcSpec &s, const QByteArray &samples, bool preferBottomTime = false)
{
    return THOSTC::decode(ostcDive(s, samples), contextFor(s.model), preferBottomTime);
}

}

TEST(OSTCDecoderTest, HeaderByVersion)
{
    // Each version's layout gives the same dive; 0x20 to 0x23 name the end, 0x24 the start.
    const QDateTime clock(QDate(2024, 5, 6), QTime(7, 8), QTimeZone::utc());
    for (int version : {0x20, 0x21, 0x22, 0x23, 0x24}) {
        SCOPED_TRACE(version);
        OstcSpec s;
        s.version = version;
        s.model = version <= 0x21 ? QStringLiteral("OSTC") : QStringLiteral("OSTC 3");
        // Seventy samples of 10 s run past the dive time of 600 s, so the decoder has to stop at
        // 60 by itself.
        const THOSTC::Decoded d = decodeOstc(s, ostcSamples(70, 2000));
        ASSERT_EQ(d.failure, THOSTC::Failure::None) << d.dive.errorMessage.value_or(QString()).toStdString();
        // The identifier keeps the clock of the header for every version, even where the start is
        // moved back by the dive time.
        EXPECT_EQ(d.dive.identifier, QStringLiteral("42-20240506070800"));
        EXPECT_EQ(d.dive.samples.size(), 60u); // up to the dive time
        EXPECT_EQ(d.dive.start.instant, version == 0x24 ? clock : clock.addSecs(-600));
        // The header's 2000 cm and not the deepest sample, which would be about 20.4 m.
        EXPECT_DOUBLE_EQ(d.dive.maxDepth.valueOr(0), 20.0);
        EXPECT_EQ(d.dive.totalDuration.valueOr(0), 600);
    }
    // 1234 s is cut to 1200 s; the walk stops at the first sample at or past it.
    OstcSpec cut;
    cut.version = 0x21;
    cut.model = QStringLiteral("OSTC");
    cut.diveTime = 1234;
    cut.interval = 7;
    const THOSTC::Decoded d = decodeOstc(cut, ostcSamples(300, 2000));
    // With 7 s steps, sample 171 is at 1197 s and sample 172 at 1204 s, the first to reach 1200.
    EXPECT_EQ(d.dive.samples.back().time, 1204);
    // Salinity: 3 on version 0x23 is 103; 110 on version 0x21 is 100.
    OstcSpec salty;
    salty.salinity = 3;
    // 103 stands for a density of 1.03, and 9806.65 × 1.03 = 10100.8495 mbar is the pressure of
    // 100 m.
    EXPECT_NEAR(decodeOstc(salty, ostcSample(10100)).dive.samples.at(0).depth, 100.0 * 10100 / 10100.8495, 1e-4);
    cut.salinity = 110;
    cut.diveTime = 600;
    EXPECT_NEAR(decodeOstc(cut, ostcSample(9807)).dive.samples.at(0).depth, 100.0 * 9807 / 9806.65, 1e-4);
}

TEST(OSTCDecoderTest, SamplesEventsAndGases)
{
    OstcSpec s;
    // The temperature comes with every fifth sample, the pressure with every one. Where both are
    // due they follow in the order of the entries, so sample 5 has the temperature first.
    s.entries = {{0, 2, 5}, {6, 2, 1}};
    // Samples 1-4 carry a pressure; sample 5 the first temperature (back-filled); alarm 6 twice
    // in a row is one bookmark, again after a quiet sample a second; gas 2 and manual 30/20.
    QByteArray samples;
    // The pressures fall from 1999 in steps of 0.1 bar, so the first sample reads 199.9 bar.
    // Samples 3 and 4 carry no alarm, which is what lets the one on sample 5 count as new.
    for (int i = 1; i <= 4; ++i)
        samples += ostcSample(3000, i <= 2 ? QByteArray(1, 6) : QByteArray(), u16Bytes(2000 - i));
    samples += ostcSample(3000, QByteArray(1, 6), u16Bytes(215) + u16Bytes(1990));
    // Event bit 0x20 is followed by a gas number, here the second gas with 50 % oxygen. Bit 0x10
    // on the next sample is followed by the oxygen and helium of a gas entered by hand.
    samples += ostcSample(3000, QByteArray(1, 0x20) + QByteArray(1, 2), u16Bytes(1980));
    samples += ostcSample(3000, QByteArray(1, 0x10) + QByteArray(1, 30) + QByteArray(1, 20), u16Bytes(1970));
    const THOSTC::Decoded d = decodeOstc(s, samples);
    ASSERT_EQ(d.failure, THOSTC::Failure::None);
    const THDecodedDive &dive = d.dive;
    ASSERT_EQ(dive.samples.size(), 7u);
    // Only sample 5 measured 21.5 degrees. The value fills the samples before it and is carried on
    // to the two after it.
    for (const THSample &sample : dive.samples)
        EXPECT_FLOAT_EQ(sample.temp, 21.5f);
    EXPECT_NEAR(dive.samples[0].air, 199.9 * kPsiPerBar, 1e-3);
    std::vector<std::pair<int, double>> events;
    for (const THDecodedEvent &e : dive.events)
        events.emplace_back(e.type, e.time);
    EXPECT_EQ(events, (std::vector<std::pair<int, double>>{{THEventTypeBookmark, 10},
                                                           {THEventTypeBookmark, 50},
                                                           {THEventTypeGasChange, 60},
                                                           {THEventTypeGasChange, 70}}));
    EXPECT_EQ(dive.events[2].detail,
              THLocalized(QStringLiteral("SwitchedToGas")).arg(THUtilities::displayNameForGasWithOxygen(50, 0)));
    // Rows: 32 % for 60 s (numbered switch: supply), 50 % for 10 s (manual: none), 30/20 to the end.
    ASSERT_EQ(dive.tanks.size(), 3u);
    EXPECT_EQ(dive.tanks[0].oxygen, 32);
    EXPECT_EQ(dive.tanks[0].duration, 60);
    EXPECT_NEAR(*dive.tanks[0].airStart, 199.9 * kPsiPerBar, 1e-3);
    EXPECT_EQ(dive.tanks[1].oxygen, 50);
    EXPECT_EQ(dive.tanks[1].duration, 10);
    EXPECT_EQ(dive.tanks[2].helium, 20);
    ASSERT_EQ(dive.tankSupplyTypes.size(), 3u);
    EXPECT_EQ(dive.tankSupplyTypes[0], THLocalized(QStringLiteral("SupplyTypeOpen")));
    EXPECT_TRUE(dive.tankSupplyTypes[1].isEmpty());
    // The gas model follows the dive mode, so it reads "Air" although none of the gases breathed
    // was air.
    EXPECT_EQ(dive.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Air"))); // dive mode 0
    // The ppO2 option is set without an entry for it, since the value is worked out from depth and
    // gas.
    EXPECT_EQ(dive.sampleOptions, THSampleOptionTemp | THSampleOptionAir | THSampleOptionPPO2);

    // Without sensors a 32 % gas at 20 m gives 0.96 bar.
    OstcSpec plain;
    const double twentyMetres = 20 * 9806.65 / 100;
    // 0.32 × (1 + 20 / 10) = 0.96. The pressure is rounded to whole millibar, hence the tolerance.
    EXPECT_NEAR(decodeOstc(plain, ostcSample(int(std::lround(twentyMetres)))).dive.samples.at(0).ppo2, 0.96, 1e-3);
}

TEST(OSTCDecoderTest, ModesAndTheShallowEnd)
{
    // Three samples at 0.1 m or less leave the profile and the last row, not the duration.
    OstcSpec s;
    s.diveMode = 1;
    // A pressure of 9 mbar is about 0.09 m. The duration counts all eight samples, 80 s, while the
    // profile and the tank row end after the five deep ones at 50 s.
    QByteArray samples = ostcSamples(5, 2000) + ostcSamples(3, 9);
    THOSTC::Decoded d = decodeOstc(s, samples);
    EXPECT_EQ(d.dive.samples.size(), 5u);
    EXPECT_EQ(d.dive.totalDuration.valueOr(0), 80);
    ASSERT_EQ(d.dive.tanks.size(), 1u);
    EXPECT_EQ(d.dive.tanks[0].duration, 50);
    EXPECT_EQ(d.dive.gasModel.valueOr(QString()), QStringLiteral("Closed Circuit"));
    EXPECT_EQ(d.dive.tankSupplyTypes.at(0), THLocalized(QStringLiteral("SupplyTypeClosed")));
    // A set point (0x23): its event, the closed supply, the extremes.
    samples = ostcSample(2000, QByteArray(1, char(0x40)) + QByteArray(1, char(130)));
    d = decodeOstc(OstcSpec{}, samples);
    ASSERT_EQ(d.dive.events.size(), 1u);
    EXPECT_EQ(d.dive.events[0].type, THEventTypeSetPoint);
    // The set point byte is in hundredths of a bar, so 130 is 1.3. It is above 127 and therefore
    // has to be read as unsigned.
    EXPECT_DOUBLE_EQ(d.dive.setPointHigh.valueOr(0), 1.3);
    // Bottom time on an OSTC 3 when preferred, not on an OSTC cR.
    OstcSpec bottom;
    QByteArray bytes = ostcDive(bottom, ostcSamples(5, 2000));
    // The bottom time is a word of minutes and a byte of seconds, 1:05 or 65 s. The five samples
    // give 50 s, so the two results show which source was used.
    putU16(bytes, 19, 1), bytes[21] = 5;
    EXPECT_EQ(THOSTC::decode(bytes, contextFor(QStringLiteral("OSTC 3")), true).dive.totalDuration.valueOr(0), 65);
    EXPECT_EQ(THOSTC::decode(bytes, contextFor(QStringLiteral("OSTC cR")), true).dive.totalDuration.valueOr(0), 50);
}

TEST(OSTCDecoderTest, FailuresSayWhatTheDownloadDoes)
{
    OstcSpec unknown;
    unknown.version = 0x25;
    OstcSpec noGas;
    noGas.version = 0x21;
    noGas.model = QStringLiteral("OSTC");
    noGas.initial = 0;
    OstcSpec many;
    // Eight entries are declared and none follows, so the count itself has to be refused.
    many.count = 8;
    OstcSpec badEntry;
    badEntry.entries = {{0, 1, 1}};
    // Three gases are filled in, but the limit is the header's five places, which 7 exceeds.
    const QByteArray gasSeven = ostcSample(2000, QByteArray(1, 0x20) + QByteArray(1, 7));
    // The length byte promises two information bytes and only one is left after the cut.
    QByteArray pastData = ostcSample(2000, {}, u16Bytes(5));
    pastData.chop(1);
    // A manual gas and a set point declared in one event byte of a sample that ends there.
    const QByteArray setPointCut = ostcSample(2000, QByteArray(1, 0x50));
    const struct {
        const char *name;
        OstcSpec spec;
        QByteArray samples;
        THOSTC::Failure failure;
        int answer;
    } cases[] = {
        {"unknown version", unknown, {}, THOSTC::Failure::Stop, 0},
        {"initial gas 0", noGas, {}, THOSTC::Failure::Stop, 0},
        {"eight entries", many, {}, THOSTC::Failure::Skip, 1},
        {"temperature of one byte", badEntry, {}, THOSTC::Failure::Reject, -9},
        {"gas 7 of 5", OstcSpec{}, gasSeven, THOSTC::Failure::Reject, -1},
        {"sample past the data", OstcSpec{}, pastData, THOSTC::Failure::Reject, -1},
        {"set point past the data", OstcSpec{}, setPointCut, THOSTC::Failure::Stop, 0},
    };
    // In these cases the answer is 0 with Stop, 1 with Skip and negative with Reject, so both are
    // checked together.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const THOSTC::Decoded d = decodeOstc(c.spec, c.samples);
        EXPECT_EQ(d.failure, c.failure);
        EXPECT_EQ(d.answer, c.answer);
        EXPECT_FALSE(d.dive.succeeded());
    }
}

// Every fixture cut at every length and with bytes flipped: a dive or a failure, never a read
// outside the record (also run under AddressSanitizer).
TEST(MaresOSTCDecodersTest, DamagedRecords)
{
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(223);
    auto mutations = [&](const QByteArray &original, const std::function<void(const QByteArray &)> &run) {
        // The cuts run from the empty record up to and including the whole one, so the undamaged
        // fixture is decoded as well.
        for (qsizetype cut = 0; cut <= original.size(); ++cut)
            run(original.left(cut));
        for (int round = 0; round < 300; ++round) {
            QByteArray changed = original;
            // The bound is drawn anew on each pass, which still changes between one and six bytes.
            // The record must not be empty, as its size is the divisor below.
            for (int f = 0; f < 1 + int(random() % 6); ++f)
                changed[qsizetype(random() % changed.size())] = char(random() & 0xFF);
            run(changed);
        }
    };
    PuckHeader marked;
    marked.marker = true;
    // model is copied into the lambda by an init-capture, because C++17 does not let a lambda
    // capture a structured binding by name.
    for (const auto &[bytes, model] : std::vector<std::pair<QByteArray, QString>>{
             {puckDive(puckSamples({100, 0x1200, 0x3100}, 2), 3, {}), QStringLiteral("Nemo")},
             {puckDive(puckSamples({100, 120, 90}, 5, {1, 2, 3}), 3, marked), QStringLiteral("Nemo Air")},
             {freediveSeries(3, {{100, 30, 10}, {80, 10, 20}}, {{10, 20, 30, 40, 50, 60, 70, 80}, {10, 20, 30}}),
              QStringLiteral("Puck")},
             {freediveSeries(2, {{30, 5, 0}}, {{1, 2, 3, 4, 5}}), QStringLiteral("Nemo Apneist")}})
        mutations(bytes, [&, model = model](const QByteArray &b) {
            // A generous limit that only catches a damaged count or time making the samples grow
            // without end.
            EXPECT_LE(THMaresPuck::decode(b, contextFor(model)).samples.size(), size_t(1000000));
        });
    OstcSpec s;
    // All five entries due together take 17 bytes, so the 20 information bytes given to every
    // sample are enough until the record is damaged.
    s.entries = {{0, 2, 2}, {1, 2, 3}, {3, 9, 4}, {5, 2, 1}, {6, 2, 1}};
    QByteArray samples;
    for (int i = 0; i < 8; ++i)
        samples += ostcSample(2000 + i,
                              i % 3 ? QByteArray()
                                    : QByteArray(1, char(0xC6)) + QByteArray(1, 1) + QByteArray(1, 90) + u16Bytes(21),
                              QByteArray(20, char(i)));
    // The bytes are built once for the OSTC 3, with the version at byte 8. Read as an OSTC, whose
    // version is at byte 2, they are a further kind of wrong record.
    for (const QString &model : {QStringLiteral("OSTC 3"), QStringLiteral("OSTC"), QStringLiteral("Frog")})
        mutations(ostcDive(s, samples), [&](const QByteArray &b) {
            const THOSTC::Decoded d = THOSTC::decode(b, contextFor(model), false);
            // A sample takes at least 3 bytes, the pressure and the length byte, so a record
            // cannot hold more than a third of its size.
            EXPECT_LE(d.dive.samples.size(), size_t(b.size()) / 3);
        });
}

// ---- Whole downloads ------------------------------------------------------------------------------

TEST_F(CableImporterTest, MaresAndOSTCDownloadsFollowTheImportMode)
{
    struct Case {
        const char *name;
        thdc::family_t family;
        unsigned int model;
        // Builds the same dive for a given day of the month, so that the three dives differ in
        // their identifiers.
        std::function<QByteArray(int day)> dive;
        std::function<std::unique_ptr<RecordingHost>(CableImporterTest &)> download;
        QString knownIdentifier; // the middle dive
        QString computer;
    };
    const std::vector<Case> cases = {
        {"Puck", thdc::FAMILY_MARES_PUCK, 7,
         [](int day) {
             PuckHeader p;
             p.day = day;
             return puckDive(puckSamples({100, 200}, 2), 2, p);
         },
         [](CableImporterTest &t) {
             return t.download<THImporter_Mares>(QStringLiteral("THImporterPuck"), QStringLiteral("Mares"),
                                                 QStringLiteral("Puck"));
         },
         QStringLiteral("000042-20210615093000"), QStringLiteral("Mares Puck")},
        {"OSTC 3", thdc::FAMILY_HW_OSTC3, 26,
         [](int day) {
             QByteArray b = ostcDive(OstcSpec{}, ostcSamples(3, 2000));
             // The day is the third date byte of the 0x23 layout, whose date starts at byte 12.
             b[14] = char(day);
             return b;
         },
         [](CableImporterTest &t) {
             return t.download<THImporter_OSTC>(QStringLiteral("THImporterOSTC3"), QStringLiteral("Heinrichs Weikamp"),
                                                QStringLiteral("OSTC 3"));
         },
         QStringLiteral("42-20240515070800"), QStringLiteral("HW OSTC 3")},
    };
    struct Mode {
        THImportMode mode;
        unsigned int delivered;
        int added;
    };
    // The dives come as days 16, 15 and 14, with 15 already stored. Only-new takes 16 and stops at
    // 15, so 2 are delivered and 1 added; check-all passes over 15 and goes on to 14; all-dives
    // stores 15 a second time.
    const Mode modes[] = {
        {THImportMode::OnlyNewDives, 2, 1}, {THImportMode::CheckAll, 3, 2}, {THImportMode::AllDives, 3, 3}};
    for (const Case &c : cases) {
        for (const Mode &m : modes) {
            SCOPED_TRACE(QStringLiteral("%1, mode %2").arg(QLatin1String(c.name)).arg(int(m.mode)).toStdString());
            // Starts every pair of computer and mode with an empty store, so that the counts do
            // not include the dives of the round before.
            TearDown();
            SetUp();
            insertDive(c.knownIdentifier);
            THImportModes::setCurrentMode(m.mode);
            auto simulation = install(c.family, c.model, 42, {c.dive(16), c.dive(15), c.dive(14)});
            const auto host = c.download(*this);
            EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:%1").arg(m.added)});
            EXPECT_EQ(simulation->observations().divesDelivered, m.delivered);
            EXPECT_EQ(countOf(THDive::entityName()), 1 + m.added)
                << diveIdentifiers().join(QLatin1Char(' ')).toStdString();
            for (THManagedObject *dive : m_context->executeFetchRequest(THFetchRequest(THDive::entityName()))) {
                // Dives with the known identifier are left out of the computer check, which in the
                // all-dives mode includes the downloaded copy of day 15.
                if (dive->valueForKey(THDiveKeys::identifier).toString() != c.knownIdentifier) {
                    EXPECT_EQ(dive->valueForKey(THDiveKeys::computer).toString(), c.computer);
                }
            }
        }
    }
}

TEST_F(CableImporterTest, MaresSerialsAndTypes)
{
    // The Icon HD's memory serial: model 20 overwrites it with the devinfo form, 21 keeps it,
    // 25 keeps what it had.
    std::vector<unsigned char> memory(140, 0);
    // The memory serial is put together from these two bytes as "7-9", while the devinfo number
    // 123456 gives "  12-3456", so the log shows which one was kept.
    memory[12] = 7, memory[4] = 9;
    const struct {
        unsigned int model;
        QString type;
        QString serial;
    } cases[] = {
        {20, QStringLiteral("THImporterIconHD"), QStringLiteral("  12-3456")},
        {21, QStringLiteral("THImporterIconHDNetReady"), QStringLiteral("7-9")},
        {25, QStringLiteral("THImporterIconHD"), QStringLiteral("7-9")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        thdc::simulation_config config;
        config.devinfo = {c.model, 1, 123456};
        config.memory = memory;
        thdc::simulation_install(thdc::FAMILY_MARES_ICONHD, std::make_shared<thdc::simulation>(config));
        // The capture has to exist before the download starts. No dives are delivered, so the log
        // is where the serial can be seen.
        THTest::LogCapture log;
        const auto host = download<THImporter_Mares>(c.type, QStringLiteral("Mares"), QStringLiteral("Icon HD"));
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:0")});
        EXPECT_TRUE(log.contains(QStringLiteral("(#%1)").arg(c.serial)))
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    // A memory too small for the serial read, and a type without a family, end as errors.
    thdc::simulation_config small;
    // Ten bytes do not reach the serial's byte 12.
    small.memory.assign(10, 0);
    thdc::simulation_install(thdc::FAMILY_MARES_ICONHD, std::make_shared<thdc::simulation>(small));
    auto host = download<THImporter_Mares>(QStringLiteral("THImporterIconHD"), QStringLiteral("Mares"),
                                           QStringLiteral("Icon HD"));
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    // Compares only the text before the first placeholder, since the host gets the message with
    // its values filled in.
    EXPECT_TRUE(host->ends().first().contains(
        THLocalized(QStringLiteral("FailedReadingHeader")).section(QLatin1Char('%'), 0, 0)));
    host =
        download<THImporter_Mares>(QStringLiteral("THImporterSmart"), QStringLiteral("Mares"), QStringLiteral("Smart"));
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    EXPECT_TRUE(host->ends().first().contains(THLocalized(QStringLiteral("UnknownDevice"))));
}

TEST_F(CableImporterTest, IconHDDivesGoThroughTheirParser)
{
    // The Icon HD seed of the fuzz corpus (its first byte picks the model there).
    QFile seed(THTest::testFixture(QStringLiteral("../fuzz/corpus/iconhd/seed-icon-hd")));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    // Drops the byte that picks the model, which is not part of the dive record.
    const QByteArray dive = seed.readAll().mid(1);
    thdc::simulation_config config;
    config.devinfo = {20, 1, 123456};
    // The memory is long enough for the serial read but all zero. Model 20 takes its serial from
    // devinfo, which is what the stored dive shows at the end.
    config.memory.assign(140, 0);
    config.dives = {{std::vector<unsigned char>(dive.cbegin(), dive.cend()), {1}}};
    thdc::simulation_install(thdc::FAMILY_MARES_ICONHD, std::make_shared<thdc::simulation>(config));

    THImportModes::setCurrentMode(THImportMode::AllDives);
    auto host = download<THImporter_Mares>(QStringLiteral("THImporterIconHD"), QStringLiteral("Mares"),
                                           QStringLiteral("Icon HD"));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
    const QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_EQ(dives.size(), 1);
    EXPECT_EQ(dives[0]->valueForKey(THDiveKeys::computer).toString(), QStringLiteral("Mares Icon HD"));
    EXPECT_EQ(dives[0]->valueForKey(THDiveKeys::parserType).toString(), QStringLiteral("mares_icon_style_parser"));
    EXPECT_EQ(dives[0]->valueForKey(THDiveKeys::computerSerial).toString(), QStringLiteral("  12-3456"));

    // Taking only new dives, the known dive ends the walk.
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    // The same simulation and store are used again, so the dive stored by the first download is
    // the one that is now known.
    host = download<THImporter_Mares>(QStringLiteral("THImporterIconHD"), QStringLiteral("Mares"),
                                      QStringLiteral("Icon HD"));
    EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:0")});
    EXPECT_EQ(countOf(THDive::entityName()), 1);
}

TEST_F(CableImporterTest, OSTCCablesTheFrogAndAStoppingDive)
{
    // A cable of product 0x6015 opens on the second try; the serial port is not consulted.
    {
        // The fake cables last only for this block, so the second half of the test finds none.
        FakeCables cables({FakeCableScript{0x0403, 0x6015, {}, 0, false}});
        // Without a stored serial port, the download can succeed only through the cable.
        THSettings::shared().remove(QStringLiteral("serialPort"));
        THImportModes::setCurrentMode(THImportMode::AllDives);
        OstcSpec frog;
        frog.model = QStringLiteral("Frog");
        auto simulation = install(thdc::FAMILY_HW_FROG, 0, 5, {ostcDive(frog, ostcSamples(3, 2000))});
        const auto host = download<THImporter_OSTC>(QStringLiteral("THImporterFrog"),
                                                    QStringLiteral("Heinrichs Weikamp"), QStringLiteral("Frog"));
        EXPECT_EQ(host->ends(), QStringList{QStringLiteral("complete:1")});
        EXPECT_EQ(cables.backend().events().first(), QStringLiteral("open 0"));
        EXPECT_EQ(simulation->observations().display, "Thalvoning...");
    }
    // No cable: the serial port; an OSTC download shows no text; an unknown version stops the
    // run with an error naming it, keeping the dive before it.
    TearDown();
    // The Frog's dive is in the store by now; a fresh one keeps the count of one dive below exact.
    SetUp();
    THImportModes::setCurrentMode(THImportMode::AllDives);
    OstcSpec bad;
    bad.version = 0x30;
    OstcSpec closed;
    closed.diveMode = 1;
    // The unknown version stands between two good dives, so the run can show both that the first
    // is kept and that the third is not fetched.
    auto simulation =
        install(thdc::FAMILY_HW_OSTC3, 26, 5,
                {ostcDive(closed, ostcSamples(3, 2000)), ostcDive(bad, {}), ostcDive(closed, ostcSamples(3, 2000))});
    const auto host = download<THImporter_OSTC>(QStringLiteral("THImporterOSTC3"), QStringLiteral("Heinrichs Weikamp"),
                                                QStringLiteral("OSTC 3"));
    ASSERT_EQ(host->endCalls(), QStringList{QStringLiteral("error")});
    // The version is written in hexadecimal: 0x30 appears as 30 and not as 48.
    EXPECT_TRUE(host->ends().first().contains(QStringLiteral("Unknown data format Version: 30")));
    EXPECT_EQ(countOf(THDive::entityName()), 1);
    const QList<THManagedObject *> rows = m_context->executeFetchRequest(THFetchRequest(THTankAndGas::entityName()));
    // One tank row, from the one stored dive. Its closed supply comes from dive mode 1, which
    // shows that the decoded supply type reaches the store.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->valueForKey(THTankAndGasKeys::supplyType).toString(),
              THLocalized(QStringLiteral("SupplyTypeClosed")));
    // The good dive and the one that stopped the run.
    EXPECT_EQ(simulation->observations().divesDelivered, 2u);
    EXPECT_TRUE(simulation->observations().display.empty());
    EXPECT_EQ(simulation->observations().transport, thdc::TRANSPORT_SERIAL);
}
