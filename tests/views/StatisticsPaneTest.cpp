// The statistics pane in the dive list of a real window: the figures of a logbook built here,
// the bars and their dives, the menu, the trends, requests that overlap, unsaved edits.

#include "app/THShellTestSupport.h"
#include "model/THDataModel.h"
#include "model/THBuddy.h"
#include "model/THDive.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/StoreRecordDamage.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/THSettings.h"
#include "support/THTestSupport.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "views/THContentViews.h"
#include "views/statistics/THBarGraphView.h"
#include "views/statistics/THLineGraph.h"
#include "views/statistics/THStatisticsPane.h"
#include "views/statistics/THStatsEngine.h"
#include "views/dives/THViewControllerDives.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QThread>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

// Expected texts are looked up like the pane's own, so the checks do not depend on the language in
// use.
QString Loc(const char *key)
{
    return THLocalized(QString::fromLatin1(key));
}

// The logbook: dives in 2019 and 2020 at two sites (one without a country), with buddies and
// cylinder rows.
void fillLogbook(Logbook &logbook, THManagedObjectContext *context)
{
    THManagedObject *malta = logbook.site(QStringLiteral("Blue Hole"), QStringLiteral("Malta"));
    // Counts as a site but adds no country.
    THManagedObject *nowhere = logbook.site(QStringLiteral("Quarry"), QString());
    THManagedObject *ann = THUtilities::buddyWithName(QStringLiteral("Ann"), context);
    THManagedObject *nameless = THUtilities::buddyWithName(QStringLiteral(""), context);
    // Durations are in minutes and turned into seconds when the dive is made; depths are in
    // metres. A null site leaves the dive without one.
    struct Spec {
        int year, month;
        double minutes, depth;
        THManagedObject *site;
        QList<THManagedObject *> buddies;
        int rating;
    };
    // The tests below take their numbers from these rows: two dives in each of two years, Ann on
    // three of them, two at Blue Hole, three rated 3 or more, and a single one shallower than 33
    // feet. Changing a row changes what they must expect.
    const QList<Spec> specs{
        {2019, 3, 40, 10.02, malta, {ann}, 3},
        {2019, 8, 50, 25, malta, {ann, nameless}, 4},
        {2020, 3, 30, 15, nowhere, {}, 0},
        {2020, 6, 60, 32, nullptr, {ann}, 5},
    };
    for (const Spec &s : specs) {
        auto *dive = static_cast<THDive *>(logbook.dive({{QStringLiteral("totalDuration"), s.minutes * 60},
                                                         {QStringLiteral("maxDepth"), s.depth},
                                                         {QStringLiteral("averageDepth"), s.depth / 2},
                                                         {QStringLiteral("rating"), s.rating}}));
        dive->setDate(QDateTime(QDate(s.year, s.month, 12), QTime(9, 30)));
        if (s.site)
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), s.site);
        for (THManagedObject *buddy : s.buddies)
            dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
        // Each dive gets one cylinder of 21% oxygen that goes from 3000 to 1000 psi, so every dive
        // uses 2000 psi.
        dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000, 1000, s.minutes * 60, context));
    }
}

