/*
 * Checks the search for the sample nearest a time, the cache of decoded profiles, and the
 * conversion of sample values to display units. The cache tests build small version 4 blobs whose
 * contents reveal their seed, then compare the returned lists by identity to tell a cached list
 * from a new decoding. Most of them use a cache of their own, but one goes through the shared
 * cache behind THSampleUtils, and the unit test changes a shared setting. Those two clear up at
 * their end so that later tests start from a known state.
 */
#include "platform/THSettings.h"
#include "samples/THSampleCache.h"
#include "samples/THSampleDisplayValues.h"
#include "samples/THSampleUtils.h"

#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

std::vector<THSample> samplesAt(std::initializer_list<float> times)
{
    std::vector<THSample> samples;
    for (float t : times) {
        THSample s;
        s.time = t;
        s.depth = t / 2;
        samples.push_back(s);
    }
    return samples;
}

THManagedObjectID diveID(qint64 row)
{
    return THManagedObjectID(QStringLiteral("store-A"), QStringLiteral("Dive"), row);
}

// A distinct profile per seed, as a version 4 blob with temperature.
QByteArray profileBlob(int seed, int count = 50)
{
    std::vector<THSample> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // The temperature equals the seed, so any decoded sample tells which blob it came from.
        // Steps of an eighth are exact in binary, which allows exact comparison: sample 49 of seed
        // 1 has depth 1 + 49 / 8 = 7.125. With temperature alone a record is 12 bytes, so 50
        // samples make a blob of 616.
        samples[std::size_t(i)].time = float(i * 10);
        samples[std::size_t(i)].depth = float(seed) + float(i) / 8;
        samples[std::size_t(i)].temp = float(seed);
    }
    return THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptionTemp);
}

TEST(SampleUtils, NearestSampleToATime)
{
    const std::vector<THSample> three = samplesAt({0, 10, 20});
    const std::vector<THSample> one = samplesAt({7});
    const std::vector<THSample> repeated = samplesAt({0, 10, 10, 10, 20});
    const std::vector<THSample> many = samplesAt({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20});
    struct Case {
        const std::vector<THSample> *samples;
        double time;
        qint64 index;
    };
    // A time halfway between two samples goes to the earlier one: 5 gives index 0 and 13 gives
    // index 6, the sample at 12. Times outside the profile give its first or last sample. Among
    // the three samples at time 10, the middle one is expected.
    const Case cases[] = {
        {&three, 4, 0},  {&three, 6, 1},    {&three, 5, 0},  {&three, 10, 1},    {&three, -3, 0},
        {&three, 99, 2}, {&three, 15, 1},   {&three, 16, 2}, {&three, 20, 2},    {&three, 0, 0},
        {&one, -1e9, 0}, {&one, 7, 0},      {&one, 1e9, 0},  {&many, 12.9, 6},   {&many, 13.1, 7},
        {&many, 13, 6},  {&many, 19.5, 10}, {&many, 0.5, 0}, {&repeated, 10, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THSampleUtils::sampleIndexFromSamples(*c.samples, c.time), c.index)
            << c.time << " in " << c.samples->size() << " samples";

    EXPECT_EQ(THSampleUtils::sampleIndexFromSamples({}, 5), -1);
}

TEST(SampleUtils, NearestSampleStaysInRangeWhateverTheOrder)
{
    const std::vector<THSample> unordered = samplesAt({30, 5, 40, 0, 20, 10, 50});
    // No particular index is expected for unsorted times, only one inside the list. NaN is
    // included because every ordered comparison with it is false, so a search cannot rely on one
    // side of a test being true.
    for (double t : {-100.0, 0.0, 7.0, 25.0, 45.0, 1000.0, std::nan("")}) {
        const qint64 i = THSampleUtils::sampleIndexFromSamples(unordered, t);
        EXPECT_GE(i, 0) << t;
        EXPECT_LT(i, qint64(unordered.size())) << t;
    }
}

TEST(SampleCache, ServesOneSharedDecodingPerBlob)
{
    THSampleCache cache;
    const QByteArray blob = profileBlob(1);
    const THSampleList first = cache.samplesForObjectID(diveID(1), blob);
    ASSERT_EQ(first->size(), 50u);
    EXPECT_EQ(first->at(3).temp, 1.0f);

    // The same bytes, even in another array, give the same shared list.
    EXPECT_EQ(cache.samplesForObjectID(diveID(1), QByteArray(blob.constData(), blob.size())), first);

    // New samples for the dive are decoded again, without anyone resetting the entry.
    const THSampleList changed = cache.samplesForObjectID(diveID(1), profileBlob(2));
    // The new blob replaces the old entry under the same object id, so the count stays at 1. The
    // old list lives on through the pointer held in first.
    EXPECT_NE(changed, first);
    EXPECT_EQ(changed->at(3).temp, 2.0f);
    EXPECT_EQ(cache.count(), 1);

    // Another dive with the same identifier text but another object id has its own entry.
    const THSampleList other = cache.samplesForObjectID(diveID(2), blob);
    EXPECT_NE(other, first);
    EXPECT_EQ(cache.count(), 2);

    // A list handed out stays valid after its entry is gone.
    cache.resetCacheForObjectID(diveID(2));
    EXPECT_EQ(cache.count(), 1);
    // Because other still holds the earlier list, its address cannot be reused, so a different
    // pointer proves that the blob was decoded again.
    EXPECT_NE(cache.samplesForObjectID(diveID(2), blob), other);
    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(other->size(), 50u);
    EXPECT_EQ(first->at(49).depth, 1.0f + 49.0f / 8);
}

TEST(SampleCache, UnsavedAndUnreadableProfiles)
{
    THSampleCache cache;
    THTest::LogCapture log;
    // No object id: decoded, not kept.
    EXPECT_EQ(cache.samplesForObjectID(THManagedObjectID(), profileBlob(1))->size(), 50u);
    EXPECT_EQ(cache.count(), 0);
    // No blob or a damaged one: an empty list, never null.
    const THSampleList none = cache.samplesForObjectID(diveID(1), QByteArray());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Forty bytes are the header and four blocks. The last of those holds the third sample's time
    // 20 and depth 1.25, not a zero word and a length, so it cannot pass as a trailer.
    const THSampleList damaged = cache.samplesForObjectID(diveID(2), profileBlob(1).left(40));
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->empty());
    // Only the damaged blob is logged. An empty one is an ordinary profile without samples.
    EXPECT_EQ(log.lines().size(), 1);
}

