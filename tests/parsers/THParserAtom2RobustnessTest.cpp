// Damaged Atom 2 family dives: every model's dive cut at every length and with seeded random
// bytes changed gives an error or a valid dive, never a crash or a read outside the data.

#include "THParserTestSupport.h"
#include "support/Atom2DiveWriter.h"

#include "parsers/THParserAtom2.h"
#include "parsers/THParserAtom2Models.h"
#include "samples/THSampleUtils.h"

using namespace THParserTest;
using Atom2Fixture::DiveWriter;
using Atom2Fixture::Regular;

namespace {

// A dive with every kind of record the model has.
QByteArray richDive(const QString &model)
{
    DiveWriter writer(model);
    writer.date(2023, 7, 14, 15, 42).intervalIndex(1).footerTemperature(58).footerMaxDepth(900);
    // Models such as "OCi" and "TX1" have kNone here and so no place to write the value.
    if (writer.model().startPressure != THAtom2::kNone)
        writer.startPressure(3000);
    if (writer.model().has(THAtom2::SixMixes))
        writer.mix(0, 32, 0).mix(1, 50, 0).mix(2, 18, 45);
    // The tank, surface and all-zero records stand before the last regular one, so the decoder
    // must get past them to read it. The four regular records are the four samples the test asks
    // for at least.
    writer.regular({.depth = 320, .temperature = 66, .step = 1, .pressure = 10, .ndt = 40})
        .regular({.depth = 640, .temperature = 64, .step = 2, .stepUp = true, .pressure = 12, .ndt = 20, .stop = 1})
        .tank(1, 2800)
        .regular({.depth = 800, .temperature = 62, .pressure = 15, .ndt = 5})
        .surface(0, 45)
        .raw(QByteArray(writer.model().recordSize, '\0'))
        .regular({.depth = 160, .temperature = 65, .pressure = 5, .ndt = 99});
    return writer.bytes();
}

class Atom2RobustnessTest : public ParserStoreTest {
protected:
    void check(const QString &model, const QByteArray &bytes)
    {
        // Has to be counted before parse() can add a dive, as it is the baseline for the check
        // below.
        const int before = int(context().countForFetchRequest(THFetchRequest(THDive::entityName())));
        THParserAtom2 parser;
        parser.setManufacturer(QStringLiteral("Oceanic"));
        parser.setDevice(model);
        parser.setSerial(QStringLiteral("77"));
        parser.setData(bytes);
        parser.setMoc(&context());
        const THParseResult result = parser.parse();
        expectErrorOrValidDive(parser, result, context(), before);
        // Drops what this parse added, so the next damaged copy starts from the same store.
        context().rollback();
    }
};

TEST_F(Atom2RobustnessTest, EveryModelsDiveReadsWholeAndFailsSafelyWhenCutOrDamaged)
{
    for (const THAtom2::Model &row : THAtom2::models()) {
        const QString model = row.name ? QString::fromLatin1(row.name) : QStringLiteral("Unknown Device");
        SCOPED_TRACE(model.toStdString());
        const QByteArray bytes = richDive(model);

        // The whole dive reads, with every record.
        THParserAtom2 whole;
        whole.setManufacturer(QStringLiteral("Oceanic"));
        whole.setDevice(model);
        whole.setSerial(QStringLiteral("77"));
        whole.setData(bytes);
        whole.setMoc(&context());
        // The undamaged dive must succeed first: check() also accepts an error, so a writer
        // producing unreadable bytes would otherwise pass every cut and mutation.
        ASSERT_EQ(whole.parse(), THParseResultSuccess) << THParseErrorDetail(whole.error()).toStdString();
        EXPECT_GE(THSampleUtils::sampleArrayFromData(whole.dive()->samples()).size(), 4u);
        context().rollback();

        forEachTruncation(bytes, [&](const QByteArray &cut) { check(model, cut); });
        // The seed depends only on the length of the dive, so a failing mutation comes back on the
        // next run.
        forEachMutation(bytes, 0xA70A2u + quint32(bytes.size()), 150, 3,
                        [&](const QByteArray &damaged) { check(model, damaged); });
        // A fatal failure inside a helper returns from that helper only, so the loop has to stop
        // itself.
        if (HasFatalFailure())
            return;
    }
}

}
