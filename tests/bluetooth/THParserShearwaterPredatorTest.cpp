// The Predator-format record decoder on its own (no store): layouts by model, the opening and
// closing fields, samples, events, tank rows, the surface-tail trim and refused records.

#include "PredatorRecords.h"

#include "model/THEventType.h"
#include "parsers/THParserShearwaterPredator.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace PredatorTest;

namespace {

// Runs the record decoder on bytes built from a Record description and compares the result with
// values worked out by hand. The tests fill a Record, turn it into blocks and pass them to this
// helper, which sets the device name, a fixed serial and the bottom-time preference in the
// context. The name matters as much as the bytes, since record size and trimming depend on it.
THDecodedDive decode(const QByteArray &bytes, const QString &model = QStringLiteral("Petrel"),
                     bool preferBottomTime = false)
{
    THDecodeContext context;
    context.device = model;
    context.serial = QStringLiteral("0A1B2C3D");
    context.preferBottomTime = preferBottomTime;
    return THParserShearwaterPredator::decode(bytes, context);
}

TEST(ShearwaterPredatorRecordTest, OpeningClosingAndSamples)
{
    Record r;
    r.start = 1562231100; // 2019-07-04 09:05:00 on the computer's clock
    r.surfaceMinutes = 1440;
    r.decoModel = 1;
    r.maxDepth = 25;
    r.cns = 12;
    // Depths are tenths of a metre and set points hundredths of a bar: 250 is 25.0 m and 130 is
    // 1.3 bar.
    r.samples = {Sample{100, 70}, Sample{250, 130}, Sample{120, 100}};
    // Read as signed bytes, 0xF0 is -16 and 0x90 is -112. Adding 102 gives 86, held down to 0, and
    // -10. 0x7F is not negative and stays 127.
    r.samples[0].temperature = 0xF0;
    r.samples[1].temperature = 0x90;
    r.samples[2].temperature = 0x7F;
    r.samples[2].ndlGiven = false;
    const THDecodedDive d = decode(recordBytes(r));
    ASSERT_TRUE(d.succeeded());
    EXPECT_EQ(d.identifier, QStringLiteral("20190704090500-0A1B2C3D"));
    EXPECT_EQ(d.start.date, QDate(2019, 7, 4));
    EXPECT_EQ(d.start.time, QTime(9, 5, 0));
    // The fallback of -1 makes a value that was not given fail the comparison.
    EXPECT_EQ(d.surfaceInterval.valueOr(-1), 1440);
    EXPECT_EQ(d.decoModel.valueOr(QString()), QStringLiteral("VPM-B"));
    EXPECT_EQ(d.cns.valueOr(-1), 12);
    EXPECT_EQ(d.setPointLow.valueOr(-1), 0.7);
    EXPECT_EQ(d.setPointHigh.valueOr(-1), 1.3);
    ASSERT_EQ(d.samples.size(), 3u);
    // Temperature bytes below zero count up from -102 and stay at most 0.
    EXPECT_EQ(d.samples[0].temp, 0.0f);
    EXPECT_EQ(d.samples[1].temp, -10.0f);
    EXPECT_EQ(d.samples[2].temp, 127.0f);
    EXPECT_FLOAT_EQ(d.samples[1].depth, 25.0f);
    EXPECT_FLOAT_EQ(d.samples[1].ppo2, 1.3f);
    EXPECT_EQ(d.samples[2].time, 20.0f);
    EXPECT_EQ(d.samples[2].ndt, 50); // the limit of the sample before
    // Three samples of 10 s each: the total includes the interval of the last sample, which starts
    // at 20 s.
    EXPECT_EQ(d.totalDuration.valueOr(-1), 30);
    EXPECT_DOUBLE_EQ(d.averageDepth.valueOr(-1), (10 + 25 + 12) / 3.0);
    EXPECT_EQ(d.maxDepth.valueOr(-1), 25.0);
    EXPECT_EQ(d.tempLow.valueOr(-1), -10.0);
    EXPECT_EQ(d.tempHigh.valueOr(-1), 127.0);
    EXPECT_EQ(d.profileBlob, THProfileBlob::Version1);
    ASSERT_EQ(d.tanks.size(), 1u);
    EXPECT_EQ(d.tanks[0].duration, 30);
    EXPECT_EQ(d.rawData, recordBytes(r));

    // One minute over a day turns the interval into 0, while the 1440 above is kept. A model
    // number without a name leaves that field not given.
    r.surfaceMinutes = 1441;
    r.decoModel = 9;
    const THDecodedDive other = decode(recordBytes(r));
    EXPECT_EQ(other.surfaceInterval.valueOr(-1), 0);
    EXPECT_FALSE(other.decoModel.isGiven());
}

TEST(ShearwaterPredatorRecordTest, ImperialRecords)
{
    Record r;
    r.imperial = true;
    r.maxDepth = 40; // feet
    // Sample depths are tenths of a foot, so 330 is 33 ft or 10.058 m. The maximum depth is in
    // whole feet: 40 ft is 12.192 m.
    r.samples = {Sample{330}};
    r.samples[0].temperature = 50;
    const THDecodedDive d = decode(recordBytes(r));
    EXPECT_NEAR(d.samples[0].depth, 10.058, 1e-3);
    EXPECT_NEAR(d.samples[0].temp, 10.0, 1e-5);
    EXPECT_NEAR(d.maxDepth.valueOr(0), 40 * 0.3048, 1e-9);
}

TEST(ShearwaterPredatorRecordTest, LayoutsByModel)
{
    Record sixteen;
    sixteen.recordSize = 16;
    sixteen.samples = {Sample{100}, Sample{110}, Sample{120}, Sample{130}, Sample{140}, Sample{150}};
    // The Predator's final block opens FF FD: the closing block is the one before it.
    const THDecodedDive marked = decode(recordBytes(sixteen), QStringLiteral("Predator"));
    ASSERT_EQ(marked.samples.size(), 6u);
    EXPECT_FLOAT_EQ(marked.samples[5].depth, 15.0f);
    // Without the mark the last block is read as the closing block.
    const QByteArray unmarked = sixteen.blocks();
    // Here the closing block is the last 128 bytes, and the samples end where it begins. With the
    // mark they would end one block earlier.
    EXPECT_EQ(THParserShearwaterPredator::layoutFor(QStringLiteral("Predator"), unmarked).samplesEnd,
              unmarked.size() - 128);
    EXPECT_EQ(decode(unmarked, QStringLiteral("Predator")).samples.size(), 6u);

    // The same bytes go in for each name, so the differences in the table come from the name
    // alone. An empty name gets 16-byte records and no trimming.
    const QByteArray petrel = recordBytes(Record());
    const struct {
        const char *model;
        qsizetype recordSize;
        bool trim;
    } layouts[] = {{"Petrel", 32, true}, {"Petrel 2", 32, true},  {"Perdix", 32, true},
                   {"NERD", 32, false},  {"Predator", 16, false}, {"", 16, false}};
    for (const auto &l : layouts) {
        const auto layout = THParserShearwaterPredator::layoutFor(QString::fromLatin1(l.model), petrel);
        EXPECT_EQ(layout.recordSize, l.recordSize) << l.model;
        EXPECT_EQ(layout.trimAllowed, l.trim) << l.model;
    }

    // Two blocks and the final block: no samples, one row of nothing, no time.
    Record empty;
    const THDecodedDive none = decode(empty.blocks().left(128) + empty.blocks().right(128) + finalBlock(1, 3));
    ASSERT_TRUE(none.succeeded());
    EXPECT_TRUE(none.samples.empty());
    ASSERT_EQ(none.tanks.size(), 1u);
    EXPECT_EQ(none.tanks[0].oxygen, 0);
    EXPECT_EQ(none.totalDuration.valueOr(-1), 0);

    // Records too short for their layout are refused.
    for (const qsizetype size : {qsizetype(0), qsizetype(200), qsizetype(255)})
        EXPECT_FALSE(decode(petrel.left(size)).succeeded()) << size;
    // 255 bytes are one short of an opening and a closing block of 128 bytes each.
    EXPECT_FALSE(THParserShearwaterPredator::isComplete(QStringLiteral("Predator"), QByteArray(255, '\x01')));
}

TEST(ShearwaterPredatorRecordTest, EventsRowsAndZeroGroups)
{
    Record r;
    Sample air{100};
    Sample nitrox{150, 130, 32};
    nitrox.highSetPoint = true;
    // At 10 s a sample, air runs from 0 to 20 s, the 32 % from 20 to 40 s and air again from 40 to
    // 50 s.
    r.samples = {air, air, nitrox, nitrox, air};
    // Groups of zeros among the samples are skipped and take up no time: there are still five
    // samples, and the gas switch stays at 20 s.
    r.zeroGroupsBefore = {1, 3};
    const THDecodedDive d = decode(recordBytes(r));
    ASSERT_EQ(d.samples.size(), 5u);
    // A set-point switch and a gas switch on one sample: the set point first.
    ASSERT_EQ(d.events.size(), 4u);
    EXPECT_EQ(d.events[0].type, THEventTypeSetPointHigh);
    EXPECT_EQ(d.events[0].detail, QStringLiteral("Set point high (1.30 bar)"));
    EXPECT_EQ(d.events[1].type, THEventTypeGasChange);
    EXPECT_EQ(d.events[1].time, 20);
    // An index into the tank rows: the nitrox is row 1, the return to air row 2.
    EXPECT_EQ(d.events[1].namesGasOfTank, 1);
    EXPECT_EQ(d.events[2].type, THEventTypeSetPointLow);
    EXPECT_EQ(d.events[3].namesGasOfTank, 2);
    // Going back to air opens a new row instead of lengthening the first one.
    ASSERT_EQ(d.tanks.size(), 3u);
    EXPECT_EQ(d.tanks[0].oxygen, 21);
    EXPECT_EQ(d.tanks[0].duration, 20);
    EXPECT_EQ(d.tanks[1].oxygen, 32);
    EXPECT_EQ(d.tanks[1].duration, 20);
    EXPECT_EQ(d.tanks[2].duration, 10);
    EXPECT_EQ(d.tanks[1].airStart, std::optional<double>(0));
    EXPECT_TRUE(d.gasModelFromTanks);
}

TEST(ShearwaterPredatorRecordTest, SurfaceTailTrim)
{
    // The trim drops samples at depth 0 from the end and stops at the first deeper one. A known
    // tail limits it to one less than the samples the tail spans: 60 s is six samples, so five go
    // and 8 - 5 = 3 stay; 10 s is one sample, so none go. A tail of 0 sets no limit.
    const struct {
        const char *name;
        std::vector<quint16> depths;
        quint16 tailSeconds;
        bool prefer;
        const char *model;
        size_t kept;
    } cases[] = {
        {"tail of 60 s: at most five", {100, 0, 0, 0, 0, 0, 0, 0}, 60, true, "Petrel", 3},
        {"a deeper sample stops it", {100, 0, 50, 0, 0}, 60, true, "Petrel", 3},
        {"tail unknown: all surface samples", {100, 0, 0, 0, 0, 0, 0, 0}, 0, true, "Perdix", 1},
        {"tail of one sample: none", {100, 0, 0}, 10, true, "Petrel", 3},
        {"not preferred", {100, 0, 0}, 60, false, "Petrel", 3},
        {"not for the NERD", {100, 0, 0}, 60, true, "NERD", 3},
    };
    for (const auto &c : cases) {
        Record r;
        r.tailSeconds = c.tailSeconds;
        for (quint16 depth : c.depths)
            r.samples.push_back(Sample{depth});
        const THDecodedDive d = decode(recordBytes(r), QString::fromLatin1(c.model), c.prefer);
        EXPECT_EQ(d.samples.size(), c.kept) << c.name;
        // The total time and the last tank row shrink with the samples: with three kept, both are
        // 30 s.
        EXPECT_EQ(d.totalDuration.valueOr(-1), int(c.kept) * 10) << c.name;
        EXPECT_EQ(d.tanks.back().duration, double(c.kept) * 10) << c.name;
    }
}

}
