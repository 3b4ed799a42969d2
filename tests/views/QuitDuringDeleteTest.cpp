// Quitting while the dive list deletes many dives a step at a time, with Undo, Redo and the quit's
// Stop pressed at various points of the deletion: the file the quit leaves holds every deleted
// dive or none of them, never a part; an Undo pressed during the deletion takes it back whole; the
// step before the deletion is never taken back in its place. The same while an Undo of such a
// deletion brings the dives back a few a turn.

#include "ListCommandsTestSupport.h"

#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "views/dives/THViewControllerDivesCommands.h"

#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>

#include <functional>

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
int countSteps(DiveList &d, const QString &change, std::function<bool()> running, int *steps)
{
    return THNotificationCenter::defaultCenter().addObserver(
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
        const int observer = countSteps(
            d, QStringLiteral("deleted"), [&] { return d.dives->isRunningCommand(); }, &steps);
        d.select(gone);
        d.dives->deleteSelectedItems();
        ASSERT_TRUE(d.dives->isRunningCommand());
        bool quitPressed = false;
        for (const Pressed &press : c.presses) {
            ASSERT_TRUE(waitFor([&] { return steps >= press.afterSteps; }))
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
        THNotificationCenter::defaultCenter().removeObserver(observer);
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
        const int observer = countSteps(
            d, QStringLiteral("inserted"), [&] { return wc->isRunningCommand(); }, &steps);
        wc->menuUndo()->trigger();
        ASSERT_TRUE(wc->isRunningCommand()) << "the undo brings the dives back a few a turn";
        EXPECT_TRUE(wc->menuUndo()->isEnabled()) << "the step before the deletion is left to undo";
        EXPECT_TRUE(wc->menuRedo()->isEnabled()) << "the deletion can be done again after the undo";
        for (const Pressed &press : c.presses) {
            ASSERT_TRUE(waitFor([&] { return steps >= press.afterSteps; })) << "the undo ended after " << steps;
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
        THNotificationCenter::defaultCenter().removeObserver(observer);
        EXPECT_FALSE(wc->isRunningCommand());
        EXPECT_FALSE(d.undo()->isRunningParts());

        const InFile file = readFile(d.window.store);
        EXPECT_EQ(file.gone, c.goneInFile) << "in the file after the quit";
        EXPECT_EQ(file.keptNotes, QString::fromLatin1(c.keptNotes));
    }
}
