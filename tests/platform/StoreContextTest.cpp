// Contexts: worker saves merged into the main context, undo and redo, scheduled files,
// observers, thread confinement, rollback and refresh.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QCoreApplication>
#include <QThread>
#include <thread>

#include "platform/THNotificationCenter.h"
#include "platform/store/THStoreError.h"
#include "support/THTestSupport.h"

using namespace StoreTest;

namespace {

// Collects one kind of notification while alive.
struct Notifications {
    // The callback captures this and the destructor removes the observer by id, so keep an
    // instance as a named local for its whole life and do not copy it.
    explicit Notifications(const QString &name)
    {
        // The subscription is by name alone, so posts from every context in the process land in
        // received. The tests therefore filter by sender or by store before they count anything.
        id = THNotificationCenter::defaultCenter().addObserver(name,
                                                               [this](const THNotification &n) { received.append(n); });
    }
    // Runs before the members are destroyed, so the observer is gone before the list it appends
    // to.
    ~Notifications() { THNotificationCenter::defaultCenter().removeObserver(id); }
    int id;
    QList<THNotification> received;
};

// Unpacks a list of ids from a notification's userInfo. A missing key gives an invalid QVariant,
// whose toList() is empty, so callers get an empty list and need no check of their own.
QList<THManagedObjectID> ids(const QVariant &list)
{
    QList<THManagedObjectID> out;
    for (const QVariant &v : list.toList())
        out.append(v.value<THManagedObjectID>());
    return out;
}

// Three versions of one dive meet here. The store starts with name Old, number 1, depth 10; main
// holds unsaved Local name and 2; the worker saves 7 and 31.5. After the merge main must read
// Local name, 7 and 31.5, and its own save must then keep the 7.
TEST(StoreContext, WorkerSaveMergesIntoMainContextStoreWinsPerKey)
{
    Fixture f;
    THManagedObjectID diveID, siteID;
    {
        // The setup context ends with this block and only the two ids leave it. An id can be
        // looked up in another context, while an object pointer belongs to the context that made
        // it.
        auto c = f.context();
        THManagedObject *site = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
        THManagedObject *dive = insert(*c, QStringLiteral("Dive"),
                                       {{QStringLiteral("name"), QStringLiteral("Old")},
                                        {QStringLiteral("number"), 1},
                                        {QStringLiteral("depth"), 10.0}});
        dive->setObjectForKey(QStringLiteral("site"), site);
        ASSERT_TRUE(c->save());
        diveID = dive->objectID();
        siteID = site->objectID();
    }
    auto main = f.context(THConcurrencyType::MainQueue);
    THManagedObject *site = main->objectWithID(siteID);
    THManagedObject *dive = main->objectWithID(diveID);
    ASSERT_EQ(site->countForKey(QStringLiteral("dives")), 1); // relationship list is cached now
    // One key the worker leaves alone and one it also changes, so the merge has both a plain local
    // edit to keep and a conflict to settle.
    dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Local name"));
    dive->setValueForKey(QStringLiteral("number"), 2);

    Notifications saved(THManagedObjectContextDidSaveNotification);
    Notifications changed(THManagedObjectContextObjectsDidChangeNotification);
    // Saves of other tests' worker threads may still be on their way: only this store counts.
    const QString store = main->persistentStoreCoordinator()->storeIdentifier();
    // Picks saves made by some other context on this fixture's store. The sender check leaves out
    // main's own saves, the store identifier those of other fixtures.
    auto ours = [&](const THNotification &n) {
        return n.sender != main.get()
               && n.userInfo.value(QStringLiteral("changes")).value<THSaveChanges>().storeIdentifier == store;
    };
    // The test passes the worker's save to main itself, through this observer. The observer must
    // be removed again before the locals it captures by reference go away.
    const int merger = THNotificationCenter::defaultCenter().addObserver(
        THManagedObjectContextDidSaveNotification, [&](const THNotification &n) {
            if (ours(n))
                main->mergeChangesFromContextDidSave(
                    n.userInfo.value(QStringLiteral("changes")).value<THSaveChanges>());
        });

    THManagedObjectID newDiveID;
    // The context is created inside the thread because it may be used only on the thread that made
    // it. The ids are all that the worker takes from the outer objects.
    std::thread worker([&] {
        auto c = f.context(THConcurrencyType::PrivateQueue);
        THManagedObject *d = c->objectWithID(diveID);
        d->setValueForKey(QStringLiteral("number"), 7);
        d->setValueForKey(QStringLiteral("depth"), 31.5);
        THManagedObject *fresh =
            insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("From worker")}});
        // Linking from the dive's side also alters the site's dives list, which is why the site
        // later appears among the updated ids although no key was set on it directly.
        fresh->setObjectForKey(QStringLiteral("site"), c->objectWithID(siteID));
        // Read before the save, so the later comparison with insertedIDs() also requires that
        // saving does not change an object's id.
        newDiveID = fresh->objectID();
        THError error;
        EXPECT_TRUE(c->save(&error)) << error.toString().toStdString();
    });
    // The join must come before newDiveID is read, since the worker writes it without a lock.
    worker.join();
    // The end of the thread does not mean its save notification has been delivered here, so wait
    // for it. As an ASSERT it also guarantees that the find_if below has an element to
    // dereference.
    ASSERT_TRUE(THTest::waitUntil([&] { return std::any_of(saved.received.begin(), saved.received.end(), ours); }));
    THNotificationCenter::defaultCenter().removeObserver(merger);

    const THSaveChanges changes = std::find_if(saved.received.begin(), saved.received.end(), ours)
                                      ->userInfo.value(QStringLiteral("changes"))
                                      .value<THSaveChanges>();
    EXPECT_EQ(changes.insertedIDs(), QList<THManagedObjectID>{newDiveID});
    EXPECT_TRUE(changes.updatedIDs().contains(siteID));

    // Store wins on the key both changed; the local change of another key stays.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("number")), QVariant(7));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("depth")), QVariant(31.5));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Local name"));
    // The key number has left the local changes together with its value 2, so the save further
    // down has only the name to write and cannot put 2 back over the worker's 7.
    EXPECT_EQ(dive->changedValues().keys(), QStringList{QStringLiteral("name")});
    // The cached relationship list shows the worker's dive.
    EXPECT_EQ(site->countForKey(QStringLiteral("dives")), 2);
    EXPECT_TRUE(site->containsObjectForKey(QStringLiteral("dives"), main->objectWithID(newDiveID)));
    // The change notification may come later than the merged values, so it is waited for. The
    // sender is checked because the worker's context can post the same kind of notification.
    ASSERT_TRUE(THTest::waitUntil([&] {
        for (const auto &n : changed.received)
            if (n.sender == main.get() && ids(n.userInfo.value(QStringLiteral("inserted"))).contains(newDiveID))
                return true;
        return false;
    }));

    ASSERT_TRUE(main->save());
    // A new context has none of main's objects in memory, so these reads show what reached the
    // store.
    auto check = f.context();
    THManagedObject *stored = check->objectWithID(diveID);
    EXPECT_EQ(stored->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Local name"));
    EXPECT_EQ(stored->valueForKey(QStringLiteral("number")), QVariant(7));
    EXPECT_EQ(check->objectWithID(siteID)->countForKey(QStringLiteral("dives")), 2);
}

