// What the diver does while a long deletion of many dives runs, while its undo runs, and while its
// redo runs: a dive's number edited in the inspector, a New Dive and a Duplicate. Each is a step
// of its own: Stop at the quit takes back only the command and keeps them, the quit's window
// naming only the command; the command's Undo leaves them; each is then undone by its own Undo,
// named by it. An undo or redo running in parts goes on in its turns after each of them.
#include "views/ListCommandsTestSupport.h"
#include "views/ObserverTestSupport.h"

#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "views/dives/THViewControllerDivesCommands.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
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
// Shows the window with dive selected and its inspector open; *number is its number's field.
void inspectNumber(DiveList &d, THManagedObject *dive, QLineEdit **number)
{
    d.window.wc->window()->show();
    ASSERT_NO_FATAL_FAILURE(d.select({dive}));
    d.dives->getInfo();
    settle();
    THViewControllerInspector *inspector = d.dives->inspectorController();
    *number = inspector ? qobject_cast<QLineEdit *>(inspector->field(QStringLiteral("diveNumber"))) : nullptr;
    ASSERT_TRUE(*number);
}

THTest::ScopedObserver countTurns(DiveList &d, int *turns)
{
    return THTest::ScopedObserver(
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
        // The inspector shows the kept dive's number.
        QLineEdit *number = nullptr;
        ASSERT_NO_FATAL_FAILURE(inspectNumber(d, kept, &number));

        ASSERT_NO_FATAL_FAILURE(startRunning(d, c.running, gone));
        ASSERT_TRUE(wc->isRunningCommand());
        int turns = 0;
        THTest::ScopedObserver observer = countTurns(d, &turns);
        ASSERT_TRUE(turnUntil([&] { return turns >= 1; }));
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
            observer.remove();
            // Taken back: a deletion or its redo leaves every dive; its undo, none of them.
            Dives expected = changed;
            expected.gone = c.running == Running::Undo ? 0 : kCount;
            EXPECT_EQ(inFile(d.window.store), expected) << "in the file after the quit";
            continue;
        }

        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        observer.remove();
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

namespace WorkDuringLongCommandsTest {

// The kept dive's number, and how many of the others hold their number from before the
// renumbering.
struct Numbers {
    int kept = 0;
    int asBefore = 0;
    bool operator==(const Numbers &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Numbers &n)
{
    return out << "kept number " << n.kept << ", others as before " << n.asBefore;
}

Numbers numbers(const QList<THManagedObject *> &dives)
{
    Numbers found;
    for (THManagedObject *dive : dives) {
        const QString identifier = dive->valueForKey(QStringLiteral("identifier")).toString();
        const int number = dive->valueForKey(QStringLiteral("diveNumber")).toInt();
        if (identifier == QLatin1String("kept"))
            found.kept = number;
        else if (number == identifier.section(QLatin1Char('-'), 1).toInt() + 2)
            ++found.asBefore;
    }
    return found;
}

}

// The diver changes, in the inspector, the number of a dive the renumbering numbered already.
// Stop at the quit, or the renumbering's Undo once it ended, takes back the other dives' numbers
// and leaves the diver's; the diver's own Undo then takes the dive back to its number from before
// the renumbering.
TEST(WorkDuringLongCommands, TheDiversNumberStandsWhenTheRenumberingIsTakenBack)
{
    const QString renumbering = THLocalized(QStringLiteral("Renumber Dives"));
    const QString undoItem = THLocalized(QStringLiteral("MenuUndoAction"));
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "Stop at the quit" : "Undo once it ended");
        THManagedObject *kept = nullptr;
        QList<THManagedObject *> others;
        DiveList d([&](Logbook &l) { fill(l, &kept, &others); });
        THWindowController *wc = d.window.wc.get();
        QLineEdit *number = nullptr;
        ASSERT_NO_FATAL_FAILURE(inspectNumber(d, kept, &number));

        // The kept dive is the earliest: the renumbering numbers it first.
        QList<THManagedObject *> all = others;
        all.prepend(kept);
        ASSERT_NO_FATAL_FAILURE(d.select(all));
        THSettings::shared().setValue(QStringLiteral("renumberPanelRenumber"), true);
        THSettings::shared().setValue(QStringLiteral("renumberPanelRepetitive"), false);
        d.dives->showRenumberDivesPanel();
        d.dives->renumberPanel()
            ->findChild<QLineEdit *>(QStringLiteral("renumberStart"))
            ->setText(QStringLiteral("1000"));
        d.dives->performRenumber();
        ASSERT_TRUE(waitFor([&] { return kept->valueForKey(QStringLiteral("diveNumber")).toInt() == 1000; }, 60000));
        ASSERT_TRUE(wc->isRunningCommand());

        ASSERT_NO_FATAL_FAILURE(d.select({kept}));
        number->setFocus();
        number->selectAll();
        number->insert(QString::number(kEditedNumber));
        number->setModified(true);
        Q_EMIT number->editingFinished();
        ASSERT_EQ(kept->valueForKey(QStringLiteral("diveNumber")).toInt(), kEditedNumber);
        ASSERT_TRUE(wc->isRunningCommand()) << "the edit is made while the renumbering runs";
        const Numbers takenBack{kEditedNumber, kCount};

        if (stop) {
            wc->actionQuit()->trigger();
            ASSERT_NO_FATAL_FAILURE(pressQuitStop(wc));
            ASSERT_TRUE(waitFor([&] { return !wc->window()->isVisible(); }, 60000)) << "the quit ends";
            THManagedObjectContext context(THConcurrencyType::PrivateQueue, d.window.store.open());
            EXPECT_EQ(numbers(context.executeFetchRequest(THFetchRequest(THDive::entityName()))), takenBack)
                << "in the file after the quit";
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        ASSERT_EQ(wc->menuUndo()->text(), undoItem.arg(renumbering));
        wc->menuUndo()->trigger();
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        QList<THManagedObject *> now;
        for (THDive *dive : d.all())
            now.append(dive);
        EXPECT_EQ(numbers(now), takenBack);
        ASSERT_EQ(wc->menuUndo()->text(), undoItem.arg(THLocalized(QStringLiteral("Edit"))));
        wc->menuUndo()->trigger();
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }));
        EXPECT_EQ(kept->valueForKey(QStringLiteral("diveNumber")).toInt(), 1)
            << "the diver's Undo takes the dive back to its number from before the renumbering";
    }
}

