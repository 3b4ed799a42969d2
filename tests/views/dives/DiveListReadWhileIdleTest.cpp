// A long dive list shown before its dives are read: the bottom label's total over dives read,
// changed and not read yet, and the rest read while the window is idle, also when another thread
// holds the store at first or the statistics the diver asked for are still being worked out.

#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"
#include "support/THTestSupport.h"
#include "model/THDiveFigures.h"
#include "platform/THSettings.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSQLiteStore.h"
#include "util/THConversionFunctions.h"
#include "views/THContentViews.h"
#include "views/dives/THViewControllerDives.h"
#include "views/statistics/THStatisticsPane.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using THShellTest::Logbook;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

const QDateTime kNoon(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);

// A logbook of count dives, dive i lasting 600 + (i % 50) * 60 seconds, opened afresh: every
// dive a fault, the window awake and no turn of the event loop yet.
void fill(Logbook &l, int count)
{
    for (int i = 0; i < count; ++i)
        l.dive({{QStringLiteral("rawDate"), kNoon.addSecs(-qint64(i) * 3600)},
                {QStringLiteral("totalDuration"), 600 + (i % 50) * 60}});
}

qsizetype unread(THArrayController *list)
{
    return std::count_if(list->content().begin(), list->content().end(),
                         [](THManagedObject *dive) { return dive->isFault(); });
}

double totalSeconds(THArrayController *list)
{
    double seconds = 0;
    for (THManagedObject *dive : list->content())
        seconds += dive->valueForKey(QStringLiteral("totalDuration")).toDouble();
    return seconds;
}

QString expectedLabel(qsizetype count, double seconds)
{
    return QStringLiteral("%1 Dives: %2")
        .arg(count)
        .arg(THConversionFunctions::formattedTimeStringFromSeconds(
            seconds, THSettings::shared().boolValue(QStringLiteral("THPreferencePreferShortTimes"))
                         ? THTimeComponentHours | THTimeComponentMinutes
                         : THTimeComponentDays | THTimeComponentHours | THTimeComponentMinutes));
}

}

TEST(DiveListReadWhileIdle, TheBottomTotalCountsReadChangedAndUnreadDives)
{
    constexpr int count = 60;
    Window w([](Logbook &l) { fill(l, count); });
    w.context()->reset();
    THContentViews::registerContentViews();
    w.wc->awakeFromNib();
    THArrayController *list = w.wc->divesController();
    ASSERT_EQ(list->count(), count);
    const QList<THManagedObject *> dives = list->content();
    for (THManagedObject *dive : dives)
        w.context()->refreshObject(dive, false);
    ASSERT_EQ(unread(list), count);

    // Dives read and unchanged, dives changed and saved, dives changed and not saved, and dives
    // still unread, all in one list: each counts with its own present duration. Only the dives
    // named are read (a fault fired on its own would read its neighbours with it).
    QList<THManagedObject *> read;
    for (int i = 0; i < count; ++i)
        if (i % 3 == 0 || i % 10 == 1 || i % 10 == 4)
            read.append(dives[i]);
    w.context()->readFaults(read);
    ASSERT_EQ(unread(list), count - read.size());
    for (int i = 1; i < count; i += 10)
        dives[i]->setValueForKey(QStringLiteral("totalDuration"), 7200);
    THError error;
    ASSERT_TRUE(w.context()->save(&error)) << error.toString().toStdString();
    for (int i = 4; i < count; i += 10)
        dives[i]->setValueForKey(QStringLiteral("totalDuration"), 5400);
    dives[0]->setValueForKey(QStringLiteral("totalDuration"), 60);
    ASSERT_TRUE(w.context()->hasChanges());

    ASSERT_EQ(unread(list), count - read.size());

    // The label is made while the dives are mixed; the expected total asks every dive after.
    w.wc->updateBottomStatisticsLabel();
    const QString label = w.wc->bottomStatisticsLabel()->text();
    EXPECT_EQ(label, expectedLabel(count, totalSeconds(list)));
}

