// To-many lists of stored objects that change before they are read: a dive set to a site, moved
// between sites or linked to a buddy from either side leaves the site's, the buddy's and the
// dive's lists unread until someone asks for them (the buddy's side writes the links).
// Whatever ends the change (read, save, rollback, undo and redo), the lists show what the other
// side links, and the store holds it.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THUndoManager.h"

using namespace StoreTest;

namespace {

struct NamedLogbook {
    THManagedObjectID reef, wreck, first, second, ann, bob;
};

NamedLogbook makeLogbook(const Fixture &f)
{
    auto c = f.context();
    THManagedObject *reef = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    THManagedObject *wreck = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Wreck")}});
    THManagedObject *first = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("First")}});
    THManagedObject *second = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Second")}});
    THManagedObject *ann = insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
    THManagedObject *bob = insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Bob")}});
    first->setObjectForKey(QStringLiteral("site"), reef);
    second->setObjectForKey(QStringLiteral("site"), reef);
    EXPECT_TRUE(c->save());
    return {reef->objectID(),   wreck->objectID(), first->objectID(),
            second->objectID(), ann->objectID(),   bob->objectID()};
}

QStringList unreadNames(const QList<THManagedObject *> &objects)
{
    QStringList list;
    for (THManagedObject *o : objects)
        list.append(o->valueForKey(QStringLiteral("name")).toString());
    list.sort();
    return list;
}

// The lists as one line: Reef's dives | Wreck's dives | Second's buddies | Bob's dives.
std::string lists(THManagedObjectContext &c, const NamedLogbook &l)
{
    return QStringList{unreadNames(c.objectWithID(l.reef)->objectsForKey(QStringLiteral("dives"))).join(','),
                       unreadNames(c.objectWithID(l.wreck)->objectsForKey(QStringLiteral("dives"))).join(','),
                       unreadNames(c.objectWithID(l.second)->objectsForKey(QStringLiteral("buddies"))).join(','),
                       unreadNames(c.objectWithID(l.bob)->objectsForKey(QStringLiteral("dives"))).join(',')}
        .join(QLatin1Char('|'))
        .toStdString();
}

enum class End { Read, Save, Rollback, UndoRedo };

TEST(StoreUnreadLists, ChangesBeforeTheListIsReadShowWhateverEndsThem)
{
    const std::string before = "First,Second|||";
    const std::string changed = "New,Second|First|Ann|First";
    for (End end : {End::Read, End::Save, End::Rollback, End::UndoRedo}) {
        SCOPED_TRACE(int(end));
        Fixture f;
        const NamedLogbook l = makeLogbook(f);
        auto c = f.context();
        auto undo = std::make_shared<THUndoManager>();
        if (end == End::UndoRedo) {
            c->setUndoManager(undo);
            undo->beginUndoGrouping();
        }
        // No list of a stored object has been read in this context yet.
        THManagedObject *added = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("New")}});
        added->setObjectForKey(QStringLiteral("site"), c->objectWithID(l.reef));
        c->objectWithID(l.first)->setObjectForKey(QStringLiteral("site"), c->objectWithID(l.wreck));
        c->objectWithID(l.first)->addObjectForKey(QStringLiteral("buddies"), c->objectWithID(l.bob));
        c->objectWithID(l.ann)->addObjectForKey(QStringLiteral("dives"), c->objectWithID(l.second));
        EXPECT_TRUE(c->hasChanges());

        switch (end) {
        case End::Read:
            EXPECT_EQ(lists(*c, l), changed);
            break;
        case End::Save: {
            ASSERT_TRUE(c->save());
            EXPECT_EQ(lists(*c, l), changed);
            auto fresh = f.context();
            EXPECT_EQ(lists(*fresh, l), changed);
            break;
        }
        case End::Rollback:
            c->rollback();
            EXPECT_EQ(lists(*c, l), before);
            EXPECT_FALSE(c->hasChanges());
            break;
        case End::UndoRedo:
            undo->endUndoGrouping();
            undo->undo();
            EXPECT_FALSE(c->hasChanges());
            EXPECT_EQ(lists(*c, l), before);
            undo->redo();
            EXPECT_EQ(lists(*c, l), changed);
            ASSERT_TRUE(c->save());
            EXPECT_EQ(lists(*f.context(), l), changed);
            break;
        }
    }
}