namespace WorkDuringLongCommandsTest {

// The dives there are and how many of them are at a site; whether the site is there.
struct AtSites {
    int dives = 0;
    int atSite = 0;
    bool site = false;
    bool operator==(const AtSites &) const = default;
};
std::ostream &operator<<(std::ostream &out, const AtSites &a)
{
    return out << a.dives << " dives, " << a.atSite << " at a site, site " << (a.site ? "there" : "gone");
}

AtSites atSites(THManagedObjectContext &context)
{
    AtSites found;
    for (THManagedObject *dive : context.executeFetchRequest(THFetchRequest(THDive::entityName()))) {
        ++found.dives;
        if (dive->objectForKey(QStringLiteral("relationshipDiveSite")))
            ++found.atSite;
    }
    found.site = !context.executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite"))).isEmpty();
    return found;
}

AtSites atSitesInFile(const THAppTest::TemporaryStore &store)
{
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.open());
    return atSites(context);
}

// A named step of the diver's, as the window's commands make them.
void diversStep(DiveList &d, const char *name, const std::function<void()> &change)
{
    THDivesCommands::UndoStep step(d.context(), THLocalized(QString::fromLatin1(name)));
    change();
}

}

// While the undo of a long deletion, or its redo, runs in parts, the diver deletes the site of
// every dive it puts back or takes out, and a dive it never touches. The parts go on in their
// turns; none links a dive to the site gone, and the file takes every save. Each deletion is a
// step of its own, named by its Undo: undone, they bring back the site with every dive there is
// at it again. Stop at the quit takes back the undo alone and leaves a file the logbook opens.
TEST(WorkDuringLongCommands, ADeletionDuringAnUndoInPartsLeavesThePartsLeftToTheirTurns)
{
    const QString deletion = THLocalized(QStringLiteral("Delete Dives"));
    const QString undoItem = THLocalized(QStringLiteral("MenuUndoAction"));
    struct Case {
        Running running;
        bool stop;
    };
    for (const Case &c : {Case{Running::Undo, false}, Case{Running::Redo, false}, Case{Running::Undo, true}}) {
        SCOPED_TRACE(std::string(c.running == Running::Undo ? "during the undo" : "during the redo")
                     + (c.stop ? ", Stop at the quit" : ""));
        THManagedObject *kept = nullptr;
        THManagedObject *reef = nullptr;
        QList<THManagedObject *> gone;
        DiveList d([&](Logbook &l) {
            fill(l, &kept, &gone);
            reef = l.site(QStringLiteral("Reef"), QStringLiteral("Malta"));
            kept->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
            for (THManagedObject *dive : std::as_const(gone))
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), reef);
        });
        THWindowController *wc = d.window.wc.get();
        wc->window()->show();
        ASSERT_NO_FATAL_FAILURE(startRunning(d, c.running, gone));
        int turns = 0;
        THTest::ScopedObserver observer = countTurns(d, &turns);
        ASSERT_TRUE(turnUntil([&] { return turns >= 1; }));
        ASSERT_TRUE(d.undo()->isRunningParts());
        diversStep(d, "Delete Site", [&] { d.context()->deleteObject(reef); });
        diversStep(d, "Delete Dive", [&] { d.context()->deleteObject(kept); });
        EXPECT_TRUE(wc->isRunningCommand());
        EXPECT_TRUE(d.undo()->isRunningParts()) << "the parts left wait for their turns after the deletions";

        if (c.stop) {
            wc->actionQuit()->trigger();
            ASSERT_NO_FATAL_FAILURE(pressQuitStop(wc));
            ASSERT_TRUE(waitFor([&] { return !wc->window()->isVisible(); }, 60000)) << "the quit ends";
            observer.remove();
            EXPECT_EQ(atSitesInFile(d.window.store), AtSites{}) << "the undo taken back, the deletions kept";
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        observer.remove();
        const AtSites afterwards{c.running == Running::Undo ? kCount : 0, 0, false};
        EXPECT_EQ(atSites(*d.context()), afterwards);
        ASSERT_TRUE(wc->saveAction());
        EXPECT_EQ(atSitesInFile(d.window.store), afterwards);
        if (c.running == Running::Redo) {
            ASSERT_EQ(wc->menuUndo()->text(), undoItem.arg(deletion));
            wc->menuUndo()->trigger();
            ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
            EXPECT_EQ(atSites(*d.context()), (AtSites{kCount, 0, false}));
        }
        for (const char *step : {"Delete Dive", "Delete Site"}) {
            ASSERT_EQ(wc->menuUndo()->text(), undoItem.arg(THLocalized(QString::fromLatin1(step))));
            wc->menuUndo()->trigger();
            ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }));
        }
        EXPECT_EQ(atSites(*d.context()), (AtSites{kCount + 1, kCount + 1, true}));
        ASSERT_TRUE(wc->saveAction());
        EXPECT_EQ(atSitesInFile(d.window.store), (AtSites{kCount + 1, kCount + 1, true}));
    }
}

