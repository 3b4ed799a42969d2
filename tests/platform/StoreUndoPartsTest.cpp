// A step taken back, or done again, a part at a time: a command over many dives marks a part
// after each dive, and the window runs a few parts per turn of the event loop, saving between
// turns. However the parts are run (one per turn, several, all at once), the logbook and its
// file end as the same step undone or redone whole leaves them, the file holding the dives of
// exactly the parts run after each turn; a run given up midway puts everything back.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <limits>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"

using namespace StoreTest;

// Named, not anonymous: the test files are compiled in batches, whose anonymous namespaces merge.
namespace UndoPartsTest {

constexpr int kDives = 10;
constexpr int kDeleted = 7; // the first kDeleted dives, by the command
const QString kStepName = QStringLiteral("Delete Dives");
constexpr int kAll = std::numeric_limits<int>::max();

QString pks(const QList<THManagedObject *> &objects)
{
    QStringList out;
    for (const THManagedObject *o : objects)
        out.append(QString::number(o->objectID().primaryKey()));
    out.sort();
    return out.join(QLatin1Char(','));
}

QList<THManagedObject *> all(THManagedObjectContext &c, const char *entity)
{
    return c.executeFetchRequest(THFetchRequest(QString::fromLatin1(entity)));
}

// Every object with its values and both sides of every link, one line each, sorted.
std::string describe(THManagedObjectContext &c)
{
    QStringList lines;
    const auto line = [&](const char *entity, const THManagedObject *o, const QString &rest) {
        lines.append(QStringLiteral("%1 p%2 %3").arg(QLatin1String(entity)).arg(o->objectID().primaryKey()).arg(rest));
    };
    const auto pk = [](const THManagedObject *o) {
        return o ? QString::number(o->objectID().primaryKey()) : QString();
    };
    for (THManagedObject *d : all(c, "Dive"))
        line("Dive", d,
             QStringLiteral("%1 site=%2 buddies=%3 tanks=%4")
                 .arg(d->valueForKey(QStringLiteral("name")).toString(), pk(d->objectForKey(QStringLiteral("site"))),
                      pks(d->objectsForKey(QStringLiteral("buddies"))),
                      pks(d->objectsForKey(QStringLiteral("tanks")))));
    for (const char *entity : {"Site", "Buddy"})
        for (THManagedObject *o : all(c, entity))
            line(entity, o,
                 QStringLiteral("%1 dives=%2")
                     .arg(o->valueForKey(QStringLiteral("name")).toString(),
                          pks(o->objectsForKey(QStringLiteral("dives")))));
    for (THManagedObject *t : all(c, "Tank"))
        line("Tank", t,
             QStringLiteral("%1 dive=%2")
                 .arg(t->valueForKey(QStringLiteral("airStart")).toInt())
                 .arg(pk(t->objectForKey(QStringLiteral("dive")))));
    lines.sort();
    return lines.join(QLatin1Char('\n')).toStdString();
}

// A saved logbook of ten dives D0..D9 at two sites, with buddies and a tank each, and a context
// recording undo. Two logbooks built alike hold the same keys.
struct Logbook {
    Fixture f;
    std::unique_ptr<THManagedObjectContext> c = f.context();
    std::shared_ptr<THUndoManager> undo = std::make_shared<THUndoManager>();
    QList<THManagedObjectID> dives;
    THManagedObjectID reef;

