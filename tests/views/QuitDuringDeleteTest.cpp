// Quitting while the dive list deletes many dives a step at a time, with Undo, Redo and the quit's
// Stop pressed at various points of the deletion: the file the quit leaves holds every deleted
// dive or none of them, never a part; an Undo pressed during the deletion takes it back whole; the
// step before the deletion is never taken back in its place. The same while an Undo of such a
// deletion brings the dives back a few a turn, with the Undo and Redo pressed behind a deletion,
// an undo or a redo, and when the file refuses the save that takes a stopped deletion back.

#include "ListCommandsTestSupport.h"
#include "ObserverTestSupport.h"

#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/store/THStoreFaultPoint.h"
#include "views/dives/THViewControllerDivesCommands.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace ListCommandsTest;

namespace QuitDuringDeleteTest {

const QDateTime start(QDate(2023, 6, 1), QTime(9, 0), Qt::UTC);

enum class Press { Undo, Redo, Quit, Stop };

struct Pressed {
    Press key;
    // Pressed once this many steps of the deletion have run (the first runs as Delete is pressed).
    int afterSteps;
};

struct Case {
    const char *what;
    QList<Pressed> presses;
    bool deletedDivesKept; // the file holds every deleted dive, else none of them
};

// The dives named "gone-..." in the file, and the notes of the dive left out of the deletion.
struct InFile {
    int gone = 0;
    QString keptNotes;
};

InFile readFile(const THAppTest::TemporaryStore &store)
{
    InFile found;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.open());
    for (THManagedObject *dive : context.executeFetchRequest(THFetchRequest(THDive::entityName()))) {
        const QString identifier = dive->valueForKey(QStringLiteral("identifier")).toString();
        if (identifier.startsWith(QLatin1String("gone-")))
            ++found.gone;
        else
            found.keptNotes = dive->valueForKey(QStringLiteral("notes")).toString();
    }
    return found;
}

// A dive named "kept" and count dives named "gone-..." after it.
void fill(Logbook &l, int count, THManagedObject **kept, QList<THManagedObject *> *gone)
{
    *kept = l.dive({{QStringLiteral("identifier"), QStringLiteral("kept")},
                    {QStringLiteral("rawDate"), start},
                    {QStringLiteral("totalDuration"), 1800}});
    for (int i = 0; i < count; ++i)
        *gone << l.dive({{QStringLiteral("identifier"), QStringLiteral("gone-%1").arg(i)},
                         {QStringLiteral("rawDate"), start.addSecs(7200 * (i + 1))},
                         {QStringLiteral("totalDuration"), 1800}});
}

// The kept dive's notes edited and saved: a step of its own before the deletion.
bool editKept(DiveList &d, THManagedObject *kept)
{
    kept->setValueForKey(QStringLiteral("notes"), QStringLiteral("edited"));
    d.context()->processPendingChanges();
    return d.window.wc->saveAction();
}

// Counts, in *steps, the turns that change the list in the given way ("deleted", "inserted")
// while running() holds; returns the observer to remove.
THTest::ScopedObserver countSteps(DiveList &d, const QString &change, std::function<bool()> running, int *steps)
{
    return THTest::ScopedObserver(
        THManagedObjectContextObjectsDidChangeNotification,
        [change, running = std::move(running), steps](const THNotification &n) {
            if (running() && !n.userInfo.value(change).toList().isEmpty())
                ++*steps;
        },
        d.context());
}

// Presses Stop in the window the quit shows while it waits.
void pressQuitStop(THWindowController *wc)
{
    auto *wait = wc->window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
    auto *stop = wait ? wait->findChild<QPushButton *>(QStringLiteral("quitWaitStop")) : nullptr;
    ASSERT_TRUE(stop && stop->isVisible() && stop->isEnabled());
    stop->click();
}

}

using namespace QuitDuringDeleteTest;