namespace WorkDuringLongCommandsTest {

// Where the dives are, seen from the dives (their site) and from the sites (their dives).
struct Placed {
    int atReef = 0;
    int atWreck = 0;
    int listedAtReef = 0;
    int listedAtWreck = 0;
    bool operator==(const Placed &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Placed &p)
{
    return out << p.atReef << " at the reef, " << p.atWreck << " at the wreck; listed " << p.listedAtReef << " and "
               << p.listedAtWreck;
}

Placed placed(THManagedObjectContext &context)
{
    const QString name = QStringLiteral("name");
    Placed found;
    for (THManagedObject *dive : context.executeFetchRequest(THFetchRequest(THDive::entityName())))
        if (THManagedObject *site = dive->objectForKey(QStringLiteral("relationshipDiveSite")))
            ++(site->valueForKey(name).toString() == QLatin1String("Reef") ? found.atReef : found.atWreck);
    for (THManagedObject *site : context.executeFetchRequest(THFetchRequest(QStringLiteral("DiveSite"))))
        (site->valueForKey(name).toString() == QLatin1String("Reef") ? found.listedAtReef : found.listedAtWreck) +=
            site->countForKey(QStringLiteral("relationshipDives"));
    return found;
}

Placed placedInFile(const THAppTest::TemporaryStore &store)
{
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.open());
    return placed(context);
}

}

