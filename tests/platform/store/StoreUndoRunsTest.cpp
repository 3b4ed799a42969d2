// A long command's step built in a run of the undo manager, its changes recorded into it only while
// its parts run; what else changes between the parts (a bare edit, a named one, a new object, an
// edit of a dive the command deletes later) is a step of its own. Taking the run back, or undoing
// its step, leaves those changes; each is then undone by its own Undo. The same between the parts
// of an undo or redo run in parts: the parts go on, and the steps made meanwhile can be taken
// back at once while those before wait.
#include "platform/StoreTestModel.h"

#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>

using namespace StoreTest;

// Named, not anonymous: the test files are compiled in batches, whose anonymous namespaces merge.
namespace UndoRunsTest {

constexpr int kDives = 8;
constexpr int kDeleted = 5; // D0..D4, by the command
const QString kCommand = QStringLiteral("Delete Dives");

// The dives by name with their site, sorted, one line.
std::string describe(THManagedObjectContext &c)
{
    QStringList lines;
    for (THManagedObject *d : c.executeFetchRequest(THFetchRequest(QStringLiteral("Dive")))) {
        THManagedObject *site = d->objectForKey(QStringLiteral("site"));
        lines.append(d->valueForKey(QStringLiteral("name")).toString() + QLatin1Char('@')
                     + (site ? site->valueForKey(QStringLiteral("name")).toString() : QString()));
    }
    lines.sort();
    return lines.join(QLatin1Char(' ')).toStdString();
}

// Dives D0..D7 at one site, saved, with a context recording undo.
struct UndoRunsLogbook {
    Fixture f;
    std::unique_ptr<THManagedObjectContext> c = f.context();
    std::shared_ptr<THUndoManager> undo = std::make_shared<THUndoManager>();
    QList<THManagedObject *> dives;

    UndoRunsLogbook()
    {
        THManagedObject *reef = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
        for (int i = 0; i < kDives; ++i) {
            dives << insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("D%1").arg(i)}});
            dives.last()->setObjectForKey(QStringLiteral("site"), reef);
        }
        EXPECT_TRUE(c->save());
        c->setUndoManager(undo);
    }
    void rename(int dive, const char *name)
    {
        dives[dive]->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
    }
    // A named step of its own.
    void step(const QString &name, const std::function<void()> &change)
    {
        undo->beginUndoGrouping();
        change();
        undo->setActionName(name);
        undo->endUndoGrouping();
    }
};

// What the diver does between the command's parts.
struct Change {
    const char *what;
    QString stepName;
    std::function<void(UndoRunsLogbook &)> make;
};

QList<Change> changes()
{
    return {
        {"a bare edit, closed at the turn's end", QString(),
         [](UndoRunsLogbook &l) {
             l.rename(6, "D6, edited");
             l.c->processPendingChanges();
         }},
        {"a named edit", QStringLiteral("Edit"),
         [](UndoRunsLogbook &l) { l.step(QStringLiteral("Edit"), [&] { l.rename(7, "D7, edited"); }); }},
        {"a new dive", QStringLiteral("New Dive"),
         [](UndoRunsLogbook &l) {
             l.step(QStringLiteral("New Dive"), [&] {
                 insert(*l.c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("N")}});
             });
         }},
        {"an edit of a dive the command deletes later", QStringLiteral("Edit"),
         [](UndoRunsLogbook &l) { l.step(QStringLiteral("Edit"), [&] { l.rename(4, "D4, edited"); }); }},
    };
}

// The command: deletes D0..D4 in a run, a part per dive, each in a turn of its own; change is
// made after the third.
int runCommand(UndoRunsLogbook &l, const Change &change)
{
    const int run = l.undo->beginRun(kCommand);
    for (int i = 0; i < kDeleted; ++i) {
        {
            const THUndoManager::Recording recording(l.undo.get(), run);
            l.c->deleteObject(l.dives[i]);
            l.undo->markPart();
        }
        l.c->processPendingChanges();
        if (i == 2)
            change.make(l);
    }
    return run;
}

}

