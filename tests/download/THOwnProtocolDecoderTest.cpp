// The AV1 and Cobalt decoders alone, without a store: the profile stream and the dive record
// from their layouts, and damaged bytes.

#include "THDownloadTestSupport.h"
#include "THOwnProtocolFixtures.h"

#include "download/THAV1Decoder.h"
#include "download/THCobaltDecoder.h"
#include "platform/THLocalization.h"

#include <random>

using namespace THDownloadTest;

namespace {

// Builds AV1 profile streams and Cobalt dive records in memory, decodes them and compares the
// resulting dives with values worked out by hand. An AV1 dive comes from two sources, the profile
// bytes and a log entry, which this helper fills in; a Cobalt record is one block of bytes whose
// header must be read and found valid before the rest is decoded. Tables of cases cover the rules
// for gases, alarms and sensors, and a last test feeds both decoders cut and altered bytes.
THDecodedDive decodeAV1(const QByteArray &profile, std::uint32_t maxDepth = 30, float cns = 7.9f)
{
    THAV1Log entry;
    // The sum is 14 years of 365 days, 200 days, and 37230 = 10 * 3600 + 20 * 60 + 30 seconds. The
    // years carry no leap days: counted as real elapsed days from the end of 2009, the same number
    // would fall four days earlier.
    entry.diveStart = 14 * 31536000u + 200 * 86400u + 37230u; // 2024-07-19 10:20:30
    entry.maxDepth = maxDepth;
    entry.cns = cns;
    return THAV1Decoder::decode(profile, entry, QStringLiteral("id"), QStringLiteral("AV Underwater AV1"),
                                QStringLiteral("S"), QTimeZone::utc());
}

// Pulls one member out of every sample through a pointer to member, so a whole column can be
// compared at once, its length included.
std::vector<float> field(const std::vector<THSample> &samples, float THSample::*member)
{
    std::vector<float> values;
    for (const THSample &s : samples)
        values.push_back(s.*member);
    return values;
}

// The parts of a decoded event that the tests compare. The defaulted equality takes the time
// exactly, which works because the expected times are whole seconds.
struct EventRow {
    int type;
    double time;
    QString detail;
    bool operator==(const EventRow &) const = default;
};
std::vector<EventRow> eventsOf(const THDecodedDive &dive)
{
    std::vector<EventRow> rows;
    for (const THDecodedEvent &e : dive.events)
        rows.push_back({e.type, e.time, e.detail});
    return rows;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EventRow; a failed comparison then prints readable rows.
void PrintTo(const EventRow &e, std::ostream *os)
{
    *os << "{" << e.type << ", " << e.time << ", " << e.detail.toStdString() << "}";
}

// Goes through the localized text, so the expected detail follows whatever language the tests run
// in.
QString switched(const char *gas)
{
    return THLocalized(QStringLiteral("SwitchedToGas")).arg(QString::fromUtf8(gas));
}

}

// Each profile is written record by record in stream order, because a record's place among the
// depths decides which samples it affects.
TEST(AV1DecoderTest, TheProfileStream)
{
    struct Case {
        const char *name;
        AV1Profile profile;
        std::vector<float> depths, temperatures, ppo2;
        std::vector<EventRow> events;
        std::vector<std::pair<double, double>> gases; // oxygen, helium of each row
        const char *gasModelKey;
        bool hasPPO2;
    };
    // On open circuit the ppO2 is computed: 32 % oxygen at 10 m gives 0.32 * (10 + 10) / 10 =
    // 0.64, and with no gas announced it is 0 though the ppO2 flag is set. A gas change is stamped
    // with the last sample before it (20 s), an alarm with the next sample after it. Of alarms 8
    // and 4 before one depth, 4 is kept; the unlisted 99 becomes an attention event. The first
    // temperature or sensor reading also fills the samples before it.
    const Case cases[] = {
        {"nitrox",
         AV1Profile().temperature(20).gas(32, 0).depths({10, 20, 30}),
         {10, 20, 30},
         {20, 20, 20},
         {0, 0, 0},
         {},
         {{32, 0}},
         "GasNitrox",
         false},
        {"a late temperature reaches back",
         AV1Profile().depths({5, 6}).temperature(18).depths({7}),
         {5, 6, 7},
         {18, 18, 18},
         {0, 0, 0},
         {},
         {{0, 0}},
         "Air",
         false},
        {"open circuit before any gas", AV1Profile().mode(1).depths({10}), {10}, {0}, {0}, {}, {{0, 0}}, "Air", true},
        {"open circuit on a gas",
         AV1Profile().gas(32, 0).mode(1).depths({10}),
         {10},
         {0},
         {0.64f},
         {},
         {{32, 0}},
         "GasNitrox",
         true},
        {"the same gas again",
         AV1Profile().gas(21, 0).depths({10}).gas(21, 0).depths({12}),
         {10, 12},
         {0, 0},
         {0, 0},
         {},
         {{21, 0}},
         "Air",
         false},
        {"a switch",
         AV1Profile().gas(21, 0).depths({10, 20}).gas(18, 35).depths({30}),
         {10, 20, 30},
         {0, 0, 0},
         {0, 0, 0},
         {{THEventTypeGasChange, 20, switched("Trimix 18/35")}},
         {{21, 0}, {18, 35}},
         "GasTrimix",
         false},
        {"alarms wait for the next sample",
         AV1Profile().alarm(2).depths({10}).alarm(8).alarm(4).depths({11}),
         {10, 11},
         {0, 0},
         {0, 0},
         {{THEventTypeAscentRate, 10, {}}, {THEventTypeLowBattery, 20, {}}},
         {{0, 0}},
         "Air",
         false},
        {"a later alarm replaces, an alarm at the end is lost",
         AV1Profile().alarm(1).alarm(16).depths({10}).alarm(99).depths({9}).alarm(2),
         {10, 9},
         {0, 0},
         {0, 0},
         {{THEventTypeCNS, 10, {}}, {THEventTypeAttention, 20, {}}},
         {{0, 0}},
         "Air",
         false},
        {"sensors reach back",
         AV1Profile().depths({10}).sensors(100, 110, 120).depths({20}),
         {10, 20},
         {0, 0},
         {1.1f, 1.1f},
         {},
         {{0, 0}},
         "Air",
         true},
        {"skipped records",
         AV1Profile().raw({0xF2, 9, 0xF3, 9, 9, 9, 0xF7, 9, 0xF9, 9, 0xFA, 9, 0xFB, 0xFF}).depths({4}),
         {4},
         {0},
         {0},
         {},
         {{0, 0}},
         "Air",
         false},
        {"a record cut at the end",
         AV1Profile().depths({10}).raw({0xF4, 0}),
         {10},
         {0},
         {0},
         {},
         {{0, 0}},
         "Air",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const THDecodedDive dive = decodeAV1(c.profile.bytes);
        ASSERT_TRUE(dive.succeeded());
        EXPECT_EQ(field(dive.samples, &THSample::depth), c.depths);
        EXPECT_EQ(field(dive.samples, &THSample::temp), c.temperatures);
        const std::vector<float> ppo2 = field(dive.samples, &THSample::ppo2);
        // The sizes must agree before the loop indexes both vectors; the values are compared with
        // a tolerance because some are computed in floating point.
        ASSERT_EQ(ppo2.size(), c.ppo2.size());
        for (size_t i = 0; i < ppo2.size(); ++i)
            EXPECT_NEAR(ppo2[i], c.ppo2[i], 1e-6) << i;
        EXPECT_EQ(eventsOf(dive), c.events);
        std::vector<std::pair<double, double>> gases;
        for (const THDecodedTank &tank : dive.tanks)
            gases.push_back({tank.oxygen, tank.helium});
        EXPECT_EQ(gases, c.gases);
        EXPECT_EQ(dive.gasModel.valueOr(QString()), THLocalized(QString::fromLatin1(c.gasModelKey)));
        EXPECT_EQ(dive.hasPPO2.valueOr(false), c.hasPPO2);
        // Samples are 10 seconds apart and the first is at 10, not 0, so the last sample's time
        // equals the duration: three depths end at 30.
        EXPECT_EQ(dive.totalDuration.valueOr(-1), int(c.depths.size()) * 10);
        for (size_t i = 0; i < dive.samples.size(); ++i)
            EXPECT_EQ(dive.samples[i].time, float(10 * (i + 1)));
    }
}

TEST(AV1DecoderTest, TheDiveValues)
{
    // The log entry says 31 while the deepest sample is 30, so the expected maximum of 31 shows
    // that the entry's value is used rather than the profile's.
    const THDecodedDive dive = decodeAV1(
        AV1Profile().temperature(24).depths({10, 20}).temperature(22).depths({30}).gas(40, 0).depths({6}).bytes, 31,
        12.7f);
    EXPECT_EQ(dive.start.date, QDate(2024, 7, 19));
    EXPECT_EQ(dive.start.time, QTime(10, 20, 30));
    EXPECT_EQ(dive.start.zone, QTimeZone::utc());
    EXPECT_EQ(dive.identifier, QStringLiteral("id"));
    EXPECT_EQ(dive.maxDepth.valueOr(0), 31.0);
    // The four depths add up to 10 + 20 + 30 + 6 = 66, an average of 16.5.
    EXPECT_DOUBLE_EQ(dive.averageDepth.valueOr(0), 66.0 / 4);
    // The entry's 12.7 loses its fraction and is not rounded to 13.
    EXPECT_EQ(dive.cns.valueOr(-1), 12.0);
    EXPECT_EQ(dive.tempHigh.valueOr(0), 24.0);
    EXPECT_EQ(dive.tempLow.valueOr(0), 22.0);
    EXPECT_EQ(dive.sampleInterval.valueOr(0), 10.0);
    EXPECT_EQ(dive.decoModel.valueOr(QString()), THLocalized(QStringLiteral("DecoModelZHL")));
    EXPECT_TRUE(dive.hasTemp.valueOr(false));
    // The fallback is the opposite of the expected value, so a flag that was never given fails
    // here too.
    EXPECT_FALSE(dive.hasAir.valueOr(true));
    EXPECT_EQ(dive.profileBlob, THProfileBlob::Version1);
    EXPECT_EQ(dive.parserType, QStringLiteral("av1_style_parser"));
    EXPECT_EQ(dive.parserVersion, 1);
    ASSERT_EQ(dive.tanks.size(), 2u);
    // The three samples before the gas record belong to a first row of their own, 3 * 10 seconds;
    // the one after it gives the second row its 10.
    EXPECT_EQ(dive.tanks[0].duration, 30.0);
    EXPECT_EQ(dive.tanks[1].duration, 10.0);
    EXPECT_EQ(dive.tanks[1].airStart, 0.0);

    // No samples, no temperature: an average of 0 and no made-up temperatures; a CNS that is
    // no number reads 0.
    const THDecodedDive empty = decodeAV1(QByteArray(), 0, std::numeric_limits<float>::quiet_NaN());
    // A fallback of -1 tells an average that was given as 0 from one that is missing.
    EXPECT_EQ(empty.averageDepth.valueOr(-1), 0.0);
    EXPECT_FALSE(empty.tempHigh.isGiven());
    EXPECT_EQ(empty.cns.valueOr(-1), 0.0);

    // Day 0 of the computer's count is the day before the first of January.
    THAV1Log entry;
    // 3600 seconds is one hour into day 0, which puts the dive at 01:00 on the last day of 2009.
    entry.diveStart = 3600;
    const THDecodedDive early = THAV1Decoder::decode(QByteArray(), entry, QString(), QString(), QString(), {});
    EXPECT_EQ(early.start.date, QDate(2009, 12, 31));
    EXPECT_EQ(early.start.time, QTime(1, 0));
}

// Three segments carry the dive and twelve more follow, since the decoder leaves out the last 120
// seconds: 120 / 10 = 12. Only the middle segment differs from the fixture's defaults, so a value
// taken from the wrong segment shows.
TEST(CobaltDecoderTest, TheRecord)
{
    CobaltRecord record;
    record.interval = 10;
    record.addSegments(3);
    record.segments[1].pressure = 2019;
    record.segments[1].fahrenheit = 50;
    record.segments[1].cylinder = 2900;
    record.addSegments(12); // the last two minutes
    const QByteArray bytes = record.bytes();
    const THCobalt::RecordHeader header = THCobalt::readHeader(bytes);
    ASSERT_TRUE(header.valid);
    EXPECT_EQ(header.serial, QStringLiteral("AB12-CD34"));
    EXPECT_EQ(header.owner, QStringLiteral("Jane Diver"));
    EXPECT_EQ(header.identifier(), QStringLiteral("202364950-AB12-CD34"));
    // The header counts all the segments, including the twelve that give no sample.
    EXPECT_EQ(header.segments, 15);

    const THDecodedDive dive = THCobalt::decode(bytes, header, QStringLiteral("Atomic Aquatics Cobalt"), {});
    ASSERT_TRUE(dive.succeeded());
    ASSERT_EQ(dive.samples.size(), 3u);
    EXPECT_NEAR(dive.samples[0].depth, (2000 - 1013) * 100 / 10051.81625, 1e-4);
    // Pressure over 1013 is turned into depth: (2019 - 1013) * 100 / 10051.81625 is about 10.01 m.
    EXPECT_NEAR(dive.samples[1].depth, (2019 - 1013) * 100 / 10051.81625, 1e-4);
    EXPECT_NEAR(dive.samples[1].temp, 10.0, 1e-5);
    EXPECT_NEAR(dive.samples[0].temp, 20.0, 1e-5);
    // The factors take psi to bar and back, so the stored value is again about 2900.
    EXPECT_NEAR(dive.samples[1].air, 2900 * 6894.757293168361 / 100000 * 14.5037738, 0.01);
    EXPECT_NEAR(dive.samples[0].ppo2, 0.3, 1e-6);
    EXPECT_EQ(dive.samples[0].ndt, 50);
    // Cobalt samples start at 0, so the third is at 20, while the duration counts three full
    // intervals and is 30.
    EXPECT_EQ(dive.samples[2].time, 20.0f);
    EXPECT_EQ(dive.totalDuration.valueOr(0), 30);
    // This is about 19.8 m, deeper than any of the three samples, so the maximum is not derived
    // from them.
    EXPECT_NEAR(dive.maxDepth.valueOr(0), (3000 - 1013) * 100 / 10051.81625, 1e-6);
    EXPECT_EQ(dive.tempHigh.valueOr(0), 20.0);
    EXPECT_NEAR(dive.tempLow.valueOr(0), 10.0, 1e-9);
    EXPECT_EQ(dive.cns.valueOr(0), 12.0);
    EXPECT_EQ(dive.gasModel.valueOr(QString()), THLocalized(QStringLiteral("Air")));
    EXPECT_EQ(dive.decoModel.valueOr(QString()), THLocalized(QStringLiteral("DecoModelRecreational")));
    ASSERT_EQ(dive.tanks.size(), 1u);
    EXPECT_EQ(dive.tanks[0].oxygen, 21.0);
    EXPECT_NEAR(*dive.tanks[0].airStart, dive.samples[0].air, 1e-3);
    // The end pressure is that of the last sample kept.
    EXPECT_NEAR(*dive.tanks[0].airEnd, dive.samples[2].air, 1e-3);
    EXPECT_EQ(dive.tanks[0].duration, 30.0);
    ASSERT_TRUE(dive.tanks[0].tank);
    EXPECT_EQ(dive.tanks[0].tank->size, 12.0);
    EXPECT_EQ(dive.tanks[0].tank->workingPressure, 232.0);
    EXPECT_EQ(dive.rawData, bytes);
    EXPECT_EQ(dive.parserType, QStringLiteral("cobalt_style_parser"));
}

TEST(CobaltDecoderTest, SegmentsSwitchesAlarmsAndTanks)
{
    // The build function edits a fresh record before its bytes are made. When fails is set, the
    // other expectations are not looked at.
    struct Case {
        const char *name;
        std::function<void(CobaltRecord &)> build;
        size_t samples;
        std::vector<EventRow> events;
        std::vector<double> rowDurations;
        bool fails;
    };
    using Segment = CobaltRecord::Segment;
    // With interval 2, 120 / 2 = 60 of the 70 segments are left out, and the 10 samples last 20
    // seconds. With interval 10, twelve segments are all left out, which is an empty dive and not
    // a failure. An unlisted mix fails the whole dive, whether it is on the first segment or at a
    // later switch.
    const Case cases[] = {
        {"interval 2 leaves 60 segments out",
         [](CobaltRecord &r) { r.interval = 2, r.addSegments(70); },
         10,
         {},
         {20},
         false},
        {"too few segments decode nothing",
         [](CobaltRecord &r) { r.interval = 10, r.addSegments(12); },
         0,
         {},
         {},
         false},
        {"interval 0 decodes nothing", [](CobaltRecord &r) { r.interval = 0, r.addSegments(20); }, 0, {}, {}, false},
        {"alarms on their rising edges",
         [](CobaltRecord &r) {
             // At 60 seconds a segment only the last two are left out, so four of the six remain
             // and the altered ones are among them.
             r.interval = 60;
             r.addSegments(6);
             r.segments[1].alarms = 0x01;
             // Bit 0x01 is still set from the segment before and gives no second event; only 0x04
             // is new here.
             r.segments[2].alarms = 0x05;
             // Six bits are new in this segment, but only three of them give an event.
             r.segments[3].alarms = 0x04 | 0x08 | 0x10 | 0x20 | 0x02 | 0x40 | 0x80;
         },
         4,
         {{THEventTypeAscentRate, 60, {}},
          {THEventTypeMandatorySafetyStopViolation, 120, QStringLiteral("Missed Stop")},
          {THEventTypePO2, 180, {}},
          {THEventTypeCNS, 180, {}},
          {THEventTypeUserDepthAlarm, 180, {}}},
         {240},
         false},
        {"a gas switch",
         [](CobaltRecord &r) {
             r.interval = 60;
             r.mixes.push_back({2, 50, 0});
             r.addSegments(5);
             r.segments[2].mix = 2;
             // The segment at 2 * 60 = 120 seconds carries both the new mix number and the switch
             // flag. The first row then lasts 120 seconds and the second the 60 of the one sample
             // left.
             r.segments[2].gasSwitch = true;
         },
         3,
         {{THEventTypeGasChange, 120, switched("Nitrox 50%")}},
         {120, 60},
         false},
        {"a switch to an unlisted mix",
         [](CobaltRecord &r) {
             r.interval = 60;
             r.addSegments(5);
             r.segments[1].mix = 7;
             r.segments[1].gasSwitch = true;
         },
         0,
         {},
         {},
         true},
        {"a first segment on an unlisted mix",
         [](CobaltRecord &r) { r.addSegments(20, Segment{.mix = 9}); },
         0,
         {},
         {},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CobaltRecord record;
        c.build(record);
        const QByteArray bytes = record.bytes();
        const THCobalt::RecordHeader header = THCobalt::readHeader(bytes);
        ASSERT_TRUE(header.valid);
        const THDecodedDive dive = THCobalt::decode(bytes, header, QString(), {});
        EXPECT_EQ(dive.succeeded(), !c.fails);
        // A failed dive has no samples, events or rows worth comparing.
        if (c.fails)
            continue;
        EXPECT_EQ(dive.samples.size(), c.samples);
        EXPECT_EQ(eventsOf(dive), c.events);
        std::vector<double> durations;
        for (const THDecodedTank &tank : dive.tanks)
            durations.push_back(tank.duration);
        EXPECT_EQ(durations, c.rowDurations);
    }

    // Gas model, the computed ppO2 of mode 2, and the three tank kinds.
    CobaltRecord trimix;
    trimix.mixes = {{1, 18, 45}};
    trimix.mode = 2;
    trimix.tankKind = 3;
    trimix.tankFirst = 115;
    // 3013 - 1013 = 2000 gives about 19.9 m, so the ppO2 expected below is 0.18 * (19.9 + 10) /
    // 10, about 0.54.
    trimix.addSegments(13, Segment{.pressure = 3013});
    const QByteArray bytes = trimix.bytes();
    const THDecodedDive dive = THCobalt::decode(bytes, THCobalt::readHeader(bytes), QString(), {});
    EXPECT_EQ(dive.gasModel.valueOr(QString()), THLocalized(QStringLiteral("GasTrimix")));
    EXPECT_NEAR(dive.samples[0].ppo2, 0.18 * (200000 / 10051.81625 + 10) / 10, 1e-5);
    EXPECT_EQ(dive.tanks[0].tank->size, 11.0);
    EXPECT_FALSE(dive.tanks[0].tank->workingPressure);
    // The bytes made earlier do not follow a change to the record, so they are made again for the
    // other tank kind.
    trimix.tankKind = 2;
    const QByteArray kind2 = trimix.bytes();
    EXPECT_EQ(THCobalt::decode(kind2, THCobalt::readHeader(kind2), QString(), {}).tanks[0].tank->size, 0.0);
}

TEST(CobaltDecoderTest, HeadersThatDoNotFit)
{
    CobaltRecord record;
    record.addSegments(3);
    const QByteArray bytes = record.bytes();
    EXPECT_FALSE(THCobalt::readHeader(bytes.left(229)).valid);
    // One missing byte at the end is enough to refuse the header, so a decode never starts on a
    // record whose last segment is cut.
    EXPECT_FALSE(THCobalt::readHeader(bytes.left(bytes.size() - 1)).valid);
    record.claimedSegments = 4;
    EXPECT_FALSE(THCobalt::readHeader(record.bytes()).valid);
    record.claimedSegments = -1;
    record.switches = 1; // six more bytes claimed than there are
    // Cutting the new record to the old length takes away the room that the claimed switch needs.
    EXPECT_FALSE(THCobalt::readHeader(record.bytes().left(bytes.size())).valid);

    THCobalt::Version version;
    EXPECT_FALSE(THCobalt::readVersion(cobaltVersion(QStringLiteral("ABCDEFGH"), 1, 2, 15), version));
    ASSERT_TRUE(THCobalt::readVersion(cobaltVersion(QStringLiteral("ABCDEFGH"), 0x0123, 2), version));
    EXPECT_EQ(version.serial, QStringLiteral("ABCD-EFGH"));
    // The two bytes 0x01 and 0x23 differ, so reading them in the wrong order would give 0x2301 and
    // fail.
    EXPECT_EQ(version.firmware, 0x0123);
    EXPECT_EQ(version.model, 2);
}

// Every fixture cut at every length and with bytes flipped: a dive or a failure, never a read
// outside the bytes (run under AddressSanitizer too).
TEST(OwnProtocolDecoderRobustnessTest, DamagedBytes)
{
    // At interval 20 the last six of twelve segments are left out, so the switch and the alarms on
    // segments 3 and 4 lie in the part that is decoded.
    CobaltRecord cobalt;
    cobalt.interval = 20;
    cobalt.mixes.push_back({2, 32, 0});
    cobalt.addSegments(12);
    cobalt.segments[3].gasSwitch = true;
    cobalt.segments[3].mix = 2;
    cobalt.segments[4].alarms = 0x3F;
    const std::vector<QByteArray> cobaltFixtures = {cobalt.bytes()};
    const std::vector<QByteArray> av1Fixtures = {
        AV1Profile()
            .temperature(20)
            .gas(32, 0)
            .mode(1)
            .depths({1, 2, 3})
            .alarm(2)
            .sensors(90, 100, 110)
            .gas(18, 35)
            .depths({4})
            .bytes,
        AV1Profile().raw({0xF2, 1, 0xF3, 1, 2, 3, 0xF7, 1, 0xFE}).depths({5}).bytes};

    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round comes back on the next run.
    std::mt19937 random(20240719);
    auto mutations = [&](const QByteArray &original, const std::function<void(const QByteArray &)> &run) {
        // The cuts run from no bytes at all to the full length, so the undamaged fixture is
        // decoded as well.
        for (qsizetype cut = 0; cut <= original.size(); ++cut)
            run(original.left(cut));
        for (int round = 0; round < 400; ++round) {
            QByteArray changed = original;
            const int flips = 1 + int(random() % 6);
            // The check for emptiness also keeps the modulo below from dividing by zero.
            for (int f = 0; f < flips && !changed.isEmpty(); ++f)
                changed[qsizetype(random() % changed.size())] = char(random() & 0xFF);
            run(changed);
        }
    };
    for (const QByteArray &fixture : av1Fixtures)
        mutations(fixture, [](const QByteArray &bytes) {
            const THDecodedDive dive = decodeAV1(bytes);
            // A sample takes at least one byte of the stream, so more samples than bytes would
            // mean the decoder ran past the end.
            EXPECT_LE(dive.samples.size(), size_t(bytes.size()));
        });
    for (const QByteArray &fixture : cobaltFixtures)
        mutations(fixture, [](const QByteArray &bytes) {
            const THCobalt::RecordHeader header = THCobalt::readHeader(bytes);
            // Decoding relies on a header that fits the bytes, so a refused one ends the round
            // here.
            if (!header.valid)
                return;
            const THDecodedDive dive = THCobalt::decode(bytes, header, QString(), {});
            // Each sample comes from one segment, and some segments are left out, so the header's
            // count is the upper bound.
            EXPECT_LE(dive.samples.size(), size_t(header.segments));
        });
}