TEST(StoreContext, MergedDeletionLeavesTheContextAndItsRelationships)
{
    Fixture f;
    auto main = f.context();
    THManagedObject *dive = insert(*main, QStringLiteral("Dive"));
    THManagedObject *buddy = insert(*main, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
    dive->addObjectForKey(QStringLiteral("buddies"), buddy);
    ASSERT_TRUE(main->save());

    // A private-queue context may be used here without a thread of its own, because this is the
    // thread that created it.
    auto worker = f.context(THConcurrencyType::PrivateQueue);
    THSaveChanges changes;
    // Keeps a copy of the change set, so the merge can be made by hand after save() has returned,
    // with no notification or event loop involved.
    worker->addDidSaveObserver([&](const THSaveChanges &c) { changes = c; });
    worker->deleteObject(worker->objectWithID(buddy->objectID()));
    ASSERT_TRUE(worker->save());
    ASSERT_EQ(changes.deleted.size(), 1);
    EXPECT_EQ(changes.deleted[0].entityName, QStringLiteral("Buddy"));

    // The buddy leaves main altogether: its pointer can still be asked for its context, which is
    // now null, and it drops out of the dive's list.
    main->mergeChangesFromContextDidSave(changes);
    EXPECT_EQ(buddy->managedObjectContext(), nullptr);
    EXPECT_EQ(dive->countForKey(QStringLiteral("buddies")), 0);
    // Losing the buddy came from the store's side, so it must not count as a local edit that main
    // would have to save.
    EXPECT_FALSE(main->hasChanges());
    EXPECT_EQ(main->countForFetchRequest(THFetchRequest(QStringLiteral("Buddy"))), 0);
}

TEST(StoreContext, UndoAndRedoOfOneNamedGroupOfEveryKindOfChange)
{
    Fixture f;
    auto c = f.context();
    auto undo = std::make_shared<THUndoManager>();
    THManagedObject *site = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    THManagedObject *doomed =
        insert(*c, QStringLiteral("Dive"),
               {{QStringLiteral("name"), QStringLiteral("Doomed")}, {QStringLiteral("samples"), QByteArray("blob")}});
    THManagedObject *tank = insert(*c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 3000}});
    THManagedObject *kept = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Kept")}});
    THManagedObject *buddy = insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
    doomed->setObjectForKey(QStringLiteral("site"), site);
    doomed->addObjectForKey(QStringLiteral("tanks"), tank);
    doomed->addObjectForKey(QStringLiteral("buddies"), buddy);
    ASSERT_TRUE(c->save());
    // Attached only after the setup was saved, so the undo stack starts empty and the group below
    // is its single step.
    c->setUndoManager(undo);
    const THManagedObjectID doomedID = doomed->objectID();

    // The explicit group turns an insert, a deletion, an attribute change, a to-one link and a
    // many-to-many link into one step, so a single undo() has to reverse them all.
    undo->beginUndoGrouping();
    THManagedObject *added = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Added")}});
    c->deleteObject(doomed);
    kept->setValueForKey(QStringLiteral("name"), QStringLiteral("Renamed"));
    kept->setObjectForKey(QStringLiteral("site"), site);
    buddy->addObjectForKey(QStringLiteral("dives"), kept);
    undo->setActionName(QStringLiteral("Edit Dives"));
    undo->endUndoGrouping();
    EXPECT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Edit Dives"));

    // Reads the state through both fetch counts and relationship counts, so pending changes must
    // show up in each. The order is dives, tanks, name of kept, dives of the site, dives of the
    // buddy.
    auto snapshot = [&] {
        return QStringList{
            QString::number(c->countForFetchRequest(THFetchRequest(QStringLiteral("Dive")))),
            QString::number(c->countForFetchRequest(THFetchRequest(QStringLiteral("Tank")))),
            kept->valueForKey(QStringLiteral("name")).toString(),
            QString::number(site->countForKey(QStringLiteral("dives"))),
            QString::number(buddy->countForKey(QStringLiteral("dives"))),
        };
    };
    const QStringList after = snapshot();
    // Dives go from 2 to 3 with the insert and back to 2 with the deletion. The tank count is 0
    // because deleting the dive took its tank along. Site and buddy each lost doomed and gained
    // kept, so both stay at 1.
    EXPECT_EQ(after, (QStringList{"2", "0", "Renamed", "1", "1"}));

    undo->undo();
    EXPECT_EQ(snapshot(), (QStringList{"2", "1", "Kept", "1", "1"}));
    EXPECT_FALSE(added->managedObjectContext());
    EXPECT_FALSE(doomed->isDeleted());
    // The lookup gives the same pointer as before the deletion: undo brings the old object back to
    // life and does not build a second one for the id.
    EXPECT_EQ(c->objectWithID(doomedID), doomed);
    EXPECT_EQ(doomed->objectForKey(QStringLiteral("site")), site);
    EXPECT_EQ(doomed->objectsForKey(QStringLiteral("tanks")), QList<THManagedObject *>{tank});
    // The count was 1 before and after the undo, so only the list itself shows that doomed has
    // taken the place of kept.
    EXPECT_EQ(buddy->objectsForKey(QStringLiteral("dives")), QList<THManagedObject *>{doomed});
    // Every value equals what was saved before the group, so nothing is left to write.
    EXPECT_FALSE(c->hasChanges());
    EXPECT_TRUE(undo->canRedo());
    EXPECT_EQ(undo->redoActionName(), QStringLiteral("Edit Dives"));

    undo->redo();
    EXPECT_EQ(snapshot(), after);
    EXPECT_TRUE(doomed->isDeleted());
    // The object that undo detached is put back into the context, so a pointer held across undo
    // and redo refers to the same dive.
    EXPECT_EQ(added->managedObjectContext(), c.get());
    EXPECT_EQ(kept->objectForKey(QStringLiteral("site")), site);

    // Undone after the deletion was saved: the dive comes back whole with the same id.
    ASSERT_TRUE(c->save());
    // The undo step outlives the save. The rows of the dive and its tank are gone from the store
    // by now, so the next save has to write them again.
    undo->undo();
    ASSERT_TRUE(c->save());
    auto fresh = f.context();
    THManagedObject *back = fresh->existingObjectWithID(doomedID);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Doomed"));
    // The bytes of samples must come back too, although the row that held them was already deleted
    // from the store.
    EXPECT_EQ(back->valueForKey(QStringLiteral("samples")).toByteArray(), QByteArray("blob"));
    EXPECT_EQ(back->countForKey(QStringLiteral("tanks")), 1);
    EXPECT_EQ(back->countForKey(QStringLiteral("buddies")), 1);
    EXPECT_EQ(back->objectForKey(QStringLiteral("site"))->objectID(), site->objectID());
    EXPECT_EQ(fresh->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), 2);
}

