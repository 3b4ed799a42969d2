/*
 * Runs the dive list of a real window against small logbooks and checks what a user would see:
 * columns, sort order, cell texts, selection, events, photos and the status line. A test fills a
 * logbook, wakes the window, then changes a setting, clicks a column or edits a dive and reads the
 * table model or the array controller back. Work done off the GUI thread reports through the event
 * loop, so tests call settle() or waitFor() before they look, and those that look at once are
 * checking that nothing had to wait. Settings are shared by the whole process, so a stored sort
 * order or unit can reach beyond the test that sets it.
 */
#include "app/THArrayController.h"
#include "app/THBonusWindow.h"
#include "app/THShellTestSupport.h"
#include "model/THDiveFigures.h"
#include "model/THTankAndGas.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"
#include "samples/THSampleCache.h"
#include "samples/THSampleUtils.h"
#include "samples/THUtilities+Samples.h"
#include "util/THConversionFunctions.h"
#include "util/THSplitViewAutosave.h"
#include "views/THContentViews.h"
#include "views/dives/THDiveSortKeys.h"
#include "views/dives/THDiveTableColumns.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDives.h"
#include "views/statistics/THStatisticsPane.h"
#include "views/statistics/THStatsEngine.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMap>
#include <algorithm>
#include <numeric>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMainWindow>
#include <QScrollBar>
#include <QSplitter>
#include <QThread>
#include <QThreadPool>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

// How long a test waits for an older logbook's figures to be worked out: the fill runs below
// every other thread's priority, and on a machine busy with other work it gets a processor only
// now and then.
constexpr int kFillWaitMs = 60000;

// A profile of n samples, 2 minutes apart, down to depth.
QByteArray profile(int n, float depth)
{
    // The profile starts and ends at the surface. profile(10, 12) gives times 0, 120, ... 1080 s,
    // with samples 1 to 8 at 12 and samples 0 and 9 at 0. With n of 2 or less no sample is at
    // depth.
    std::vector<THSample> samples(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        samples[size_t(i)].time = float(i * 120);
        samples[size_t(i)].depth = i == 0 || i == n - 1 ? 0.0f : depth;
    }
    return THUtilities::sampleDataForArrayOfSamples(samples);
}

// A woken window together with its dive view controller, ready once the constructor returns. The
// settings guard is declared before the window, so it is constructed first and destroyed last,
// after the window has gone. A test that must write a setting or connect a signal before the
// window wakes uses Window directly instead.
struct ListWindow {
    explicit ListWindow(const std::function<void(Logbook &)> &fill = {}, const Window::Maker &make = {})
        : columns(
            {QStringLiteral("column.airStart"), QStringLiteral("column.site"), QStringLiteral("column.diveNumber")}),
          window(fill, make)
    {
        // Content views are registered before the window wakes. The tests that build a window by
        // hand keep the same order.
        THContentViews::registerContentViews();
        window.awake();
        // The cast is not checked at run time. A null controller stays null here, which is why the
        // first test asserts the pointer before using it.
        dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    }
    THArrayController *list() const { return window.wc->divesController(); }
    // Returns the texts of one column from the top row down, read from the model and not from the
    // widget. Hidden columns can therefore be read as well, and the result also shows the order
    // the list is sorted in.
    QStringList column(const char *identifier) const
    {
        THDivesTableModel *model = dives->tableModel();
        QStringList texts;
        const int column = model->columnOf(QString::fromLatin1(identifier));
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->data(model->index(row, column)).toString();
        return texts;
    }
    THAppTest::SettingsGuard columns;
    Window window;
    THViewControllerDives *dives = nullptr;
};

// Makes n dives numbered 1 to n and returns them in that order, so dives[0] is number 1. Tests
// keep these pointers to name a dive whatever row it stands in later.
QList<THManagedObject *> numbered(Logbook &l, int n)
{
    QList<THManagedObject *> dives;
    for (int i = 1; i <= n; ++i)
        dives << l.dive({{QStringLiteral("diveNumber"), i}});
    return dives;
}

}

TEST(DiveList, ColumnsShowAndHideByTheirSettings)
{
    ListWindow d;
    ASSERT_NE(d.dives, nullptr);
    // One column is switched on and the other off, so a table that ignored the settings and
    // treated both alike would fail one of the two checks below.
    THSettings::shared().setValue(QStringLiteral("column.airStart"), true);
    THSettings::shared().setValue(QStringLiteral("column.site"), false);
    d.dives->applyDiveTableSettings();
    THTableView *table = d.dives->tableView();
    THDivesTableModel *model = d.dives->tableModel();
    const int site = model->columnOf(QStringLiteral("site"));
    const int airStart = model->columnOf(QStringLiteral("airStart"));
    EXPECT_TRUE(table->isColumnHidden(site));
    EXPECT_FALSE(table->isColumnHidden(airStart));
    // Neither weight nor maxDepth is set by this test. They show what happens to a column whose
    // setting comes from its default: one hidden, one shown.
    EXPECT_TRUE(table->isColumnHidden(model->columnOf(QStringLiteral("weight")))) << "registered default off";
    EXPECT_FALSE(table->isColumnHidden(model->columnOf(QStringLiteral("maxDepth"))));

    // The header menu: every title, in plain text order, checked when shown.
    QMenu *menu = d.dives->headerMenu();
    QStringList titles;
    QAction *siteItem = nullptr;
    for (QAction *item : menu->actions()) {
        titles << item->text();
        if (item->data() == QStringLiteral("site"))
            siteItem = item;
        // Each menu item carries its column's identifier as data, which links it to the table
        // without going through the translated title.
        EXPECT_EQ(item->isChecked(), !table->isColumnHidden(model->columnOf(item->data().toString())));
    }
    // QString's plain comparison goes by character code, not by the rules of a language, so
    // capitals sort before small letters. The menu has to use the same comparison.
    QStringList sorted = titles;
    std::sort(sorted.begin(), sorted.end());
    // The count is fixed on purpose of the check: a column added to or taken from the menu needs
    // this number changed with it.
    EXPECT_EQ(titles.size(), 46);
    EXPECT_EQ(titles, sorted);
    ASSERT_NE(siteItem, nullptr);
    // Triggering the item works like a click. Both the table and the stored setting must have
    // changed when the call returns, as no event loop turn lies between.
    siteItem->trigger();
    EXPECT_FALSE(table->isColumnHidden(site));
    EXPECT_TRUE(THSettings::shared().boolValue(QStringLiteral("column.site")));

    // The preference pane's change is picked up as a whole.
    THSettings::shared().setValue(QStringLiteral("column.airStart"), false);
    // Writing the setting alone is not what the table is tested on. The notification makes it read
    // the columns again, and it is delivered before postNow returns, since the next line already
    // expects the result.
    THNotificationCenter::defaultCenter().postNow({QStringLiteral("THNotificationColumnsChanged"), nullptr, {}});
    EXPECT_TRUE(table->isColumnHidden(airStart));
    // From here on the earlier menu is out of use, so menu and siteItem are not touched again
    // below.
    EXPECT_NE(d.dives->headerMenu(), menu) << "the menu is built again";

    // The number columns shorten their titles when narrow.
    struct Case {
        const char *identifier;
        int width;
        QString title;
    };
    // Each pair sits on both sides of a limit. The number column still shows "#" at 61 and its
    // full title at 62, and the repetitive number switches between 84 and 85, so the larger width
    // already counts as wide enough.
    const QList<Case> widths{
        {"diveNumber", 61, QStringLiteral("#")},
        {"diveNumber", 62, THLocalized(QStringLiteral("ColDiveNumber"))},
        {"repetitiveDiveNumber", 84, QStringLiteral("Rep. #")},
        {"repetitiveDiveNumber", 85, THLocalized(QStringLiteral("ColRepDiveNumber"))},
    };
    for (const Case &c : widths) {
        const int column = model->columnOf(QString::fromLatin1(c.identifier));
        table->horizontalHeader()->resizeSection(column, c.width);
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), c.title) << c.identifier << " " << c.width;
    }
}