using namespace UndoRunsTest;

TEST(StoreUndoRuns, WhatChangesBetweenARunsPartsIsAStepOfItsOwn)
{
    for (const Change &change : changes()) {
        SCOPED_TRACE(change.what);
        for (const bool stopped : {true, false}) {
            SCOPED_TRACE(stopped ? "taken back midway" : "undone once done");
            // The logbook with a step before the command and the change alone.
            UndoRunsLogbook alone;
            const auto stepBefore = [](UndoRunsLogbook &l) {
                l.step(QStringLiteral("Before"), [&] { l.rename(5, "D5, before"); });
            };
            stepBefore(alone);
            change.make(alone);

            UndoRunsLogbook l;
            const std::string before = describe(*l.c);
            stepBefore(l);
            const int run = runCommand(l, change);
            EXPECT_EQ(l.undo->groupingLevel(), 0) << "the run is no open group of the event loop";
            EXPECT_EQ(l.undo->undoActionNames(), QStringList({QStringLiteral("Before"), change.stepName}));
            if (stopped) {
                ASSERT_TRUE(l.undo->takeBackRun(run));
                EXPECT_FALSE(l.undo->endRun(run)) << "a run taken back is closed";
                EXPECT_FALSE(l.undo->canRedo());
            } else {
                ASSERT_TRUE(l.undo->endRun(run));
                EXPECT_EQ(l.undo->undoActionName(), kCommand) << "filed on top of the steps made meanwhile";
                l.undo->undo();
                EXPECT_EQ(l.undo->redoActionName(), kCommand);
            }
            EXPECT_EQ(describe(*l.c), describe(*alone.c)) << "the command's step holds only its own changes";
            EXPECT_EQ(l.undo->undoActionName(), change.stepName);
            l.undo->undo();
            EXPECT_EQ(l.undo->undoActionName(), QStringLiteral("Before"));
            l.undo->undo();
            EXPECT_EQ(describe(*l.c), before);
            EXPECT_FALSE(l.undo->canUndo());
        }
    }
}

// A run's part undoes nothing of the steps before the run and of those made meanwhile but its
// own, and what is undone or redone while it runs reaches only the steps made since it began.
TEST(StoreUndoRuns, WhileARunGoesOnUndoReachesOnlyTheStepsMadeMeanwhile)
{
    UndoRunsLogbook l;
    l.step(QStringLiteral("Before"), [&] { l.rename(5, "D5, before"); });
    const int run = l.undo->beginRun(kCommand);
    {
        const THUndoManager::Recording recording(l.undo.get(), run);
        l.c->deleteObject(l.dives[0]);
        l.undo->markPart();
        EXPECT_EQ(l.undo->groupingLevel(), 1) << "the run's step is the open group while it records";
        l.undo->endUndoGrouping(); // only the run's end closes it
    }
    EXPECT_FALSE(l.undo->canUndo()) << "the step before the run waits for it";
    l.undo->undo();
    EXPECT_EQ(describe(*l.c).find("D5, before") != std::string::npos, true);
    l.step(QStringLiteral("Edit"), [&] { l.rename(6, "D6, edited"); });
    ASSERT_TRUE(l.undo->canUndo());
    l.undo->undo();
    EXPECT_EQ(describe(*l.c).find("D6, edited"), std::string::npos);
    EXPECT_FALSE(l.undo->canUndo());
    ASSERT_TRUE(l.undo->canRedo());
    l.undo->redo();
    EXPECT_NE(describe(*l.c).find("D6, edited"), std::string::npos);

    // The lists dropped midway: the run records nothing more and files no step.
    l.undo->removeAllActions();
    {
        const THUndoManager::Recording recording(l.undo.get(), run);
        l.c->deleteObject(l.dives[1]);
    }
    EXPECT_FALSE(l.undo->endRun(run));
    EXPECT_EQ(l.undo->undoSteps(), 0);
    EXPECT_EQ(l.undo->groupingLevel(), 0);
}

