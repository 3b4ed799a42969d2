// One object per key in a context: a deletion of every dive, saved in steps, then undone, redone
// and undone again, with saves, look-ups by id, fault blocks, merges of another context's saves
// and refreshes between the steps in every order. The context keeps the objects it handed out,
// and the store ends with every row, link and blob it held before.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THSortDescriptor.h"
#include "platform/store/THUndoManager.h"
#include "support/THTestSupport.h"

#include <QFile>
#include <QHash>

using namespace StoreTest;

namespace IdentityTest {

const QString kDive = QStringLiteral("Dive");
const QString kTank = QStringLiteral("Tank");
const QString kName = QStringLiteral("name");
constexpr int kDives = 8;

// What can happen between two steps (flags).
enum Between : unsigned {
    Nothing = 0,
    Save = 1, // the window saves (a badge count, a command)
    LookUp = 2, // a view looks up the changed objects by id and follows their links
    Faults = 4, // the dive list fetches as faults and reads a block of them
    Merge = 8, // another context saves a new dive linked to the dives' buddy and site; merged
    Refresh = 16, // the shared buddy and site are turned into faults (after the save, if any)
};

// Every stored fact of the logbook, one line each, in a fixed order.
QStringList storedLogbook(const Fixture &f)
{
    auto c = f.context(THConcurrencyType::PrivateQueue);
    THFetchRequest request(kDive);
    request.setSortDescriptors({THSortDescriptor(QStringLiteral("number"), true)});
    QStringList lines;
    for (THManagedObject *dive : c->executeFetchRequest(request)) {
        QStringList tanks, buddies;
        for (THManagedObject *tank : dive->objectsForKey(QStringLiteral("tanks")))
            tanks << tank->valueForKey(QStringLiteral("airStart")).toString();
        for (THManagedObject *buddy : dive->objectsForKey(QStringLiteral("buddies")))
            buddies << buddy->valueForKey(kName).toString();
        THManagedObject *site = dive->objectForKey(QStringLiteral("site"));
        lines << QStringLiteral("%1 %2 %3 %4 samples=%5 tanks=%6 buddies=%7 site=%8")
                     .arg(dive->objectID().primaryKey())
                     .arg(dive->valueForKey(QStringLiteral("number")).toInt())
                     .arg(dive->valueForKey(kName).toString(), dive->valueForKey(QStringLiteral("uuid")).toString(),
                          QString::fromLatin1(dive->valueForKey(QStringLiteral("samples")).toByteArray().toHex()),
                          tanks.join(QLatin1Char(',')), buddies.join(QLatin1Char(',')),
                          site ? site->valueForKey(kName).toString() : QStringLiteral("-"));
    }
    lines << QStringLiteral("tanks %1").arg(c->countForFetchRequest(THFetchRequest(kTank)));
    return lines;
}

class StoreIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto c = f.context();
        THManagedObject *site = insert(*c, QStringLiteral("Site"), {{kName, QStringLiteral("Reef")}});
        THManagedObject *buddy = insert(*c, QStringLiteral("Buddy"), {{kName, QStringLiteral("Ann")}});
        for (int i = 0; i < kDives; ++i) {
            THManagedObject *dive =
                insert(*c, kDive,
                       {{kName, QStringLiteral("Dive %1").arg(i)},
                        {QStringLiteral("number"), i},
                        {QStringLiteral("samples"), QByteArray("profile-") + QByteArray::number(i)}});
            THManagedObject *tank = insert(*c, kTank, {{QStringLiteral("airStart"), 200 + i}});
            dive->addObjectForKey(QStringLiteral("tanks"), tank);
            dive->setObjectForKey(QStringLiteral("site"), site);
            dive->addObjectForKey(QStringLiteral("buddies"), buddy);
            ids << dive->objectID() << tank->objectID();
        }
        siteID = site->objectID();
        buddyID = buddy->objectID();
        ASSERT_TRUE(c->save());
        before = storedLogbook(f);
    }

    Fixture f;
    QList<THManagedObjectID> ids; // every dive and tank
    THManagedObjectID siteID, buddyID;
    QStringList before;
};

