// The dive list's arrangement as the window keeps it: keys that follow every change of a dive,
// and a long list's new order read and sorted off the window's thread.

#include "views/ListCommandsTestSupport.h"

#include "platform/store/THSQLiteStore.h"
#include "support/THTestSupport.h"
#include "views/dives/THDivesTableModel.h"

#include <QItemSelectionModel>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using ListCommandsTest::DiveList;
using THShellTest::settle;
using THShellTest::waitFor;

namespace {

QList<int> listedNumbers(const QList<THManagedObject *> &dives)
{
    QList<int> listed;
    for (THManagedObject *dive : dives)
        listed << dive->valueForKey(QStringLiteral("diveNumber")).toInt();
    return listed;
}

const QDateTime kFirst(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc());

}

TEST(DiveListArrangement, AChangedDateOrDepthMovesItsDiveAtOnce)
{
    // Dives 1-4 one day apart, 4 the deepest.
    DiveList d([](THShellTest::Logbook &l) {
        for (int i = 1; i <= 4; ++i)
            l.dive({{QStringLiteral("diveNumber"), i},
                    {QStringLiteral("rawDate"), kFirst.addDays(i)},
                    {QStringLiteral("maxDepth"), 10 + i}});
    });
    ASSERT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{1, 2, 3, 4}));
    THManagedObject *second = d.list()->arrangedObjects()[1];
    // The keys the list keeps learn of the change before it places the dive again: the dive
    // moves with its new date, unsaved and after a save.
    second->setValueForKey(QStringLiteral("rawDate"), kFirst.addDays(10));
    d.context()->processPendingChanges();
    EXPECT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{1, 3, 4, 2}));
    THError error;
    ASSERT_TRUE(d.context()->save(&error)) << error.toString().toStdString();
    settle();
    second->setValueForKey(QStringLiteral("rawDate"), kFirst);
    d.context()->processPendingChanges();
    EXPECT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{2, 1, 3, 4}));

    // The same for a key of the dive itself under another order.
    d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QStringLiteral("maxDepth")));
    ASSERT_TRUE(waitFor([&] { return !d.dives->isSortingInBackground(); }));
    EXPECT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{1, 2, 3, 4}));
    second->setValueForKey(QStringLiteral("maxDepth"), 50);
    d.context()->processPendingChanges();
    EXPECT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{1, 3, 4, 2}));
    // A dive changed after the column was read keeps its new value when the whole list is
    // arranged again.
    THManagedObject *third = d.list()->arrangedObjects()[1];
    third->setValueForKey(QStringLiteral("maxDepth"), 60);
    d.context()->processPendingChanges();
    EXPECT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{1, 4, 2, 3}));
    d.list()->rearrangeObjects();
    EXPECT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{1, 4, 2, 3}));
}

TEST(DiveListArrangement, ALongListsNewOrderComesFromTheBackgroundIntoTheTable)
{
    DiveList d([](THShellTest::Logbook &l) {
        for (int i = 1; i <= 6; ++i)
            l.dive({{QStringLiteral("diveNumber"), i},
                    {QStringLiteral("rawDate"), kFirst.addDays(i)},
                    {QStringLiteral("maxDepth"), 10 + (i * 5) % 6}});
    });
    // Six dives count as a long list here.
    d.list()->setSortsInBackground(2);
    d.select({d.list()->arrangedObjects()[2]});
    THManagedObject *third = d.list()->selectedObjects().value(0);

    d.dives->tableViewDidClickColumn(d.dives->tableModel()->columnOf(QStringLiteral("maxDepth")));
    // The window is free meanwhile; its table still shows the list as it was.
    EXPECT_TRUE(d.dives->isSortingInBackground());
    EXPECT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{1, 2, 3, 4, 5, 6}));
    // A dive that comes meanwhile is in its place at the end.
    THManagedObject *added = nullptr;
    {
        THShellTest::Logbook logbook(d.context());
        added = logbook.dive({{QStringLiteral("diveNumber"), 7},
                              {QStringLiteral("rawDate"), kFirst.addDays(7)},
                              {QStringLiteral("maxDepth"), 12.5}});
    }
    d.context()->processPendingChanges();
    ASSERT_TRUE(waitFor([&] { return !d.dives->isSortingInBackground(); }));
    settle();
    // Depths 15, 14, 13, 12, 11, 10 for dives 1-6, and 12.5 for dive 7.
    EXPECT_EQ(listedNumbers(d.list()->arrangedObjects()), (QList<int>{6, 5, 4, 7, 3, 2, 1}));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(d.list()->selectedObjects(), QList<THManagedObject *>{third});
    // The table shows the arrangement, the selected dive's row selected.
    ASSERT_EQ(d.dives->tableModel()->rowCount(), 7);
    const QModelIndexList rows = d.dives->tableView()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().row(), 4);
}