TEST(DiveList, SortOrderIsStoredAsTextAndReadBackOnlyWhenItNamesColumns)
{
    using D = THSortDescriptor;
    // One stored setting value of some type, and the descriptors that must come out of it. An
    // empty list in read means that the value is refused as a whole.
    struct Case {
        const char *what;
        QVariant stored;
        QList<D> read;
    };
    // A stored entry is one string of key path, direction and comparison, separated by spaces. One
    // entry that cannot be read rejects the lot: "date ascending plain" is fine by itself, but
    // next to "maxDepth sideways plain" nothing is returned. The short key "diver" is still
    // accepted and comes back as the key path relationshipDiver.displayName.
    const QList<Case> cases{
        {"site descending",
         QStringList{"relationshipDiveSite.name descending caseInsensitive", "date ascending plain"},
         {D("relationshipDiveSite.name", false, THValue::StringComparison::CaseInsensitive), D("date")}},
        {"older diver key",
         QStringList{"diver ascending caseInsensitive"},
         {D("relationshipDiver.displayName", true, THValue::StringComparison::CaseInsensitive)}},
        {"unknown key", QStringList{"notes ascending plain"}, {}},
        {"one bad entry", QStringList{"date ascending plain", "maxDepth sideways plain"}, {}},
        {"archive bytes", QByteArray("bplist00\xd4\x01\x02", 10), {}},
        {"a number", 3, {}},
        {"absent", QVariant(), {}},
    };
    for (const Case &c : cases) {
        const QList<D> read = THViewControllerDives::decodeSortDescriptors(c.stored);
        // This must stop the test on a mismatch, because the loop below indexes both lists by the
        // size of the first.
        ASSERT_EQ(read.size(), c.read.size()) << c.what;
        for (qsizetype i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].keyPath(), c.read[i].keyPath()) << c.what;
            EXPECT_EQ(read[i].ascending(), c.read[i].ascending()) << c.what;
            EXPECT_EQ(read[i].comparison(), c.read[i].comparison()) << c.what;
        }
        // Encoding and decoding again is compared by the number of entries. The exact text that is
        // written is checked further down, through the stored setting after a header click.
        if (!read.isEmpty()) {
            EXPECT_EQ(
                THViewControllerDives::decodeSortDescriptors(THViewControllerDives::encodeSortDescriptors(read)).size(),
                read.size());
        }
    }

    // At start-up: a bad stored order gives date, oldest first; header clicks store the order.
    ListWindow d([](Logbook &l) {
        // The dates run against the numbers: dive 1 is on 3 March, dive 2 on 2 March and dive 3 on
        // 1 March. Date order therefore reads 3, 2, 1 and cannot be mistaken for the order in
        // which the dives were made. Dive 2 is the one at Arch.
        const QDateTime t(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
        THManagedObject *reef = l.site(QStringLiteral("reef"), QStringLiteral("Malta"));
        THManagedObject *arch = l.site(QStringLiteral("Arch"), QStringLiteral("Malta"));
        for (int i = 0; i < 3; ++i) {
            THManagedObject *dive =
                l.dive({{QStringLiteral("diveNumber"), i + 1}, {QStringLiteral("rawDate"), t.addDays(2 - i)}});
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), i == 1 ? arch : reef);
        }
    });
    // "colour" names no column, so decoding yields nothing and restoreSortOrder has to fall back
    // to the date order.
    THSettings::shared().setValue(QStringLiteral("divesTableSort"), QStringList{"colour ascending plain"});
    d.dives->restoreSortOrder();
    EXPECT_EQ(d.column("diveNumber"), (QStringList{"3", "2", "1"}));
    const int site = d.dives->tableModel()->columnOf(QStringLiteral("site"));
    // The first click on a column sorts it ascending and puts the date behind it as a second key,
    // which orders the two dives at the same site. The setting is written during the click.
    d.dives->tableViewDidClickColumn(site);
    EXPECT_EQ(d.column("site").first(), QStringLiteral("Arch")) << "case ignored: Arch before reef";
    EXPECT_EQ(THSettings::shared().value(QStringLiteral("divesTableSort")).toStringList(),
              (QStringList{"relationshipDiveSite.name ascending caseInsensitive", "date ascending plain"}));
    // A second click on the same column turns its direction round, and the arrow in the header
    // must follow.
    d.dives->tableViewDidClickColumn(site);
    EXPECT_EQ(d.column("site").first(), QStringLiteral("reef"));
    EXPECT_EQ(d.dives->tableView()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST(DiveList, SortingByTankAndProfileColumns)
{
    ListWindow d([](Logbook &l) {
        // Start pressure and end pressure of each dive's tank. By start the dives rank 2800, 3000,
        // 3100, which is 2, 1, 3. The gas used is 1500, 2200 and 2400, which is 1, 2, 3, so the
        // two columns cannot pass with the same order.
        const QList<std::pair<double, double>> tanks{{3000, 1500}, {2800, 600}, {3100, 700}};
        for (int i = 0; i < 3; ++i) {
            auto *dive = static_cast<THDive *>(
                l.dive({{QStringLiteral("diveNumber"), i + 1}, {QStringLiteral("totalDuration"), 1200 * (3 - i)}}));
            dive->addTankAndGas(THUtilities::tankWithO2(21, 0, tanks[i].first, tanks[i].second, 1200.0 * (3 - i),
                                                        dive->managedObjectContext()));
            // Dive 1 gets no profile, dive 2 gets 10 samples and dive 3 gets 15. Durations fall
            // from 3600 s to 1200 s meanwhile, so a bottom time taken from the duration would give
            // another order than one taken from the profile.
            if (i > 0)
                dive->setSamples(profile(5 + i * 5, 12));
        }
    });
    const int airStart = d.dives->tableModel()->columnOf(QStringLiteral("airStart"));
    d.dives->tableViewDidClickColumn(airStart);
    EXPECT_EQ(d.column("diveNumber"), (QStringList{"2", "1", "3"}));
    d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QStringLiteral("airUsed")));
    EXPECT_EQ(d.column("diveNumber"), (QStringList{"1", "2", "3"}));

    // Bottom time reads every profile: worked out off the GUI thread, then applied.
    d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QStringLiteral("bottomTime")));
    // These checks follow the click directly. The event loop has not run in between, so the
    // background sort cannot have been applied yet.
    EXPECT_TRUE(d.dives->isSortingInBackground());
    EXPECT_TRUE(d.window.wc->isProgressIndicatorShown());
    EXPECT_FALSE(d.window.wc->isProgressCancelShown()) << "a sort offers no cancel that does nothing";
    ASSERT_TRUE(waitFor([&] { return !d.dives->isSortingInBackground(); }));
    EXPECT_FALSE(d.window.wc->isProgressIndicatorShown());
    // Dive 2: 10 samples (16 min at depth), dive 3: 15 samples (26 min), dive 1 no profile (60 min).
    EXPECT_EQ(d.column("diveNumber"), (QStringList{"2", "3", "1"}));
    // The second click reverses the order to descending. The bottom times were worked out by the
    // first, so the list must be sorted on return, with no worker involved.
    d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QStringLiteral("bottomTime")));
    EXPECT_FALSE(d.dives->isSortingInBackground()) << "the second time the values are at hand";
    EXPECT_EQ(d.column("diveNumber"), (QStringList{"1", "3", "2"}));

    // SAC comes from the figures the logbook keeps; a dive changed since (unsaved) is asked
    // itself. Dive 1 has no profile: its tank row's window is the whole duration.
    const int sac = d.dives->tableModel()->columnOf(QStringLiteral("sacRate"));
    d.dives->tableViewDidClickColumn(sac);
    ASSERT_TRUE(waitFor([&] { return !d.dives->isSortingInBackground(); }));
    QList<double> rates;
    // The list was ordered by the kept figures, while sacRate() asks the dive itself. An ascending
    // run of these values shows that both agree on the order.
    for (THManagedObject *dive : d.list()->arrangedObjects())
        rates << static_cast<THDive *>(dive)->sacRate();
    EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end())) << "ascending by each dive's own SAC";
    auto *last = static_cast<THDive *>(d.list()->arrangedObjects().last());
    THTankAndGas *row = last->tanksAndGases().first();
    row->setAirEnd(row->valueForKey(QStringLiteral("airStart")).toDouble() - 1); // hardly any gas used
    // The edit is not saved. Processing the pending changes makes the context report it now, and
    // settle() lets what waits in the event loop run before the next sort.
    d.window.context()->processPendingChanges();
    settle();
    // The list is already ascending by SAC, so one click would turn it to descending. The second
    // brings it back to ascending, now with the changed dive's new rate.
    d.dives->tableViewDidClickColumn(sac);
    d.dives->tableViewDidClickColumn(sac);
    ASSERT_TRUE(waitFor([&] { return !d.dives->isSortingInBackground(); }));
    rates.clear();
    for (THManagedObject *dive : d.list()->arrangedObjects())
        rates << static_cast<THDive *>(dive)->sacRate();
    EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));
    EXPECT_EQ(d.list()->arrangedObjects().indexOf(last), 1)
        << "its unsaved change puts it after the dive without a rate";
}