// A named edit between the parts of an undo, or of a redo, run in parts: the parts go on in their
// turns; the edit is a step of its own that can be taken back at once, while the step before the
// one running waits; an undo's step then leaves nothing to redo, a redo's is filed above the edit.
TEST(StoreUndoRuns, ANamedEditBetweenPartsIsAStepOfItsOwnAndThePartsGoOn)
{
    for (const bool undoing : {true, false}) {
        SCOPED_TRACE(undoing ? "undo in parts" : "redo in parts");
        UndoRunsLogbook l;
        const std::string before = describe(*l.c);
        l.step(QStringLiteral("Before"), [&] { l.rename(5, "D5, before"); });
        const std::string stepBefore = describe(*l.c);
        const int run = l.undo->beginRun(kCommand);
        for (int i = 0; i < kDeleted; ++i) {
            const THUndoManager::Recording recording(l.undo.get(), run);
            l.c->deleteObject(l.dives[i]);
            l.undo->markPart();
        }
        ASSERT_TRUE(l.undo->endRun(run));
        if (!undoing)
            l.undo->undo();
        ASSERT_EQ(l.undo->partsOfNext(undoing), kDeleted);
        ASSERT_TRUE(l.undo->beginParts(undoing));
        ASSERT_TRUE(l.undo->runParts(1));

        l.step(QStringLiteral("Edit"), [&] { l.rename(6, "D6, edited"); });
        ASSERT_TRUE(l.undo->isRunningParts()) << "the edit runs none of the parts left";
        EXPECT_TRUE(l.undo->isPartsRunInterrupted());
        // An edit given up at once, as a refused one is: the parts and the step before stay.
        l.step(QStringLiteral("Given up"), [&] { l.rename(7, "D7, given up"); });
        ASSERT_TRUE(l.undo->canUndo());
        l.undo->undo();
        EXPECT_EQ(describe(*l.c).find("D7, given up"), std::string::npos);
        EXPECT_EQ(l.undo->undoActionName(), QStringLiteral("Edit"));
        int turns = 1;
        while (l.undo->runParts(1))
            ++turns;
        EXPECT_EQ(turns, kDeleted - 1) << "the parts left ran one a turn";
        l.undo->endParts();

        EXPECT_EQ(l.undo->redoActionNames(), QStringList{QStringLiteral("Given up")})
            << "the edit dropped what there was to redo";
        if (!undoing) {
            EXPECT_EQ(l.undo->undoActionName(), kCommand);
            l.undo->undo();
        }
        EXPECT_EQ(l.undo->undoActionName(), QStringLiteral("Edit"));
        l.undo->undo();
        EXPECT_EQ(describe(*l.c), stepBefore);
        l.undo->undo();
        EXPECT_EQ(describe(*l.c), before);
    }
}

// A deletion between a run's parts, of the site the dives it deleted so far link to: it joins the
// run's step, so that taking the run back, or undoing its step, brings the site back before the
// dives link to it again, and the file takes the logbook as it was.
TEST(StoreUndoRuns, ADeletionBetweenARunsPartsJoinsItsStep)
{
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "taken back midway" : "undone once done");
        UndoRunsLogbook l;
        const std::string before = describe(*l.c);
        THManagedObject *reef = l.dives[0]->objectForKey(QStringLiteral("site"));
        const Change deleteSite{"", QStringLiteral("Delete Site"), [reef](UndoRunsLogbook &l) {
                                    l.step(QStringLiteral("Delete Site"), [&] { l.c->deleteObject(reef); });
                                }};
        const int run = runCommand(l, deleteSite);
        EXPECT_EQ(l.undo->undoSteps(), 0) << "no step of its own";
        if (stopped) {
            ASSERT_TRUE(l.undo->takeBackRun(run));
        } else {
            ASSERT_TRUE(l.undo->endRun(run));
            l.undo->undo();
        }
        EXPECT_EQ(describe(*l.c), before);
        THError error;
        EXPECT_TRUE(l.c->save(&error)) << error.toString().toStdString();
        EXPECT_EQ(describe(*l.f.context()), before);
    }
}