// Lists read again from the store while many changes are pending (an undo after the save, their
// owners turned back into faults) take in the other side's unsaved links, for a to-one and for a
// many-to-many inverse.
TEST(StoreContext, ListsReadAgainDuringAnUndoHoldTheOtherSidesLinks)
{
    Fixture f;
    auto c = f.context();
    auto undo = std::make_shared<THUndoManager>();
    const auto name = [](const char *text) { return QVariantMap{{QStringLiteral("name"), QString::fromLatin1(text)}}; };
    THManagedObject *reef = insert(*c, QStringLiteral("Site"), name("Reef"));
    THManagedObject *wreck = insert(*c, QStringLiteral("Site"), name("Wreck"));
    THManagedObject *ann = insert(*c, QStringLiteral("Buddy"), name("Ann"));
    THManagedObject *bob = insert(*c, QStringLiteral("Buddy"), name("Bob"));
    QList<THManagedObject *> dives;
    for (int i = 0; i < 30; ++i)
        dives.append(insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("D%1").arg(i)}}));
    THManagedObject *moved = dives[0];
    for (THManagedObject *dive : {dives[0], dives[1]})
        dive->setObjectForKey(QStringLiteral("site"), reef);
    ann->addObjectForKey(QStringLiteral("dives"), dives[0]);
    bob->addObjectForKey(QStringLiteral("dives"), dives[1]);
    ASSERT_TRUE(c->save());
    c->setUndoManager(undo);

    undo->beginUndoGrouping();
    // The dive D0 moves from Reef to Wreck and from Ann to Bob. The first link is set on the dive,
    // the other two on the buddies, so every list checked below includes some that were changed
    // only as an inverse.
    moved->setObjectForKey(QStringLiteral("site"), wreck);
    bob->addObjectForKey(QStringLiteral("dives"), moved);
    ann->removeObjectForKey(QStringLiteral("dives"), moved);
    // The 28 renames only make the set of pending changes large. None of these dives is linked to
    // a site or buddy, so the new name never appears in the lists.
    for (THManagedObject *dive : dives.mid(2))
        dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Renamed"));
    undo->endUndoGrouping();
    ASSERT_TRUE(c->save());

    const auto names = [](THManagedObject *object, const char *key) {
        QStringList out;
        for (THManagedObject *o : object->objectsForKey(QString::fromLatin1(key)))
            out << o->valueForKey(QStringLiteral("name")).toString();
        return out;
    };
    const auto lists = [&] {
        return QList<QStringList>{names(reef, "dives"), names(wreck, "dives"), names(ann, "dives"), names(bob, "dives"),
                                  names(moved, "buddies")};
    };
    // In the order of lists: dives of Reef, Wreck, Ann and Bob, then the buddies of D0.
    const QList<QStringList> before{{"D0", "D1"}, {}, {"D0"}, {"D1"}, {"Ann"}};
    // The comparison depends on order: Bob's list has D0 ahead of D1 although D1 was linked to him
    // first.
    const QList<QStringList> after{{"D1"}, {"D0"}, {}, {"D0", "D1"}, {"Bob"}};
    ASSERT_EQ(lists(), after);
    // Read from the store again when next used.
    for (THManagedObject *o : {reef, wreck, ann, bob, moved})
        c->refreshObject(o, false);
    // Runs while the five owners are faults, so their lists are not in memory when the links are
    // reversed, and the store still holds the edited links.
    undo->undo();
    EXPECT_EQ(lists(), before);
    ASSERT_TRUE(c->save());
    auto fresh = f.context();
    // Captures fresh by reference. When a new context is assigned to it before the last check, the
    // same lambda reads through that one and sees the newer save.
    const auto stored = [&](THManagedObject *object, const char *key) {
        return names(fresh->objectWithID(object->objectID()), key);
    };
    const auto storedLists = [&] {
        return QList<QStringList>{stored(reef, "dives"), stored(wreck, "dives"), stored(ann, "dives"),
                                  stored(bob, "dives"), stored(moved, "buddies")};
    };
    EXPECT_EQ(storedLists(), before);

    // Redo after the same save and refresh: both sides of each link come back, in the context
    // and in the store.
    for (THManagedObject *o : {reef, wreck, ann, bob, moved})
        c->refreshObject(o, false);
    undo->redo();
    EXPECT_EQ(lists(), after);
    ASSERT_TRUE(c->save());
    fresh = f.context();
    EXPECT_EQ(storedLists(), after);
}