// Four dives with a profile and a tank row each, their SAC rates apart and out of number order.
static void fourDivesWithRates(Logbook &l)
{
    // The gas used is 400, 1600, 1200 and 800 for dives 1 to 4, from (i * 3) % 4 + 1. Depth and
    // duration are the same throughout, so the gas alone sets the rates apart, and by rate the
    // dives rank 1, 4, 3, 2.
    for (int i = 0; i < 4; ++i) {
        auto *dive = static_cast<THDive *>(
            l.dive({{QStringLiteral("diveNumber"), i + 1}, {QStringLiteral("totalDuration"), 3000}}));
        dive->addTankAndGas(
            THUtilities::tankWithO2(21, 0, 3000, 3000 - 400.0 * ((i * 3) % 4 + 1), 3000, dive->managedObjectContext()));
        dive->setSamples(profile(20, 10));
    }
}

// The columns of a profile's figures show what each dive's own values show (a rate, or none where
// no tank row the rate weighs had its readings), from the figures the logbook keeps: a screenful
// of rows decodes no profile. A dive changed since (unsaved) shows what it holds now.
TEST(DiveList, ProfileColumnsShowTheKeptFiguresWithoutDecodingAProfile)
{
    // Dives 1 to 4 have a rate. Dives 5, 6 and 7 stand for three ways of having none, and their
    // cells must stay empty instead of showing a zero.
    ListWindow d([](Logbook &l) {
        fourDivesWithRates(l);
        THManagedObjectContext *context = l.dive()->managedObjectContext();
        // No end pressure; a row of half a minute; no tank row at all.
        for (const auto &[number, row] :
             {std::pair{5, THUtilities::tankWithO2(21, 0, 3000, std::nullopt, 3000, context)},
              std::pair{6, THUtilities::tankWithO2(32, 0, 3000, 2000, 30, context)},
              std::pair{7, static_cast<THTankAndGas *>(nullptr)}}) {
            auto *dive = static_cast<THDive *>(
                l.dive({{QStringLiteral("diveNumber"), number}, {QStringLiteral("totalDuration"), 3000}}));
            // A null row stands for dive 7, which is given a profile but no tank row.
            if (row)
                dive->addTankAndGas(row);
            dive->setSamples(profile(20, 12));
        }
    });
    const QStringList columns{QStringLiteral("sacRate"), QStringLiteral("rmvRate"), QStringLiteral("bottomTime")};
    // What each dive shows itself, read afresh from the store.
    const auto expected = [&d, &columns] {
        // A second context on the same store shares no objects with the window's context, so the
        // dives compute their texts from what was saved and not from anything the list has already
        // read.
        THManagedObjectContext fresh(THConcurrencyType::MainQueue, d.window.store.coordinator);
        QMap<int, QStringList> shown;
        for (THManagedObject *object : fresh.executeFetchRequest(THFetchRequest(THDive::entityName()))) {
            const auto *dive = static_cast<const THDive *>(object);
            shown[dive->valueForKey(QStringLiteral("diveNumber")).toInt()] =
                QStringList{dive->displaySACRateWithUnits(), dive->displayRMVRateWithUnits(), dive->bottomTimeStr()};
        }
        return shown;
    };
    // Reads the three cells of each row, keyed by dive number as in expected(), so that the two
    // maps can be compared whatever the row order. Row n of the model is taken to be object n of
    // the arranged list.
    const auto cells = [&d, &columns] {
        THDivesTableModel *model = d.dives->tableModel();
        QMap<int, QStringList> shown;
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList values;
            for (const QString &column : columns)
                values << model->data(model->index(row, model->columnOf(column))).toString();
            shown[d.list()->arrangedObjects().at(row)->valueForKey(QStringLiteral("diveNumber")).toInt()] = values;
        }
        return shown;
    };
    cells(); // asks for the figures
    // The first reading may find figures that are still on their way. Once the workers are done,
    // the readings below find them at hand.
    ASSERT_TRUE(waitFor([&] { return !d.dives->isAwaitingWorkers(); }));
    // The kept figures do not depend on the units, only their texts do. Both settings must
    // therefore be served without going back to the profiles.
    for (const int units : {0, 1}) {
        SCOPED_TRACE(units);
        THSettings::shared().setValue(QStringLiteral("units"), units);
        settle();
        // The cache is emptied right before the cells are read, so any sample list found in it
        // afterwards was decoded for the rows. expected() has to come after the count, because
        // dives working out their own values may decode profiles.
        THSampleUtils::resetSampleCache();
        const QMap<int, QStringList> shown = cells();
        EXPECT_EQ(THSampleCache::shared().count(), 0) << "no profile decoded for the rows";
        const QMap<int, QStringList> own = expected();
        EXPECT_EQ(shown, own);
        // Two maps full of empty texts would also be equal. Dive 1 must show a rate, so that the
        // comparison above means something.
        EXPECT_FALSE(own.value(1).first().isEmpty());
        for (const int none : {5, 6, 7})
            EXPECT_TRUE(own.value(none).first().isEmpty()) << "dive " << none << " shows no rate";
    }
    // A change not saved yet: the dive shows what it holds now.
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    THDive *first = nullptr;
    for (THManagedObject *dive : d.list()->arrangedObjects())
        if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() == 1)
            first = static_cast<THDive *>(dive);
    ASSERT_NE(first, nullptr);
    // The text is taken after the units are back at 0, so that a difference later on comes from
    // the edit and not from the unit.
    const QString before = cells().value(1).first();
    THTankAndGas *row = first->tanksAndGases().first();
    // Dive 1 had used 400 and now has used 50, which lowers its rate far enough to change the
    // displayed text.
    row->setAirEnd(row->valueForKey(QStringLiteral("airStart")).toDouble() - 50);
    d.window.context()->processPendingChanges();
    settle();
    // No wait for workers is needed here: the row of an unsaved dive takes its value from the dive
    // itself.
    EXPECT_EQ(cells().value(1).first(), first->displaySACRateWithUnits());
    EXPECT_NE(cells().value(1).first(), before);
}

TEST(DiveList, AStartArrangesTheListOnceAndASavedProfileOrderWhenItsFiguresAreRead)
{
    // A plain Window, because the sort order must be stored and the signal connected before
    // awake() runs. ListWindow would have woken the window already.
    Window w(fourDivesWithRates);
    THContentViews::registerContentViews();
    THSettings::shared().setValue(
        QStringLiteral("divesTableSort"),
        QStringList{QStringLiteral("sacRate descending plain"), QStringLiteral("date ascending plain")});
    // The list made (and read) before the window's set-up, so that its arrangements are counted.
    THArrayController *list = w.wc->divesController();
    int arrangements = 0;
    // Counts each time the list is arranged. A second arrangement during start-up would show up
    // here even if the final order were right.
    QObject::connect(list, &THArrayController::arrangedObjectsChanged, [&] { ++arrangements; });
    w.awake();
    auto *dives = static_cast<THViewControllerDives *>(w.wc->viewControllerDives());
    ASSERT_TRUE(waitFor([&] { return !dives->isSortingInBackground(); }));
    EXPECT_EQ(arrangements, 1) << "one sort, once the figures are at hand; choosing All Dives arranges nothing again";
    QList<double> rates;
    for (THManagedObject *dive : list->arrangedObjects())
        rates << static_cast<THDive *>(dive)->sacRate();
    // Read from the back, a descending list is ascending. Equal values would pass this check too,
    // so the next line asks for a real difference between first and last.
    EXPECT_TRUE(std::is_sorted(rates.rbegin(), rates.rend())) << "descending by SAC";
    EXPECT_GT(rates.first(), rates.last());
    // The order is taken out again so that a window opened by a later test does not start with it.
    THSettings::shared().remove(QStringLiteral("divesTableSort"));
}

TEST(DiveList, SortingKeepsTheTablesHorizontalScrollPosition)
{
    ListWindow d(fourDivesWithRates);
    // With a dive selected, a re-sort also has to find the selected row again at its new place.
    // That must not move the table sideways.
    d.list()->setSelectionIndexes({2});
    THTableView *table = d.dives->tableView();
    QHeaderView *header = table->horizontalHeader();
    // Showing every column in a table 300 wide is what gives the horizontal scroll bar some room
    // to move.
    for (int column = 0; column < d.dives->tableModel()->columnCount(); ++column)
        header->showSection(column);
    table->resize(300, 300);
    d.window.wc->window()->show();
    settle();
    QScrollBar *bar = table->horizontalScrollBar();
    // Without a range both positions tried below would be 0 and the test could not fail.
    ASSERT_GT(bar->maximum(), 0) << "the columns are wider than the table";
    // Sorts read at once and sorts whose figures are read off the GUI thread, from the right
    // edge and from the middle.
    for (const char *column : {"sacRate", "maxDepth", "sacRate", "bottomTime"}) {
        SCOPED_TRACE(column);
        // Both positions are computed before the inner loop starts, so the second click of a
        // column uses the same maximum as the first. The second click reverses the column's order,
        // which covers both directions.
        for (const int position : {bar->maximum(), bar->maximum() / 2}) {
            bar->setValue(position);
            settle();
            d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QString::fromLatin1(column)));
            // For a sort that needs no worker this returns straight away, so the same steps serve
            // both kinds of column.
            ASSERT_TRUE(waitFor([&] { return !d.dives->isSortingInBackground(); }));
            settle();
            EXPECT_EQ(bar->value(), position);
        }
    }
}

