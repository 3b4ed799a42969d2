// Every parser that knows its computer's "no reading" temperature, fed that value: the sample
// keeps the last reading (the samples before the first reading take that one), the extremes come
// from readings only, the flag and the profile's option say whether there is a reading, and a
// dive whose samples hold no reading has no temperature profile and no range.

#include "THParserTestSupport.h"
#include "support/BrandLogBytes.h"
#include "support/BrandParserRuns.h"
#include "support/DeepSixLogWriter.h"
#include "support/EonSteelLogWriter.h"
#include "support/GoaLogWriter.h"
#include "support/MaresLogWriter.h"

#include "parsers/THParserDeepsix.h"
#include "parsers/THParserEON.h"
#include "parsers/THParserGoa.h"
#include "parsers/THParserIconHD.h"
#include "parsers/THParseResult.h"
#include "samples/THSampleOptions.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace THParserTest;

namespace {

// One temperature per sample in the computer's encoding; variant makes each dive's start (and
// so its identifier) its own.
using MakeParser = std::function<std::unique_ptr<THParser>(THManagedObjectContext &,
                                                           const std::vector<int> &temperatures, int variant)>;

std::unique_ptr<THParser> eonSteel(THManagedObjectContext &context, const std::vector<int> &temperatures, int variant)
{
    EonSteelLog::Writer log;
    log.standardHeader(QStringLiteral("2016-03-28T10:12:%1.500").arg(variant, 2, 10, QLatin1Char('0')));
    EonSteelLog::describeFields(log);
    EonSteelLog::addGas(log, 21, 0, 12, 200);
    for (const int tenths : temperatures)
        log.record(EonSteelLog::Id::SampleGroup, EonSteelLog::sampleRecord(10000, 450, tenths));
    return BrandTest::download<THParserEON>(context, log.bytes(), QStringLiteral("Suunto"),
                                            QStringLiteral("EON Steel"));
}

std::unique_ptr<THParser> deepSix4C(THManagedObjectContext &context, const std::vector<int> &temperatures, int variant)
{
    DeepSixLog::Writer log;
    log.firmware = QByteArrayLiteral("D01-4C");
    log.second = variant;
    for (const int tenths : temperatures)
        log.depth(1500, unsigned(tenths));
    return BrandTest::download<THParserDeepsix>(context, log.bytes(), QStringLiteral("Deep Six"), QString());
}

// Every record holds a temperature in tenths (12 bits): 409.5 degrees is the field full.
std::unique_ptr<THParser> iconHD(THManagedObjectContext &context, const std::vector<int> &temperatures, int variant)
{
    MaresLog::IconHD block(92, 8);
    block.u8(0, 0).u16(4, 255).date(6, 2021, 6, 12, 9, variant).u8(20, 32);
    block.modeWord = 1200;
    for (const int tenths : temperatures)
        block.record(150, unsigned(tenths));
    return BrandTest::download<THParserIconHD>(context, block.bytes(), QStringLiteral("Mares"),
                                               QStringLiteral("Icon HD"));
}

// A temperature record (tenths) before each depth record.
std::unique_ptr<THParser> goa(THManagedObjectContext &context, const std::vector<int> &temperatures, int variant)
{
    GoaLog::Writer log;
    log.minute = variant;
    for (const int tenths : temperatures)
        log.temperature(tenths / 10.0).depth(15);
    return BrandTest::download<THParserGoa>(context, log.bytes(), QStringLiteral("Cressi"), QStringLiteral("Goa"));
}

struct NoReadingCase {
    const char *reader;
    MakeParser make;
    int noReading; // in tenths of a degree, as the computer writes it
};

class NoTemperatureReadingTest : public ParserStoreTest {
protected:
    THDive *parsed(const NoReadingCase &c, const std::vector<int> &temperatures)
    {
        m_parser = c.make(context(), temperatures, ++m_variant);
        const THParseResult result = m_parser->parse();
        EXPECT_EQ(result, THParseResultSuccess) << THParseErrorDetail(m_parser->error()).toStdString();
        return result == THParseResultSuccess ? m_parser->dive() : nullptr;
    }