    Logbook()
    {
        const auto named = [](const QString &name) { return QVariantMap{{QStringLiteral("name"), name}}; };
        THManagedObject *sites[] = {insert(*c, QStringLiteral("Site"), named(QStringLiteral("Reef"))),
                                    insert(*c, QStringLiteral("Site"), named(QStringLiteral("Wreck")))};
        THManagedObject *ann = insert(*c, QStringLiteral("Buddy"), named(QStringLiteral("Ann")));
        THManagedObject *bob = insert(*c, QStringLiteral("Buddy"), named(QStringLiteral("Bob")));
        for (int i = 0; i < kDives; ++i) {
            THManagedObject *dive = insert(*c, QStringLiteral("Dive"), named(QStringLiteral("D%1").arg(i)));
            dive->setObjectForKey(QStringLiteral("site"), sites[i % 2]);
            if (i % 3 != 2)
                ann->addObjectForKey(QStringLiteral("dives"), dive);
            if (i % 2 == 0)
                dive->addObjectForKey(QStringLiteral("buddies"), bob);
            insert(*c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 200 + i}})
                ->setObjectForKey(QStringLiteral("dive"), dive);
        }
        EXPECT_TRUE(c->save());
        for (THManagedObject *d : all(*c, "Dive"))
            dives.append(d->objectID());
        std::sort(dives.begin(), dives.end(),
                  [](const auto &a, const auto &b) { return a.primaryKey() < b.primaryKey(); });
        reef = sites[0]->objectID();
        c->setUndoManager(undo);
    }

    // The command: deletes D0..D6 in one named step, marking a part after each dive. Nested, as
    // the window nests it: an outer named group, here with a change of its own first (a site
    // renamed), and an inner group holding the dives' parts; that change is then a part of its
    // own, the step's first.
    void deleteDives(bool nested)
    {
        undo->beginUndoGrouping();
        undo->setActionName(kStepName);
        if (nested) {
            c->objectWithID(reef)->setValueForKey(QStringLiteral("name"), QStringLiteral("Reef, cleared"));
            undo->beginUndoGrouping();
        }
        for (int i = 0; i < kDeleted; ++i) {
            c->deleteObject(c->objectWithID(dives[i]));
            undo->markPart();
        }
        if (nested)
            undo->endUndoGrouping();
        undo->endUndoGrouping();
        c->processPendingChanges();
    }

    // The dives the file holds (or the context, unsaved), by name.
    std::string diveNames(bool stored) const
    {
        auto fresh = stored ? f.context() : nullptr;
        QStringList names;
        for (THManagedObject *d : all(stored ? *fresh : *c, "Dive"))
            names.append(d->valueForKey(QStringLiteral("name")).toString());
        names.sort();
        return names.join(QLatin1Char(',')).toStdString();
    }

    std::string stored() const { return describe(*f.context()); }
};

int partsOf(bool nested)
{
    return kDeleted + (nested ? 1 : 0);
}

// The dives D<from>..D9, listed as diveNames lists them.
std::string divesFrom(int from)
{
    QStringList names;
    for (int i = from; i < kDives; ++i)
        names.append(QStringLiteral("D%1").arg(i));
    return names.join(QLatin1Char(',')).toStdString();
}

// Takes the next step back (or does it again) in parts, perTurn of them a turn, turning the
// event loop after each turn and saving first when asked, as the window does. After each turn
// the context (and the file, when saved) holds the dives of exactly the parts run: an undo
// brings back the last deleted dive first, a redo deletes in the command's order, after its
// rename when nested.
void runInParts(Logbook &l, bool undoing, int perTurn, bool nested, bool save = true)
{
    const int parts = partsOf(nested);
    ASSERT_EQ(l.undo->partsOfNext(undoing), parts);
    ASSERT_TRUE(l.undo->beginParts(undoing));
    int run = 0;
    bool more = true;
    for (int turn = 0; more && turn < parts; ++turn) {
        more = l.undo->runParts(perTurn);
        run = std::min(parts, run + std::min(perTurn, parts));
        SCOPED_TRACE(run);
        EXPECT_EQ(more, run < parts);
        if (save) {
            ASSERT_TRUE(l.c->save());
        }
        QCoreApplication::processEvents();
        const int gone = undoing ? kDeleted - std::min(run, kDeleted) : std::max(0, run - (nested ? 1 : 0));
        EXPECT_EQ(l.diveNames(false), divesFrom(gone));
        if (save) {
            EXPECT_EQ(l.diveNames(true), divesFrom(gone));
        }
    }
    EXPECT_FALSE(more);
    EXPECT_TRUE(l.undo->isRunningParts());
    l.undo->endParts();
    EXPECT_FALSE(l.undo->isRunningParts());
}

// What a twin logbook holds after the command and a whole undo: in the context and in the file.
struct Undone {
    std::string context, file;
};
Undone undoneWhole(bool nested)
{
    Logbook twin;
    twin.deleteDives(nested);
    twin.undo->undo();
    Undone out{describe(*twin.c), {}};
    EXPECT_TRUE(twin.c->save());
    out.file = twin.stored();
    return out;
}