TEST(DiveList, AnOlderLogbookShowsHowFarItsFiguresAreWorkedOut)
{
    Window w(fourDivesWithRates);
    // A change of the tanks' size drops the figures the logbook kept, as in a logbook written
    // before they were kept.
    for (THManagedObject *tank : w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Tank"))))
        tank->setValueForKey(QStringLiteral("size"), 15.0);
    ASSERT_TRUE(w.context()->save());
    // All four dives must have lost their figures. Otherwise there would be less to work out and
    // the progress of 4 of 4 expected below could not appear.
    ASSERT_EQ(THDiveFigures::countMissing(w.store.coordinator), 4);
    THContentViews::registerContentViews();

    // With a saved order by SAC the sort's read works them out; without one, the background
    // preparation does. Either way the status line says how far it has come, then the list's
    // summary comes back.
    for (const bool savedSACOrder : {true, false}) {
        SCOPED_TRACE(savedSACOrder ? "saved SAC order" : "date order");
        if (!savedSACOrder) {
            // The first round has filled the figures in again, so they must be dropped once more.
            // The size goes from 15 to 12 because writing the same value would change nothing.
            for (THManagedObject *tank : w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Tank"))))
                tank->setValueForKey(QStringLiteral("size"), 12.0);
            ASSERT_TRUE(w.context()->save());
            ASSERT_EQ(THDiveFigures::countMissing(w.store.coordinator), 4);
            THSettings::shared().remove(QStringLiteral("divesTableSort"));
        } else {
            THSettings::shared().setValue(QStringLiteral("divesTableSort"),
                                          QStringList{QStringLiteral("sacRate ascending plain")});
        }
        // A second window controller is opened on the same store and woken directly, without the
        // test's own window being woken. It is made anew for each round and so starts with the
        // sort order just stored.
        auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
        wc->awakeFromNib(); // the work is handed over; what it reports waits for the event loop
        auto *dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        ASSERT_NE(dives, nullptr);
        QList<std::pair<qint64, qint64>> progress;
        QStringList shown;
        // Connecting after awakeFromNib is early enough, because reports arrive through the event
        // loop and it has not run yet. The status text is read inside the signal, as it is
        // replaced when the work ends.
        QObject::connect(dives, &THViewControllerDives::figuresProgressed, [&](qint64 done, qint64 total) {
            progress.append({done, total});
            shown << wc->statusText();
        });
        bool prepared = false; // the preparation starts from the event loop
        QObject::connect(dives, &THViewControllerDives::figuresPrepared, [&] { prepared = true; });
        // Two things can finish in either order: the preparation of the figures and the sort that
        // waits for them. The checks below need both to be over.
        ASSERT_TRUE(waitFor([&] { return prepared && !dives->isSortingInBackground(); }, kFillWaitMs));
        settle();
        // Four dives fit into one batch, so there is a single report, and it already says 4 of 4.
        EXPECT_EQ(progress, (QList<std::pair<qint64, qint64>>{{4, 4}}));
        // With the saved order the line also says which column the list waits for.
        EXPECT_EQ(shown,
                  QStringList{savedSACOrder ? THLocalized(QStringLiteral("PreparingDiveFiguresForSort"))
                                                  .arg(4)
                                                  .arg(4)
                                                  .arg(THLocalized(QStringLiteral("ColSacRate")))
                                            : THLocalized(QStringLiteral("PreparingDiveFigures")).arg(4).arg(4)});
        EXPECT_FALSE(wc->statusText().contains(shown.value(0)))
            << "the summary is back: " << wc->statusText().toStdString();
        EXPECT_FALSE(wc->statusText().isEmpty());
        EXPECT_EQ(THDiveFigures::countMissing(w.store.coordinator), 0);
    }
}

namespace {
// A window whose import state is a plain flag. Overriding isImporting() lets a test switch an
// import on and off at a chosen moment without running one. The flag starts as false, so the
// window behaves as usual until a test sets it.
class ImportingWindow : public THWindowController {
public:
    using THWindowController::THWindowController;
    bool isImporting() const override { return importing; }
    bool importing = false;
};
}

TEST(DiveList, AnOlderLogbooksFigureProgressStaysInTheStatusLineAndASavedProfileOrderWaitsInItsOtherKeys)
{
    // More dives than the fill works out at a time, numbered in store order and dated the other
    // way round, with SAC rates that follow neither.
    constexpr int count = 450;
    Window w([](Logbook &l) {
        // Dive 1 is dated 450 days after the first day and dive 450 one day after it, so date
        // order is 450 down to 1.
        const QDateTime first(QDate(2020, 1, 1), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < count; ++i) {
            auto *dive = static_cast<THDive *>(l.dive({{QStringLiteral("diveNumber"), i + 1},
                                                       {QStringLiteral("rawDate"), first.addDays(count - i)},
                                                       {QStringLiteral("totalDuration"), 3000}}));
            // (i * 7) % 13 takes 13 values, so the gas used runs from 100 to 1300 and many dives
            // share a rate. The first three dives use 100, 800 and 200, which follows neither
            // number nor date.
            dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000, 2900 - 100.0 * ((i * 7) % 13), 3000,
                                                        dive->managedObjectContext()));
            dive->setSamples(profile(4, 10));
        }
    });
    THContentViews::registerContentViews();
    // The status line names the column it waits for by its translated title, so the expected text
    // fetches that title in the same way as the column does.
    const QString sac = THLocalized(THDiveTableColumns::columnForSortKey(QStringLiteral("sacRate"))->titleKey);
    auto numbers = [](THArrayController *list) {
        QList<int> shown;
        for (THManagedObject *dive : list->arrangedObjects())
            shown << dive->valueForKey(QStringLiteral("diveNumber")).toInt();
        return shown;
    };
    // Both lists are created at full size because iota and reverse_copy write into existing
    // elements. byDate becomes 450, 449, ... 1.
    QList<int> byNumber(count), byDate(count);
    std::iota(byNumber.begin(), byNumber.end(), 1);
    std::reverse_copy(byNumber.begin(), byNumber.end(), byDate.begin());

    struct Case {
        const char *what;
        QStringList order;
        bool importing;
        QList<int> meanwhile; // the dive numbers in list order while the figures are worked out
    };
    // Until the SAC figures exist, that key is left out and the remaining keys decide. "Number
    // downwards" gives 450 to 1. SAC alone leaves no key, so the list falls back to the date,
    // which gives the same row of numbers.
    const QList<Case> cases{
        {"date order", {}, false, byDate},
        {"SAC, then number downwards", {"sacRate ascending plain", "diveNumber descending plain"}, false, byDate},
        {"SAC alone", {"sacRate descending plain"}, false, byDate},
        {"date order, during an import", {}, true, byDate},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A change of the tanks' size drops the figures the logbook kept, as in a logbook written
        // before they were kept.
        for (THManagedObject *tank : w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Tank"))))
            tank->setValueForKey(QStringLiteral("size"), tank->valueForKey(QStringLiteral("size")).toDouble() + 1);
        // Adding 1 to each tank's present size is a real change in each round, whatever the rounds
        // before have left. The count then confirms that all 450 dives start without figures.
        ASSERT_TRUE(w.context()->save());
        ASSERT_EQ(THDiveFigures::countMissing(w.store.coordinator), count);
        if (c.order.isEmpty())
            THSettings::shared().remove(QStringLiteral("divesTableSort"));
        else
            THSettings::shared().setValue(QStringLiteral("divesTableSort"), c.order);

        auto wc = std::make_unique<ImportingWindow>(nullptr, w.store.coordinator);
        // The flag is set before the window wakes, so that start-up already takes place during the
        // import.
        wc->importing = c.importing;
        wc->awakeFromNib(); // the work is handed over; what it reports waits for the event loop
        if (c.importing)
            wc->updateStatusBarLabelWithString(QStringLiteral("Importing dive 3"));
        auto *dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        ASSERT_NE(dives, nullptr);
        const bool profileOrder = !c.order.isEmpty();
        // Until the figures are there the list shows in the order's other keys (by date when
        // it has none) and, with a profile order, says what it waits for.
        EXPECT_EQ(numbers(wc->divesController()), c.meanwhile);
        // Before the first batch is in, the line reads 0 of 450. A plain date order waits for
        // nothing, so its text is not checked at this point.
        if (profileOrder) {
            EXPECT_EQ(wc->statusText(),
                      THLocalized(QStringLiteral("PreparingDiveFiguresForSort")).arg(0).arg(count).arg(sac));
        }

        // Whatever would show the list's summary between two batches (a change notice, a
        // filter, a change of mode) leaves the progress in place.
        QList<qint64> done;
        QStringList shown;
        QObject::connect(dives, &THViewControllerDives::figuresProgressed, [&](qint64 d, qint64 total) {
            // The total is fixed when the work starts and must not shrink as batches are finished.
            EXPECT_EQ(total, count);
            done << d;
            // Asking for the summary in the middle of the work is the disturbance being tested:
            // the progress text read on the next line must still be there.
            if (!c.importing)
                wc->updateBottomStatisticsLabel();
            shown << wc->statusText();
        });
        // A dive changed when the figures are in counts as it is now once the summary is back.
        bool prepared = false;
        QObject::connect(dives, &THViewControllerDives::figuresPrepared, [&] {
            prepared = true;
            // One dive's duration goes from 3000 s to 3600 s without being saved. The total
            // expected below includes that change, so a summary built from stored rows alone would
            // come out 600 s short.
            wc->divesController()->arrangedObjects().first()->setValueForKey(QStringLiteral("totalDuration"), 3600);
        });
        ASSERT_TRUE(waitFor([&] { return prepared && !dives->isSortingInBackground(); }, kFillWaitMs));
        settle();
        // The fill reports after every 200 dives and once more for the rest, so 450 dives give
        // 200, 400 and 450. A change of the batch size changes this list, and the three pool
        // readings expected in the next test.
        ASSERT_EQ(done, (QList<qint64>{200, 400, 450}));
        QStringList expected;
        for (const qint64 d : done)
            expected << (c.importing ? QStringLiteral("Importing dive 3")
                         : profileOrder
                             ? THLocalized(QStringLiteral("PreparingDiveFiguresForSort")).arg(d).arg(count).arg(sac)
                             : THLocalized(QStringLiteral("PreparingDiveFigures")).arg(d).arg(count));
        EXPECT_EQ(shown, expected) << "an import's own message goes first";
        if (c.importing) {
            EXPECT_EQ(wc->statusText(), QStringLiteral("Importing dive 3"));
            // Once the import is over, its message stays until something asks for the summary, so
            // the test asks for it here.
            wc->importing = false;
            wc->updateBottomStatisticsLabel();
        }
        EXPECT_FALSE(dives->isShowingFiguresProgress());
        // The total is 449 * 3000 + 3600 = 1,350,600 s. The preference decides whether that is
        // written as 375 hours and 10 minutes or with days, as 15 days, 15 hours and 10 minutes,
        // so the expected text has to follow it.
        const bool shortTimes = THSettings::shared().boolValue(QStringLiteral("THPreferencePreferShortTimes"));
        EXPECT_EQ(wc->statusText(),
                  QStringLiteral("%1 %2: %3")
                      .arg(count)
                      .arg(THLocalized(QStringLiteral("Dives")),
                           THConversionFunctions::formattedTimeStringFromSeconds(
                               (count - 1) * 3000 + 3600,
                               shortTimes ? THTimeComponentHours | THTimeComponentMinutes
                                          : THTimeComponentDays | THTimeComponentHours | THTimeComponentMinutes)))
            << "the summary is back";

        // Then the list is in the whole saved order.
        if (profileOrder) {
            QList<double> rates;
            for (THManagedObject *dive : wc->divesController()->arrangedObjects())
                rates << static_cast<THDive *>(dive)->sacRate();
            // The direction is read from the stored text. "descending" does not contain
            // "ascending", so the search tells the two apart.
            const bool ascending = c.order.first().contains(QLatin1String("ascending"));
            EXPECT_TRUE(ascending ? std::is_sorted(rates.begin(), rates.end())
                                  : std::is_sorted(rates.rbegin(), rates.rend()));
            // The final order must differ from the provisional one, otherwise a list that never
            // took up the SAC order could go unnoticed.
            EXPECT_NE(numbers(wc->divesController()), c.meanwhile);
        }
    }
    THSettings::shared().remove(QStringLiteral("divesTableSort"));
}

TEST(DiveList, AnOlderLogbooksFillLeavesQtsPoolFreeAndStopsWithTheWindow)
{
    // More dives than the fill works out at a time, with rates of their own.
    constexpr int count = 450;
    Window w([](Logbook &l) {
        for (int i = 0; i < count; ++i) {
            auto *dive = static_cast<THDive *>(
                l.dive({{QStringLiteral("diveNumber"), i + 1}, {QStringLiteral("totalDuration"), 3000}}));
            dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000, 2900 - 100.0 * ((i * 7) % 13), 3000,
                                                        dive->managedObjectContext()));
            dive->setSamples(profile(4, 10));
        }
    });
    THContentViews::registerContentViews();
    // Puts the store back to a state in which no dive has its figures, so that each half of the
    // test starts with a full fill. ASSERT macros need a function that returns nothing, and this
    // lambda is one.
    auto dropFigures = [&] {
        for (THManagedObject *tank : w.context()->executeFetchRequest(THFetchRequest(QStringLiteral("Tank"))))
            tank->setValueForKey(QStringLiteral("size"), tank->valueForKey(QStringLiteral("size")).toDouble() + 1);
        ASSERT_TRUE(w.context()->save());
        ASSERT_EQ(THDiveFigures::countMissing(w.store.coordinator), count);
    };
    // Qt's painting hands its pieces to the global pool and waits for them on the window's
    // thread: while the list and the statistics both wait for the fill, none of its threads may
    // be taken by the fill or by a reader waiting for it.
    dropFigures();
    {
        auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
        wc->awakeFromNib();
        auto *dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        ASSERT_NE(dives, nullptr);
        // The number of busy threads in Qt's global pool is taken at each progress report, that
        // is, while the fill is still going on or has just finished a batch.
        QList<int> busyPoolThreads;
        QObject::connect(dives, &THViewControllerDives::figuresProgressed,
                         [&] { busyPoolThreads << QThreadPool::globalInstance()->activeThreadCount(); });
        // The click makes the list wait for the figures and the statistics mode makes a second
        // reader wait for them. Both are started before the event loop runs, so they overlap with
        // the fill.
        dives->tableViewDidClickColumn(dives->tableModel()->columnOf(QStringLiteral("sacRate")));
        dives->selectView(THViewControllerDives::StatisticsMode);
        bool prepared = false;
        QObject::connect(dives, &THViewControllerDives::figuresPrepared, [&] { prepared = true; });
        ASSERT_TRUE(waitFor(
            [&] { return prepared && !dives->isSortingInBackground() && !dives->statisticsPane()->isWorking(); },
            kFillWaitMs));
        // Three zeros, one for each report at 200, 400 and 450 dives. A report too few fails just
        // as a busy thread does.
        EXPECT_EQ(busyPoolThreads, QList<int>(3, 0));
        EXPECT_EQ(THDiveFigures::countMissing(w.store.coordinator), 0);
        // The list and the statistics read what the fill kept.
        QList<double> rates;
        for (THManagedObject *dive : wc->divesController()->arrangedObjects())
            rates << static_cast<THDive *>(dive)->sacRate();
        EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));
        // The statistics must have a row for each dive, including those whose figures came in the
        // last batch.
        EXPECT_EQ(dives->statisticsPane()->engine()->rows().size(), count);
    }
    // A window closed during the fill stops it and waits for its workers: nothing writes after.
    dropFigures();
    {
        auto wc = std::make_unique<THWindowController>(nullptr, w.store.coordinator);
        wc->awakeFromNib();
        auto *dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
        dives->selectView(THViewControllerDives::StatisticsMode);
        bool progressed = false;
        QObject::connect(dives, &THViewControllerDives::figuresProgressed, [&] { progressed = true; });
        // Waiting for the first report makes sure that the fill is under way, with some dives
        // done, when the window is closed.
        ASSERT_TRUE(waitFor([&] { return progressed; }));
        wc.reset();
    }
    // The count is taken as soon as the window is gone. A worker still running would lower it
    // during the pause that follows, and the two counts would differ.
    const qint64 left = THDiveFigures::countMissing(w.store.coordinator);
    settle();
    QThread::msleep(100);
    EXPECT_EQ(THDiveFigures::countMissing(w.store.coordinator), left);
    // Fewer than 450 shows that the fill had really stored something, so the window was not closed
    // before the work began.
    EXPECT_LT(left, count);
}