// The constructor fills the logbook and sets the window up but does not open the statistics. A
// test calls show() for that, or selects the mode itself when it wants to look before the figures
// have arrived.
struct Pane {
    // extra adds to the logbook; beforeAwake runs on the window before its set-up.
    explicit Pane(const std::function<void(Logbook &, THManagedObjectContext *)> &extra = {},
                  const std::function<void(Window &)> &beforeAwake = {})
        : settings({QStringLiteral("THStatsViewDefaultView"), QStringLiteral("statsGraphFilterType"),
                    QStringLiteral("statsGraphFilterValue"), QStringLiteral("statsGraphFilterSort"),
                    QStringLiteral("THStatsViewTrends")}),
          window([this, extra](Logbook &l) {
              // Reaches the context through the very window that is given this callback, so that
              // context must exist by the time the callback runs.
              fillLogbook(l, window.context());
              if (extra)
                  extra(l, window.context());
          })
    {
        THContentViews::registerContentViews();
        // Runs after the logbook is filled and before awake(), so what it does to the store is in
        // place when the window is set up.
        if (beforeAwake)
            beforeAwake(window);
        window.awake();
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
        dives->view()->resize(1200, 800);
    }
    // Shows the statistics mode and waits for its figures.
    void show()
    {
        dives->selectView(THViewControllerDives::StatisticsMode);
        wait();
    }
    void wait()
    {
        // Waits for a pane to exist as well as for it to be idle. A failed ASSERT leaves only this
        // helper, not the test that called it, so the test goes on to its own checks.
        ASSERT_TRUE(waitFor([this] { return pane() && !pane()->isWorking(); }));
        settle();
    }
    THStatisticsPane *pane() const { return dives->statisticsPane(); }
    // Needs a pane and a label of that name; neither is checked here.
    QString field(const char *name) const { return pane()->field(QString::fromLatin1(name))->text(); }
    // Members are built in the order they are declared and destroyed in reverse, so the settings
    // guard is there before the window and outlasts it.
    THAppTest::SettingsGuard settings;
    Window window;
    THViewControllerDives *dives = nullptr;
};

}

TEST(StatisticsPane, FiguresOfTheListedDivesIncludeUnsavedEdits)
{
    Pane p;
    THTest::UnitsSetting metric(0);
    p.show();
    EXPECT_EQ(p.pane()->currentStatsView(), p.pane()->statsGeneral()) << "the saved mode is the general figures";
    EXPECT_EQ(p.field("statsTotalDives"), "4 " + Loc("Dives"));
    EXPECT_FALSE(p.pane()->unreadableNotice()->isVisibleTo(p.pane())) << "every dive is read";
    // Malta is the one country; Blue Hole and Quarry are the two sites.
    EXPECT_EQ(p.field("statsCountriesExplored"), "1 (2 Sites)");
    EXPECT_EQ(p.field("statsDivesPerYear"), "2");
    EXPECT_EQ(p.field("statsFavouriteBuddy"), "Ann (3 " + Loc("Dives") + ")");
    EXPECT_EQ(p.field("statsFavouriteSite"), "Blue Hole (2 " + Loc("Dives") + ")");
    // The pressures are kept in psi and shown in bar: 4 dives * 2000 psi * 0.0689475729 is about
    // 551.58 bar.
    EXPECT_EQ(p.field("statsAirSucked"),
              THUtilities::commaFormatter().stringFromNumber(4 * 2000 * 0.0689475729) + " " + Loc("PressureMetric"));

    // An unsaved edit shows in the next refresh.
    THArrayController *list = p.window.wc->divesController();
    THManagedObject *deepest = nullptr;
    for (THManagedObject *dive : list->arrangedObjects())
        if (dive->valueForKey(QStringLiteral("maxDepth")).toDouble() == 32)
            deepest = dive;
    ASSERT_NE(deepest, nullptr);
    // Set on the object and not saved, so a refresh that read only the file would still show 32 m.
    deepest->setValueForKey(QStringLiteral("maxDepth"), 41.5);
    p.dives->prepareStatistics();
    p.wait();
    EXPECT_EQ(p.field("statsMaxDepth"), THConversionFunctions::formattedDistanceStringWithDistance(41.5));

    // Units: the figures follow at the next refresh.
    THTest::UnitsSetting imperial(1);
    // The test calls the handler for changed units itself and waits, as the figures are worked out
    // anew.
    p.dives->unitPreferencesDidChange();
    p.wait();
    // Every cylinder starts at 3000 psi, which needs no conversion in imperial units.
    EXPECT_EQ(p.field("statsBestFill"), "3000.00 " + Loc("PressureImperial"));
}

