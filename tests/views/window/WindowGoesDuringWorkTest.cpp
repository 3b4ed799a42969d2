// The window goes (a test's end, the application's end after a failed start or a quit) while
// its work is under way: a long deletion with a save being written, the undo of one in parts,
// work waiting behind either, the quit waiting for it. Nothing of that work runs on after the
// window: the event loop turns on, and the next window deletes and undoes as ever. (Built with
// AddressSanitizer, a call left behind that reaches the window is reported where it lands.)
#include "views/ListCommandsTestSupport.h"
#include "views/ObserverTestSupport.h"

#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THUtilities+Store.h"
#include "platform/THNotificationCenter.h"
#include "views/dives/THViewControllerDivesCommands.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>

#include <gtest/gtest-spi.h>

using namespace ListCommandsTest;

namespace WindowGoesDuringWorkTest {

const QDateTime start(QDate(2023, 6, 1), QTime(9, 0), Qt::UTC);
const int kDives = int(6 * THDivesCommands::SteppedCommand::kDivesPerStep);

void fill(Logbook &l, QList<THManagedObject *> *dives)
{
    for (int i = 0; i < kDives; ++i)
        *dives << l.dive({{QStringLiteral("identifier"), QStringLiteral("dive-%1").arg(i)},
                          {QStringLiteral("diveNumber"), i + 1},
                          {QStringLiteral("rawDate"), start.addSecs(7200 * i)},
                          {QStringLiteral("totalDuration"), 1800}});
}

// Waits until the running command has changed the list in turns of its own, and a save of its
// parts is being written when write is set.
bool waitForTurns(DiveList &d, bool write)
{
    int turns = 0;
    THTest::ScopedObserver observer(
        THManagedObjectContextObjectsDidChangeNotification, [&turns](const THNotification &) { ++turns; }, d.context());
    const bool ran = waitFor(
        [&] {
            return !d.window.wc->isRunningCommand() || (turns >= 2 && (!write || d.context()->isWritingInBackground()));
        },
        60000);
    observer.remove();
    return ran && d.window.wc->isRunningCommand();
}

enum class Work { Deletion, DeletionWithWorkWaiting, UndoInParts, UndoInPartsWithWorkWaiting, QuitWaiting };

TEST(WindowGoesDuringWork, NothingOfItsWorkRunsOnAfterIt)
{
    const struct {
        const char *what;
        Work work;
    } cases[] = {
        {"a long deletion, a save of it being written", Work::Deletion},
        {"a long deletion, an Undo, a Delete and a Renumber waiting", Work::DeletionWithWorkWaiting},
        {"the undo of a long deletion in parts", Work::UndoInParts},
        {"the undo of a long deletion in parts, a Redo and a Delete waiting", Work::UndoInPartsWithWorkWaiting},
        {"the quit waiting for a long deletion", Work::QuitWaiting},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            QList<THManagedObject *> dives;
            auto d = std::make_unique<DiveList>([&](Logbook &l) { fill(l, &dives); });
            THWindowController *wc = d->window.wc.get();
            wc->window()->show();
            ASSERT_NO_FATAL_FAILURE(d->select(dives));
            d->dives->deleteSelectedItems();
            const bool undoing = c.work == Work::UndoInParts || c.work == Work::UndoInPartsWithWorkWaiting;
            if (undoing) {
                ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
                wc->menuUndo()->trigger();
            }
            ASSERT_TRUE(waitForTurns(*d, c.work == Work::Deletion)) << "the window goes while the command runs";
            switch (c.work) {
            case Work::DeletionWithWorkWaiting:
            case Work::UndoInPartsWithWorkWaiting: {
                (undoing ? wc->menuRedo() : wc->menuUndo())->trigger();
                const QList<THDive *> listed = d->all();
                ASSERT_GE(listed.size(), 2);
                ASSERT_NO_FATAL_FAILURE(d->select({listed.first()}));
                d->dives->deleteSelectedItems();
                ASSERT_NO_FATAL_FAILURE(d->select({listed.last()}));
                THSettings::shared().setValue(QStringLiteral("renumberPanelRenumber"), true);
                d->dives->showRenumberDivesPanel();
                d->dives->performRenumber();
                break;
            }
            case Work::QuitWaiting:
                wc->actionQuit()->trigger();
                ASSERT_TRUE(wc->window()->isVisible()) << "the quit waits";
                break;
            default:
                break;
            }
            ASSERT_TRUE(wc->isRunningCommand());
            d.reset();
        }
        // What the window left behind has its turns now: the next window works as ever.
        QList<THManagedObject *> dives;
        DiveList next([&](Logbook &l) { fill(l, &dives); });
        next.window.wc->window()->show();
        ASSERT_NO_FATAL_FAILURE(next.select(dives));
        next.dives->deleteSelectedItems();
        ASSERT_TRUE(waitFor([&] { return !next.window.wc->isRunningCommand(); }, 60000));
        EXPECT_TRUE(next.all().isEmpty());
        next.window.wc->menuUndo()->trigger();
        ASSERT_TRUE(waitFor([&] { return !next.window.wc->isRunningCommand(); }, 60000));
        EXPECT_EQ(next.all().size(), kDives);
    }
}