TEST(DiveList, SelectionFeedsSamplesEventsAndFollowsTheList)
{
    // The list is declared outside because the lambda fills it while ListWindow is being
    // constructed, and the test needs the pointers afterwards.
    QList<THManagedObject *> dives;
    ListWindow d([&](Logbook &l) {
        dives = numbered(l, 3);
        static_cast<THDive *>(dives[1])->setSamples(profile(6, 10));
    });
    THArrayController *list = d.list();
    EXPECT_EQ(list->selectionIndexes(), QList<int>{0}) << "the first dive is chosen";
    // Choosing a row in the table chooses the dive, and the dive's samples are read.
    THTableView *table = d.dives->tableView();
    // The selection is tested in both directions: here the table leads and the controller follows,
    // further down the controller leads and the table follows.
    table->selectRow(1);
    EXPECT_EQ(list->selectedObjects(), QList<THManagedObject *>{dives[1]});
    ASSERT_TRUE(d.dives->currentSamples());
    EXPECT_EQ(d.dives->currentSamples()->size(), 6u);
    // Two dives: no samples.
    list->setSelectionIndexes({0, 2});
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);
    list->setSelectionIndexes({0, 1, 2});
    // Rows 0 to 2 must arrive as one range of the selection model. Handing over row by row would
    // select the same dives but leave three ranges.
    EXPECT_EQ(table->selectionModel()->selection().size(), 1) << "neighbouring rows are one range";
    list->setSelectionIndexes({0, 2});
    EXPECT_FALSE(d.dives->currentSamples());
    EXPECT_TRUE(d.dives->currentEvents().isEmpty());
    // A re-sort keeps the chosen dives chosen in the table.
    d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QStringLiteral("diveNumber")));
    // The first click sorts by number ascending and the second descending, so dive 3 is on top.
    d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QStringLiteral("diveNumber")));
    EXPECT_EQ(d.column("diveNumber").first(), QStringLiteral("3"));
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model does not promise the order in which it lists rows, so they are sorted
    // before the comparison. Dives 3 and 1 now stand in rows 0 and 2.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (QList<int>{0, 2}));

    // Deleting (by undo or elsewhere) removes the row; the list follows.
    d.window.context()->deleteObject(dives[0]);
    settle();
    EXPECT_EQ(d.column("diveNumber"), (QStringList{"3", "2"}));
}