// A dive whose record the logbook file cannot give is left out of the figures, and the pane says
// so beside them: one of the dives the list holds (and the bottom line counts) could not be read.
TEST(StatisticsPane, ADiveTheFileCannotGiveIsSaidToBeLeftOut)
{
    THTest::LogCapture log;
    THTest::UnitsSetting metric(0);
    Pane p({}, [](Window &w) {
        // The 32 m dive's record is damaged on disk, and the window reads the logbook afresh.
        qint64 damaged = 0;
        // The record is found by its depth, as the primary key is only known once the store has
        // given one.
        for (THManagedObject *dive : w.context()->executeFetchRequest(THFetchRequest(THDive::entityName())))
            if (dive->valueForKey(QStringLiteral("maxDepth")).toDouble() == 32)
                damaged = dive->primaryKey();
        const QString table = THDataModel::currentModel()->entityForName(THDive::entityName())->storage().table;
        ASSERT_TRUE(THTest::damageRecordHeader(w.store.path, table, damaged));
        // Without this the context could go on answering from the objects it has just fetched, and
        // the damage would not be met.
        w.context()->reset();
    });
    p.show();
    EXPECT_EQ(p.field("statsTotalDives"), "3 " + Loc("Dives"));
    // With the 32 m dive left out, 25 m is the deepest.
    EXPECT_EQ(p.field("statsMaxDepth"), THConversionFunctions::formattedDistanceStringWithDistance(25));
    QLabel *notice = p.pane()->unreadableNotice();
    EXPECT_TRUE(notice->isVisibleTo(p.pane()));
    // The number in the notice is that of the dives listed, 4, not of the 3 that were read.
    EXPECT_EQ(notice->text(), Loc("StatsDiveUnreadable").arg(4));
    p.window.wc->updateBottomStatisticsLabel();
    EXPECT_TRUE(p.window.wc->bottomStatisticsLabel()->text().startsWith(QStringLiteral("4 ")))
        << p.window.wc->bottomStatisticsLabel()->text().toStdString();
}

// While the first figures are read the pane claims nothing about them: no "no information"
// over the trends, no "None" for the overall rates; once read, it says what there is.
TEST(StatisticsPane, SaysNothingOfTheFiguresBeforeTheyArrive)
{
    Pane p;
    // Not show(), which would wait until the figures are there and so miss the state this test is
    // about.
    p.dives->selectView(THViewControllerDives::StatisticsMode);
    ASSERT_TRUE(p.pane()->isWorking()) << "the dives are read off the GUI thread";
    // A reference to the pane's own graph, not a copy, so the same name shows the changed flag
    // after the wait.
    const THLineGraph &graph = p.pane()->statsGraph()->graph();
    auto *overallRMV = p.pane()->findChild<QLabel *>(QStringLiteral("statsOverallRMV"));
    ASSERT_NE(overallRMV, nullptr);
    EXPECT_FALSE(graph.drawsEmptyString);
    EXPECT_EQ(overallRMV->text(), QString());
    p.wait();
    EXPECT_TRUE(graph.drawsEmptyString);
    EXPECT_FALSE(overallRMV->text().isEmpty());
    EXPECT_NE(overallRMV->text(), Loc("None")) << "every dive has a tank row with pressures";
}

TEST(StatisticsPane, ANewerRequestSupersedesARunningOne)
{
    // 150 more dives make 154, so that the first request has enough to read to be still running
    // when the second is made.
    Pane p([](Logbook &l, THManagedObjectContext *) {
        for (int i = 0; i < 150; ++i)
            static_cast<THDive *>(l.dive({{QStringLiteral("totalDuration"), 600}}))
                ->setDate(QDateTime(QDate(2021, 1, 1), QTime(8, 0)));
    });
    THStatsEngine *engine = p.pane() ? p.pane()->engine() : nullptr;
    ASSERT_NE(engine, nullptr);
    QList<int> answers;
    // Connected before the two requests, so an answer to either of them would be recorded.
    QObject::connect(engine, &THStatsEngine::answered, [&answers](int request) { answers << request; });
    const QList<THManagedObject *> all = p.window.wc->divesController()->arrangedObjects();
    // Has the rows read anew, so the request cannot be answered at once from rows read earlier.
    engine->invalidate();
    const int first = engine->request(all);
    EXPECT_TRUE(engine->isBusy());
    engine->invalidate();
    const int second = engine->request(all.mid(0, 3));
    ASSERT_TRUE(waitFor([engine] { return !engine->isBusy(); }));
    settle();
    // The superseded request gives no signal at all: the list holds the second number alone, not
    // both in order.
    EXPECT_EQ(answers, QList<int>{second}) << "request " << first << " is not answered";
    EXPECT_EQ(engine->rows().size(), 3);
}