// Runs delete all, undo, redo, undo with `between[i]` after the i-th step, then saves; returns
// the first fault found (empty when none).
std::string runSteps(const Fixture &f, const QList<THManagedObjectID> &ids, const THManagedObjectID &siteID,
                     const THManagedObjectID &buddyID, const std::vector<unsigned> &between, QStringList *added)
{
    auto c = f.context();
    auto undo = std::make_shared<THUndoManager>();
    c->setUndoManager(undo);
    THFetchRequest faults(kDive);
    faults.setReturnsObjectsAsFaults(true);
    const QList<THManagedObject *> dives = c->executeFetchRequest(faults);
    if (dives.size() != kDives)
        return "the dives were not fetched";
    // The objects the context handed out: every later look-up must find these.
    QHash<THManagedObjectID, THManagedObject *> handedOut;
    for (const THManagedObjectID &id : ids)
        handedOut.insert(id, c->objectWithID(id));
    int merged = 0;
    bool saveFailed = false;
    auto check = [&](const char *when) -> std::string {
        for (auto it = handedOut.cbegin(); it != handedOut.cend(); ++it)
            if (c->objectWithID(it.key()) != it.value())
                return std::string(when) + ": a second object for " + it.key().URIRepresentation().toStdString();
        return {};
    };
    auto run = [&](unsigned what) {
        if (what & Faults) {
            c->executeFetchRequest(faults);
            c->readFaults(kDive, 3);
        }
        if (what & LookUp)
            // As the dive list does with the ids of a change: each tank's dive, each dive's tanks.
            for (const THManagedObjectID &id : ids)
                if (THManagedObject *object = c->objectWithID(id)) {
                    if (id.entityName() == kTank) {
                        if (THManagedObject *dive = object->objectForKey(QStringLiteral("dive")))
                            dive->valueForKey(kName);
                    } else {
                        object->objectsForKey(QStringLiteral("tanks"));
                        object->valueForKey(QStringLiteral("samples"));
                    }
                }
        if (what & Merge) {
            auto other = f.context(THConcurrencyType::PrivateQueue);
            THSaveChanges changes;
            other->addDidSaveObserver([&](const THSaveChanges &saved) { changes = saved; });
            const QString name = QStringLiteral("Merged %1").arg(++merged);
            THManagedObject *dive = insert(*other, kDive, {{kName, name}, {QStringLiteral("number"), 100 + merged}});
            dive->setObjectForKey(QStringLiteral("site"), other->objectWithID(siteID));
            dive->addObjectForKey(QStringLiteral("buddies"), other->objectWithID(buddyID));
            if (other->save()) {
                c->mergeChangesFromContextDidSave(changes);
                added->append(name);
            }
        }
        if ((what & Save) && !c->save())
            saveFailed = true;
        if (what & Refresh)
            for (const THManagedObjectID &id : {siteID, buddyID})
                c->refreshObject(c->objectWithID(id), false);
        c->processPendingChanges();
    };

    // The deletion: one undo step saved in several parts, fault blocks read between them.
    undo->beginUndoGrouping();
    for (qsizetype first = 0; first < dives.size(); first += 3) {
        for (THManagedObject *dive : dives.mid(first, 3))
            c->deleteObject(dive);
        c->processPendingChanges();
        if (!c->save())
            return "a part of the deletion was not saved";
        c->readFaults(kDive, 2);
    }
    undo->endUndoGrouping();
    const char *steps[] = {"delete", "undo", "redo", "undo again"};
    for (int step = 0; step < 4; ++step) {
        if (step == 1 || step == 3)
            undo->undo();
        else if (step == 2)
            undo->redo();
        if (std::string fault = check(steps[step]); !fault.empty())
            return fault;
        run(between[size_t(step)]);
        if (saveFailed)
            return std::string(steps[step]) + ": a save failed";
        if (std::string fault = check(steps[step]); !fault.empty())
            return fault;
    }
    if (!c->save())
        return "the last save failed";
    // In memory: every dive holds its values and profile again.
    for (THManagedObject *dive : dives) {
        if (dive->managedObjectContext() != c.get() || dive->isDeleted())
            return "a dive is not back in the context";
        if (!dive->valueForKey(QStringLiteral("samples")).toByteArray().startsWith("profile-"))
            return "a dive has no profile in memory";
        if (dive->objectsForKey(QStringLiteral("tanks")).size() != 1)
            return "a dive has lost its tank in memory";
    }
    return {};
}