TEST(DiveList, EventsAreKeyedByTheSampleAfterThem)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    auto event = [&](int type, double time) {
        THManagedObject *e = context.insertNewObjectForEntityForName(QStringLiteral("Event"));
        e->setValueForKey(QStringLiteral("type"), type);
        e->setValueForKey(QStringLiteral("time"), time);
        return e;
    };
    std::vector<THSample> samples(4);
    for (int i = 0; i < 4; ++i)
        samples[size_t(i)].time = float(i * 10);
    // A key is the index of the first sample that is later than the event. With samples at 0, 10,
    // 20 and 30 s, events at 11 and 12 s both get key 2, an event at 0 s gets 1 and one at 35 s
    // gets 4, one past the last index. An event before the first sample would get 0 and is left
    // out.
    struct Case {
        const char *what;
        std::vector<THSample> samples;
        QList<std::pair<int, double>> events;
        QList<int> keys; // of the events entered, in key order
    };
    std::vector<THSample> late(2);
    late[0].time = 30;
    late[1].time = 40;
    const QList<Case> cases{
        {"event at 0 s, first sample at 0 s", samples, {{1, 0}}, {1}},
        {"after every sample", samples, {{1, 35}}, {4}},
        {"photo events never", samples, {{14, 15}}, {}},
        {"before the first sample", late, {{1, 10}}, {}},
        {"at the first sample", late, {{1, 30}}, {1}},
        {"two before one sample", samples, {{1, 11}, {2, 12}}, {2}},
        {"no samples", {}, {{1, 0}}, {}},
    };
    for (const Case &c : cases) {
        QList<THManagedObject *> events;
        for (const auto &[type, time] : c.events)
            events << event(type, time);
        const QMap<int, THManagedObject *> keyed = THViewControllerDives::eventsBySample(c.samples, events);
        EXPECT_EQ(keyed.keys(), c.keys) << c.what;
        if (!keyed.isEmpty()) {
            // The map holds one event per key. When two fall before the same sample, the one that
            // comes later in the given list replaces the earlier one.
            EXPECT_EQ(keyed.last(), events.last()) << c.what << ": the last one entered wins";
        }
    }
}

TEST(DiveList, PhotosOfTheSelectionInDisplayOrder)
{
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook l(&context);
    const QDateTime t(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    THManagedObject *early = l.dive({{QStringLiteral("rawDate"), t}});
    THManagedObject *later = l.dive({{QStringLiteral("rawDate"), t.addDays(1)}});
    // An invalid QVariant leaves the position unset or the photo without an event. That keeps "has
    // no position" distinct from a position of 0, and the order depends on it.
    auto photo = [&](THManagedObject *dive, const char *name, QVariant position, QVariant eventTime) {
        THManagedObject *p = context.insertNewObjectForEntityForName(QStringLiteral("DiveImage"));
        p->setValueForKey(QStringLiteral("originalPath"), QStringLiteral("/photos/%1").arg(QLatin1String(name)));
        if (position.isValid())
            p->setValueForKey(QStringLiteral("position"), position);
        if (eventTime.isValid()) {
            THManagedObject *e = context.insertNewObjectForEntityForName(QStringLiteral("Event"));
            // The event test above uses type 14 for photo events as well.
            e->setValueForKey(QStringLiteral("type"), 14);
            e->setValueForKey(QStringLiteral("time"), eventTime);
            p->setObjectForKey(QStringLiteral("relationshipDiveImageToEvent"), e);
        }
        p->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        return p;
    };
    THManagedObject *e1 = photo(early, "b.jpg", 2, QVariant());
    THManagedObject *e2 = photo(early, "a.jpg", 1, QVariant());
    THManagedObject *e3 = photo(early, "z.jpg", QVariant(), 50.0); // no position: before those with one
    THManagedObject *e4 = photo(early, "y.jpg", QVariant(), 20.0);
    THManagedObject *e5 = photo(early, "m.jpg", QVariant(), QVariant()); // no time either: first
    THManagedObject *e6 = photo(early, "c.jpg", QVariant(), QVariant());
    THManagedObject *l1 = photo(later, "x.jpg", QVariant(), QVariant());
    // The later dive's photos come first, although it is passed second. Within a dive, photos
    // without a position lead, by event time: none (c.jpg before m.jpg, by path), then 20, then
    // 50. Those with a position follow, 1 before 2. Except for l1, the photos were created in the
    // opposite order, so creation order cannot pass.
    EXPECT_EQ(THViewControllerDives::imagesInDisplayOrder({early, later}),
              (QList<THManagedObject *>{l1, e6, e5, e4, e3, e2, e1}));
}

TEST(DiveList, ModesSplitAndUnits)
{
    THAppTest::SettingsGuard units({QStringLiteral("units")});
    ListWindow d([](Logbook &l) {
        auto *dive = static_cast<THDive *>(l.dive({{QStringLiteral("tempHigh"), 26.0}}));
        dive->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000.0, 500.0, 0, dive->managedObjectContext()));
    });
    struct Case {
        int index;
        const char *upper;
        const char *lower;
        const char *stored;
    };
    // The rows are run in this order on one window. The last one uses an index that stands for no
    // mode and must leave the views and the stored name as the row before it set them.
    const QList<Case> modes{
        {0, "divesTable", "photosPage", "THDivesViewPhoto"},
        {2, "statisticsPage", "photosPage", "THDivesViewStatistics"},
        {1, "divesTable", "profilePage", "THDivesViewTable"},
        {7, "divesTable", "profilePage", "THDivesViewTable"}, // no such mode: nothing changes
    };
    for (const Case &c : modes) {
        d.dives->selectView(c.index);
        EXPECT_EQ(d.dives->upperView()->objectName(), QLatin1String(c.upper)) << c.index;
        EXPECT_EQ(d.dives->lowerView()->objectName(), QLatin1String(c.lower)) << c.index;
        EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("THDivesViewDefaultView")), QLatin1String(c.stored));
    }
    // The toolbar's control switches and refreshes the label.
    d.window.wc->bottomStatisticsLabel()->setText(QString());
    d.dives->switchView(2);
    EXPECT_FALSE(d.window.wc->bottomStatisticsLabel()->text().isEmpty());
    d.dives->switchView(1);

    // The split position survives.
    d.dives->view()->resize(800, 600);
    // The sizes asked for may be adjusted by the splitter, so only the relation is checked after
    // restoring: the upper part stays the taller one.
    d.dives->splitView()->setSizes({400, 200});
    d.dives->autosaveSplitview();
    const auto frames = THSplitViewAutosave::restoreDefault(QStringLiteral("THDivesTableSplitView"));
    ASSERT_TRUE(frames.has_value());
    EXPECT_GT(frames->first.height(), frames->second.height());

    // Units 2: pressures "#,#00", temperatures in degrees Celsius, through the window's units change.
    THSettings::shared().setValue(QStringLiteral("units"), 2);
    THNotificationCenter::defaultCenter().postNow({QStringLiteral("THNotificationUnitsChanged"), nullptr, {}});
    EXPECT_EQ(d.column("airStart"), QStringList{"3,000"});
    EXPECT_EQ(d.column("tempHigh"), QStringList{QStringLiteral("26.00 °C")});
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    THNotificationCenter::defaultCenter().postNow({QStringLiteral("THNotificationUnitsChanged"), nullptr, {}});
    EXPECT_EQ(d.column("airStart"), QStringList{"206.84"});
}

