// What the dive list hands its profile graph: the messages for an empty or filtered list, a dive
// without a profile and several dives, the samples and scale of one dive, the shared depth scale
// and the reload on a units change.
#include "app/THAppTestSupport.h"
#include "app/THShellTestSupport.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THPredicate.h"
#include "samples/THSampleUtils.h"
#include "util/THConversionFunctions.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"
#include "views/profile/THGraphView.h"

#include <gtest/gtest.h>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::Window;

namespace {

// Builds a square profile with a sample every 20 s, both ends included: 0 at the start and at the
// end, the given depth in between. The length has to be a multiple of 20, otherwise the loop never
// lands on the last second and the dive ends at depth.
QByteArray profile(int seconds, float depth)
{
    std::vector<THSample> samples;
    for (int t = 0; t <= seconds; t += 20) {
        THSample s;
        s.time = float(t);
        s.depth = t == 0 || t == seconds ? 0 : depth;
        s.bpm = 230;
        samples.push_back(s);
    }
    return THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptionBPM);
}

// The number doubles as the day in May 2024, so it must stay within 1 to 31, and dives with higher
// numbers are later. Without a profile the samples key is left out altogether rather than set to
// empty data.
QVariantMap diveValues(int number, int minutes, double depth, bool withProfile = true)
{
    QVariantMap values{{QStringLiteral("diveNumber"), number},
                       {QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, number), QTime(9, 0), QTimeZone::utc())},
                       {QStringLiteral("totalDuration"), minutes * 60},
                       {QStringLiteral("maxDepth"), depth}};
    if (withProfile)
        values.insert(QStringLiteral("samples"), profile(minutes * 60, float(depth)));
    return values;
}

// Members are built in the order they are declared, so the settings guard exists before the window
// and is destroyed after it. Keep that order when adding members.
struct Profiles {
    explicit Profiles(const std::function<void(Logbook &)> &fill)
        : settings({QStringLiteral("THPreferenceNormaliseProfileDepths")}), window(fill)
    {
        THContentViews::registerContentViews();
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
        // Stays null when there is no dives controller, so each test asserts the graph before
        // using it.
        graph = dives ? dives->graphView() : nullptr;
    }
    THArrayController *list() const { return window.wc->divesController(); }
    // Looks the dive up by its number, so tests need not know the row it is listed in. Only dives
    // that pass the current filter are found; without a match the selection stays as it was.
    void selectNumber(int number)
    {
        for (int i = 0; i < list()->count(); ++i)
            if (list()->arrangedObjects()[i]->valueForKey(QStringLiteral("diveNumber")).toInt() == number)
                list()->setSelectionIndex(i);
        settle();
    }
    THAppTest::SettingsGuard settings;
    Window window;
    THViewControllerDives *dives = nullptr;
    THGraphView *graph = nullptr;
};

}

TEST(ProfileDiveList, MessagesInPlaceOfAProfile)
{
    {
        // An empty function adds no dives. The block ends this window's life before the next one
        // is built.
        Profiles empty({});
        ASSERT_TRUE(empty.graph);
        empty.dives->loadProfile();
        EXPECT_EQ(empty.graph->emptyText(), THLocalized(QStringLiteral("NoProfiles")));
    }
    Profiles p([](Logbook &l) {
        l.dive(diveValues(1, 30, 12));
        l.dive(diveValues(2, 40, 18));
        l.dive(diveValues(3, 50, 25));
        l.dive(diveValues(4, 20, 9, false));
    });
    ASSERT_TRUE(p.graph);
    // Nothing selected: the first listed dive is.
    p.list()->setSelectionIndexes({});
    p.dives->loadProfile();
    EXPECT_EQ(p.list()->selectionIndexes().size(), 1);
    EXPECT_TRUE(p.graph->dive());

    p.selectNumber(4);
    EXPECT_EQ(p.graph->emptyText(), THLocalized(QStringLiteral("NoData")));
    EXPECT_TRUE(p.graph->icons().isEmpty());
    EXPECT_EQ(p.graph->currentLayout().kind, THProfileLayout::Kind::Message);

    // The three dives with a profile, picked by number so that the list's order does not matter.
    QList<int> three;
    for (int i = 0; i < p.list()->count(); ++i)
        if (p.list()->arrangedObjects()[i]->valueForKey(QStringLiteral("diveNumber")).toInt() != 4)
            three << i;
    p.list()->setSelectionIndexes(three);
    settle();
    EXPECT_EQ(p.graph->dive(), nullptr);
    EXPECT_EQ(p.graph->emptyText(), QStringLiteral("3 Dives Selected"));
    // The sub text sums the durations, (30 + 40 + 50) * 60 = 7200 s, and gives the deepest of 12,
    // 18 and 25.
    EXPECT_EQ(p.graph->emptySubText(), THConversionFunctions::formattedTimeStringWithTimeInSeconds(7200)
                                           + QStringLiteral(" \u2022 ")
                                           + THConversionFunctions::formattedShortDistanceStringWithDistance(25));

    // A filter that hides every dive.
    p.list()->setFilterPredicate(THPredicate::predicateWithFormat(QStringLiteral("diveNumber == 99")));
    p.list()->rearrangeObjects();
    p.dives->loadProfile();
    EXPECT_EQ(p.graph->emptyText(), THLocalized(QStringLiteral("NoMatchingProfiles")));
    EXPECT_EQ(p.graph->dive(), nullptr);
}

TEST(ProfileDiveList, OneDiveItsScalesAndTheSharedDepthAxis)
{
    Profiles p([](Logbook &l) {
        l.dive(diveValues(1, 30, 12));
        l.dive(diveValues(2, 40, 48));
    });
    ASSERT_TRUE(p.graph);
    p.selectNumber(1);
    ASSERT_TRUE(p.graph->dive());
    // 30 minutes are 1800 s, so 90 steps of 20 s plus the sample at 0.
    EXPECT_EQ(p.graph->points()->size(), 91u);
    EXPECT_EQ(p.graph->maxDepth(), 12);
    EXPECT_EQ(p.graph->bpmMax(), 230); // above 200: the highest rate
    EXPECT_EQ(p.graph->ndtMax(), 3);
    p.graph->resize(800, 400);
    EXPECT_EQ(p.graph->currentLayout().axisMax, 15);

    // Every dive against the deepest listed one.
    THSettings::shared().setValue(QStringLiteral("THPreferenceNormaliseProfileDepths"), true);
    // No explicit reload here: changing the setting must reach the graph by itself. Dive 1 stays
    // selected, yet its scale now comes from dive 2's 48.
    settle();
    EXPECT_EQ(p.graph->maxDepth(), 48);
    EXPECT_EQ(p.dives->maximumDepthFromCurrentDives().toDouble(), 48);
    EXPECT_EQ(p.graph->currentLayout().axisMax, 50);
    THSettings::shared().setValue(QStringLiteral("THPreferenceNormaliseProfileDepths"), false);
    settle();
    EXPECT_EQ(p.graph->maxDepth(), 12);

    // Units: the axis in feet after the change.
    {
        // Lives only for this block, so the units are back before the second call below, which
        // expects the axis of 15 again.
        THTest::UnitsSetting feet(1);
        p.dives->unitPreferencesDidChange();
        EXPECT_EQ(p.graph->currentLayout().axisMax, 40); // 39.4 ft
    }
    p.dives->unitPreferencesDidChange();
    EXPECT_EQ(p.graph->currentLayout().axisMax, 15);
}