TEST(StoreContext, ChangesBetweenProcessPendingChangesFormOneUndoStep)
{
    Fixture f;
    auto c = f.context();
    auto undo = std::make_shared<THUndoManager>();
    // Attached before the insert, so the creation of the dive is an undo step as well.
    c->setUndoManager(undo);
    Notifications changed(THManagedObjectContextObjectsDidChangeNotification);
    THManagedObject *dive = insert(*c, QStringLiteral("Dive"));
    dive->setValueForKey(QStringLiteral("number"), 1);
    c->processPendingChanges();
    // Filters on each call, so it also sees notifications that arrived after the lambda was made.
    auto fromContext = [&] {
        QList<THNotification> out;
        for (const auto &n : changed.received)
            if (n.sender == c.get())
                out.append(n);
        return out;
    };
    ASSERT_EQ(fromContext().size(), 1);
    EXPECT_EQ(ids(fromContext()[0].userInfo.value(QStringLiteral("inserted"))),
              QList<THManagedObjectID>{dive->objectID()});
    c->processPendingChanges();
    EXPECT_EQ(fromContext().size(), 1); // nothing new, nothing posted
    // Two keys changed before one call to processPendingChanges() make up one step, which a single
    // undo must reverse together.
    dive->setValueForKey(QStringLiteral("number"), 2);
    dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Two"));
    c->processPendingChanges();
    dive->setValueForKey(QStringLiteral("number"), 3);
    // The event loop closes the last group by itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(undo->groupingLevel(), 0);

    // The steps are insert with 1, then 2 and Two, then 3. Undoing them gives number 2, then
    // number 1 without a name, then no dive in the context at all.
    undo->undo();
    EXPECT_EQ(dive->valueForKey(QStringLiteral("number")), QVariant(2));
    undo->undo();
    EXPECT_EQ(dive->valueForKey(QStringLiteral("number")), QVariant(1));
    // A name that was never set goes back to an invalid variant, not to an empty string.
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("name")).isValid());
    undo->undo();
    EXPECT_FALSE(dive->managedObjectContext());
    EXPECT_FALSE(undo->canUndo());
    EXPECT_FALSE(c->hasChanges());
    // Two of the three undone steps are redone. The step to number 3 stays on the redo side, so
    // the new change below has something to drop.
    undo->redo();
    undo->redo();
    EXPECT_EQ(dive->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Two"));
    // A new change drops what could be redone.
    dive->setValueForKey(QStringLiteral("number"), 9);
    EXPECT_FALSE(undo->canRedo());
}