// The application asked to quit while a long deletion, or the undo of one, runs: the quit waits
// for it, and the application goes meanwhile (its end after a failed start, a test's end). What
// the window left has its turns, and the application started again on the logbook works.
TEST(WindowGoesDuringWork, AnApplicationThatGoesWhileItsQuitWaitsLeavesNothingBehind)
{
    THAppTest::prepareApplication();
    THContentViews::registerContentViews();
    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("warnBeforeDeletingItems")}};
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), false);
    for (const bool undoing : {false, true}) {
        SCOPED_TRACE(undoing ? "the undo of a long deletion" : "a long deletion");
        THTest::TemporaryDataHome home;
        {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(THUtilities::databasePath()).absolutePath()));
            THPersistentStoreCoordinatorPtr coordinator =
                THPersistentStoreCoordinator::create(THDataModel::currentModel());
            THError error;
            ASSERT_TRUE(
                coordinator->addPersistentStore(THUtilities::databasePath(), THUtilities::storeOptions(), &error));
            THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
            Logbook logbook(&context);
            QList<THManagedObject *> dives;
            fill(logbook, &dives);
            ASSERT_TRUE(context.save(&error));
        }
        const auto run = [](bool quitDuringWork, bool undo) {
            auto delegate = std::make_unique<ThalvonAppDelegate>();
            ASSERT_TRUE(THAppTest::launch(*delegate));
            THAppTest::ScriptedInterfaceHost host;
            THWindowController *wc = delegate->wc();
            wc->loadDivesView();
            auto *dives = static_cast<THViewControllerDives *>(wc->viewControllerDives());
            // Every dive at first; after a run that went during the undo, those its saves brought
            // back (none, or some).
            const int listed = int(wc->divesController()->arrangedObjects().size());
            if (quitDuringWork) {
                ASSERT_EQ(listed, kDives);
            } else if (listed == 0) {
                EXPECT_TRUE(delegate->applicationShouldTerminate());
                return;
            }
            wc->divesController()->setSelectedObjects(wc->divesController()->arrangedObjects());
            dives->deleteSelectedItems();
            if (undo) {
                ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
                wc->menuUndo()->trigger();
            }
            if (quitDuringWork) {
                ASSERT_TRUE(wc->isRunningCommand());
                EXPECT_FALSE(delegate->applicationShouldTerminate()) << "the quit waits";
                delegate.reset();
                return;
            }
            ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
            EXPECT_EQ(int(wc->divesController()->arrangedObjects().size()), undo ? listed : 0);
            EXPECT_TRUE(delegate->applicationShouldTerminate());
        };
        ASSERT_NO_FATAL_FAILURE(run(true, undoing));
        ASSERT_NO_FATAL_FAILURE(run(false, undoing));
    }
}

// A test that waits for a long command and ends at a wait that failed: its window goes in the
// middle of the deletion, with the test's observer of the window's list still in place when the
// test ends early. What it leaves is the address of the list's context and whether the observer
// was reached after the test ended.
const void *g_goneContext = nullptr;
int g_reachedAfterItsEnd = 0;

void endAtAFailedWait()
{
    QList<THManagedObject *> dives;
    DiveList d([&](Logbook &l) { fill(l, &dives); });
    d.window.wc->window()->show();
    ASSERT_NO_FATAL_FAILURE(d.select(dives));
    d.dives->deleteSelectedItems();
    g_goneContext = d.context();
    bool running = false;
    THTest::ScopedObserver observer(
        THManagedObjectContextObjectsDidChangeNotification,
        [&d, &running](const THNotification &) {
            ++g_reachedAfterItsEnd;
            running = d.window.wc->isRunningCommand();
        },
        d.context());
    ASSERT_TRUE(waitForTurns(d, true));
    g_reachedAfterItsEnd = 0;
    ASSERT_FALSE(running) << "the wait for the command's end failed";
    observer.remove();
}

// The next window's context, built where the gone one was (the allocator hands the same place
// out again), tells of its changes as the gone one did: nothing the ended test left reaches
// them, nor the gone window (with AddressSanitizer, a use after free).
TEST(WindowGoesDuringWork, ATestEndedAtAFailedWaitLeavesNothingForTheNextWindow)
{
    EXPECT_FATAL_FAILURE(endAtAFailedWait(), "the wait for the command's end failed");
    ASSERT_TRUE(g_goneContext);
    QList<THManagedObject *> dives;
    DiveList next([&](Logbook &l) { fill(l, &dives); });
    THNotificationCenter::defaultCenter().postNow(
        {THManagedObjectContextObjectsDidChangeNotification, g_goneContext, {}});
    ASSERT_NO_FATAL_FAILURE(next.select(dives));
    next.dives->deleteSelectedItems();
    ASSERT_TRUE(waitFor([&] { return !next.window.wc->isRunningCommand(); }, 60000));
    EXPECT_TRUE(next.all().isEmpty());
    EXPECT_EQ(g_reachedAfterItsEnd, 0);
}

}
