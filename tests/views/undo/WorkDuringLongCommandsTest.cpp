// What the diver does while a long deletion of many dives runs, while its undo runs, and while its
// redo runs: a dive's number edited in the inspector, a New Dive and a Duplicate. Each is a step
// of its own: Stop at the quit takes back only the command and keeps them, the quit's window
// naming only the command; the command's Undo leaves them; each is then undone by its own Undo,
// named by it. An undo or redo running in parts goes on in its turns after each of them.
#include "views/ListCommandsTestSupport.h"

#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "views/dives/THViewControllerDivesCommands.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>

using namespace ListCommandsTest;

namespace WorkDuringLongCommandsTest {

const QDateTime start(QDate(2023, 6, 1), QTime(9, 0), Qt::UTC);
const int kCount = int(6 * THDivesCommands::SteppedCommand::kDivesPerStep);
constexpr int kEditedNumber = 777;

enum class Running { Delete, Undo, Redo };

// The dives: "gone-..." ones, the kept dive's number, its duplicate, the new dives.
struct Dives {
    int gone = 0;
    int keptNumber = 0;
    bool duplicate = false;
    int made = 0;
    bool operator==(const Dives &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Dives &d)
{
    return out << "gone " << d.gone << ", kept number " << d.keptNumber << ", duplicate " << d.duplicate << ", new "
               << d.made;
}

Dives read(const QList<THManagedObject *> &dives)
{
    Dives found;
    for (THManagedObject *dive : dives) {
        const QString identifier = dive->valueForKey(QStringLiteral("identifier")).toString();
        if (identifier.startsWith(QLatin1String("gone-")))
            ++found.gone;
        else if (identifier == QLatin1String("kept"))
            found.keptNumber = dive->valueForKey(QStringLiteral("diveNumber")).toInt();
        else if (identifier == QLatin1String("kept_d"))
            found.duplicate = true;
        else
            ++found.made;
    }
    return found;
}

Dives inFile(const THAppTest::TemporaryStore &store)
{
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.open());
    return read(context.executeFetchRequest(THFetchRequest(THDive::entityName())));
}

Dives inWindow(DiveList &d)
{
    QList<THManagedObject *> dives;
    for (THDive *dive : d.all())
        dives.append(dive);
    return read(dives);
}

void fill(Logbook &l, THManagedObject **kept, QList<THManagedObject *> *gone)
{
    *kept = l.dive({{QStringLiteral("identifier"), QStringLiteral("kept")},
                    {QStringLiteral("diveNumber"), 1},
                    {QStringLiteral("rawDate"), start},
                    {QStringLiteral("totalDuration"), 1800}});
    for (int i = 0; i < kCount; ++i)
        *gone << l.dive({{QStringLiteral("identifier"), QStringLiteral("gone-%1").arg(i)},
                         {QStringLiteral("diveNumber"), i + 2},
                         {QStringLiteral("rawDate"), start.addSecs(7200 * (i + 1))},
                         {QStringLiteral("totalDuration"), 1800}});
}

// Counts the turns of the running command that changed the list.
int countTurns(DiveList &d, int *turns)
{
    return THNotificationCenter::defaultCenter().addObserver(
        THManagedObjectContextObjectsDidChangeNotification,
        [&d, turns](const THNotification &n) {
            if (d.window.wc->isRunningCommand()
                && !(n.userInfo.value(QStringLiteral("deleted")).toList().isEmpty()
                     && n.userInfo.value(QStringLiteral("inserted")).toList().isEmpty()))
                ++*turns;
        },
        d.context());
}

// Starts the command a case runs: the deletion of gone; or, the deletion done, its undo; or, that
// undo done too, the deletion's redo.
void startRunning(DiveList &d, Running running, const QList<THManagedObject *> &gone)
{
    THWindowController *wc = d.window.wc.get();
    d.select(gone);
    d.dives->deleteSelectedItems();
    if (running == Running::Delete)
        return;
    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
    wc->menuUndo()->trigger();
    if (running == Running::Undo)
        return;
    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
    ASSERT_EQ(inWindow(d).gone, kCount);
    wc->menuRedo()->trigger();
}

// The diver's three changes, each in its own way, made while the command runs: after each the
// command still runs, and an undo or redo in parts has parts left for its next turns.
void changeWhileRunning(DiveList &d, THManagedObject *kept, QLineEdit *number, Running running)
{
    THWindowController *wc = d.window.wc.get();
    const auto stillRunning = [&](const char *after) {
        EXPECT_TRUE(wc->isRunningCommand()) << after;
        if (running != Running::Delete) {
            EXPECT_TRUE(d.undo()->isRunningParts()) << "the parts left wait for their turns after " << after;
        }
    };
    ASSERT_NO_FATAL_FAILURE(d.select({kept}));
    number->setFocus();
    number->selectAll();
    number->insert(QString::number(kEditedNumber));
    number->setModified(true);
    Q_EMIT number->editingFinished();
    ASSERT_EQ(kept->valueForKey(QStringLiteral("diveNumber")).toInt(), kEditedNumber);
    stillRunning("the inspector edit");
    d.dives->addDive();
    stillRunning("the new dive");
    ASSERT_NO_FATAL_FAILURE(d.select({kept}));
    d.dives->duplicateDives();
    stillRunning("the duplicate");
}

void pressQuitStop(THWindowController *wc)
{
    auto *wait = wc->window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
    auto *stop = wait ? wait->findChild<QPushButton *>(QStringLiteral("quitWaitStop")) : nullptr;
    ASSERT_TRUE(stop && stop->isVisible() && stop->isEnabled());
    stop->click();
}

}

