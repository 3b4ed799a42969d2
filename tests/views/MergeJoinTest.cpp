// Joining dives a computer split: the surface samples of each gap, the shifted time line, the
// cylinders, extremes and flags, photos and events, refusals, and undo.
#include "app/THAppTestSupport.h"
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/store/THUndoManager.h"
#include "samples/THSampleUtils.h"
#include "views/dives/THJoiner.h"

#include <gtest/gtest.h>

using THShellTest::settle;

namespace {

const QDateTime kStart(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());

struct Dives {
    THManagedObjectContext *context() { return window.context(); }
    // A dive of samples every interval seconds from 0 to duration, at depth (0 at both ends).
    THDive *dive(const QDateTime &when, int duration, int interval, float depth = 10,
                 THSampleOptions options = THSampleOptionAir)
    {
        auto *d = static_cast<THDive *>(context()->insertNewObjectForEntityForName(THDive::entityName()));
        d->setValueForKey(QStringLiteral("rawDate"), when);
        d->setValueForKey(QStringLiteral("totalDuration"), duration);
        d->setValueForKey(QStringLiteral("sampleInterval"), interval);
        d->setValueForKey(QStringLiteral("maxDepth"), double(depth));
        std::vector<THSample> samples;
        for (int t = 0; t <= duration && interval > 0; t += interval) {
            THSample s;
            s.time = float(t);
            s.depth = t == 0 || t == duration ? 0 : depth;
            s.air = 3000 - float(t);
            s.temp = 21.5f;
            samples.push_back(s);
        }
        if (!samples.empty())
            d->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, options));
        return d;
    }
    static std::vector<THSample> samples(const THDive *d) { return THSampleUtils::sampleArrayFromData(d->samples()); }
    void save()
    {
        THError error;
        ASSERT_TRUE(context()->save(&error)) << error.toString().toStdString();
    }
    THShellTest::Window window;
};

// Deleted: pending, or saved (the object has left its context).
bool isGone(const THManagedObject *object)
{
    return object->isDeleted() || !object->managedObjectContext();
}

std::vector<float> timesBetween(const std::vector<THSample> &samples, float from, float to)
{
    std::vector<float> times;
    for (const THSample &s : samples)
        if (s.time > from && s.time < to)
            times.push_back(s.time);
    return times;
}

}

// The worked example: last sample 2,400 s, interval 10 s, the next dive 1,230 s after the end.
TEST(Join, GapSamplesOffsetAndSurfaceRow)
{
    Dives d;
    THDive *first = d.dive(kStart, 2400, 10);
    THDive *second = d.dive(kStart.addSecs(2400 + 1230), 600, 10);
    first->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000, 1500, 2400, d.context()));
    second->addTankAndGas(THUtilities::tankWithO2(50, 0, 3000, 2000, 600, d.context()));
    auto *event = static_cast<THEvent *>(d.context()->insertNewObjectForEntityForName(THEvent::entityName()));
    event->setValueForKey(QStringLiteral("type"), 28);
    event->setValueForKey(QStringLiteral("time"), 100.0);
    event->setObjectForKey(QStringLiteral("relationshipEventToDive"), second);
    d.save();

    const THJoiner::Result result = THJoiner::mergeDives({second, first});
    ASSERT_TRUE(result.joined) << result.error.toStdString();
    EXPECT_EQ(result.target, first);
    EXPECT_TRUE(isGone(second));
    const std::vector<THSample> joined = Dives::samples(first);
    const std::vector<float> gap = timesBetween(joined, 2400, 3640);
    ASSERT_EQ(gap.size(), 121u);
    EXPECT_EQ(gap.front(), 2410);
    EXPECT_EQ(gap[119], 3600);
    EXPECT_EQ(gap[120], 3630);
    for (const THSample &s : joined)
        if (s.time > 2400 && s.time < 3640) {
            EXPECT_EQ(s.depth, 0);
            EXPECT_EQ(s.air, 3000 - 2400); // the last pressure before the gap
        }
    EXPECT_EQ(joined.back().time, 3640 + 600);
    EXPECT_EQ(first->valueForKey(QStringLiteral("totalDuration")).toInt(), 4240);
    EXPECT_EQ(static_cast<THEvent *>(first->objectsForKey(QStringLiteral("relationshipDiveToEvents")).first())->time(),
              3740);
    // Two gases: the first row, a surface row for the gap, the later dive's row.
    const QList<THTankAndGas *> rows = first->tanksAndGases();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1]->valueForKey(QStringLiteral("duration")).toDouble(), 1230);
    EXPECT_EQ(rows[1]->gas(), nullptr);
    EXPECT_EQ(rows[2]->gas()->oxygen(), 50);
    // The raw bytes cover the first part only: no refresh from them.
    EXPECT_FALSE(first->valueForKey(QStringLiteral("parserType")).isValid());
}