TEST(DiveListReadWhileIdle, TheRestAreReadWhenAnotherThreadHeldTheStoreAtFirst)
{
    constexpr int count = 2600; // more than one block of the idle read
    Window w([](Logbook &l) { fill(l, count); });
    w.context()->reset();
    THContentViews::registerContentViews();
    w.wc->awakeFromNib(); // the idle read starts 250 ms after this
    THArrayController *list = w.wc->divesController();
    ASSERT_EQ(list->count(), count);
    // What the window does right after it shows (the selection's photos) goes first.
    QCoreApplication::sendPostedEvents();

    // Another thread holds the store's connection until the window has had its first turn at
    // the idle read; were the window to wait for the connection there, that turn would never
    // end and the holder would give up only after its long limit.
    THSQLiteStore *store = w.wc->persistentStoreCoordinator()->sqliteStore();
    ASSERT_TRUE(store);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false, gaveUp = false;
    std::thread holder([&] {
        THSQLiteStore::ReadSession session(store);
        std::unique_lock<std::mutex> lock(mutex);
        holding = true;
        changed.notify_all();
        gaveUp = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    EXPECT_TRUE(store->isBusy());
    const qsizetype before = unread(list);
    EXPECT_GT(before, count / 2);

    // A timer due after the idle read's first turn fires after it (timers of one thread fire
    // in the order they are due).
    bool turnPassed = false;
    QTimer::singleShot(400, [&] { turnPassed = true; });
    EXPECT_TRUE(waitFor([&] { return turnPassed; }));
    EXPECT_EQ(unread(list), before) << "nothing is read while another thread holds the store";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_FALSE(gaveUp) << "the window's thread waited for the store";
    // The window's own workers (search texts, figures) may take the store from here on, so
    // whether it is busy now says nothing.

    EXPECT_TRUE(w.wc->isSettling());
    ASSERT_TRUE(waitFor([&] { return !w.wc->isSettling(); })) << "the rest are read once the store is free";
    EXPECT_EQ(unread(list), 0) << "the window says it has settled once every dive is read";
}

// The statistics of an older logbook wait for its figures to be worked out; meanwhile the window
// reads no dives ahead (the worker and the diver's statistics get the processors), then reads
// them all once the statistics are shown.
TEST(DiveListReadWhileIdle, NothingIsReadAheadWhileTheStatisticsAreWorkedOut)
{
    constexpr int count = 2600; // more than one block of the idle read
    Window w([](Logbook &l) { fill(l, count); });
    THSQLiteStore *store = w.wc->persistentStoreCoordinator()->sqliteStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->execute(QStringLiteral("DELETE FROM \"%1\"").arg(THDiveFigures::tableDescription().table()), {},
                               nullptr));
    w.context()->reset();

    // Another reader works the figures out and stays in its first report of progress until
    // released: one fill runs at a time, so the statistics' own waits behind it, while the
    // store itself is free.
    std::mutex mutex;
    std::condition_variable changed;
    bool filling = false, release = false, gaveUp = false;
    std::thread filler([&, coordinator = w.wc->persistentStoreCoordinator()] {
        THDiveFigures::fillMissing(coordinator, [&](qint64, qint64) {
            std::unique_lock<std::mutex> lock(mutex);
            filling = true;
            changed.notify_all();
            gaveUp = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return filling; });
    }

    THContentViews::registerContentViews();
    w.wc->awakeFromNib(); // the idle read starts 250 ms after this
    THArrayController *list = w.wc->divesController();
    ASSERT_EQ(list->count(), count);
    auto *dives = static_cast<THViewControllerDives *>(w.wc->viewControllerDives());
    dives->selectView(THViewControllerDives::StatisticsMode);
    QCoreApplication::sendPostedEvents();
    const qsizetype before = unread(list);
    EXPECT_GT(before, count / 2);

    bool turnPassed = false;
    QTimer::singleShot(400, [&] { turnPassed = true; });
    EXPECT_TRUE(waitFor([&] { return turnPassed; }));
    EXPECT_TRUE(dives->statisticsPane()->isWorking());
    // What holds the read back is the dive list awaiting its workers, whether or not one of the
    // window's other workers (the search texts) has the store at this moment.
    EXPECT_TRUE(dives->isAwaitingWorkers()) << "the statistics wait for the fill";
    EXPECT_EQ(unread(list), before) << "nothing is read ahead while the statistics are worked out";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    filler.join();
    EXPECT_FALSE(gaveUp);

    EXPECT_TRUE(waitFor([&] { return !dives->statisticsPane()->isWorking(); }));
    ASSERT_TRUE(waitFor([&] { return unread(list) == 0; })) << "the rest are read once the statistics are shown";
}

// The idle read gives the event loop back after each small block: a timer of the test's own
// fires between any two blocks (a chain of posted calls would have it wait for several), and a
// key pressed while the read runs is handled before the read ends.
TEST(DiveListReadWhileIdle, EachTurnOfTheEventLoopReadsOneSmallBlock)
{
    constexpr int count = 3000;
    Window w([](Logbook &l) { fill(l, count); });
    w.context()->reset();
    THContentViews::registerContentViews();
    w.wc->awakeFromNib();
    THArrayController *list = w.wc->divesController();
    ASSERT_EQ(list->count(), count);
    QCoreApplication::sendPostedEvents();

    // How many dives were unread at each turn (when a timer due at once fires), and at the key.
    QList<qsizetype> turns{unread(list)};
    qsizetype atKey = -1;
    struct KeyWatch : QObject {
        std::function<void()> pressed;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::KeyPress)
                pressed();
            return false;
        }
    } watch;
    watch.pressed = [&] { atKey = unread(list); };
    QMainWindow *window = w.wc->window();
    window->installEventFilter(&watch);
    bool keyPosted = false;
    // The window's own event loop (run, not stepped: an event loop that runs puts its timers
    // after the posted events and input, and the read must still get its turns).
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qsizetype now = unread(list);
        if (now != turns.last())
            turns.append(now);
        if (now < count / 2 && now > 0 && !keyPosted) {
            keyPosted = true;
            QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        }
        if (!w.wc->isSettling())
            loop.quit();
    });
    turn.start();
    QTimer::singleShot(THTest::scaledTimeout(30000), &loop, &QEventLoop::quit);
    loop.exec();
    turn.stop();
    ASSERT_FALSE(w.wc->isSettling()) << "the read ends";
    window->removeEventFilter(&watch);

    EXPECT_EQ(turns.last(), 0);
    qsizetype mostInOneTurn = 0;
    for (qsizetype i = 1; i < turns.size(); ++i)
        mostInOneTurn = std::max(mostInOneTurn, turns[i - 1] - turns[i]);
    EXPECT_GT(mostInOneTurn, 0);
    // A block reads at most 512 dives (fewer when they take long): one block a turn.
    EXPECT_LE(mostInOneTurn, 512) << "dives read in one turn of the event loop";
    EXPECT_GE(turns.size(), 4) << "the read is spread over turns";
    EXPECT_TRUE(keyPosted);
    EXPECT_GT(atKey, 0) << "the key waited for the whole read";
}