// Deleting a stored dive cuts it from its site's and its buddy's lists while they are unread;
// undoing it brings it back into them, redoing takes it out again, with or without a save
// between. An undo back to what the store holds leaves nothing to save.
TEST(StoreUnreadLists, ADeletionUndoneAndRedoneShowsInTheListsItLeft)
{
    const std::string kept = "First,Second||Ann|Second";
    const std::string gone = "First|||";
    for (const bool saveBetween : {false, true}) {
        SCOPED_TRACE(saveBetween);
        Fixture f;
        const NamedLogbook l = makeLogbook(f);
        {
            auto c = f.context();
            THManagedObject *second = c->objectWithID(l.second);
            c->objectWithID(l.bob)->addObjectForKey(QStringLiteral("dives"), second);
            second->addObjectForKey(QStringLiteral("buddies"), c->objectWithID(l.ann));
            THManagedObject *tank = insert(*c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 200}});
            tank->setObjectForKey(QStringLiteral("dive"), second);
            ASSERT_TRUE(c->save());
        }
        // The lists the checks read: Reef's dives | Wreck's dives | Second's buddies as Ann | Bob's.
        auto read = [&l](THManagedObjectContext &c) {
            const THManagedObject *second = c.objectWithID(l.second);
            QStringList buddies;
            if (second && !second->isDeleted())
                buddies = unreadNames(second->objectsForKey(QStringLiteral("buddies")));
            return QStringList{unreadNames(c.objectWithID(l.reef)->objectsForKey(QStringLiteral("dives"))).join(','),
                               unreadNames(c.objectWithID(l.wreck)->objectsForKey(QStringLiteral("dives"))).join(','),
                               buddies.contains(QStringLiteral("Ann")) ? QStringLiteral("Ann") : QString(),
                               unreadNames(c.objectWithID(l.bob)->objectsForKey(QStringLiteral("dives"))).join(',')}
                .join(QLatin1Char('|'))
                .toStdString();
        };
        auto c = f.context();
        auto undo = std::make_shared<THUndoManager>();
        c->setUndoManager(undo);
        undo->beginUndoGrouping();
        c->deleteObject(c->objectWithID(l.second));
        undo->endUndoGrouping();
        if (saveBetween) {
            ASSERT_TRUE(c->save());
            EXPECT_EQ(read(*f.context()), gone);
        }

        undo->undo();
        // Asked before any list is read.
        EXPECT_EQ(c->hasChanges(), saveBetween);
        EXPECT_EQ(read(*c), kept);
        undo->redo();
        EXPECT_EQ(read(*c), gone);
        EXPECT_EQ(c->hasChanges(), !saveBetween);
        undo->undo();
        EXPECT_EQ(c->hasChanges(), saveBetween);
        ASSERT_TRUE(c->save());
        EXPECT_EQ(read(*f.context()), kept);
        EXPECT_EQ(f.context()->objectWithID(l.second)->objectsForKey(QStringLiteral("tanks")).size(), 1);
        undo->redo();
        ASSERT_TRUE(c->save());
        EXPECT_EQ(read(*f.context()), gone);
    }
}

// A stored buddy whose dive list was read changes it, from its own side or from a dive's, with
// saves between the changes; the unread lists of its dives, read among many other changes
// (which make the reading look only at what links to each dive), show what the buddy now
// holds, and so does the store.
TEST(StoreUnreadLists, AReadListOfAStoredObjectChangedAfterSavesShowsInTheOtherSide)
{
    using Ids = QList<THManagedObjectID>;
    struct Case {
        const char *what;
        // The context, Ann (her dive list read) and the dives First, Second and Third.
        std::function<void(THManagedObjectContext &, THManagedObject *, const Ids &)> change;
        std::string buddies; // of First, Second and Third: "Ann" or nothing
    };
    const QList<Case> cases{
        {"a member taken out",
         [](THManagedObjectContext &, THManagedObject *ann, const Ids &) {
             ann->removeObjectForKey(QStringLiteral("dives"), ann->objectsForKey(QStringLiteral("dives")).at(1));
         },
         "Ann||"},
        {"a member taken out, saved, another added",
         [](THManagedObjectContext &c, THManagedObject *ann, const Ids &dives) {
             ann->removeObjectForKey(QStringLiteral("dives"), c.objectWithID(dives[1]));
             ASSERT_TRUE(c.save());
             ann->addObjectForKey(QStringLiteral("dives"), c.objectWithID(dives[2]));
         },
         "Ann||Ann"},
        {"added from the dive's side after a save",
         [](THManagedObjectContext &c, THManagedObject *ann, const Ids &dives) {
             ann->setValueForKey(QStringLiteral("name"), QStringLiteral("Ann"));
             ASSERT_TRUE(c.save());
             c.objectWithID(dives[2])->addObjectForKey(QStringLiteral("buddies"), ann);
         },
         "Ann|Ann|Ann"},
        {"a member deleted after a save",
         [](THManagedObjectContext &c, THManagedObject *ann, const Ids &dives) {
             ann->addObjectForKey(QStringLiteral("dives"), c.objectWithID(dives[2]));
             ASSERT_TRUE(c.save());
             c.deleteObject(c.objectWithID(dives[0]));
         },
         "|Ann|Ann"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        Ids dives;
        THManagedObjectID annID;
        {
            auto c = f.context();
            THManagedObject *ann =
                insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
            for (const char *name : {"First", "Second", "Third"}) {
                THManagedObject *dive =
                    insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QString::fromLatin1(name)}});
                if (dives.size() < 2)
                    ann->addObjectForKey(QStringLiteral("dives"), dive);
                dives.append(dive->objectID());
            }
            for (int i = 0; i < 8; ++i)
                insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("Other")}});
            ASSERT_TRUE(c->save());
            annID = ann->objectID();
        }
        auto c = f.context();
        THManagedObject *ann = c->objectWithID(annID);
        ASSERT_EQ(ann->objectsForKey(QStringLiteral("dives")).size(), 2);
        k.change(*c, ann, dives);
        for (THManagedObject *other : c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
            if (other->valueForKey(QStringLiteral("name")).toString() == QStringLiteral("Other"))
                other->setValueForKey(QStringLiteral("depth"), 30.0);
        auto buddies = [&dives](THManagedObjectContext &context) {
            QStringList line;
            for (const THManagedObjectID &id : dives) {
                THManagedObject *dive = context.existingObjectWithID(id);
                line.append(!dive || dive->isDeleted()
                                ? QString()
                                : unreadNames(dive->objectsForKey(QStringLiteral("buddies"))).join(','));
            }
            return line.join(QLatin1Char('|')).toStdString();
        };
        EXPECT_EQ(buddies(*c), k.buddies);
        ASSERT_TRUE(c->save());
        EXPECT_EQ(buddies(*f.context()), k.buddies);
    }
}
}