TEST(StoreUndoParts, AStepRunInPartsEndsAsTheWholeStepBothWays)
{
    const struct {
        bool nested;
        int perTurn;
        bool save; // between turns
    } cases[] = {
        {false, 1, true}, {false, 3, true},   {false, kAll, true}, {true, 1, true},
        {true, 3, true},  {true, kAll, true}, {true, 1, false},    {false, 3, false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::Message() << "nested " << test.nested << " per turn " << test.perTurn << " save "
                                        << test.save);
        const bool nested = test.nested;
        const Undone twin = undoneWhole(nested);
        Logbook l;
        l.deleteDives(nested);
        const std::string deleted = describe(*l.c);
        ASSERT_TRUE(l.c->save());

        runInParts(l, true, test.perTurn, nested, test.save);
        EXPECT_EQ(describe(*l.c), twin.context);
        EXPECT_EQ(l.stored(), test.save ? twin.file : deleted);
        EXPECT_EQ(l.c->hasChanges(), !test.save);
        EXPECT_FALSE(l.undo->canUndo());
        EXPECT_EQ(l.undo->redoActionName(), kStepName);

        // The way back was marked part by part: done again in parts, too. Unsaved, it ends
        // with what the file holds: nothing to save.
        runInParts(l, false, test.perTurn, nested, test.save);
        EXPECT_EQ(describe(*l.c), deleted);
        EXPECT_EQ(l.stored(), deleted);
        EXPECT_FALSE(l.c->hasChanges());
        EXPECT_FALSE(l.undo->canRedo());
        EXPECT_EQ(l.undo->undoActionName(), kStepName);
        EXPECT_EQ(l.undo->partsOfNext(true), partsOf(nested));

        // Undone whole, it keeps its parts for the way back.
        l.undo->undo();
        EXPECT_EQ(describe(*l.c), twin.context);
        EXPECT_EQ(l.undo->partsOfNext(false), partsOf(nested));
        ASSERT_TRUE(l.c->save());
        EXPECT_EQ(l.stored(), twin.file);
    }
}

// Given up after some turns (saved between), an undo or a redo leaves the logbook and the file
// as before it began and the step where it was, with its name and parts; finished afterwards,
// whole or again in parts, it ends as the twin's whole step.
TEST(StoreUndoParts, PartsGivenUpPutTheStepBackWhole)
{
    const struct {
        bool undoing, nested;
        int perTurn, turns;
        bool thenInParts;
    } cases[] = {
        {true, false, 1, 2, false}, {true, true, 3, 2, true},   {true, true, 1, 0, false},
        {false, true, 1, 3, false}, {false, false, 2, 2, true}, {false, true, 1, 1, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::Message() << "undoing " << test.undoing << " nested " << test.nested << " per turn "
                                        << test.perTurn << " turns " << test.turns);
        const Undone twin = undoneWhole(test.nested);
        Logbook l;
        l.deleteDives(test.nested);
        const std::string deleted = describe(*l.c);
        if (!test.undoing)
            l.undo->undo();
        ASSERT_TRUE(l.c->save());
        const std::string before = describe(*l.c);

        ASSERT_TRUE(l.undo->beginParts(test.undoing));
        for (int turn = 0; turn < test.turns; ++turn) {
            ASSERT_TRUE(l.undo->runParts(test.perTurn));
            ASSERT_TRUE(l.c->save());
            QCoreApplication::processEvents();
        }
        if (test.turns > 0) {
            ASSERT_NE(l.stored(), before);
        }
        l.undo->abandonParts();
        EXPECT_FALSE(l.undo->isRunningParts());
        EXPECT_EQ(describe(*l.c), before);
        ASSERT_TRUE(l.c->save());
        EXPECT_EQ(l.stored(), before);
        EXPECT_EQ(l.undo->undoSteps(), test.undoing ? 1 : 0);
        EXPECT_EQ(l.undo->redoSteps(), test.undoing ? 0 : 1);
        EXPECT_EQ(test.undoing ? l.undo->undoActionName() : l.undo->redoActionName(), kStepName);
        EXPECT_EQ(l.undo->partsOfNext(test.undoing), partsOf(test.nested));

        if (test.thenInParts) {
            runInParts(l, test.undoing, 1, test.nested);
        } else if (test.undoing) {
            l.undo->undo();
        } else {
            l.undo->redo();
        }
        EXPECT_EQ(describe(*l.c), test.undoing ? twin.context : deleted);
        ASSERT_TRUE(l.c->save());
        EXPECT_EQ(l.stored(), test.undoing ? twin.file : deleted);
    }
}