// The pressure cells show what the dive's tank rows hold: nothing for a dive with no tank row or
// a row without the reading, and a reading of 0 as 0.
TEST(DiveList, PressureCellsShowOnlyReadingsTheTanksHold)
{
    THAppTest::SettingsGuard units({QStringLiteral("units")});
    // The units are set before the window is built, so the texts come out in bar without a units
    // notification.
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    struct Case {
        int number;
        std::optional<double> start, end; // psi; no row when both are absent
        QStringList shown; // start, end, used
    };
    // The used pressure needs both readings: with 3000 and 500 psi it is 2500 psi, or 172.37 bar,
    // and without an end reading it stays blank. Two readings of 0 are real values and show as
    // "00.00".
    const QList<Case> cases{
        {1, std::nullopt, std::nullopt, {"", "", ""}},
        {2, 3000.0, 500.0, {"206.84", "34.47", "172.37"}},
        {3, 3000.0, std::nullopt, {"206.84", "", ""}},
        {4, 0.0, 0.0, {"00.00", "00.00", "00.00"}},
    };
    ListWindow d([&cases](Logbook &l) {
        for (const Case &c : cases) {
            auto *dive = static_cast<THDive *>(l.dive({{QStringLiteral("diveNumber"), c.number}}));
            // Dive 1 has neither reading and gets no tank row. Dive 3 gets a row with an empty end
            // pressure, so the two ways of lacking a reading are both covered.
            if (c.start || c.end)
                dive->addTankAndGas(THUtilities::tankWithO2(21, 0, c.start, c.end, 0, dive->managedObjectContext()));
        }
    });
    const QStringList numbers = d.column("diveNumber");
    const QStringList start = d.column("airStart"), end = d.column("airEnd"), used = d.column("airUsed");
    ASSERT_EQ(numbers.size(), cases.size());
    for (qsizetype row = 0; row < numbers.size(); ++row) {
        // The row is matched to its case by dive number, as the list may be in another order than
        // the cases. Number 1 belongs to index 0.
        const Case &c = cases[numbers[row].toInt() - 1];
        EXPECT_EQ((QStringList{start[row], end[row], used[row]}), c.shown) << c.number;
    }
}

TEST(DiveList, StoreChangesDuringAnImportAreIgnored)
{
    ImportingWindow *importing = nullptr;
    THManagedObject *dive = nullptr;
    THManagedObject *other = nullptr;
    ListWindow d(
        [&](Logbook &l) {
            dive = l.dive();
            other = l.site(QStringLiteral("Arch"), QStringLiteral("Malta"));
        },
        [&](THPersistentStoreCoordinatorPtr coordinator) {
            auto made = std::make_unique<ImportingWindow>(nullptr, coordinator);
            // The window owns the controller once it is returned. This pointer is kept only to
            // switch the flag later, and it is good for as long as d lives.
            importing = made.get();
            return made;
        });
    int siteCells = 0;
    const int site = d.dives->tableModel()->columnOf(QStringLiteral("site"));
    // Counts the change signals whose first column is the site. The comparison gives true or
    // false, which adds 1 or 0.
    QObject::connect(d.dives->tableModel(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &) { siteCells += from.column() == site; });
    importing->importing = true;
    // The change is made while the flag is set, and settle() gives the table the chance to react
    // that it must not take.
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), other);
    settle();
    EXPECT_EQ(siteCells, 0);
    importing->importing = false;
    // Setting the site back to null is a second real change, now outside the import. Exactly one
    // signal must follow, so the change ignored before is not made up for.
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), nullptr);
    settle();
    EXPECT_EQ(siteCells, 1) << "the selected dive's site cell follows";
}

TEST(DiveList, UndoingAJoinReloadsTheProfile)
{
    THManagedObject *dive = nullptr;
    ListWindow d([&](Logbook &l) {
        dive = l.dive();
        static_cast<THDive *>(dive)->setSamples(profile(8, 20));
    });
    THUndoManager *undo = d.window.context()->undoManager();
    // The value is kept to tell later whether the same decoded list is still in use. The
    // comparisons below go by which list it is and not by its content, since the profile itself
    // never changes in this test.
    const THSampleList before = d.dives->profileSamples();
    ASSERT_TRUE(before);
    auto change = [&](const QString &name) {
        // Both edits touch nothing but the notes, each in an undo group of its own. They differ in
        // the action name alone, and by that name the window decides whether the profile has to be
        // read again.
        undo->beginUndoGrouping();
        dive->setValueForKey(QStringLiteral("notes"), name);
        undo->setActionName(name);
        undo->endUndoGrouping();
    };
    change(QStringLiteral("Notes"));
    d.window.wc->performUndo();
    EXPECT_EQ(d.dives->profileSamples(), before) << "another undo keeps the decoded profile";
    change(THLocalized(QStringLiteral("JoinDives")));
    d.window.wc->performUndo();
    ASSERT_TRUE(d.dives->profileSamples());
    EXPECT_NE(d.dives->profileSamples(), before) << "decoded afresh";
    EXPECT_EQ(d.dives->profileSamples()->size(), 8u);
    const THSampleList undone = d.dives->profileSamples();
    // Redoing a join changes profiles just as undoing it does, so the redo must also lead to a
    // newly decoded list.
    d.window.wc->performRedo();
    EXPECT_NE(d.dives->profileSamples(), undone);
}

TEST(DiveList, KeysOfTheTable)
{
    QList<THManagedObject *> dives;
    ListWindow d([&](Logbook &l) { dives = numbered(l, 2); });
    THTableView *table = d.dives->tableView();
    auto press = [&](int key) {
        // The event is sent straight to the table and handled before sendEvent returns, so neither
        // the keyboard focus nor the event loop plays a part.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(table, &event);
    };
    // Delete and Backspace go to the delete command, which asks first: refused, nothing goes.
    d.window.wc->divesController()->setSelectionIndex(0);
    // Two answers are laid in beforehand, one for each key press, because the question is put
    // while the key is being handled. Answer 1 refuses.
    d.window.host.answerNext(1);
    d.window.host.answerNext(1);
    press(Qt::Key_Delete);
    press(Qt::Key_Backspace);
    settle();
    // Two alerts show that both keys reached the command, and two dives left show that the refusal
    // was respected.
    EXPECT_EQ(d.window.host.alerts.size(), 2);
    EXPECT_EQ(d.list()->count(), 2);
    d.dives->deleteKeyPressed(table, -1);

    // The hidden sequence, after other keys, shows the greeting; the arrows still move.
    d.window.wc->divesController()->setSelectionIndex(0);
    for (int key : {Qt::Key_X, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right,
                    Qt::Key_Left, Qt::Key_Right, Qt::Key_B, Qt::Key_A})
        press(key);
    // The window is asked for its bonus window after the last key. The check for null has to stop
    // the test, as the next line uses the pointer.
    ASSERT_NE(d.window.wc->bonusWindow(), nullptr);
    EXPECT_TRUE(d.window.wc->bonusWindow()->isVisible());
}

TEST(DiveList, AnEmptyLogbookIsAnOrdinaryEmptyTable)
{
    ListWindow d;
    EXPECT_EQ(d.dives->tableModel()->rowCount(), 0);
    // No text is laid over an empty table. That there are no dives is said in the label at the
    // bottom instead.
    EXPECT_TRUE(d.dives->tableView()->shownEmptyMessage().isEmpty());
    EXPECT_FALSE(d.dives->currentSamples());
    EXPECT_TRUE(d.dives->currentImages().isEmpty());
    EXPECT_EQ(d.window.wc->bottomStatisticsLabel()->text(), THLocalized(QStringLiteral("NoDives")));
}