TEST(SampleCache, StaysWithinItsCostLimit)
{
    const QByteArray blob = profileBlob(0, 100);
    // An entry is reckoned as its blob, its decoded samples and a fixed 64 bytes. The limit of
    // three and a half entries leaves room for three whole ones, so after ten dives only 8, 9 and
    // 10 remain.
    const qint64 oneEntry = qint64(blob.size()) + qint64(100 * sizeof(THSample)) + 64;
    THSampleCache cache(oneEntry * 3 + oneEntry / 2);
    for (int row = 1; row <= 10; ++row)
        cache.samplesForObjectID(diveID(row), blob);
    EXPECT_EQ(cache.count(), 3);
    EXPECT_LE(cache.totalCost(), cache.costLimit());

    // The least recently used go first: dive 8 was touched again, so dive 9 is dropped.
    const THSampleList eight = cache.samplesForObjectID(diveID(8), blob);
    cache.samplesForObjectID(diveID(11), blob);
    EXPECT_EQ(cache.samplesForObjectID(diveID(8), blob), eight);

    // A profile larger than the whole cache is handed out but not kept.
    cache.setCostLimit(100);
    // Lowering the limit evicts at once, without waiting for the next lookup.
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.samplesForObjectID(diveID(1), blob)->size(), 100u);
    EXPECT_EQ(cache.count(), 0);
}