// While the redo of a long deletion runs in parts, the diver moves a dive it has still to take
// out to another site; or, while its undo runs, one it brought back, and stops at the quit. The
// dive goes with the deletion and neither site lists it. The deletion's Undo brings it back at
// the site the diver chose, listed by that site alone; the diver's own Undo takes it back to the
// first one. In the window and in the file.
TEST(WorkDuringLongCommands, ADiveMovedWhileTheDeletionIsUndoneOrRedoneGoesWithIt)
{
    const QString site = QStringLiteral("relationshipDiveSite");
    const QString undoItem = THLocalized(QStringLiteral("MenuUndoAction"));
    for (const Running running : {Running::Redo, Running::Undo}) {
        const bool stop = running == Running::Undo;
        SCOPED_TRACE(stop ? "during the undo, Stop at the quit" : "during the redo");
        THManagedObject *kept = nullptr;
        THManagedObject *reef = nullptr;
        THManagedObject *wreck = nullptr;
        QList<THManagedObject *> gone;
        DiveList d([&](Logbook &l) {
            fill(l, &kept, &gone);
            reef = l.site(QStringLiteral("Reef"), QStringLiteral("Malta"));
            wreck = l.site(QStringLiteral("Wreck"), QStringLiteral("Malta"));
            kept->setObjectForKey(site, reef);
            for (THManagedObject *dive : std::as_const(gone))
                dive->setObjectForKey(site, reef);
        });
        THWindowController *wc = d.window.wc.get();
        wc->window()->show();
        ASSERT_NO_FATAL_FAILURE(startRunning(d, running, gone));
        int turns = 0;
        THTest::ScopedObserver observer = countTurns(d, &turns);
        ASSERT_TRUE(turnUntil([&] { return turns >= 1; }));
        ASSERT_TRUE(d.undo()->isRunningParts());
        // A dive the redo has still to take out, or one the undo brought back.
        const QList<THManagedObject *> there = d.context()->executeFetchRequest(THFetchRequest(THDive::entityName()));
        THManagedObject *moved = nullptr;
        for (THManagedObject *dive : std::as_const(gone))
            if (!moved && there.contains(dive))
                moved = dive;
        ASSERT_TRUE(moved);
        diversStep(d, "Edit", [&] { moved->setObjectForKey(site, wreck); });
        EXPECT_TRUE(d.undo()->isRunningParts()) << "the parts left wait for their turns after the move";
        const Placed keptOnly{1, 0, 1, 0};

        if (stop) {
            wc->actionQuit()->trigger();
            ASSERT_NO_FATAL_FAILURE(pressQuitStop(wc));
            ASSERT_TRUE(waitFor([&] { return !wc->window()->isVisible(); }, 60000)) << "the quit ends";
            observer.remove();
            EXPECT_EQ(placedInFile(d.window.store), keptOnly) << "the undo taken back, the moved dive with it";
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        observer.remove();
        EXPECT_EQ(placed(*d.context()), keptOnly);
        ASSERT_TRUE(wc->saveAction());
        EXPECT_EQ(placedInFile(d.window.store), keptOnly);

        ASSERT_EQ(wc->menuUndo()->text(), undoItem.arg(THLocalized(QStringLiteral("Delete Dives"))));
        wc->menuUndo()->trigger();
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
        EXPECT_EQ(moved->objectForKey(site), wreck) << "back where the diver moved it";
        EXPECT_EQ(placed(*d.context()), (Placed{kCount, 1, kCount, 1}));
        ASSERT_EQ(wc->menuUndo()->text(), undoItem.arg(THLocalized(QStringLiteral("Edit"))));
        wc->menuUndo()->trigger();
        ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }));
        EXPECT_EQ(placed(*d.context()), (Placed{kCount + 1, 0, kCount + 1, 0}));
        ASSERT_TRUE(wc->saveAction());
        EXPECT_EQ(placedInFile(d.window.store), (Placed{kCount + 1, 0, kCount + 1, 0}));
    }
}

