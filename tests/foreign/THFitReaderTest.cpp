// Decoding FIT files: the real Garmin and Suunto files.

#include "THForeignTestSupport.h"

#include "foreign/fit/THFitReader.h"
#include "platform/fit/THFitDecoder.h"
#include "platform/fit/THFitProfile.h"

#include <QTimeZone>

using namespace THForeignTest;

namespace {

// The date and time in each Garmin name are the wall clock start that the date checks expect:
// 08-51-59 is QTime(8, 51, 59).
const QString garmin1 = QStringLiteral("fit/garmin_2023-08-17-08-51-59.fit");
const QString garmin2 = QStringLiteral("fit/garmin_2023-10-21-12-13-38.fit");
const QString suunto = QStringLiteral("fit/suunto_ocean_nitrox.fit");

// decodeFile() reports success as 0, and anything else becomes nullopt, so callers must assert the
// result before dereferencing it. The dive is returned by value and outlives the local reader.
std::optional<THFitDive> decode(const QString &fixture)
{
    THFitReader reader;
    if (reader.decodeFile(THTest::sharedFixture(fixture)) != 0)
        return std::nullopt;
    return reader.dive();
}

// The samples must not be empty, since the end iterator can't be dereferenced; the tests assert
// the sample count first. Among equal depths max_element keeps the earliest, so the time checked
// is when that depth was first reached.
const THSample &deepest(const THFitDive &dive)
{
    return *std::max_element(dive.samples.begin(), dive.samples.end(),
                             [](const THSample &a, const THSample &b) { return a.depth < b.depth; });
}

}

TEST(THFitReaderTest, TheFirstGarminDive)
{
    // The skip has to stand in the test body: GTEST_SKIP returns from the function it is in, so
    // inside decode() it would not end the test.
    if (THTest::sharedFixture(garmin1).isEmpty())
        GTEST_SKIP() << "the shared FIT fixtures are absent";
    const std::optional<THFitDive> dive = decode(garmin1);
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->manufacturer, QStringLiteral("Garmin"));
    EXPECT_EQ(dive->model, QStringLiteral("Descent Mk1"));
    EXPECT_EQ(dive->serial, QStringLiteral("3991472814"));
    // Seconds from the FIT epoch, 1989-12-31 00:00 UTC. Adding 631065600 gives Unix time
    // 1692262319, which is 08:51:59 UTC on 17 August 2023, the same clock reading as the date
    // below.
    EXPECT_EQ(dive->timestamp, 1061196719);
    EXPECT_EQ(dive->date, QDateTime(QDate(2023, 8, 17), QTime(8, 51, 59)));
    // A fatal check, because front(), back() and deepest() below need samples to exist.
    ASSERT_EQ(dive->samples.size(), 5000u);
    EXPECT_FLOAT_EQ(dive->samples.front().time, 0);
    EXPECT_FLOAT_EQ(dive->samples.back().time, 5874);
    EXPECT_NEAR(deepest(*dive).depth, 51.765, 1e-4);
    EXPECT_FLOAT_EQ(deepest(*dive).time, 1723);
    EXPECT_NEAR(dive->maxDepth, 51.765, 1e-4);
    EXPECT_NEAR(dive->averageDepth, 22.03, 1e-3);
    // Less than the 5874 s at the last sample, so it can't be taken from the span of the samples.
    EXPECT_NEAR(dive->bottomTime, 5573.797, 1e-3);
    EXPECT_FLOAT_EQ(dive->cns, 51) << "the second summary's value; the first has it invalid";
    EXPECT_EQ(dive->surfaceInterval / 60, 1314);
    ASSERT_EQ(dive->gases.size(), 4);
    // Both mixes occur twice: the list keeps equal gases as separate entries, in order, and must
    // not be reduced to distinct ones.
    const std::pair<unsigned long, unsigned long> gases[] = {{18, 20}, {18, 20}, {50, 0}, {50, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dive->gases[i].o2, gases[i].first);
        EXPECT_EQ(dive->gases[i].he, gases[i].second);
    }
    EXPECT_EQ(dive->gfLow, 50);
    EXPECT_EQ(dive->gfHigh, 60);
    EXPECT_TRUE(dive->hasHeartRate);
    EXPECT_TRUE(dive->hasTTS);
    EXPECT_TRUE(dive->hasDeco);
    EXPECT_FALSE(dive->hasPressure);
    EXPECT_FALSE(dive->hasStartPosition);
    EXPECT_TRUE(dive->hasEndPosition);
    // The start values lie outside the expected range, so real readings replace both. Checking the
    // two extremes then bounds the temperature of all samples to 29 to 30.
    float low = 100, high = -100;
    for (const THSample &s : dive->samples) {
        low = std::min(low, s.temp);
        high = std::max(high, s.temp);
    }
    EXPECT_FLOAT_EQ(low, 29);
    EXPECT_FLOAT_EQ(high, 30);
}