// An undo or redo that brings an object back to its stored values leaves nothing to save, but
// its values changed: observers of the context's changes are told, whether or not the edit
// was saved in between and whether or not the event loop ran.
TEST(StoreContext, UndoOrRedoBackToTheStoredValueIsReported)
{
    for (int variant = 0; variant < 4; ++variant) {
        // Bit 0 saves the edit before the undo, bit 1 lets the event loop do the processing:
        // variant 0 has neither, 1 only the save, 2 only the loop, 3 both.
        const bool savedEdit = variant & 1, eventLoop = variant & 2;
        SCOPED_TRACE(variant);
        Fixture f;
        auto c = f.context();
        auto undo = std::make_shared<THUndoManager>();
        c->setUndoManager(undo);
        THManagedObject *dive = insert(*c, QStringLiteral("Dive"));
        dive->setValueForKey(QStringLiteral("number"), 1);
        // Closes the step of the insert, so the undo below reverses only the change from 1 to 2
        // and the dive stays in the context.
        c->processPendingChanges();
        ASSERT_TRUE(c->save());
        dive->setValueForKey(QStringLiteral("number"), 2);
        c->processPendingChanges();
        if (savedEdit) {
            ASSERT_TRUE(c->save());
        }
        Notifications changed(THManagedObjectContextObjectsDidChangeNotification);
        // Empties the list after looking, so the check after the redo cannot be met by the
        // notification from the undo.
        auto reported = [&] {
            bool seen = false;
            for (const THNotification &n : changed.received)
                if (n.sender == c.get())
                    seen |= ids(n.userInfo.value(QStringLiteral("updated"))).contains(dive->objectID());
            changed.received.clear();
            return seen;
        };
        auto settle = [&] {
            if (eventLoop)
                QCoreApplication::processEvents();
            else
                c->processPendingChanges();
        };
        undo->undo();
        settle();
        EXPECT_EQ(dive->valueForKey(QStringLiteral("number")), QVariant(1));
        EXPECT_TRUE(reported()) << "undo";
        // With the edit saved, the store holds 2 and the undone value 1 is a change to write.
        // Without it the store still holds 1 and nothing is pending. After the redo to 2 the two
        // cases swap.
        EXPECT_EQ(c->hasChanges(), savedEdit);
        undo->redo();
        settle();
        EXPECT_EQ(dive->valueForKey(QStringLiteral("number")), QVariant(2));
        EXPECT_TRUE(reported()) << "redo";
        EXPECT_EQ(c->hasChanges(), !savedEdit);
    }
}