TEST(DiveListArrangement, ALongListReadsTheDatesOfItsOrderBesideTheWindowsConnection)
{
    // Dives 1-6 dated out of their key order: by date 3, 6, 2, 5, 1, 4.
    THShellTest::Window w([](THShellTest::Logbook &l) {
        for (int i = 1; i <= 6; ++i)
            l.dive({{QStringLiteral("diveNumber"), i},
                    {QStringLiteral("rawDate"), kFirst.addDays((i * 5) % 7)},
                    {QStringLiteral("maxDepth"), 10 + i}});
    });
    // Opened in the order of depths: no date is read at the start.
    THSettings::shared().setValue(QStringLiteral("divesTableSort"),
                                  QStringList{QStringLiteral("maxDepth ascending plain")});
    THContentViews::registerContentViews();
    w.awake();
    auto *dives = static_cast<THViewControllerDives *>(w.wc->viewControllerDives());
    THArrayController *list = w.wc->divesController();
    ASSERT_TRUE(waitFor([&] { return !dives->isAwaitingWorkers(); }));
    ASSERT_EQ(listedNumbers(list->arrangedObjects()), (QList<int>{1, 2, 3, 4, 5, 6}));
    // Six dives count as a long list here.
    list->setSortsInBackground(2);

    // Another thread holds the window's connection (as a read session of its own does) until
    // the window's thread has asked for the date order. Were the dates read on the window's
    // thread, through its connection, the window would wait for that thread.
    THSQLiteStore *store = w.wc->persistentStoreCoordinator()->sqliteStore();
    ASSERT_TRUE(store);
    std::promise<void> held, asked;
    std::atomic_bool answered = false;
    std::thread holder([&] {
        THSQLiteStore::ReadSession session(store);
        held.set_value();
        answered = asked.get_future().wait_for(std::chrono::milliseconds(THTest::scaledTimeout(5000)))
                   == std::future_status::ready;
    });
    held.get_future().wait();
    dives->tableViewDidClickColumn(dives->tableModel()->columnOf(QStringLiteral("date")));
    asked.set_value();
    holder.join();
    EXPECT_TRUE(answered) << "the date order waited for the window's connection";
    EXPECT_TRUE(dives->isSortingInBackground());

    // A dive dated anew in the window while the dates are read takes its place by its new date.
    THManagedObject *first = nullptr;
    for (THManagedObject *dive : list->arrangedObjects())
        if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() == 1)
            first = dive;
    ASSERT_NE(first, nullptr);
    first->setValueForKey(QStringLiteral("rawDate"), kFirst.addDays(10));
    w.context()->processPendingChanges();
    ASSERT_TRUE(waitFor([&] { return !dives->isSortingInBackground(); }));
    settle();
    EXPECT_EQ(listedNumbers(list->arrangedObjects()), (QList<int>{3, 6, 2, 5, 4, 1}));
    ASSERT_EQ(dives->tableModel()->rowCount(), 6);
    // The dates read beside the window are kept: the other direction reads none again.
    dives->tableViewDidClickColumn(dives->tableModel()->columnOf(QStringLiteral("date")));
    ASSERT_TRUE(waitFor([&] { return !dives->isSortingInBackground(); }));
    EXPECT_EQ(listedNumbers(list->arrangedObjects()), (QList<int>{1, 4, 5, 2, 6, 3}));
}