TEST(THFitReaderTest, TheSecondGarminDive)
{
    if (THTest::sharedFixture(garmin2).isEmpty())
        GTEST_SKIP() << "the shared FIT fixtures are absent";
    const std::optional<THFitDive> dive = decode(garmin2);
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->serial, QStringLiteral("3991472814"));
    EXPECT_EQ(dive->timestamp, 1066824818);
    EXPECT_EQ(dive->date, QDateTime(QDate(2023, 10, 21), QTime(12, 13, 38)));
    ASSERT_EQ(dive->samples.size(), 6275u);
    EXPECT_FLOAT_EQ(dive->samples.back().time, 6345);
    EXPECT_NEAR(dive->maxDepth, 62.02, 1e-3);
    EXPECT_FLOAT_EQ(deepest(*dive).time, 1732);
    EXPECT_NEAR(dive->averageDepth, 24.621, 1e-3);
    EXPECT_NEAR(dive->bottomTime, 6044.462, 1e-3);
    EXPECT_FLOAT_EQ(dive->cns, 44);
    EXPECT_EQ(dive->surfaceInterval / 60, 21);
    // Guards the first() calls below; only the first gas of this dive is checked.
    ASSERT_FALSE(dive->gases.isEmpty());
    EXPECT_EQ(dive->gases.first().o2, 17u);
    EXPECT_EQ(dive->gases.first().he, 30u);
    EXPECT_EQ(dive->gfLow, 50);
    EXPECT_EQ(dive->gfHigh, 70);
    EXPECT_TRUE(dive->hasStartPosition);
    // FIT stores positions as semicircles, 2^31 of them to 180 degrees. The values here are
    // degrees, negative to the south, so this also covers the conversion.
    EXPECT_NEAR(dive->lat, -41.16569, 1e-5);
    EXPECT_NEAR(dive->lon, 174.21970, 1e-5);
}

TEST(THFitReaderTest, TheSuuntoOceanNamesItsSportInItsSession)
{
    const QString path = THTest::sharedFixture(suunto);
    if (path.isEmpty())
        GTEST_SKIP() << "the shared FIT fixtures are absent";
    int records = 0, withDepth = 0;
    // The raw decoder runs first, without the reader, to count what the file holds. The 418
    // records with a valid depth, out of 3959, are the number of samples expected from the reader
    // further down.
    const THFit::DecodeResult result = THFit::THFitDecoder::decode(readFile(path), [&](const THFit::THFitMessage &m) {
        if (m.number() == THFitProfile::Message::Record) {
            ++records;
            if (m.isValid(THFitProfile::Record::Depth))
                ++withDepth;
        }
    });
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(records, 3959);
    EXPECT_EQ(withDepth, 418);
    // No sport message: the session names the sport (diving), so the file is a dive, named by
    // the maker and product of its file id.
    THFitReader reader;
    // Unlike decodeFile(), readFile() returns true on success. The check is fatal because the next
    // line dereferences the dive.
    ASSERT_TRUE(reader.readFile(path)) << reader.error().toStdString();
    const THFitDive &dive = *reader.dive();
    EXPECT_EQ(dive.manufacturer, QStringLiteral("Suunto"));
    EXPECT_EQ(dive.model, QStringLiteral("Ocean"));
    // It has no device settings: the activity's local time gives the wall clock (UTC+3), while
    // the identifier's timestamp stays the UTC start it always had.
    EXPECT_EQ(dive.date, QDateTime(QDate(2026, 5, 15), QTime(13, 40, 49)));
    // The offset moves the count from the FIT epoch to the Unix epoch that fromSecsSinceEpoch()
    // expects. The timestamp is widened first so that the sum is done in 64 bits.
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(qint64(dive.timestamp) + THFitProfile::kEpochOffset, QTimeZone::utc()),
              QDateTime(QDate(2026, 5, 15), QTime(10, 40, 49), QTimeZone::utc()));
    EXPECT_EQ(dive.samples.size(), 418u);
    ASSERT_EQ(dive.gases.size(), 1);
    EXPECT_EQ(dive.gases.first().o2, 32u);
    EXPECT_NEAR(dive.maxDepth, 10.59, 1e-4) << "the deepest record: no dive summary";
    EXPECT_TRUE(dive.hasTemperature);
}