TEST(SampleCache, ManyThreadsReadAndResetAtOnce)
{
    THSampleCache cache(32 * 1024); // room for about three profiles: entries are evicted while in use
    constexpr int kDives = 6;
    std::vector<QByteArray> blobs;
    for (int seed = 0; seed < 2 * kDives; ++seed)
        blobs.push_back(profileBlob(seed, 200 + seed));

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. Everything else is captured by reference and outlives the threads, which
        // are joined before the function ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const int dive = (i + t) % kDives;
                // Seeds run from 0 to 11, matching the two blobs made for each dive. Thread 0 at i
                // = 8 takes dive 2 with its second blob, so seed 8: the list must have 208 samples
                // and temperature 8. A list left from the dive's other blob would differ in both.
                const int seed = dive + kDives * ((i / 7 + t) % 2); // each dive's blob changes now and then
                if (i % 37 == t)
                    cache.resetCacheForObjectID(diveID(dive + 1));
                if (i % 101 == t)
                    cache.clear();
                const THSampleList list = cache.samplesForObjectID(diveID(dive + 1), blobs[std::size_t(seed)]);
                if (!list || list->size() != std::size_t(200 + seed) || list->back().temp != float(seed))
                    ++wrong;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.totalCost(), cache.costLimit());
}

TEST(SampleUtils, SharedCacheByObjectID)
{
    // The shared cache outlives a single test, so entries left by earlier ones are dropped first.
    THSampleUtils::resetSampleCache();
    const QByteArray blob = profileBlob(3);
    const THSampleList first = THSampleUtils::samplesForObjectID(diveID(1), blob);
    EXPECT_EQ(THSampleUtils::samplesForObjectID(diveID(1), blob), first);
    THSampleUtils::resetCacheForObjectID(diveID(1));
    const THSampleList second = THSampleUtils::samplesForObjectID(diveID(1), blob);
    EXPECT_NE(second, first);
    // The pointers differ but the contents must be equal, so this compares the lists themselves.
    EXPECT_EQ(*second, *first);
    THSampleUtils::resetSampleCache();
    EXPECT_NE(THSampleUtils::samplesForObjectID(diveID(1), blob), second);
    THSampleUtils::resetSampleCache();
}

TEST(Sample, DisplayValuesFollowTheUnitSetting)
{
    struct Case {
        std::optional<int> units;
        double depth, temperature, pressure, ascent; // displayed for 10 m, 20 °C, 3000 psi, 0.5 m/s
    };
    // A missing setting acts like 0, metric units. Setting 1 is imperial throughout, with 20 * 9 /
    // 5 + 32 = 68 degrees, and 2 mixes feet and psi with Celsius. The store itself holds metres,
    // Celsius and psi, so pressure is converted for the metric settings and left alone for the
    // others.
    const Case cases[] = {
        {std::nullopt, 10, 20, 206.8427187, 0.5},
        {0, 10, 20, 206.8427187, 0.5},
        {1, 32.808399, 68, 3000, 1.64041995},
        {2, 32.808399, 20, 3000, 1.64041995},
    };
    for (const Case &c : cases) {
        if (c.units)
            THSettings::shared().setValue(QStringLiteral("units"), *c.units);
        else
            THSettings::shared().remove(QStringLiteral("units"));
        // The -1 only marks the missing setting in failure messages.
        const int units = c.units ? *c.units : -1;

        THSample s;
        s.depth = 10;
        s.temp = 20;
        s.air = 3000;
        s.air2 = 1500;
        EXPECT_NEAR(s.displayDepth(), c.depth, 1e-5) << units;
        EXPECT_NEAR(s.displayTemperature(), c.temperature, 1e-5) << units;
        EXPECT_NEAR(s.displayPressure(), c.pressure, 1e-3) << units;
        EXPECT_NEAR(s.displayPressure2(), c.pressure / 2, 1e-3) << units;
        THSampleDisplayValues figures;
        figures.ascent = 0.5f;
        EXPECT_NEAR(figures.displayAscent(), c.ascent, 1e-6) << units;

        // Setting a display value stores it back in the store's units.
        THSample t;
        // The setters get the displayed figures and must arrive at the stored values again, within
        // tolerances that allow for float precision and the rounded figures in the table.
        t.setDisplayDepth(c.depth);
        t.setDisplayTemperature(c.temperature);
        t.setDisplayPressure(c.pressure);
        t.setDisplayPressure2(c.pressure / 2);
        EXPECT_NEAR(t.depth, 10, 1e-5) << units;
        EXPECT_NEAR(t.temp, 20, 1e-4) << units;
        EXPECT_NEAR(t.air, 3000, 1e-2) << units;
        EXPECT_NEAR(t.air2, 1500, 1e-2) << units;
    }
    THSettings::shared().remove(QStringLiteral("units"));
}

}