TEST_F(StoreIdentity, DeleteUndoRedoUndoKeepsOneObjectPerKeyAndEveryValue)
{
    // Between the steps, in every combination of these.
    const std::vector<unsigned> kinds = {Nothing, Save, LookUp | Faults | Merge,
                                         Save | LookUp | Faults | Merge | Refresh};
    int runs = 0;
    for (unsigned afterDelete : kinds)
        for (unsigned afterUndo : kinds)
            for (unsigned afterRedo : kinds) {
                // Each run starts from the logbook as it was made.
                Fixture copy;
                ASSERT_TRUE(QFile::copy(f.path, copy.path));
                THTest::LogCapture log;
                QStringList added;
                const std::vector<unsigned> between{afterDelete, afterUndo, afterRedo, Save | LookUp | Faults};
                const std::string fault = runSteps(copy, ids, siteID, buddyID, between, &added);
                const std::string label = "between the steps: " + std::to_string(afterDelete) + ", "
                                          + std::to_string(afterUndo) + ", " + std::to_string(afterRedo);
                ASSERT_EQ(fault, "") << label;
                // The dives the other context saved come on top of those of before.
                QStringList stored = storedLogbook(copy);
                const qsizetype merged =
                    stored.removeIf([](const QString &line) { return line.contains(QLatin1String(" Merged ")); });
                EXPECT_EQ(merged, added.size()) << label;
                EXPECT_EQ(stored.join(QLatin1Char('\n')).toStdString(), before.join(QLatin1Char('\n')).toStdString())
                    << label;
                for (const QString &line : log.lines())
                    EXPECT_FALSE(line.contains(QLatin1String("[Store]"))) << label << ": " << line.toStdString();
                if (HasFailure())
                    return;
                ++runs;
            }
    EXPECT_EQ(runs, int(kinds.size() * kinds.size() * kinds.size()));
}

// Another context deletes a dive and undoes that after both were saved: the object this context
// let go of when it merged the deletion is the dive's object again once the row is back, found
// by a merge of the second save or by a fetch.
TEST_F(StoreIdentity, AnObjectThatLeftIsTheKeysObjectAgainWhenItsRowComesBack)
{
    for (const bool merge : {true, false}) {
        SCOPED_TRACE(merge ? "merged" : "fetched");
        auto main = f.context();
        auto other = f.context();
        auto undo = std::make_shared<THUndoManager>();
        other->setUndoManager(undo);
        THSaveChanges changes;
        other->addDidSaveObserver([&](const THSaveChanges &saved) { changes = saved; });
        const THManagedObjectID id = ids.first();
        THManagedObject *dive = main->objectWithID(id);
        ASSERT_EQ(dive->valueForKey(kName).toString(), QStringLiteral("Dive 0"));

        undo->beginUndoGrouping();
        other->deleteObject(other->objectWithID(id));
        undo->endUndoGrouping();
        ASSERT_TRUE(other->save());
        main->mergeChangesFromContextDidSave(changes);
        EXPECT_EQ(dive->managedObjectContext(), nullptr);
        EXPECT_EQ(main->objectWithID(id), dive);
        EXPECT_EQ(main->existingObjectWithID(id), nullptr);

        undo->undo();
        ASSERT_TRUE(other->save());
        if (merge) {
            main->mergeChangesFromContextDidSave(changes);
        } else {
            THFetchRequest request(kDive);
            request.setReturnsObjectsAsFaults(true);
            EXPECT_TRUE(main->executeFetchRequest(request).contains(dive));
        }
        EXPECT_EQ(main->objectWithID(id), dive);
        EXPECT_EQ(main->existingObjectWithID(id), dive);
        EXPECT_EQ(dive->managedObjectContext(), main.get());
        EXPECT_EQ(dive->valueForKey(kName).toString(), QStringLiteral("Dive 0"));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("samples")).toByteArray(), QByteArray("profile-0"));
        EXPECT_EQ(dive->objectsForKey(QStringLiteral("tanks")).size(), 1);
        EXPECT_FALSE(main->hasChanges());
    }
}

}