TEST(QuitDuringDelete, TheFileHoldsTheDeletionWholeOrNotAtAllAndUndoIsHonoured)
{
    using THDivesCommands::SteppedCommand;
    // Enough dives for more steps than any case waits for.
    const int count = int(6 * SteppedCommand::kDivesPerStep);
    const QList<Case> cases{
        {"Undo and Quit at once", {{Press::Undo, 1}, {Press::Quit, 1}}, true},
        {"Undo after a step, Quit two steps later", {{Press::Undo, 2}, {Press::Quit, 4}}, true},
        {"Quit at once", {{Press::Quit, 1}}, false},
        {"Quit after three steps", {{Press::Quit, 3}}, false},
        {"Undo, Redo, Quit", {{Press::Undo, 1}, {Press::Redo, 2}, {Press::Quit, 2}}, false},
        {"Quit, then Stop", {{Press::Quit, 1}, {Press::Stop, 3}}, true},
        {"Undo, Quit, then Stop", {{Press::Undo, 1}, {Press::Quit, 2}, {Press::Stop, 3}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        THManagedObject *kept = nullptr;
        QList<THManagedObject *> gone;
        DiveList d([&](Logbook &l) { fill(l, count, &kept, &gone); });
        THWindowController *wc = d.window.wc.get();
        wc->window()->show();
        // The step before the deletion: an Undo meant for the deletion must not take it back.
        ASSERT_TRUE(editKept(d, kept));
        ASSERT_TRUE(d.undo()->canUndo());

        int steps = 0;
        THTest::ScopedObserver observer = countSteps(
            d, QStringLiteral("deleted"), [&] { return d.dives->isRunningCommand(); }, &steps);
        d.select(gone);
        d.dives->deleteSelectedItems();
        ASSERT_TRUE(d.dives->isRunningCommand());
        bool quitPressed = false;
        for (const Pressed &press : c.presses) {
            ASSERT_TRUE(turnUntil([&] { return steps >= press.afterSteps; }))
                << "the deletion ended after " << steps << " steps";
            ASSERT_TRUE(d.dives->isRunningCommand()) << "pressed while the deletion runs";
            switch (press.key) {
            case Press::Undo:
                ASSERT_TRUE(wc->menuUndo()->isEnabled()) << "Undo is offered while the deletion runs";
                wc->menuUndo()->trigger();
                break;
            case Press::Redo:
                ASSERT_TRUE(wc->menuRedo()->isEnabled()) << "Redo is offered after an Undo pressed meanwhile";
                wc->menuRedo()->trigger();
                break;
            case Press::Quit: {
                wc->actionQuit()->trigger();
                quitPressed = true;
                auto *wait = wc->window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
                ASSERT_TRUE(wait && wait->isVisible()) << "the quit waits for the deletion";
                EXPECT_TRUE(wait->labelText().contains(THLocalized(QStringLiteral("Delete Dives"))))
                    << wait->labelText().toStdString();
                EXPECT_TRUE(wc->window()->isVisible());
                break;
            }
            case Press::Stop:
                ASSERT_NO_FATAL_FAILURE(pressQuitStop(wc));
                break;
            }
        }
        ASSERT_TRUE(quitPressed);
        ASSERT_TRUE(waitFor([&] { return !wc->window()->isVisible(); }, 60000)) << "the quit ends";
        observer.remove();
        EXPECT_FALSE(d.dives->isRunningCommand());
        EXPECT_EQ(d.undo()->groupingLevel(), 0) << "no undo group is left open";

        const InFile file = readFile(d.window.store);
        EXPECT_EQ(file.gone, c.deletedDivesKept ? count : 0) << "in the file after the quit";
        EXPECT_EQ(file.keptNotes, QStringLiteral("edited")) << "the step before the deletion stays";
    }
}

TEST(QuitDuringDelete, AnUndoOfTheDeletionIsDoneWholeOrNotAtAll)
{
    using THDivesCommands::SteppedCommand;
    const int count = int(6 * SteppedCommand::kDivesPerStep);
    struct UndoCase {
        const char *what;
        QList<Pressed> presses; // afterSteps: turns of the undo that brought dives back
        int goneInFile;
        const char *keptNotes;
    };
    const QList<UndoCase> cases{
        {"Quit while the undo runs", {{Press::Quit, 2}}, count, "edited"},
        {"Quit, then Stop", {{Press::Quit, 1}, {Press::Stop, 2}}, 0, "edited"},
        {"Redo pressed during the undo, then Quit", {{Press::Redo, 1}, {Press::Quit, 2}}, 0, "edited"},
        {"Undo pressed during the undo, then Quit", {{Press::Undo, 1}, {Press::Quit, 2}}, count, ""},
    };
    for (const UndoCase &c : cases) {
        SCOPED_TRACE(c.what);
        THManagedObject *kept = nullptr;
        QList<THManagedObject *> gone;
        DiveList d([&](Logbook &l) { fill(l, count, &kept, &gone); });
        THWindowController *wc = d.window.wc.get();
        wc->window()->show();
        ASSERT_TRUE(editKept(d, kept));
        d.select(gone);
        d.dives->deleteSelectedItems();
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        ASSERT_EQ(readFile(d.window.store).gone, 0);

        int steps = 0;
        THTest::ScopedObserver observer = countSteps(
            d, QStringLiteral("inserted"), [&] { return wc->isRunningCommand(); }, &steps);
        wc->menuUndo()->trigger();
        ASSERT_TRUE(wc->isRunningCommand()) << "the undo brings the dives back a few a turn";
        EXPECT_TRUE(wc->menuUndo()->isEnabled()) << "the step before the deletion is left to undo";
        EXPECT_TRUE(wc->menuRedo()->isEnabled()) << "the deletion can be done again after the undo";
        for (const Pressed &press : c.presses) {
            ASSERT_TRUE(turnUntil([&] { return steps >= press.afterSteps; })) << "the undo ended after " << steps;
            ASSERT_TRUE(wc->isRunningCommand()) << "pressed while the undo runs";
            switch (press.key) {
            case Press::Undo:
                wc->menuUndo()->trigger();
                break;
            case Press::Redo:
                ASSERT_TRUE(wc->menuRedo()->isEnabled());
                wc->menuRedo()->trigger();
                break;
            case Press::Quit: {
                wc->actionQuit()->trigger();
                auto *wait = wc->window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
                ASSERT_TRUE(wait && wait->isVisible()) << "the quit waits for the undo";
                EXPECT_TRUE(wait->labelText().contains(
                    THLocalized(QStringLiteral("MenuUndoAction")).arg(THLocalized(QStringLiteral("Delete Dives")))))
                    << wait->labelText().toStdString();
                break;
            }
            case Press::Stop:
                ASSERT_NO_FATAL_FAILURE(pressQuitStop(wc));
                break;
            }
        }
        ASSERT_TRUE(waitFor([&] { return !wc->window()->isVisible(); }, 60000)) << "the quit ends";
        observer.remove();
        EXPECT_FALSE(wc->isRunningCommand());
        EXPECT_FALSE(d.undo()->isRunningParts());

        const InFile file = readFile(d.window.store);
        EXPECT_EQ(file.gone, c.goneInFile) << "in the file after the quit";
        EXPECT_EQ(file.keptNotes, QString::fromLatin1(c.keptNotes));
    }
}

namespace QuitDuringDeleteTest {

enum class Running { Delete, Undo, Redo };

// Starts the command a case runs: the deletion of gone; or, the deletion done, its undo; or, the
// deletion and then the edit of the kept dive done and both undone, the deletion's redo. The
// kept dive's edit comes before the deletion but for the redo, which leaves it to redo next.
void startRunning(DiveList &d, Running running, THManagedObject *kept, const QList<THManagedObject *> &gone)
{
    THWindowController *wc = d.window.wc.get();
    if (running != Running::Redo) {
        ASSERT_TRUE(editKept(d, kept));
    }
    d.select(gone);
    d.dives->deleteSelectedItems();
    if (running == Running::Delete)
        return;
    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
    if (running == Running::Redo) {
        ASSERT_TRUE(editKept(d, kept));
        wc->menuUndo()->trigger(); // the edit, whole
        ASSERT_FALSE(wc->isRunningCommand());
        wc->menuUndo()->trigger(); // the deletion, in parts
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        ASSERT_TRUE(wc->menuRedo()->isEnabled());
        wc->menuRedo()->trigger();
    } else {
        wc->menuUndo()->trigger();
    }
}

}

// Undo and Redo pressed while a deletion, its undo or its redo runs wait for it; the quit waits
// for all of it and names it all, in the order it runs. Without Stop, the file holds what each
// did in turn; Stop takes back the running command and drops what waited behind it, and the file
// holds what it held before that command.
TEST(QuitDuringDelete, WhatWaitsBehindALongCommandIsDoneWithItOrDroppedByStop)
{
    using THDivesCommands::SteppedCommand;
    const int count = int(6 * SteppedCommand::kDivesPerStep);
    const QString deletion = THLocalized(QStringLiteral("Delete Dives"));
    const QString undoDeletion = THLocalized(QStringLiteral("MenuUndoAction")).arg(deletion);
    const QString redoDeletion = THLocalized(QStringLiteral("MenuRedoAction")).arg(deletion);
    // The edit of the kept dive is a step without a name.
    const QString undoEdit = THLocalized(QStringLiteral("MenuUndo"));
    const QString redoEdit = THLocalized(QStringLiteral("MenuRedo"));
    struct WaitCase {
        Running running;
        QList<Press> queued;
        bool stop;
        bool goneInFile; // every deleted dive is in the file, else none
        bool edited; // the kept dive's edit is in the file
        QStringList said; // the work the quit's window names
    };
    const QList<WaitCase> cases{
        {Running::Delete, {Press::Undo}, false, true, true, {deletion, undoDeletion}},
        {Running::Delete, {Press::Undo}, true, true, true, {deletion, undoDeletion}},
        {Running::Delete, {Press::Undo, Press::Redo}, false, false, true, {deletion, undoDeletion, redoDeletion}},
        {Running::Delete, {Press::Undo, Press::Redo}, true, true, true, {deletion, undoDeletion, redoDeletion}},
        {Running::Delete, {Press::Undo, Press::Undo}, false, true, false, {deletion, undoDeletion, undoEdit}},
        {Running::Delete, {Press::Undo, Press::Undo}, true, true, true, {deletion, undoDeletion, undoEdit}},
        {Running::Undo, {Press::Undo}, false, true, false, {undoDeletion, undoEdit}},
        {Running::Undo, {Press::Undo}, true, false, true, {undoDeletion, undoEdit}},
        {Running::Undo, {Press::Redo}, false, false, true, {undoDeletion, redoDeletion}},
        {Running::Undo, {Press::Redo}, true, false, true, {undoDeletion, redoDeletion}},
        {Running::Undo, {Press::Undo, Press::Redo}, false, true, true, {undoDeletion, undoEdit, redoEdit}},
        {Running::Undo, {Press::Undo, Press::Redo}, true, false, true, {undoDeletion, undoEdit, redoEdit}},
        {Running::Redo, {Press::Undo}, false, true, false, {redoDeletion, undoDeletion}},
        {Running::Redo, {Press::Undo}, true, true, false, {redoDeletion, undoDeletion}},
        {Running::Redo, {Press::Redo}, false, false, true, {redoDeletion, redoEdit}},
        {Running::Redo, {Press::Redo}, true, true, false, {redoDeletion, redoEdit}},
        {Running::Redo, {Press::Undo, Press::Redo}, false, false, false, {redoDeletion, undoDeletion, redoDeletion}},
        {Running::Redo, {Press::Undo, Press::Redo}, true, true, false, {redoDeletion, undoDeletion, redoDeletion}},
    };
    for (const WaitCase &c : cases) {
        const char *names[] = {"deletion", "undo", "redo"};
        const char *keys[] = {"Undo", "Redo"};
        std::string what = std::string(names[int(c.running)]) + " running, queued:";
        for (Press press : c.queued)
            what += std::string(" ") + keys[press == Press::Undo ? 0 : 1];
        SCOPED_TRACE(what + (c.stop ? ", Stop" : ", no Stop"));
        THManagedObject *kept = nullptr;
        QList<THManagedObject *> gone;
        DiveList d([&](Logbook &l) { fill(l, count, &kept, &gone); });
        THWindowController *wc = d.window.wc.get();
        wc->window()->show();
        ASSERT_NO_FATAL_FAILURE(startRunning(d, c.running, kept, gone));
        ASSERT_TRUE(wc->isRunningCommand());
        for (Press press : c.queued) {
            QAction *item = press == Press::Undo ? wc->menuUndo() : wc->menuRedo();
            ASSERT_TRUE(item->isEnabled()) << "offered while the command runs";
            item->trigger();
        }
        wc->actionQuit()->trigger();
        auto *wait = wc->window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
        ASSERT_TRUE(wait && wait->isVisible()) << "the quit waits";
        EXPECT_TRUE(wait->labelText().endsWith(c.said.join(QLatin1Char('\n')))) << wait->labelText().toStdString();
        if (c.stop) {
            ASSERT_NO_FATAL_FAILURE(pressQuitStop(wc));
        }
        ASSERT_TRUE(waitFor([&] { return !wc->window()->isVisible(); }, 60000)) << "the quit ends";
        EXPECT_FALSE(wc->isRunningCommand());
        EXPECT_FALSE(d.undo()->isRunningParts());
        EXPECT_EQ(d.undo()->groupingLevel(), 0);

        const InFile file = readFile(d.window.store);
        EXPECT_EQ(file.gone, c.goneInFile ? count : 0) << "in the file after the quit";
        EXPECT_EQ(file.keptNotes, c.edited ? QStringLiteral("edited") : QString());
    }
}

namespace QuitDuringDeleteTest {

// How the file refuses the commits of saves, as a full disk does: not at all, from now on, or
// from the next commit on, which it first holds until released (so that a part of the deletion
// is still being written when Stop is pressed).
enum class Refusal { None, All, HoldNext };
std::atomic<Refusal> refusal{Refusal::None};
std::atomic<bool> commitHeld{false};
std::atomic<bool> commitReleased{false};
bool refuseCommits(const char *point)
{
    if (std::strcmp(point, "save.commit") != 0)
        return false;
    if (refusal == Refusal::HoldNext) {
        refusal = Refusal::All;
        commitHeld = true;
        QElapsedTimer waited;
        waited.start();
        while (!commitReleased && !waited.hasExpired(10000))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return refusal != Refusal::None;
}

}

// Stop pressed at the quit while the deletion runs, after some of it was saved, and the file
// refuses the save that takes it back: the window says the file still holds part of the deletion
// and stays open (the quit's own save fails too, and the diver keeps the program); once the file
// takes saves again, the quit leaves it holding every dive. The same when the file begins to
// refuse while a part of the deletion is being written, and Stop is pressed before that write ends:
// its failure is shown too.
TEST(QuitDuringDelete, AStopWhoseTakeBackCannotBeSavedKeepsTheProgramUntilTheFileFollows)
{
    using THDivesCommands::SteppedCommand;
    for (const bool partInFlight : {false, true}) {
        SCOPED_TRACE(partInFlight ? "a part being written at the Stop" : "the parts written at the Stop");
        const int count = int(6 * SteppedCommand::kDivesPerStep);
        THManagedObject *kept = nullptr;
        QList<THManagedObject *> gone;
        DiveList d([&](Logbook &l) { fill(l, count, &kept, &gone); });
        THWindowController *wc = d.window.wc.get();
        wc->window()->show();
        ASSERT_TRUE(editKept(d, kept));
        int saves = 0;
        THTest::ScopedObserver observer(
            THManagedObjectContextDidSaveNotification, [&saves](const THNotification &) { ++saves; }, d.context());
        d.select(gone);
        d.dives->deleteSelectedItems();
        ASSERT_TRUE(turnUntil([&] { return saves >= 2; })) << "the deletion saves as it goes";
        ASSERT_TRUE(d.dives->isRunningCommand());
        THStoreFaultPoint::setFailureHandler(refuseCommits);
        commitHeld = false;
        commitReleased = false;
        struct Joined {
            std::thread thread;
            ~Joined()
            {
                if (thread.joinable())
                    thread.join();
            }
        } release;
        if (partInFlight) {
            refusal = Refusal::HoldNext;
            ASSERT_TRUE(waitFor([&] { return commitHeld.load(); }, 60000)) << "a part is being written";
            // Released while the Stop waits for it.
            release.thread = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                commitReleased = true;
            });
        } else {
            // What is being written is in the file before it begins to refuse.
            d.context()->finishBackgroundWrite();
            refusal = Refusal::All;
        }
        const int inFile = readFile(d.window.store).gone;
        ASSERT_LT(inFile, count);

        wc->actionQuit()->trigger();
        // The failed saves and what the take-back left are shown (the first buttons answer them);
        // the quit's question whether to quit without saving is answered Cancel.
        const int failedSaves = partInFlight ? 3 : 2;
        for (int alert = 0; alert < failedSaves + 1; ++alert)
            d.host.answerNext(0);
        d.host.answerNext(1);
        ASSERT_NO_FATAL_FAILURE(pressQuitStop(wc));
        const QString couldNotSave = THLocalized(QStringLiteral("CouldNotSave"));
        ASSERT_TRUE(waitFor(
            [&] {
                return std::any_of(
                    d.host.alerts.begin(), d.host.alerts.end(),
                    [&](const THInterfaceHost::Alert &alert) { return alert.messageText == couldNotSave; });
            },
            60000))
            << "the quit asks whether to quit without the changes";
        settle();
        EXPECT_EQ(d.host.alerts.size(), failedSaves + 2);
        EXPECT_TRUE(wc->window()->isVisible());
        EXPECT_FALSE(wc->isRunningCommand());
        const QString notTakenBack =
            THLocalized(QStringLiteral("CommandNotTakenBack")).arg(THLocalized(QStringLiteral("Delete Dives")));
        EXPECT_TRUE(std::any_of(d.host.alerts.begin(), d.host.alerts.end(), [&](const THInterfaceHost::Alert &alert) {
            return alert.informativeText == notTakenBack;
        })) << "the diver is told the file holds part of the deletion";
        EXPECT_EQ(readFile(d.window.store).gone, inFile) << "the file still holds part of the deletion";

        refusal = Refusal::None;
        THStoreFaultPoint::setFailureHandler(nullptr);
        observer.remove();
        wc->actionQuit()->trigger();
        ASSERT_TRUE(waitFor([&] { return !wc->window()->isVisible(); }, 60000)) << "the quit ends";
        const InFile file = readFile(d.window.store);
        EXPECT_EQ(file.gone, count);
        EXPECT_EQ(file.keptNotes, QStringLiteral("edited"));
    }
}