namespace UndoRunsTest {

const QString kRename = QStringLiteral("Rename Dives");

// The dives' names, in the order made, one line.
std::string names(UndoRunsLogbook &l)
{
    QStringList out;
    for (THManagedObject *d : std::as_const(l.dives))
        out.append(d->valueForKey(QStringLiteral("name")).toString());
    return out.join(QLatin1Char(' ')).toStdString();
}

// Renames D0..D4 in a run, a part per dive; between the parts, after the third, between runs
// before each part.
int renameInRun(UndoRunsLogbook &l, const std::function<void(int done)> &between)
{
    const int run = l.undo->beginRun(kRename);
    for (int i = 0; i < kDeleted; ++i) {
        if (between)
            between(i);
        const THUndoManager::Recording recording(l.undo.get(), run);
        l.rename(i, qPrintable(QStringLiteral("R%1").arg(i)));
        l.undo->markPart();
    }
    return run;
}

}

// The diver edits a value the command set already (D1) and one it sets later (D3) while it runs;
// or, the command done, while its undo or its redo runs in parts. Taking the command back (its
// Stop, its Undo whole or in parts) leaves the diver's value of D1 standing and takes D3 back to
// the diver's; the others go back. The diver's own Undo then takes D1 back to its name from
// before the command. Undo and redo in the order the steps were made are as they were.
TEST(StoreUndoRuns, TakingACommandBackLeavesAValueSetOutsideItSince)
{
    const std::string original = "D0 D1 D2 D3 D4 D5 D6 D7";
    const std::string edited = "D0 D1, diver D2 D3, diver D4 D5 D6 D7";
    const auto edit = [](UndoRunsLogbook &l, std::initializer_list<int> dives) {
        l.step(QStringLiteral("Edit"), [&] {
            for (int dive : dives)
                l.rename(dive, qPrintable(QStringLiteral("D%1, diver").arg(dive)));
        });
    };
    enum class Way { Stop, UndoWhole, UndoInParts, EditDuringUndo, EditDuringRedo };
    for (const Way way : {Way::Stop, Way::UndoWhole, Way::UndoInParts, Way::EditDuringUndo, Way::EditDuringRedo}) {
        SCOPED_TRACE(int(way));
        UndoRunsLogbook l;
        const bool duringRun = way == Way::Stop || way == Way::UndoWhole || way == Way::UndoInParts;
        const int run = renameInRun(l, [&](int done) {
            if (duringRun && done == 2)
                edit(l, {1, 3});
        });
        if (way == Way::Stop) {
            ASSERT_TRUE(l.undo->takeBackRun(run));
        } else {
            ASSERT_TRUE(l.undo->endRun(run));
            if (way == Way::UndoWhole) {
                l.undo->undo();
            } else if (way == Way::UndoInParts || way == Way::EditDuringUndo) {
                ASSERT_TRUE(l.undo->beginParts(true));
                ASSERT_TRUE(l.undo->runParts(1)); // D4 back
                if (way == Way::EditDuringUndo) {
                    l.undo->runParts(1); // D3 back
                    edit(l, {1, 3});
                }
                while (l.undo->runParts(1)) {}
                l.undo->endParts();
            } else {
                l.undo->undo();
                ASSERT_TRUE(l.undo->beginParts(false));
                ASSERT_TRUE(l.undo->runParts(1)); // D0 again
                edit(l, {1, 3});
                while (l.undo->runParts(1)) {}
                l.undo->endParts();
                ASSERT_EQ(l.undo->undoActionName(), kRename) << "the redone step above the edit";
                EXPECT_EQ(names(l), "R0 D1, diver R2 D3, diver R4 D5 D6 D7");
                l.undo->undo();
            }
        }
        EXPECT_EQ(names(l), edited) << "the diver's values stand, the command's others went back";
        ASSERT_EQ(l.undo->undoActionName(), QStringLiteral("Edit"));
        l.undo->undo();
        EXPECT_EQ(names(l), original) << "the diver's Undo takes back to the names from before the command";
        EXPECT_TRUE(l.c->save());
    }

    // In the order made: the edit after the command is undone first, and each Undo and Redo
    // puts back what it took.
    UndoRunsLogbook l;
    ASSERT_TRUE(l.undo->endRun(renameInRun(l, {})));
    edit(l, {1});
    l.undo->undo();
    EXPECT_EQ(names(l), "R0 R1 R2 R3 R4 D5 D6 D7");
    l.undo->undo();
    EXPECT_EQ(names(l), original);
    l.undo->redo();
    l.undo->redo();
    EXPECT_EQ(names(l), "R0 D1, diver R2 R3 R4 D5 D6 D7");
    l.undo->undo();
    l.undo->undo();
    EXPECT_EQ(names(l), original);
}