using namespace WorkDuringLongCommandsTest;

TEST(WorkDuringLongCommands, TheDiversChangesAreStepsOfTheirOwnKeptByStopAndByTheCommandsUndo)
{
    const QString deletion = THLocalized(QStringLiteral("Delete Dives"));
    const QString undoItem = THLocalized(QStringLiteral("MenuUndoAction"));
    const QString redoItem = THLocalized(QStringLiteral("MenuRedoAction"));
    struct Case {
        Running running;
        bool stop; // at the quit; else the command ends and is undone
        bool redoQueued; // Redo pressed while it runs, before the changes
    };
    const QList<Case> cases{{Running::Delete, true, false}, {Running::Delete, false, false},
                            {Running::Undo, true, true},    {Running::Undo, false, false},
                            {Running::Redo, true, false},   {Running::Redo, false, false}};
    for (const Case &c : cases) {
        const char *names[] = {"deletion", "its undo", "its redo"};
        SCOPED_TRACE(std::string("during ") + names[int(c.running)] + (c.stop ? ", Stop at the quit" : ", then Undo"));
        THManagedObject *kept = nullptr;
        QList<THManagedObject *> gone;
        DiveList d([&](Logbook &l) { fill(l, &kept, &gone); });
        THWindowController *wc = d.window.wc.get();
        wc->window()->show();
        // The inspector shows the kept dive's number.
        ASSERT_NO_FATAL_FAILURE(d.select({kept}));
        d.dives->getInfo();
        settle();
        auto *number =
            d.dives->inspectorController()
                ? qobject_cast<QLineEdit *>(d.dives->inspectorController()->field(QStringLiteral("diveNumber")))
                : nullptr;
        ASSERT_TRUE(number);

        ASSERT_NO_FATAL_FAILURE(startRunning(d, c.running, gone));
        ASSERT_TRUE(wc->isRunningCommand());
        int turns = 0;
        const int observer = countTurns(d, &turns);
        ASSERT_TRUE(waitFor([&] { return turns >= 1; }, 60000));
        if (c.redoQueued) {
            ASSERT_TRUE(wc->menuRedo()->isEnabled());
            wc->menuRedo()->trigger();
        }
        ASSERT_NO_FATAL_FAILURE(changeWhileRunning(d, kept, number, c.running));
        if (c.running == Running::Undo) {
            EXPECT_FALSE(wc->menuRedo()->isEnabled()) << "a change made during the undo leaves nothing to redo";
        }
        // Whatever the command did or left, the diver's changes stay.
        const Dives changed{0, kEditedNumber, true, 1};

        if (c.stop) {
            wc->actionQuit()->trigger();
            auto *wait = wc->window()->findChild<QProgressDialog *>(QStringLiteral("quitWaitProgress"));
            ASSERT_TRUE(wait && wait->isVisible()) << "the quit waits";
            const QString command = c.running == Running::Delete ? deletion
                                    : c.running == Running::Undo ? undoItem.arg(deletion)
                                                                 : redoItem.arg(deletion);
            // A Redo queued behind an undo during which the diver changed something has nothing
            // left to do.
            EXPECT_EQ(wait->labelText(), THLocalized(QStringLiteral("QuitWaitingForWork")).arg(command))
                << "the quit names the command alone";
            ASSERT_NO_FATAL_FAILURE(pressQuitStop(wc));
            ASSERT_TRUE(waitFor([&] { return !wc->window()->isVisible(); }, 60000)) << "the quit ends";
            THNotificationCenter::defaultCenter().removeObserver(observer);
            // Taken back: a deletion or its redo leaves every dive; its undo, none of them.
            Dives expected = changed;
            expected.gone = c.running == Running::Undo ? 0 : kCount;
            EXPECT_EQ(inFile(d.window.store), expected) << "in the file after the quit";
            continue;
        }

        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        THNotificationCenter::defaultCenter().removeObserver(observer);
        if (c.running == Running::Undo) {
            EXPECT_FALSE(wc->menuRedo()->isEnabled()) << "a change made during the undo dropped its redo";
        } else {
            // The command's step is the next Undo; in parts, as it ran.
            ASSERT_EQ(wc->menuUndo()->text(), undoItem.arg(deletion));
            wc->menuUndo()->trigger();
            ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        }
        Dives expected = changed;
        expected.gone = kCount;
        EXPECT_EQ(inWindow(d), expected) << "the command taken back, the changes kept";
        // Each change is undone by its own Undo, named by it, the last first.
        struct Own {
            QString step;
            std::function<void(Dives &)> undone;
        };
        const QList<Own> own{
            {THLocalized(QStringLiteral("Duplicate Dives")), [](Dives &e) { e.duplicate = false; }},
            {THLocalized(QStringLiteral("New Dive")), [](Dives &e) { e.made = 0; }},
            {THLocalized(QStringLiteral("Edit")), [](Dives &e) { e.keptNumber = 1; }},
        };
        for (const Own &step : own) {
            SCOPED_TRACE(step.step.toStdString());
            ASSERT_TRUE(wc->menuUndo()->isEnabled());
            EXPECT_EQ(wc->menuUndo()->text(), undoItem.arg(step.step));
            wc->menuUndo()->trigger();
            ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }));
            step.undone(expected);
            EXPECT_EQ(inWindow(d), expected);
        }
    }
}