namespace WorkDuringLongCommandsTest {

// The Dive menu's item of a command.
QAction *diveMenuItem(THWindowController *wc, const QString &command)
{
    auto *menu = wc->window()->findChild<QMenu *>(QStringLiteral("menuDive"));
    if (menu)
        for (QAction *item : menu->actions())
            if (item->objectName() == command)
                return item;
    return nullptr;
}

// The numbers of the dives named "other-..." in their order; -1 for one that is gone.
QList<int> otherNumbers(const QList<THManagedObject *> &dives, int others)
{
    QList<int> found(others, -1);
    for (THManagedObject *dive : dives) {
        const QString identifier = dive->valueForKey(QStringLiteral("identifier")).toString();
        if (identifier.startsWith(QLatin1String("other-")))
            found[identifier.section(QLatin1Char('-'), 1).toInt()] =
                dive->valueForKey(QStringLiteral("diveNumber")).toInt();
    }
    return found;
}

}

// Delete and Renumber Dives given from the Dive menu while a long deletion runs: the deletion
// asks first, as ever, and both wait for the running deletion and then run, in the order given,
// each its own step of the undo list. The window and the file hold what the diver confirmed.
TEST(WorkDuringLongCommands, ADeleteAndARenumberingGivenDuringALongDeletionRunAfterIt)
{
    const int others = 4;
    THManagedObject *kept = nullptr;
    QList<THManagedObject *> gone;
    QList<THManagedObject *> other;
    DiveList d([&](Logbook &l) {
        fill(l, &kept, &gone);
        for (int i = 0; i < others; ++i)
            other << l.dive({{QStringLiteral("identifier"), QStringLiteral("other-%1").arg(i)},
                             {QStringLiteral("diveNumber"), 5000 + i},
                             {QStringLiteral("rawDate"), start.addSecs(-7200 * (others - i))},
                             {QStringLiteral("totalDuration"), 1800}});
    });
    THWindowController *wc = d.window.wc.get();
    wc->window()->show();
    settle();
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), true);
    THSettings::shared().setValue(QStringLiteral("renumberPanelRenumber"), true);
    THSettings::shared().setValue(QStringLiteral("renumberPanelRepetitive"), false);
    QAction *deleteItem = diveMenuItem(wc, QStringLiteral("deleteSelectedItems"));
    QAction *renumberItem = diveMenuItem(wc, QStringLiteral("showRenumberDivesPanel"));
    ASSERT_TRUE(deleteItem && renumberItem);

    d.host.answerNext(0);
    ASSERT_NO_FATAL_FAILURE(d.select(gone));
    deleteItem->trigger();
    ASSERT_EQ(d.host.alerts.size(), 1);
    ASSERT_TRUE(wc->isRunningCommand());

    // While it runs: the first two of the others deleted, the other two renumbered from 900.
    d.host.answerNext(0);
    ASSERT_NO_FATAL_FAILURE(d.select({other[0], other[1]}));
    ASSERT_TRUE(deleteItem->isEnabled());
    deleteItem->trigger();
    EXPECT_EQ(d.host.alerts.size(), 2) << "the deletion asks first";
    ASSERT_TRUE(d.dives->isRunningCommand()) << "the Delete is given while the first deletion runs";
    ASSERT_NO_FATAL_FAILURE(d.select({other[2], other[3]}));
    ASSERT_TRUE(renumberItem->isEnabled());
    renumberItem->trigger();
    ASSERT_TRUE(d.dives->renumberPanel() && d.dives->renumberPanel()->isVisible());
    d.dives->renumberPanel()->findChild<QLineEdit *>(QStringLiteral("renumberStart"))->setText(QStringLiteral("900"));
    d.dives->renumberPanel()->findChild<QPushButton *>(QStringLiteral("renumberPerform"))->click();
    ASSERT_TRUE(d.dives->isRunningCommand()) << "the renumbering is given while the first deletion runs";
    EXPECT_EQ(otherNumbers(d.context()->executeFetchRequest(THFetchRequest(THDive::entityName())), others),
              (QList<int>{5000, 5001, 5002, 5003}))
        << "nothing of them is done before the running deletion";

    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }, 60000));
    const QList<int> told{-1, -1, 900, 901};
    const Dives rest{0, 1, false, 0};
    QList<THManagedObject *> now = d.context()->executeFetchRequest(THFetchRequest(THDive::entityName()));
    EXPECT_EQ(otherNumbers(now, others), told) << "in the window";
    for (THManagedObject *dive : std::as_const(other))
        now.removeAll(dive);
    EXPECT_EQ(read(now), rest) << "in the window";
    {
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, d.window.store.open());
        QList<THManagedObject *> inFile = context.executeFetchRequest(THFetchRequest(THDive::entityName()));
        EXPECT_EQ(otherNumbers(inFile, others), told) << "in the file";
        EXPECT_EQ(inFile.size(), 1 + 2) << "in the file";
    }

    // Each is a step of its own, the last given first.
    const QString undoItem = THLocalized(QStringLiteral("MenuUndoAction"));
    EXPECT_EQ(wc->menuUndo()->text(), undoItem.arg(THLocalized(QStringLiteral("Renumber Dives"))));
    wc->menuUndo()->trigger();
    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }));
    EXPECT_EQ(otherNumbers(d.context()->executeFetchRequest(THFetchRequest(THDive::entityName())), others),
              (QList<int>{-1, -1, 5002, 5003}));
    EXPECT_EQ(wc->menuUndo()->text(), undoItem.arg(THLocalized(QStringLiteral("Delete Dives"))));
    wc->menuUndo()->trigger();
    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand(); }));
    EXPECT_EQ(otherNumbers(d.context()->executeFetchRequest(THFetchRequest(THDive::entityName())), others),
              (QList<int>{5000, 5001, 5002, 5003}));
    EXPECT_EQ(inWindow(d).gone, 0) << "the first deletion is a step of its own";
}