// A change outside any group (a field edited) between the parts of an undo is a step of its
// own and drops the redo being built, as any change drops what was undone; between the parts
// of a redo it drops the other steps to redo but nothing of the one running. While parts run,
// the manager neither undoes nor redoes, though steps wait on both lists; dropping every step
// stops the run and keeps what ran.
TEST(StoreUndoParts, ChangesAndRefusalsWhileParts)
{
    const QString renamed = QStringLiteral("D9, edited");
    for (const bool undoing : {true, false}) {
        SCOPED_TRACE(undoing);
        const Undone twin = undoneWhole(true);
        Logbook l;
        const auto rename = [&l](int dive, const char *name) {
            l.undo->beginUndoGrouping();
            l.c->objectWithID(l.dives[dive])->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
            l.undo->setActionName(QStringLiteral("Rename"));
            l.undo->endUndoGrouping();
        };
        // Steps on both lists around the one run in parts.
        rename(8, "D8, earlier");
        l.deleteDives(true);
        if (!undoing) {
            rename(8, "D8, later");
            l.undo->undo();
            l.undo->undo();
        }
        ASSERT_TRUE(l.c->save());

        ASSERT_TRUE(l.undo->beginParts(undoing));
        ASSERT_TRUE(l.undo->runParts(2));
        ASSERT_TRUE(l.c->save());
        const std::string midway = describe(*l.c);
        EXPECT_FALSE(l.undo->canUndo());
        EXPECT_FALSE(l.undo->canRedo());
        EXPECT_FALSE(l.undo->beginParts(true));
        EXPECT_FALSE(l.undo->beginParts(false));
        l.undo->undo();
        l.undo->redo();
        EXPECT_EQ(describe(*l.c), midway);
        EXPECT_TRUE(l.undo->isRunningParts());

        // The diver edits the name of a dive the step leaves alone; the turn ends.
        THManagedObject *last = l.c->objectWithID(l.dives[kDives - 1]);
        last->setValueForKey(QStringLiteral("name"), renamed);
        QCoreApplication::processEvents();
        while (l.undo->runParts(2)) {}
        l.undo->endParts();
        EXPECT_FALSE(l.undo->canRedo());
        const int steps = undoing ? 2 : 3; // the earlier rename, the diver's, the redone step
        EXPECT_EQ(l.undo->undoSteps(), steps);
        EXPECT_EQ(l.undo->undoActionName(), undoing ? QString() : kStepName);
        if (!undoing) {
            l.undo->undo(); // the redone deletion, the rename kept
            EXPECT_EQ(l.diveNames(false), "D0,D1,D2,D3,D4,D5,D6,D7,D8, earlier,D9, edited");
        }
        while (l.undo->canUndo())
            l.undo->undo();
        EXPECT_EQ(describe(*l.c), twin.context);
        ASSERT_TRUE(l.c->save());
        EXPECT_EQ(l.stored(), twin.file);
    }

    // Dropping every step midway.
    Logbook l;
    l.deleteDives(false);
    ASSERT_TRUE(l.c->save());
    ASSERT_TRUE(l.undo->beginParts(true));
    ASSERT_TRUE(l.undo->runParts(3));
    const std::string midway = describe(*l.c);
    l.undo->removeAllActions();
    EXPECT_FALSE(l.undo->isRunningParts());
    EXPECT_FALSE(l.undo->runParts(kAll));
    l.undo->endParts();
    l.undo->abandonParts();
    EXPECT_EQ(describe(*l.c), midway);
    EXPECT_FALSE(l.undo->canUndo());
    EXPECT_FALSE(l.undo->canRedo());
    EXPECT_EQ(l.undo->undoSteps() + l.undo->redoSteps(), 0);
    ASSERT_TRUE(l.c->save());
    EXPECT_EQ(l.stored(), midway);
    EXPECT_EQ(l.diveNames(true), divesFrom(kDeleted - 3));
}