TEST(Join, GapTable)
{
    struct Case {
        int interval, gap;
        size_t minuteSamples;
        bool remainder;
    } cases[] = {
        {10, 45, 0, true}, // no whole minute: only the remainder sample
        {20, 600, 30, false}, // whole minutes, no remainder
        {0, 125, 120, true}, // no interval: one sample a second
    };
    for (const Case &c : cases) {
        Dives d;
        THDive *first = d.dive(kStart, 600, c.interval > 0 ? c.interval : 1);
        first->setValueForKey(QStringLiteral("sampleInterval"), c.interval);
        THDive *second = d.dive(kStart.addSecs(600 + c.gap), 300, 10);
        d.save();
        ASSERT_TRUE(THJoiner::mergeDives({first, second}).joined);
        const std::vector<THSample> joined = Dives::samples(first);
        const int step = c.interval > 0 ? c.interval : 1;
        const std::vector<float> gap = timesBetween(joined, 600, 600 + c.gap + step);
        ASSERT_EQ(gap.size(), c.minuteSamples + (c.remainder ? 1 : 0)) << c.gap;
        const float lastAdded = gap.back();
        EXPECT_EQ(lastAdded, 600 + c.gap) << c.gap;
        // The later dive starts one interval after the last surface sample.
        const auto start =
            std::find_if(joined.begin(), joined.end(), [&](const THSample &s) { return s.time > lastAdded; });
        ASSERT_NE(start, joined.end());
        EXPECT_EQ(start->time, lastAdded + step) << c.gap;
    }
}

// Three dives: each gap counts from the end of the dive just before it.
TEST(Join, ThreeDivesEachFromTheOneBefore)
{
    Dives d;
    THDive *a = d.dive(kStart, 600, 10);
    THDive *b = d.dive(kStart.addSecs(600 + 120), 300, 10);
    THDive *c = d.dive(kStart.addSecs(600 + 120 + 300 + 60), 200, 10);
    d.save();
    ASSERT_TRUE(THJoiner::mergeDives({c, a, b}).joined);
    const std::vector<THSample> joined = Dives::samples(a);
    // a ends at 600; 12 surface samples to 720; b at 730..1030; 6 to 1090; c at 1100..1300.
    EXPECT_EQ(timesBetween(joined, 600, 730).size(), 12u);
    EXPECT_EQ(timesBetween(joined, 1030, 1100).size(), 6u);
    EXPECT_EQ(joined.back().time, 1300);
    EXPECT_TRUE(isGone(b) && isGone(c));
}

// One gas on both: one row with the later end pressure and ppO2 on the gap samples; freedives
// move the later rows without a surface row.
TEST(Join, CylinderRows)
{
    {
        Dives d;
        THDive *first = d.dive(kStart, 600, 10);
        THDive *second = d.dive(kStart.addSecs(900), 300, 10);
        first->setValueForKey(QStringLiteral("hasPPO2"), true); // the joined blob keeps ppO2
        THTankAndGas *row = THUtilities::tankWithO2(32, 0, 3000, 2000, 600, d.context());
        first->addTankAndGas(row);
        second->addTankAndGas(THUtilities::tankWithO2(32, 0, 2000, 1200, 300, d.context()));
        d.save();
        ASSERT_EQ(first->tanksAndGases().first()->gas(), second->tanksAndGases().first()->gas()); // the same Gas
        ASSERT_TRUE(THJoiner::mergeDives({first, second}).joined);
        ASSERT_EQ(first->tanksAndGases().size(), 1);
        EXPECT_EQ(row->valueForKey(QStringLiteral("airEnd")).toDouble(), 1200);
        EXPECT_EQ(row->valueForKey(QStringLiteral("duration")).toDouble(),
                  first->valueForKey(QStringLiteral("totalDuration")).toDouble());
        for (const THSample &s : Dives::samples(first))
            if (s.time > 600 && s.time < 910) {
                EXPECT_FLOAT_EQ(s.ppo2, 0.32f);
            }
    }
    {
        Dives d;
        THDive *first = d.dive(kStart, 600, 10);
        first->setValueForKey(QStringLiteral("gasModel"), THLocalized(QStringLiteral("Free")));
        THDive *second = d.dive(kStart.addSecs(900), 300, 10);
        first->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000, 2000, 600, d.context()));
        THTankAndGas *later = THUtilities::tankWithO2(40, 0, 3000, 2000, 300, d.context());
        second->addTankAndGas(later);
        d.save();
        ASSERT_TRUE(THJoiner::mergeDives({first, second}).joined);
        const QList<THTankAndGas *> rows = first->tanksAndGases();
        ASSERT_EQ(rows.size(), 2); // no surface row; the later row kept
        EXPECT_EQ(rows[1], later);
    }
}