// A Delete given during a long deletion of the same dives finds none of them left when its turn
// comes and changes nothing: the renumbering given after it was meant to follow it and is not
// done, and the diver is told so, naming both.
TEST(WorkDuringLongCommands, WhatWasToFollowACommandThatChangedNothingIsNotDoneAndTheDiverIsTold)
{
    const int others = 2;
    THManagedObject *kept = nullptr;
    QList<THManagedObject *> gone;
    QList<THManagedObject *> other;
    DiveList d([&](Logbook &l) {
        fill(l, &kept, &gone);
        for (int i = 0; i < others; ++i)
            other << l.dive({{QStringLiteral("identifier"), QStringLiteral("other-%1").arg(i)},
                             {QStringLiteral("diveNumber"), 5000 + i},
                             {QStringLiteral("rawDate"), start.addSecs(-7200 * (others - i))},
                             {QStringLiteral("totalDuration"), 1800}});
    });
    THWindowController *wc = d.window.wc.get();
    wc->window()->show();
    settle();
    THSettings::shared().setValue(QStringLiteral("renumberPanelRenumber"), true);
    THSettings::shared().setValue(QStringLiteral("renumberPanelRepetitive"), false);
    ASSERT_NO_FATAL_FAILURE(d.select(gone));
    d.dives->deleteSelectedItems();
    ASSERT_TRUE(wc->isRunningCommand());
    ASSERT_NO_FATAL_FAILURE(d.select({gone.last()}));
    d.dives->deleteSelectedItems();
    ASSERT_NO_FATAL_FAILURE(d.select(other));
    d.dives->showRenumberDivesPanel();
    d.dives->renumberPanel()->findChild<QLineEdit *>(QStringLiteral("renumberStart"))->setText(QStringLiteral("900"));
    d.dives->performRenumber();
    ASSERT_TRUE(d.host.alerts.isEmpty());

    ASSERT_TRUE(waitFor([&] { return !wc->isRunningCommand() && !d.host.alerts.isEmpty(); }, 60000));
    settle();
    ASSERT_EQ(d.host.alerts.size(), 1);
    const QString deletion = THLocalized(QStringLiteral("Delete Dives"));
    EXPECT_EQ(
        d.host.alerts.first().informativeText,
        THLocalized(QStringLiteral("CommandsDropped")).arg(deletion, THLocalized(QStringLiteral("Renumber Dives"))));
    EXPECT_EQ(otherNumbers(d.context()->executeFetchRequest(THFetchRequest(THDive::entityName())), others),
              (QList<int>{5000, 5001}));
    EXPECT_EQ(inWindow(d).gone, 0);
    EXPECT_EQ(wc->menuUndo()->text(), THLocalized(QStringLiteral("MenuUndoAction")).arg(deletion))
        << "the first deletion is the step to undo";
}