// The diver's command between the parts changes what the parts still to run touch. Bare, it
// deletes a buddy that an undo links its dives back to, or a dive that a redo deletes again;
// grouped (a command of its own, an open group), it renames Ann and links Bob to D9, both of
// whose lists the parts change, and deletes nothing. Every save between turns succeeds with the
// file showing what the context holds (no link to a deleted object); the grouped command is a
// step of its own, taken back alone (after an undo, by the next Undo; after a redo, by the one
// after the redone step's); and undoing every step gives back the logbook as the twin's whole
// undo leaves it.
TEST(StoreUndoParts, ACommandBetweenPartsOnWhatTheyTouchLeavesNoDanglingLink)
{
    for (const auto &[undoing, grouped] : {std::pair{false, true}, {true, true}, {false, false}, {true, false}}) {
        SCOPED_TRACE(testing::Message() << "undoing " << undoing << ", grouped " << grouped);
        const Undone twin = undoneWhole(false);
        Logbook l;
        l.deleteDives(false);
        // The logbook as the step leaves it whole.
        const std::string whole = undoing ? twin.context : describe(*l.c);
        if (!undoing)
            l.undo->undo();
        ASSERT_TRUE(l.c->save());

        ASSERT_TRUE(l.undo->beginParts(undoing));
        ASSERT_TRUE(l.undo->runParts(1));
        ASSERT_TRUE(l.c->save());
        THManagedObject *ann = fetchOne(*l.c, QStringLiteral("Buddy"), QStringLiteral("name"), QStringLiteral("Ann"));
        ASSERT_TRUE(ann);
        if (grouped) {
            l.undo->beginUndoGrouping();
            ann->setValueForKey(QStringLiteral("name"), QStringLiteral("Ann, renamed"));
            fetchOne(*l.c, QStringLiteral("Buddy"), QStringLiteral("name"), QStringLiteral("Bob"))
                ->addObjectForKey(QStringLiteral("dives"), l.c->objectWithID(l.dives[kDives - 1]));
            l.undo->setActionName(QStringLiteral("Edit"));
            l.undo->endUndoGrouping();
        } else {
            // Ann is linked to D0, D1, D3 and D4, which an undo brings back last; D5 is deleted
            // again by a redo's sixth part.
            l.c->deleteObject(undoing ? ann : l.c->objectWithID(l.dives[5]));
            l.undo->setActionName(QStringLiteral("Delete"));
        }
        QCoreApplication::processEvents();
        for (bool more = l.undo->isRunningParts(); more;) {
            more = l.undo->runParts(1);
            ASSERT_TRUE(l.c->save());
            EXPECT_EQ(l.stored(), describe(*l.c));
        }
        l.undo->endParts();
        ASSERT_TRUE(l.c->save());
        EXPECT_EQ(l.stored(), describe(*l.c));
        if (grouped) {
            if (!undoing) {
                // The redone step is filed when its parts end, on top of the command.
                EXPECT_EQ(l.undo->undoActionName(), kStepName);
                l.undo->undo();
                EXPECT_TRUE(
                    fetchOne(*l.c, QStringLiteral("Buddy"), QStringLiteral("name"), QStringLiteral("Ann, renamed")))
                    << "the step's Undo leaves the command";
            }
            EXPECT_EQ(l.undo->undoActionName().toStdString(), "Edit");
            l.undo->undo();
            EXPECT_EQ(describe(*l.c), undoing ? whole : twin.context) << "an Undo takes back the command alone";
        }
        while (l.undo->canUndo()) {
            l.undo->undo();
            ASSERT_TRUE(l.c->save());
            EXPECT_EQ(l.stored(), describe(*l.c));
        }
        EXPECT_EQ(describe(*l.c), twin.context);
    }
}

} // namespace UndoPartsTest