// A deletion between the parts of an undo or a redo of a command that deleted dives: of a buddy
// every dive has, which the parts left link to, and of a dive the command never touched. The
// parts go on in their turns; none links a dive to the buddy gone, and the file takes every
// save. The deletions are steps of their own: undone, they bring back the buddy linked to every
// dive there is, the ones the parts brought back after it included.
TEST(StoreUndoRuns, ADeletionBetweenThePartsOfAnUndoLeavesThePartsToTheirTurns)
{
    const auto buddies = [](UndoRunsLogbook &l) {
        QStringList out;
        for (THManagedObject *d : l.c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
            out.append(d->valueForKey(QStringLiteral("name")).toString() + QLatin1Char(':')
                       + QString::number(d->objectsForKey(QStringLiteral("buddies")).size()));
        out.sort();
        return out.join(QLatin1Char(' ')).toStdString();
    };
    const auto inFile = [&](UndoRunsLogbook &l) {
        std::unique_ptr<THManagedObjectContext> fresh = l.f.context();
        QStringList out;
        for (THManagedObject *d : fresh->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
            out.append(d->valueForKey(QStringLiteral("name")).toString() + QLatin1Char(':')
                       + QString::number(d->objectsForKey(QStringLiteral("buddies")).size()));
        out.sort();
        return out.join(QLatin1Char(' ')).toStdString();
    };
    const std::string all = "D0:1 D1:1 D2:1 D3:1 D4:1 D5:1 D6:1 D7:1";
    // UndoneAndRedone: the diver's deletions are undone and redone between the parts too.
    enum class Way { Undo, Redo, UndoStopped, UndoneAndRedone };
    for (const Way way : {Way::Undo, Way::Redo, Way::UndoStopped, Way::UndoneAndRedone}) {
        SCOPED_TRACE(int(way));
        UndoRunsLogbook l;
        THManagedObject *ann = insert(*l.c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
        for (THManagedObject *d : std::as_const(l.dives))
            d->addObjectForKey(QStringLiteral("buddies"), ann);
        ASSERT_TRUE(l.c->save());
        l.undo->removeAllActions();
        const int run = l.undo->beginRun(kCommand);
        for (int i = 0; i < kDeleted; ++i) {
            const THUndoManager::Recording recording(l.undo.get(), run);
            l.c->deleteObject(l.dives[i]);
            l.undo->markPart();
        }
        ASSERT_TRUE(l.undo->endRun(run));
        ASSERT_TRUE(l.c->save());
        if (way == Way::Redo) {
            l.undo->undo();
            ASSERT_TRUE(l.c->save());
        }
        const bool undoing = way != Way::Redo;
        ASSERT_TRUE(l.undo->beginParts(undoing));
        ASSERT_TRUE(l.undo->runParts(2));
        l.step(QStringLiteral("Delete Buddy"), [&] { l.c->deleteObject(ann); });
        l.step(QStringLiteral("Delete Dive"), [&] { l.c->deleteObject(l.dives[7]); });
        ASSERT_TRUE(l.undo->isRunningParts()) << "the deletions run none of the parts left";
        if (way == Way::UndoneAndRedone) {
            l.undo->undo();
            l.undo->undo();
            EXPECT_EQ(buddies(l), "D3:1 D4:1 D5:1 D6:1 D7:1");
            l.undo->redo();
            l.undo->redo();
        }
        THError error;
        EXPECT_TRUE(l.c->save(&error)) << error.toString().toStdString();
        ASSERT_TRUE(l.undo->runParts(1));
        if (way == Way::UndoStopped) {
            l.undo->abandonParts();
        } else {
            while (l.undo->runParts(1)) {}
            l.undo->endParts();
        }
        EXPECT_TRUE(l.c->save(&error)) << error.toString().toStdString();
        const std::string after =
            way == Way::Undo || way == Way::UndoneAndRedone ? "D0:0 D1:0 D2:0 D3:0 D4:0 D5:0 D6:0" : "D5:0 D6:0";
        EXPECT_EQ(buddies(l), after);
        EXPECT_EQ(inFile(l), after);
        // The command's step, done again by the redo or put back by the Stop, first.
        if (way == Way::Redo || way == Way::UndoStopped) {
            ASSERT_EQ(l.undo->undoActionName(), kCommand);
            l.undo->undo();
            EXPECT_TRUE(l.c->save(&error)) << error.toString().toStdString();
            EXPECT_EQ(inFile(l), "D0:0 D1:0 D2:0 D3:0 D4:0 D5:0 D6:0");
        }
        ASSERT_EQ(l.undo->undoActionName(), QStringLiteral("Delete Dive"));
        l.undo->undo();
        ASSERT_EQ(l.undo->undoActionName(), QStringLiteral("Delete Buddy"));
        l.undo->undo();
        EXPECT_EQ(buddies(l), all);
        EXPECT_TRUE(l.c->save(&error)) << error.toString().toStdString();
        EXPECT_EQ(inFile(l), all);
    }
}

namespace UndoRunsTest {

// The logbook with a second site and a buddy nobody has yet.
struct Sites : UndoRunsLogbook {
    THManagedObject *reef = dives.first()->objectForKey(QStringLiteral("site"));
    THManagedObject *wreck = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Wreck")}});
    THManagedObject *ann = insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
    QList<THManagedObject *> copies; // made by Duplicate

    Sites()
    {
        EXPECT_TRUE(c->save());
        undo->removeAllActions();
    }
};

// Every link seen from each side, sorted, one line: "dive-site" and "dive-buddy", from the dives
// there are, and from the sites' and buddies' lists (a member that is no dive there is marked !).
std::pair<std::string, std::string> links(THManagedObjectContext &c)
{
    const QString name = QStringLiteral("name");
    QStringList fromDives;
    QSet<const THManagedObject *> there;
    for (THManagedObject *d : c.executeFetchRequest(THFetchRequest(QStringLiteral("Dive")))) {
        there.insert(d);
        if (THManagedObject *site = d->objectForKey(QStringLiteral("site")))
            fromDives.append(d->valueForKey(name).toString() + QLatin1Char('-') + site->valueForKey(name).toString());
        for (THManagedObject *b : d->objectsForKey(QStringLiteral("buddies")))
            fromDives.append(d->valueForKey(name).toString() + QLatin1Char('-') + b->valueForKey(name).toString());
    }
    QStringList fromLists;
    for (const QString entity : {QStringLiteral("Site"), QStringLiteral("Buddy")})
        for (THManagedObject *o : c.executeFetchRequest(THFetchRequest(entity)))
            for (THManagedObject *d : o->objectsForKey(QStringLiteral("dives")))
                fromLists.append(d->valueForKey(name).toString() + QLatin1Char('-') + o->valueForKey(name).toString()
                                 + (there.contains(d) ? QString() : QStringLiteral("!")));
    fromDives.sort();
    fromLists.sort();
    return {fromDives.join(QLatin1Char(' ')).toStdString(), fromLists.join(QLatin1Char(' ')).toStdString()};
}

// The links in the context, from both sides, and in the file once saved (expected in any order).
void expectLinks(UndoRunsLogbook &l, const std::string &links)
{
    QStringList sorted = QString::fromStdString(links).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    sorted.sort();
    const std::string expected = sorted.join(QLatin1Char(' ')).toStdString();
    const auto now = UndoRunsTest::links(*l.c);
    EXPECT_EQ(now.first, expected);
    EXPECT_EQ(now.second, expected) << "the lists hold what the dives link to";
    THError error;
    EXPECT_TRUE(l.c->save(&error)) << error.toString().toStdString();
    const auto file = UndoRunsTest::links(*l.f.context());
    EXPECT_EQ(file.first, expected) << "in the file";
    EXPECT_EQ(file.second, expected) << "in the file, the lists";
}

// A command over D0..D4 in a run, a part per dive; between(i) runs before the part of Di.
int commandInRun(UndoRunsLogbook &l, const QString &name, const std::function<void(int)> &part,
                 const std::function<void(int done)> &between)
{
    const int run = l.undo->beginRun(name);
    for (int i = 0; i < kDeleted; ++i) {
        if (between)
            between(i);
        const THUndoManager::Recording recording(l.undo.get(), run);
        part(i);
        l.undo->markPart();
    }
    return run;
}

int deleteInRun(Sites &l, const std::function<void(int done)> &between)
{
    return commandInRun(
        l, kCommand, [&](int i) { l.c->deleteObject(l.dives[i]); }, between);
}

// The diver moves D3 to the wreck, a step of its own.
void moveD3(Sites &l)
{
    l.step(QStringLiteral("Move"), [&] { l.dives[3]->setObjectForKey(QStringLiteral("site"), l.wreck); });
}

}

// A link the diver changes while a long command's step goes on (its run, its undo or its redo in
// parts), to an object the command links, unlinks or takes out: taking the command back (its
// Stop, its Undo) leaves the diver's link standing and never leaves a link to what is gone, in
// the context (either side) or in the file. The diver's own Undo then takes the link back to
// what it was before the command. Steps are undone in the order they are filed.
TEST(StoreUndoRuns, TakingACommandBackLeavesALinkSetOutsideItSince)
{
    const std::string kept = "D5-Reef D6-Reef D7-Reef";
    const std::string all = "D0-Reef D1-Reef D2-Reef D3-Reef D4-Reef " + kept;
    const std::string moved = "D0-Reef D1-Reef D2-Reef D3-Wreck D4-Reef " + kept;
    const QString kAddBuddy = QStringLiteral("Add Buddy");
    const auto addBuddyInRun = [&](Sites &l, const std::function<void(int done)> &between) {
        return commandInRun(
            l, kAddBuddy, [&](int i) { l.dives[i]->addObjectForKey(QStringLiteral("buddies"), l.ann); }, between);
    };
    // The diver takes Ann off D1, which the command gave her, and gives her to D3 before the
    // command reaches it.
    const auto buddies = [](Sites &l) {
        l.step(QStringLiteral("Buddies"), [&] {
            l.dives[1]->removeObjectForKey(QStringLiteral("buddies"), l.ann);
            l.dives[3]->addObjectForKey(QStringLiteral("buddies"), l.ann);
        });
    };
    struct Case {
        const char *what;
        std::function<void(Sites &)> play;
        std::string after;
        // The steps undone next, each with the links it leaves.
        std::vector<std::pair<QString, std::string>> undos;
    };
    const std::vector<Case> cases = {
        {"D3 moved during the deletion, Stop",
         [&](Sites &l) {
             const int run = deleteInRun(l, [&](int done) {
                 if (done == 2)
                     moveD3(l);
             });
             ASSERT_TRUE(l.undo->takeBackRun(run));
         },
         moved,
         {{QStringLiteral("Move"), all}}},
        {"D3 moved when the undo in parts brought it back, the undo ends",
         [&](Sites &l) {
             ASSERT_TRUE(l.undo->endRun(deleteInRun(l, {})));
             ASSERT_TRUE(l.undo->beginParts(true));
             ASSERT_TRUE(l.undo->runParts(2)); // D4 and D3 back
             moveD3(l);
             while (l.undo->runParts(1)) {}
             l.undo->endParts();
         },
         moved,
         {{QStringLiteral("Move"), all}}},
        {"D3 moved when the undo in parts brought it back, Stop",
         [&](Sites &l) {
             ASSERT_TRUE(l.undo->endRun(deleteInRun(l, {})));
             ASSERT_TRUE(l.undo->beginParts(true));
             ASSERT_TRUE(l.undo->runParts(2));
             moveD3(l);
             l.undo->abandonParts();
         },
         kept,
         {{kCommand, moved}, {QStringLiteral("Move"), all}}},
        {"D3 moved before the redo in parts deletes it again",
         [&](Sites &l) {
             ASSERT_TRUE(l.undo->endRun(deleteInRun(l, {})));
             l.undo->undo();
             ASSERT_TRUE(l.undo->beginParts(false));
             ASSERT_TRUE(l.undo->runParts(1)); // D0 deleted again
             moveD3(l);
             while (l.undo->runParts(1)) {}
             l.undo->endParts();
         },
         kept,
         {{kCommand, moved}, {QStringLiteral("Move"), all}}},
        {"buddies changed during Add Buddy, Stop",
         [&](Sites &l) {
             const int run = addBuddyInRun(l, [&](int done) {
                 if (done == 2)
                     buddies(l);
             });
             ASSERT_TRUE(l.undo->takeBackRun(run));
         },
         "D3-Ann " + all,
         {{QStringLiteral("Buddies"), all}}},
        {"buddies changed during Add Buddy, undone",
         [&](Sites &l) {
             ASSERT_TRUE(l.undo->endRun(addBuddyInRun(l, [&](int done) {
                 if (done == 2)
                     buddies(l);
             })));
             ASSERT_EQ(l.undo->undoActionName(), kAddBuddy);
             l.undo->undo();
         },
         "D3-Ann " + all,
         {{QStringLiteral("Buddies"), all}}},
        {"a copy moved and given a buddy during Duplicate, Stop",
         [&](Sites &l) {
             const int run = commandInRun(
                 l, QStringLiteral("Duplicate"),
                 [&](int i) {
                     l.copies << insert(*l.c, QStringLiteral("Dive"),
                                        {{QStringLiteral("name"), QStringLiteral("C%1").arg(i)}});
                     l.copies.last()->setObjectForKey(QStringLiteral("site"), l.reef);
                 },
                 [&](int done) {
                     if (done == 2)
                         l.step(QStringLiteral("Edit"), [&] {
                             l.copies[1]->setObjectForKey(QStringLiteral("site"), l.wreck);
                             l.copies[1]->addObjectForKey(QStringLiteral("buddies"), l.ann);
                         });
                 });
             ASSERT_TRUE(l.undo->takeBackRun(run));
         },
         all,
         {{QStringLiteral("Edit"), all}}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        Sites l;
        test.play(l);
        expectLinks(l, test.after);
        for (const auto &[step, expected] : test.undos) {
            ASSERT_EQ(l.undo->undoActionName(), step);
            l.undo->undo();
            expectLinks(l, expected);
        }
        EXPECT_FALSE(l.undo->canUndo());
    }
}