// A file given up by a deletion goes once the deletion is saved and can no longer be undone;
// until the last step of each case the file must still be there.
TEST(StoreContext, FilesGoOnlyWithASavedDeletionThatCannotBeUndone)
{
    // Each row is a script of words separated by spaces, run from left to right on a new fixture,
    // and kept says whether the photo exists after the last word.
    const struct {
        const char *steps;
        bool kept;
    } cases[] = {
        {"delete save drop", false},
        {"delete save close", false},
        {"delete save change+levels1", false}, // pushed out by undo's levels
        {"delete save undo save drop", true},
        {"delete save undo save change", true}, // the redo step dropped by a new change
        {"delete save undo redo save drop", false},
        {"delete save undo redo drop", false}, // the store never got the record back
        {"delete save undo rollback", false}, // back to the store, which lacks the record
        {"delete save undo reset", false},
        {"delete close", true}, // closed without saving
        {"delete rollback save drop", true},
        {"delete reset save", true},
        {"delete undo save drop", true},
        {"delete drop save", false}, // undo's step gone first: the save decides
        {"delete drop rollback save", true},
        {"noundo delete save", false}, // no undo: the save decides
        {"noundo delete rollback save", true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.steps);
        Fixture f;
        auto c = f.context();
        auto undo = std::make_shared<THUndoManager>();
        const QString photo = f.dir.filePath(QStringLiteral("photo.jpg"));
        {
            QFile file(photo);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("jpeg");
        }
        THManagedObject *dive = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("imagePath"), photo}});
        // A second dive that no step deletes, so there is still something to change after the
        // first one is gone.
        THManagedObject *other = insert(*c, QStringLiteral("Dive"));
        ASSERT_TRUE(c->save());
        const QStringList steps = QString::fromLatin1(test.steps).split(QLatin1Char(' '));
        // The word noundo comes first in its script and has no action of its own: the context
        // simply never gets the undo manager.
        if (steps.first() != QLatin1String("noundo"))
            c->setUndoManager(undo);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString &step = steps[i];
            if (step == QLatin1String("delete")) {
                c->deleteObject(dive);
            } else if (step == QLatin1String("save")) {
                ASSERT_TRUE(c->save());
            } else if (step == QLatin1String("undo")) {
                undo->undo();
            } else if (step == QLatin1String("redo")) {
                undo->redo();
            } else if (step == QLatin1String("rollback")) {
                c->rollback();
            } else if (step == QLatin1String("reset")) {
                c->reset();
            } else if (step == QLatin1String("drop")) {
                undo->removeAllActions();
            } else if (step == QLatin1String("close")) {
                // This is reset() of the smart pointer and lets go of the context, while the reset
                // step above calls the context's own reset() and keeps using it.
                c.reset();
            } else if (step == QLatin1String("change+levels1")) {
                // The change becomes a second undo step. With room for one level only the newest
                // step stays, so the deletion is pushed out and can no longer be undone.
                other->setValueForKey(QStringLiteral("number"), 7);
                undo->setLevelsOfUndo(1);
            }
            // Closes the undo group after each word, so that deletion and later changes are
            // separate steps. After close there is no context left to call.
            if (c)
                c->processPendingChanges();
            if (i + 1 < steps.size()) {
                ASSERT_TRUE(QFile::exists(photo)) << "gone after " << step.toStdString();
            }
        }
        EXPECT_EQ(QFile::exists(photo), test.kept);
        undo.reset();
        EXPECT_EQ(QFile::exists(photo), test.kept) << "the undo manager's end changes nothing more";
    }
}