    std::unique_ptr<THParser> m_parser;
    int m_variant = 0;
};

TEST_F(NoTemperatureReadingTest, ASampleWithoutAReadingStoresNone)
{
    const NoReadingCase cases[] = {
        {"EON Steel (0x8000)", eonSteel, -32768},
        {"Deep Six D01-4C (above 1300)", deepSix4C, 1301},
        {"Deep Six D01-4C (below 1 degree)", deepSix4C, 5},
    };
    for (const NoReadingCase &c : cases) {
        SCOPED_TRACE(c.reader);
        const int no = c.noReading;
        // Before the first reading, between two readings and after the last one.
        THDive *mixed = parsed(c, {no, 140, no, no, 100, no});
        ASSERT_NE(mixed, nullptr);
        std::vector<float> temps;
        for (const THSample &s : samplesOf(mixed))
            temps.push_back(s.temp);
        EXPECT_EQ(temps, (std::vector<float>{14, 14, 14, 14, 10, 10}));
        EXPECT_DOUBLE_EQ(number(mixed, "tempLow"), 10.0);
        EXPECT_DOUBLE_EQ(number(mixed, "tempHigh"), 14.0);
        EXPECT_TRUE(mixed->valueForKey(QStringLiteral("hasTemp")).toBool());

        // No reading at all: no temperature profile, and no sample holds the decoded value.
        THDive *none = parsed(c, {no, no, no});
        ASSERT_NE(none, nullptr);
        EXPECT_FALSE(none->valueForKey(QStringLiteral("hasTemp")).toBool());
        EXPECT_EQ(none->sampleOptions() & THSampleOptionTemp, 0u);
        EXPECT_FALSE(none->valueForKey(QStringLiteral("tempLow")).isValid());
        EXPECT_FALSE(none->valueForKey(QStringLiteral("tempHigh")).isValid());
        for (const THSample &s : samplesOf(none))
            EXPECT_EQ(s.temp, 0.f);
    }
}

// A decoder that takes a sensor's extreme for a reading, in its samples and in the range it
// gives the dive, stores neither: the one rule of what water can be holds where every decoded
// dive enters the logbook.
TEST_F(NoTemperatureReadingTest, AValueWaterCannotHaveIsNoReadingOfAnyDecoder)
{
    const NoReadingCase cases[] = {
        {"Icon HD (409.5 degrees)", iconHD, 4095},
        {"Goa (1000 degrees)", goa, 10000},
        {"Goa (1638.3 degrees, the field full)", goa, 16383},
    };
    for (const NoReadingCase &c : cases) {
        SCOPED_TRACE(c.reader);
        const int no = c.noReading;
        THDive *mixed = parsed(c, {no, 140, no, no, 100, no});
        ASSERT_NE(mixed, nullptr);
        for (const THSample &s : samplesOf(mixed))
            EXPECT_TRUE(s.temp == 14.f || s.temp == 10.f) << s.temp;
        EXPECT_EQ(samplesOf(mixed).back().temp, 10.f);
        EXPECT_DOUBLE_EQ(number(mixed, "tempLow"), 10.0);
        EXPECT_DOUBLE_EQ(number(mixed, "tempHigh"), 14.0);
        EXPECT_TRUE(mixed->valueForKey(QStringLiteral("hasTemp")).toBool());

        THDive *none = parsed(c, {no, no, no});
        ASSERT_NE(none, nullptr);
        EXPECT_FALSE(none->valueForKey(QStringLiteral("hasTemp")).toBool());
        EXPECT_EQ(none->sampleOptions() & THSampleOptionTemp, 0u);
        EXPECT_FALSE(none->valueForKey(QStringLiteral("tempLow")).isValid());
        EXPECT_FALSE(none->valueForKey(QStringLiteral("tempHigh")).isValid());
        for (const THSample &s : samplesOf(none))
            EXPECT_LE(std::fabs(s.temp), 50.f);
    }
}

}
