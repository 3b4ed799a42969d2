// What the one writer of decoded dives stores of values no dive can have, whatever decoder gave
// them: no temperature water or air cannot have, in the samples or the dive's figures (the range
// then comes from the readings), and no value that is not a finite number.

#include "THParserTestSupport.h"

#include "model/THEntityKeys.h"
#include "samples/THSampleTemperatures.h"

#include <cmath>
#include <limits>

using namespace THParserTest;

namespace WriterValues {

// Hands its decoded dive to the writer, as a brand parser does with what its decoder read.
class HandingParser : public THParser {
public:
    explicit HandingParser(THDecodedDive decoded) : THParser(nullptr), m_decoded(std::move(decoded)) {}

protected:
    THParseResult parseDive() override
    {
        if (!openRefresh())
            return THParseResultFailed;
        return writeDecodedDive(m_decoded);
    }

private:
    THDecodedDive m_decoded;
};

class DiveWriterValuesTest : public ParserStoreTest {};

TEST_F(DiveWriterValuesTest, ValuesNoDiveCanHaveAreStoredAsNone)
{
    const double infinity = std::numeric_limits<double>::infinity();
    THDecodedDive decoded;
    decoded.identifier = QStringLiteral("88-20240102030405");
    decoded.start = THDecodedStart::wallClock(QDate(2024, 1, 2), QTime(3, 4, 5));
    decoded.maxDepth = infinity;
    decoded.averageDepth = std::numeric_limits<double>::quiet_NaN();
    decoded.surfaceInterval = -infinity;
    decoded.cns = 12.0;
    // A sensor's extremes as the decoder's own figures, and among the samples' readings.
    decoded.tempLow = -300.0;
    decoded.tempHigh = 409.5;
    decoded.airTemp = 1e308;
    for (const float temperature : {409.5f, 14.f, 1000.f, 10.f}) {
        THSample sample;
        sample.time = float(decoded.samples.size() * 10);
        sample.depth = 12.5f;
        sample.temp = temperature;
        decoded.samples.push_back(sample);
    }
    decoded.sampleOptions = THSampleOptionTemp;
    decoded.parserType = QStringLiteral("test_values");
    decoded.parserVersion = 1;

    HandingParser parser(decoded);
    parser.setManufacturer(QStringLiteral("Test"));
    parser.setDevice(QStringLiteral("Model"));
    parser.setSerial(QStringLiteral("88"));
    parser.setData(QByteArrayLiteral("raw"));
    parser.setMoc(&context());
    ASSERT_EQ(parser.parse(), THParseResultSuccess);
    THDive *d = parser.dive();
    ASSERT_NE(d, nullptr);
    for (const QString &key :
         {THDiveKeys::maxDepth, THDiveKeys::averageDepth, THDiveKeys::surfaceInterval, THDiveKeys::airTemp})
        EXPECT_FALSE(d->valueForKey(key).isValid()) << key.toStdString();
    EXPECT_EQ(number(d, "cns"), 12.0);
    EXPECT_EQ(number(d, "tempLow"), 10.0);
    EXPECT_EQ(number(d, "tempHigh"), 14.0);
    EXPECT_TRUE(flag(d, "hasTemp"));
    std::vector<float> temperatures;
    for (const THSample &s : samplesOf(d))
        temperatures.push_back(s.temp);
    EXPECT_EQ(temperatures, (std::vector<float>{14, 14, 14, 10}));
}

}