// A date key is the start in UTC plus the zone's offset at that moment, in milliseconds, so dives
// sort by the clock at their own site. In Berlin the start at 01:00 UTC on 31 March gives 03:00
// and the one a millisecond earlier 01:59:59.999. In October the order turns round: 01:00 UTC
// gives 02:00, the millisecond before it 02:59:59.999.
TEST(DiveList, DateKeysAreEachSitesWallClockAcrossTransitions)
{
    // Starts at, just before and just after zone transitions (the half-hour one of Lord Howe and
    // the last one a zone's table lists included), far apart in time and beyond the zone files'
    // listed years, in several zones.
    const QList<std::pair<const char *, QDateTime>> starts{
        {"Europe/Berlin", QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(2024, 3, 31), QTime(0, 59, 59, 999), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(2024, 10, 27), QTime(0, 59, 59, 999), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(1995, 1, 1), QTime(12, 0), Qt::UTC)},
        // The last change the zone's table lists, then its rules' summer time.
        {"Europe/Berlin", QDateTime(QDate(2037, 10, 25), QTime(1, 0), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(2045, 7, 1), QTime(12, 0), Qt::UTC)},
        {"Australia/Lord_Howe", QDateTime(QDate(2024, 4, 6), QTime(15, 0), Qt::UTC)},
        {"Australia/Lord_Howe", QDateTime(QDate(2024, 4, 6), QTime(14, 59, 59, 999), Qt::UTC)},
        {"Australia/Lord_Howe", QDateTime(QDate(2024, 10, 5), QTime(15, 30), Qt::UTC)},
        {"Australia/Lord_Howe", QDateTime(QDate(2024, 10, 5), QTime(15, 29, 59, 999), Qt::UTC)},
        {"America/New_York", QDateTime(QDate(2024, 3, 10), QTime(7, 0), Qt::UTC)},
        {"America/New_York", QDateTime(QDate(2024, 3, 10), QTime(6, 59, 59, 999), Qt::UTC)},
        {"America/New_York", QDateTime(QDate(2024, 3, 9), QTime(7, 0), Qt::UTC)},
        {"UTC", QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC)},
        {"", QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC)},
    };
    ListWindow d([&](Logbook &l) {
        // Twice over, so that later dives meet the spans the first ones taught.
        for (int round = 0; round < 2; ++round)
            for (const auto &[zone, start] : starts)
                l.dive({{QStringLiteral("rawDate"), start}, {QStringLiteral("timezone"), QString::fromLatin1(zone)}});
    });
    // The same keys for dives not read yet, which come from the stored rows.
    THManagedObjectContext fresh(THConcurrencyType::MainQueue, d.window.store.coordinator);
    // The request leaves the dives as faults, that is, known by their identity but with their
    // values not loaded.
    THFetchRequest asFaults(THDive::entityName());
    asFaults.setReturnsObjectsAsFaults(true);
    const QList<THManagedObject *> unread = fresh.executeFetchRequest(asFaults);
    ASSERT_EQ(unread.size(), 2 * starts.size());
    THDiveSortKeys storedKeys(&fresh);
    QHash<qint64, qint64> stored;
    for (THManagedObject *dive : unread) {
        // Checked before the key is asked for. A dive that had already been read would not test
        // the way that works from the stored rows.
        ASSERT_TRUE(dive->isFault());
        // The two contexts hold different objects for the same dive, so the keys are matched later
        // by the primary key of the row.
        stored.insert(dive->objectID().primaryKey(), storedKeys.key(dive, QStringLiteral("date")).toLongLong());
    }
    THDiveSortKeys keys(d.window.context());
    ASSERT_EQ(d.list()->content().size(), 2 * starts.size());
    for (THManagedObject *dive : d.list()->content()) {
        const QDateTime start = dive->valueForKey(QStringLiteral("rawDate")).toDateTime();
        const QString id = dive->valueForKey(QStringLiteral("timezone")).toString();
        // A dive without a zone counts in the machine's own zone. That case has no fixed expected
        // hour and is worked out from the zone in force when the test runs.
        const QTimeZone zone = id.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(id.toUtf8());
        EXPECT_EQ(keys.key(dive, QStringLiteral("date")).toLongLong(),
                  start.toMSecsSinceEpoch() + qint64(zone.offsetFromUtc(start)) * 1000)
            << id.toStdString() << " " << start.toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(stored.value(dive->objectID().primaryKey()), keys.key(dive, QStringLiteral("date")).toLongLong())
            << "not read yet: " << id.toStdString() << " " << start.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST(DiveList, ALongListIsShownBeforeItsDivesAreReadAndTheRestAreReadWhileIdle)
{
    // A logbook opened afresh: the list, its date order, the rows on screen and the bottom
    // label's totals come before the dives are read; the rest are read once the window is idle.
    constexpr int count = 1500;
    const QDateTime noon(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    Window w([&](Logbook &l) {
        // 7919 and 1500 share no factor, so (i * 7919) % 1500 takes each value from 0 to 1499
        // once. The starts are therefore whole hours, all different and well mixed, and sorting
        // them is real work.
        for (int i = 0; i < count; ++i)
            l.dive(
                {{QStringLiteral("rawDate"), noon.addSecs(-qint64((i * 7919) % count) * 3600)},
                 {QStringLiteral("timezone"), i % 3 ? QStringLiteral("Europe/Berlin") : QStringLiteral("Asia/Tokyo")},
                 {QStringLiteral("totalDuration"), 600 + (i % 50) * 60}});
    });
    // Drops the objects that filling the logbook left in the context. Without this the dives would
    // count as read from the start.
    w.context()->reset();
    THContentViews::registerContentViews();
    w.wc->awakeFromNib(); // no turn of the event loop yet
    THArrayController *list = w.wc->divesController();
    ASSERT_EQ(list->count(), count);
    const auto unread = [list] {
        // Looks at the list's content afresh on each call, so it can be asked again while the
        // dives are being read in the background.
        return std::count_if(list->content().begin(), list->content().end(),
                             [](THManagedObject *dive) { return dive->isFault(); });
    };
    EXPECT_GT(unread(), count / 2) << "most dives are not read to show the list";
    const QString label = w.wc->bottomStatisticsLabel()->text();
    EXPECT_TRUE(label.startsWith(QStringLiteral("1500 "))) << label.toStdString();

    auto *dives = static_cast<THViewControllerDives *>(w.wc->viewControllerDives());
    THDivesTableModel *model = dives->tableModel();
    // One cell of the top row is asked for, and the first 48 rows must then be read. Reading them
    // row by row would mean a trip to the store for each.
    model->data(model->index(0, model->columnOf(QStringLiteral("date"))));
    for (int row = 0; row < 48; ++row)
        EXPECT_FALSE(list->arrangedObjects()[row]->isFault()) << "the rows on screen are read together: " << row;

    // waitFor keeps the event loop turning, which is what gives the window its idle time. Nothing
    // else here asks for the remaining dives.
    ASSERT_TRUE(waitFor([&] { return unread() == 0; })) << "the rest are read while the window is idle";
    // What was worked out from the stored rows is what the read dives give.
    w.wc->updateBottomStatisticsLabel();
    // The first label was made while most dives were unread, and this one with all of them read,
    // so the totals of both ways are compared.
    EXPECT_EQ(w.wc->bottomStatisticsLabel()->text(), label);
    THDiveSortKeys keys(w.context());
    QList<THManagedObject *> byDate = list->content();
    // Two dives can have equal keys: a start in Tokyo at nine hours ahead of UTC and one in Berlin
    // seven hours later, at two hours ahead, show the same clock time. The stable sort leaves such
    // dives in content order, and the list is expected to do so too.
    std::stable_sort(byDate.begin(), byDate.end(), [&](THManagedObject *a, THManagedObject *b) {
        return keys.key(a, QStringLiteral("date")).toLongLong() < keys.key(b, QStringLiteral("date")).toLongLong();
    });
    EXPECT_EQ(list->arrangedObjects(), byDate);
}

TEST(DiveList, AChangeOfTheMachinesZoneMovesLocalStarts)
{
    // The old value is kept because the variable belongs to the whole process. qgetenv returns a
    // null array when TZ is not set, which the end of the test tells apart from an empty value.
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    // The C library keeps the zone it has read, so it must be told to look at TZ again before the
    // window is built.
    tzset();
    ListWindow d([](Logbook &l) {
        // The dive has no zone of its own, so its start is shown on the machine's clock: 10:00 in
        // UTC, and 19:00 for the same moment in Tokyo.
        l.dive({{QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)}});
    });
    EXPECT_TRUE(d.column("date").first().contains(QStringLiteral("10:00")));
    qputenv("TZ", "Asia/Tokyo");
    // tzset() is not called by the test after this change. Taking up the new zone and refreshing
    // the date cells is left to the method under test.
    d.dives->systemTimezoneDidChange();
    EXPECT_TRUE(d.column("date").first().contains(QStringLiteral("19:00"))) << d.column("date").first().toStdString();
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    // The restored value takes effect for the tests that follow only when the C library reads it
    // again.
    tzset();
}