TEST(StoreContext, DerivedKeyObserversAreToldThroughDeclaredDependencies)
{
    Fixture f;
    auto c = f.context();
    THManagedObject *dive = insert(*c, QStringLiteral("Dive"));
    THManagedObject *tank = insert(*c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 3000}});
    QStringList told;
    // The callback reads the value at the moment it is told, so each entry shows both that the
    // observer ran and that the derived value was already up to date.
    const int labelToken = dive->addObserver(QStringLiteral("label"), [&](THManagedObject *o, const QString &key) {
        EXPECT_EQ(o, dive);
        told.append(key + QLatin1Char('=') + o->valueForKey(key).toString());
    });
    dive->addObserver(QStringLiteral("airStart"), [&](THManagedObject *o, const QString &key) {
        told.append(key + QLatin1Char('=') + o->valueForKey(key).toString());
    });

    dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Blue")); // name -> displayName -> label
    dive->addObjectForKey(QStringLiteral("tanks"), tank); // tanks -> airStart
    tank->setValueForKey(QStringLiteral("airStart"), 2500); // tanks.airStart -> airStart
    dive->setValueForKey(QStringLiteral("number"), 4); // affects nothing observed
    // One entry for each change that matters, in the order made. The exact comparison also rules
    // out a second call for the same change and any call for number.
    EXPECT_EQ(told, (QStringList{QStringLiteral("label=Dive: Blue"), QStringLiteral("airStart=3000"),
                                 QStringLiteral("airStart=2500")}));

    told.clear();
    dive->removeObserver(labelToken);
    dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Green"));
    // No value has changed, yet the airStart observer is told again with 2500: the call itself
    // notifies the dependent keys. The new name adds nothing, as the label observer has been
    // removed.
    dive->didChangeValueForKey(QStringLiteral("tanks")); // by hand, as a subclass setter would
    EXPECT_EQ(told, QStringList{QStringLiteral("airStart=2500")});
}

TEST(StoreContext, UseFromAnotherThreadIsRefusedNotRun)
{
    Fixture f;
    auto c = f.context();
    THManagedObject *dive = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Mine")}});
    // Must exist before the thread starts, so that what the refused calls log is captured.
    THTest::LogCapture log;
    std::thread other([&] {
        // A refused call returns the empty result of its type: an invalid variant, false, null or
        // an empty list. Only save() is given an error object here, and it names the cause.
        EXPECT_FALSE(dive->valueForKey(QStringLiteral("name")).isValid());
        EXPECT_FALSE(dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Theirs")));
        EXPECT_EQ(c->insertNewObjectForEntityForName(QStringLiteral("Dive")), nullptr);
        EXPECT_TRUE(c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).isEmpty());
        THError error;
        EXPECT_FALSE(c->save(&error));
        EXPECT_EQ(error.code, THStoreErrorWrongThread);
        // A private context belongs to the thread that made it.
        auto worker = f.context(THConcurrencyType::PrivateQueue);
        EXPECT_TRUE(worker->isOnContextThread());
        EXPECT_TRUE(worker->performBlockAndWait([] {}));
    });
    // The checks below use the context on its own thread again, after the other thread has
    // finished.
    other.join();
    EXPECT_TRUE(log.contains(QStringLiteral("[Store]")));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Mine"));
    // The one pending insert is the dive made at the start. The refused insert left no trace in
    // the context.
    EXPECT_EQ(c->insertedObjects().size(), 1);
}

TEST(StoreContext, RollbackAndRefresh)
{
    Fixture f;
    auto c = f.context();
    THManagedObject *site = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    // The cast gives access to faultCalls, which the model's own class counts and the base class
    // pointer does not offer.
    auto *dive = dynamic_cast<TestDive *>(insert(
        *c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("number"), 1}}));
    ASSERT_TRUE(c->save());

    THManagedObject *other = insert(*c, QStringLiteral("Dive"));
    other->setObjectForKey(QStringLiteral("site"), site);
    dive->setValueForKey(QStringLiteral("name"), QStringLiteral("B"));
    // Has to undo the insert and the edit as well as the inverse: the site's list loses the dive
    // that was never saved.
    c->rollback();
    EXPECT_FALSE(c->hasChanges());
    EXPECT_EQ(other->managedObjectContext(), nullptr);
    EXPECT_EQ(site->countForKey(QStringLiteral("dives")), 0);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("A"));

    // Another writer changes the row; refresh with merge keeps the local change on top.
    {
        // Nothing passes this save on to the first context, so the row there stays old until
        // refreshObject() is called.
        auto w = f.context();
        w->objectWithID(dive->objectID())->setValueForKey(QStringLiteral("number"), 50);
        ASSERT_TRUE(w->save());
    }
    dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Local"));
    c->refreshObject(dive, true);
    // The counter goes up by one for each refresh, with merge or without it.
    EXPECT_EQ(dive->faultCalls, 1);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("number")), QVariant(50));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Local"));
    EXPECT_TRUE(dive->isUpdated());

    // Without merge the local change goes, inverses included.
    dive->setObjectForKey(QStringLiteral("site"), site);
    c->refreshObject(dive, false);
    EXPECT_EQ(dive->faultCalls, 2);
    // Checked before the next value is read, because that read loads the dive from the store
    // again. It then gives A, as neither B nor Local was ever saved.
    EXPECT_TRUE(dive->isFault());
    EXPECT_EQ(dive->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("A"));
    EXPECT_EQ(site->countForKey(QStringLiteral("dives")), 0);
    EXPECT_FALSE(c->hasChanges());
}