TEST(StatisticsPane, BarsListTheirDivesUnderTheCurrentFilter)
{
    Pane p;
    THTest::UnitsSetting feet(1);
    // Written before show(), since the saved mode is picked up when the statistics are shown.
    THSettings::shared().setValue(QStringLiteral("THStatsViewDefaultView"), QStringLiteral("THStatsViewCountry"));
    p.show();
    THStatisticsPane *pane = p.pane();
    EXPECT_EQ(pane->statsControl()->currentIndex(), 4) << "the saved mode is restored";
    EXPECT_EQ(pane->currentStatsView(), pane->statsBarGraph());
    QStringList labels;
    for (const auto &bar : pane->barGraph()->currentLayout().bars)
        labels << bar.label;
    EXPECT_EQ(labels, (QStringList{"Malta", Loc("Unknown")}));

    // The Unknown bar lists the dives without a country (no site, or a site without one).
    THArrayController *list = p.window.wc->divesController();
    // Emits the chart's signal directly, which tests what the pane does with a bar apart from the
    // mouse handling; the double click further down covers both together.
    Q_EMIT pane->barGraph()->barActivated(pane->barGraph()->currentLayout().bars[1].predicate,
                                          pane->barGraph()->currentLayout().bars[1].title);
    settle();
    // The Quarry dive and the dive without a site.
    EXPECT_EQ(list->arrangedObjects().size(), 2);
    EXPECT_EQ(p.dives->upperView(), p.dives->tableView()) << "the table shows the bar's dives";
    EXPECT_EQ(p.window.wc->bottomStatisticsLabel()->text(), pane->barGraph()->currentLayout().bars[1].title);

    // A bar opened under a filter lists the dives matching both: depth bars in feet, with the
    // list filtered to 2019.
    list->setFilterPredicate(THPredicate::predicateWithFormat(QStringLiteral("rating >= 3")));
    p.dives->selectView(THViewControllerDives::StatisticsMode);
    p.wait();
    pane->statsControl()->setCurrentIndex(6);
    const auto &bars = pane->barGraph()->currentLayout().bars;
    ASSERT_FALSE(bars.isEmpty());
    EXPECT_EQ(bars[0].label, "0 - 33 " + Loc("DepthImperial"));
    // 10.02 m is 32.87 feet, just under the bar's upper end of 33.
    EXPECT_EQ(bars[0].count, 1) << "10.02 m is in the first bar";
    QWidget *chart = pane->barGraph();
    // The click's position is worked out from the layout, so the chart is first brought out of its
    // animation.
    pane->barGraph()->finishAnimation();
    // The middle of the bar across, and 31 points above the chart's lower edge: the bars stand 30
    // above it, so this is just inside the bar however low it is.
    const QPointF middle(bars[0].x + pane->barGraph()->barWidth() / 2, chart->height() - 31);
    QMouseEvent press(QEvent::MouseButtonDblClick, middle, chart->mapToGlobal(middle), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &press);
    settle();
    // Asserted because first() needs an entry. One dive is left, matching both the rating filter
    // and the depth bar.
    ASSERT_EQ(list->arrangedObjects().size(), 1);
    EXPECT_DOUBLE_EQ(list->arrangedObjects().first()->valueForKey(QStringLiteral("maxDepth")).toDouble(), 10.02);
}