// Extremes keep decimals and absent values; flags are OR-ed into the blob.
TEST(Join, ExtremesAndFlags)
{
    Dives d;
    THDive *first = d.dive(kStart, 600, 10, 18);
    first->setValueForKey(QStringLiteral("tempHigh"), 21.7);
    THDive *second = d.dive(kStart.addSecs(900), 300, 10, 24, THSampleOptionAir | THSampleOptionTemp);
    second->setValueForKey(QStringLiteral("tempHigh"), 20.2);
    second->setValueForKey(QStringLiteral("hasPPO2"), true);
    d.save();
    ASSERT_TRUE(THJoiner::mergeDives({first, second}).joined);
    EXPECT_EQ(first->valueForKey(QStringLiteral("tempHigh")).toDouble(), 21.7);
    EXPECT_FALSE(first->valueForKey(QStringLiteral("tempLow")).isValid());
    EXPECT_EQ(first->valueForKey(QStringLiteral("maxDepth")).toDouble(), 24);
    const THSampleOptions options = THSampleUtils::optionsFromData(first->samples());
    EXPECT_TRUE(options & THSampleOptionTemp);
    EXPECT_TRUE(options & THSampleOptionPPO2);
    // Average of the samples at 0.9 m or deeper: 59 at 18 m and 29 at 24 m.
    EXPECT_NEAR(first->valueForKey(QStringLiteral("averageDepth")).toDouble(), (59 * 18.0 + 29 * 24.0) / 88, 1e-4);
}

// Overlapping dives are refused with nothing changed; a join is one undo step that brings the
// separate dives back.
TEST(Join, OverlapRefusedAndUndo)
{
    Dives d;
    THDive *first = d.dive(kStart, 600, 10);
    THDive *overlapping = d.dive(kStart.addSecs(500), 300, 10);
    d.save();
    const QByteArray before = first->samples();
    const THJoiner::Result refused = THJoiner::mergeDives({first, overlapping});
    EXPECT_FALSE(refused.joined);
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_FALSE(d.context()->hasChanges());
    EXPECT_EQ(first->samples(), before);

    overlapping->setValueForKey(QStringLiteral("rawDate"), kStart.addSecs(700));
    d.save();
    THUndoManager *undo = d.context()->undoManager();
    undo->removeAllActions();
    ASSERT_TRUE(THJoiner::mergeDives({first, overlapping}).joined);
    d.save();
    EXPECT_EQ(undo->undoActionName(), THLocalized(QStringLiteral("JoinDives")));
    undo->undo();
    settle();
    EXPECT_FALSE(isGone(overlapping));
    EXPECT_EQ(first->samples(), before);
    EXPECT_EQ(first->valueForKey(QStringLiteral("totalDuration")).toInt(), 600);
    EXPECT_FALSE(undo->canUndo());
}

// Dives whose surface time alone could not be stored are refused from their dates, before a
// sample is made (a year apart at one sample a second, ten years apart at two). Nothing changes
// and no undo step is recorded.
TEST(Join, TooLongRefusedBeforeJoining)
{
    struct Case {
        const char *what;
        qint64 gapSeconds;
        int interval;
    };
    for (const Case &c : {Case{"a year apart", 365LL * 86400, 1}, Case{"ten years apart", 3653LL * 86400, 2}}) {
        SCOPED_TRACE(c.what);
        Dives d;
        THDive *first = d.dive(kStart, 3600, c.interval);
        THDive *later = d.dive(kStart.addSecs(3600 + c.gapSeconds), 3600, c.interval);
        d.save();
        d.context()->undoManager()->removeAllActions();
        const QByteArray before = first->samples();
        const THJoiner::Result refused = THJoiner::mergeDives({later, first});
        EXPECT_FALSE(refused.joined);
        EXPECT_EQ(refused.error, THLocalized(QStringLiteral("JoinTooLong")));
        EXPECT_FALSE(d.context()->hasChanges());
        EXPECT_FALSE(d.context()->undoManager()->canUndo());
        EXPECT_EQ(first->samples(), before);
        EXPECT_FALSE(isGone(later));
    }
}