TEST(StoreContext, RolledBackInsertsAreReleasedAtTheNextReleasePoint)
{
    Fixture f;
    auto c = f.context();
    c->setUndoManager(std::make_shared<THUndoManager>());
    auto *kept = dynamic_cast<TestDive *>(
        insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Kept")}}));
    ASSERT_TRUE(c->save());
    // The counter is shared by all dives of the process, so the checks compare with this base. It
    // already includes kept.
    const int base = TestDive::alive;

    // A new dive deleted before any save can come back through undo: it stays.
    THManagedObject *undone = insert(*c, QStringLiteral("Dive"));
    // Keeps the insert and the deletion in separate undo steps, so the undo below reverses only
    // the deletion and the dive is a pending insert again.
    c->processPendingChanges();
    c->deleteObject(undone);
    c->processPendingChanges();
    QCoreApplication::processEvents();
    EXPECT_EQ(TestDive::alive, base + 1);
    c->undoManager()->undo();
    EXPECT_TRUE(undone->isInserted());

    // A parse's worth of new objects, one of them observed, a stored dive changed and linked.
    THManagedObject *observed = insert(*c, QStringLiteral("Dive"));
    const int token = observed->addObserver(QStringLiteral("name"), [](THManagedObject *, const QString &) {});
    THManagedObject *site = insert(*c, QStringLiteral("Site"));
    for (int i = 0; i < 3; ++i) {
        THManagedObject *dive = insert(*c, QStringLiteral("Dive"));
        dive->setObjectForKey(QStringLiteral("site"), site);
        insert(*c, QStringLiteral("Tank"))->setObjectForKey(QStringLiteral("dive"), dive);
    }
    kept->setValueForKey(QStringLiteral("name"), QStringLiteral("Changed"));
    // The five are undone, observed and the three from the loop. The site and the tanks are of
    // other entities and do not count.
    EXPECT_EQ(TestDive::alive, base + 5);
    c->rollback();
    // Until the release point every pointer stays usable.
    EXPECT_EQ(TestDive::alive, base + 5);
    EXPECT_EQ(undone->managedObjectContext(), nullptr);
    QCoreApplication::processEvents();
    // The undone insert and the three plain dives are gone; the observed one and the stored one stay.
    EXPECT_EQ(TestDive::alive, base + 1);
    EXPECT_EQ(kept->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Kept"));
    // Only kept is still registered. The observed dive is alive because of its observer but no
    // longer belongs to the context.
    EXPECT_EQ(c->registeredObjects().size(), 1);
    observed->removeObserver(token);

    // A worker on a thread without an event loop releases at its next save or rollback.
    int afterRollback = -1, afterSave = -1, atStart = -1;
    std::thread worker([&] {
        THManagedObjectContext w(THConcurrencyType::PrivateQueue, f.coordinator());
        // Taken again inside the thread, because removing the observer above may change when the
        // observed dive is released.
        atStart = TestDive::alive;
        insert(w, QStringLiteral("Dive"));
        w.rollback();
        // The rollback has let go of the dive but not yet destroyed it, so the count is still one
        // higher than at the start.
        afterRollback = TestDive::alive;
        insert(w, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Saved")}});
        EXPECT_TRUE(w.save());
        // The second insert raised the count to two above the start, and the save released the
        // first dive, which leaves one. Read before the context ends with the thread function.
        afterSave = TestDive::alive;
    });
    worker.join();
    EXPECT_EQ(afterRollback, atStart + 1);
    EXPECT_EQ(afterSave, atStart + 1); // the rolled-back one went, the saved one is there
}

}