TEST(StatisticsPane, MenuFilterAndModes)
{
    Pane p;
    p.show();
    THStatisticsPane *pane = p.pane();
    pane->statsControl()->setCurrentIndex(3); // buddies
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("THStatsViewDefaultView")), "THStatsViewBuddy");
    // Reads the layout afresh at each call, so the same lambda serves before and after the filter
    // changes.
    auto labels = [pane] {
        QStringList l;
        for (const auto &bar : pane->barGraph()->currentLayout().bars)
            l << bar.label;
        return l;
    };
    EXPECT_EQ(labels(), (QStringList{"Ann", Loc("Unknown")}));

    // The caller owns the menu it gets, hence the unique_ptr. The actions taken from it below are
    // plain pointers that last only as long as it does.
    std::unique_ptr<QMenu> menu(pane->barGraph()->menuForEvent(nullptr));
    QStringList titles;
    for (QAction *item : menu->actions())
        titles << item->text();
    // The positions matter as well as the titles: the lines below take entry 0 as "Show All" and
    // entry 3 as "Hide...", counting the blank one.
    EXPECT_EQ(titles, (QStringList{"Show All", "", "Show...", "Hide...", "Sort by..."}));
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    // "Columns with less than 2": the filter shows beside the chart, and the single bar goes.
    QAction *hide2 = menu->actions()[3]->menu()->actions()[0];
    EXPECT_EQ(hide2->text(), "Columns with less than 2");
    hide2->trigger();
    // Ann has three dives and stays; the Unknown bar has fewer than 2 and goes.
    EXPECT_EQ(labels(), QStringList{"Ann"});
    EXPECT_EQ(pane->statsLabelFilter()->text(), "Filtering less than 2");
    // isHidden() tells whether the button itself was hidden, whereas isVisible() would also depend
    // on its parents being shown.
    EXPECT_FALSE(pane->statsButtonFilter()->isHidden());
    // A second menu is asked for so that its check marks are those made after the filter was set.
    std::unique_ptr<QMenu> again(pane->barGraph()->menuForEvent(nullptr));
    EXPECT_FALSE(again->actions()[0]->isChecked());
    EXPECT_TRUE(again->actions()[3]->menu()->actions()[0]->isChecked());
    // The filter button clears it.
    pane->statsButtonFilter()->click();
    EXPECT_EQ(labels().size(), 2);
    EXPECT_TRUE(pane->statsButtonFilter()->isHidden());

    // The gas mode is shown but not saved; the general figures are saved.
    pane->statsControl()->setCurrentIndex(9);
    EXPECT_EQ(pane->currentStatsView(), pane->statsBarGraph());
    // Still the buddies, the last mode that was saved.
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("THStatsViewDefaultView")), "THStatsViewBuddy");
    // Every cylinder holds 21% oxygen, so there is one bar.
    EXPECT_EQ(labels(), QStringList{Loc("Air")});
    pane->statsControl()->setCurrentIndex(0);
    EXPECT_EQ(pane->currentStatsView(), pane->statsGeneral());
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("THStatsViewDefaultView")), "THStatsViewGeneral");

    // The trends: duration with whole numbers, RMV saved as the other choice.
    pane->statsControlSac()->setCurrentIndex(0);
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("THStatsViewTrends")), "THStatsViewTrendsDuration");
    const THLineGraph &graph = pane->statsGraph()->graph();
    EXPECT_EQ(graph.values.size(), 4u);
    EXPECT_EQ(graph.yAxisLabel, "Time (Mins)");
    EXPECT_FALSE(graph.yShowsDecimals);
    // The line is the running average of the durations 40, 50, 30 and 60 minutes: 40, 90 / 2 = 45,
    // 120 / 3 = 40 and 180 / 4 = 45. The scale therefore runs from 40 to 45, not from 30 to 60.
    EXPECT_DOUBLE_EQ(graph.yFrom, 40);
    EXPECT_DOUBLE_EQ(graph.yTo, 45);
    pane->statsControlSac()->setCurrentIndex(1);
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("THStatsViewTrends")), "THStatsViewTrendsSac");
    // The text is set with the chosen trend even though these dives have values to draw.
    EXPECT_EQ(graph.noDataString, "No SAC Information Available!");
}
