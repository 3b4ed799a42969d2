// Two contexts that save the same objects without merging each other's saves first: each saves
// only the keys it changed, the same key is settled by the merge policy, and deletions win
// without leaving orphan or dangling rows. Every case runs with the two contexts on one
// coordinator and on two, and ends with the file checked row by row. The second save is made
// as save makes it and in the background, where the writer finds what changed underneath.
#include "StoreFileCheck.h"
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <optional>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THStoreError.h"
#include "support/THTestSupport.h"

using namespace StoreTest;

namespace {

// The main context (store wins) and a worker context (conflicts are errors) over one stored
// dive "D" (number 1, depth 10, samples "s") with a site, a tank and a buddy.
struct Pair {
    Fixture f;
    THPersistentStoreCoordinatorPtr first, second;
    std::unique_ptr<THManagedObjectContext> main, worker;
    THManagedObjectID dive, site, tank, buddy;
    THManagedObjectID extra; // an object a case adds

    explicit Pair(bool shared)
    {
        {
            auto c = f.context();
            THManagedObject *s = insert(*c, "Site", {{"name", "Reef"}});
            THManagedObject *d =
                insert(*c, "Dive", {{"name", "D"}, {"number", 1}, {"depth", 10.0}, {"samples", QByteArray("s")}});
            THManagedObject *t = insert(*c, "Tank", {{"airStart", 200}});
            THManagedObject *b = insert(*c, "Buddy", {{"name", "Ann"}});
            d->setObjectForKey("site", s);
            d->addObjectForKey("tanks", t);
            d->addObjectForKey("buddies", b);
            EXPECT_TRUE(c->save());
            dive = d->objectID();
            site = s->objectID();
            tank = t->objectID();
            buddy = b->objectID();
        }
        first = f.coordinator();
        second = shared ? first : f.coordinator();
        main = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, first);
        worker = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, second);
        // Both read everything before either saves.
        for (auto *c : {main.get(), worker.get()})
            for (const char *entity : {"Dive", "Site", "Tank", "Buddy"})
                for (THManagedObject *o : c->executeFetchRequest(THFetchRequest(entity)))
                    for (const QString &key : o->entity()->relationshipNames())
                        o->valueForKey(key);
    }

    QStringList problems() const;
    // A fresh look at the file.
    QVariant stored(const THManagedObjectID &id, const QString &key) const
    {
        auto c = f.context();
        THManagedObject *o = c->existingObjectWithID(id);
        return o ? o->valueForKey(key) : QVariant(QStringLiteral("<gone>"));
    }
    qint64 count(const char *entity) const { return f.context()->countForFetchRequest(THFetchRequest(entity)); }
};

const bool kShared[] = {true, false};

// Saves as save does, or in the background: then the events run until the save has told how it
// went (ten seconds at most, so that a save that never tells fails rather than hangs).
bool saveBy(THManagedObjectContext &context, bool background, THError *error = nullptr)
{
    if (!background)
        return context.save(error);
    std::optional<bool> saved;
    context.saveInBackground([&](bool ok, const THError &e) {
        saved = ok;
        if (error)
            *error = e;
    });
    QElapsedTimer clock;
    clock.start();
    while (!saved && !clock.hasExpired(10000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return saved.value_or(false);
}

std::string how(bool background)
{
    return background ? ", saved in the background" : "";
}

QStringList Pair::problems() const
{
    return StoreFileCheck::problems(f.path, layout());
}

QString mode(bool shared)
{
    return shared ? QStringLiteral("one coordinator") : QStringLiteral("two coordinators");
}

}

TEST(StoreConflict, EditsOfDifferentKeysBothSurviveInEitherOrder)
{
    for (bool shared : kShared) {
        for (bool mainFirst : {true, false}) {
            Pair p(shared);
            const std::string what = (mode(shared) + (mainFirst ? ", main first" : ", worker first")).toStdString();
            THManagedObject *m = p.main->objectWithID(p.dive);
            THManagedObject *w = p.worker->objectWithID(p.dive);
            m->setValueForKey("name", "Renamed");
            w->setValueForKey("depth", 20.0);
            w->setValueForKey("samples", QByteArray("new profile"));
            // Both saves also stamp "modified": stamps never conflict.
            THError error;
            auto *firstSaver = mainFirst ? p.main.get() : p.worker.get();
            auto *secondSaver = mainFirst ? p.worker.get() : p.main.get();
            ASSERT_TRUE(firstSaver->save(&error)) << what << error.toString().toStdString();
            ASSERT_TRUE(secondSaver->save(&error)) << what << error.toString().toStdString();

            EXPECT_EQ(p.stored(p.dive, "name").toString(), "Renamed") << what;
            EXPECT_EQ(p.stored(p.dive, "depth").toDouble(), 20.0) << what;
            EXPECT_EQ(p.stored(p.dive, "samples").toByteArray(), "new profile") << what;
            EXPECT_EQ(p.stored(p.dive, "number").toInt(), 1) << what;
            // The second saver now holds the other's values too; the row's version moved twice.
            THManagedObject *second = mainFirst ? w : m;
            EXPECT_EQ(second->valueForKey("name").toString(), "Renamed") << what;
            EXPECT_EQ(second->valueForKey("depth").toDouble(), 20.0) << what;
            EXPECT_TRUE(StoreFileCheck::versions(p.f.path, *layout().entityForName("Dive"))
                            .contains(QStringLiteral("%1|3").arg(p.dive.primaryKey())))
                << what;
            EXPECT_EQ(p.problems(), QStringList()) << what;
        }
    }
}

TEST(StoreConflict, TheSameKeyIsSettledByTheMergePolicy)
{
    for (bool shared : kShared) {
        for (bool background : {false, true}) {
            const std::string what = mode(shared).toStdString() + how(background);
            {
                // The worker saved first: in the main context the store's value wins for that key,
                // its other change is saved, and the change set says what was given up.
                Pair p(shared);
                p.worker->objectWithID(p.dive)->setValueForKey("name", "From worker");
                ASSERT_TRUE(p.worker->save());
                THManagedObject *m = p.main->objectWithID(p.dive);
                m->setValueForKey("name", "From main");
                m->setValueForKey("number", 5);
                // The dive is also a row the save links to.
                insert(*p.main, "Tank", {{"airStart", 180}})->setObjectForKey("dive", m);
                QList<THSaveChanges> saves;
                p.main->addDidSaveObserver([&](const THSaveChanges &c) { saves.append(c); });
                THTest::LogCapture log;
                THError error;
                ASSERT_TRUE(saveBy(*p.main, background, &error)) << what << error.toString().toStdString();
                EXPECT_EQ(p.stored(p.dive, "name").toString(), "From worker") << what;
                EXPECT_EQ(p.stored(p.dive, "number").toInt(), 5) << what;
                EXPECT_EQ(m->valueForKey("name").toString(), "From worker") << what;
                ASSERT_EQ(saves.size(), 1);
                ASSERT_EQ(saves[0].dropped.size(), 1) << what;
                EXPECT_EQ(saves[0].dropped[0].objectID, p.dive);
                EXPECT_EQ(saves[0].dropped[0].changedKeys, QStringList{"name"});
                EXPECT_TRUE(log.contains("its stored name wins")) << what;
                EXPECT_EQ(p.problems(), QStringList()) << what;
            }
            {
                // The main context saved first: the worker's save fails and writes nothing, until the
                // worker takes the stored values under its change.
                Pair p(shared);
                p.main->objectWithID(p.dive)->setValueForKey("name", "From main");
                ASSERT_TRUE(p.main->save());
                THManagedObject *w = p.worker->objectWithID(p.dive);
                w->setValueForKey("name", "From worker");
                w->setValueForKey("number", 9);
                THError error;
                EXPECT_FALSE(saveBy(*p.worker, background, &error)) << what;
                EXPECT_EQ(error.code, THStoreErrorMergeConflict) << what;
                EXPECT_TRUE(error.userInfo.value("conflicts").toStringList().join(' ').contains("(name)")) << what;
                EXPECT_EQ(p.stored(p.dive, "name").toString(), "From main") << what;
                EXPECT_EQ(p.stored(p.dive, "number").toInt(), 1) << what;
                EXPECT_TRUE(p.worker->hasChanges()) << what;
                p.worker->refreshObject(w, true);
                ASSERT_TRUE(p.worker->save(&error)) << what << error.toString().toStdString();
                EXPECT_EQ(p.stored(p.dive, "name").toString(), "From worker") << what;
                EXPECT_EQ(p.stored(p.dive, "number").toInt(), 9) << what;
                EXPECT_EQ(p.problems(), QStringList()) << what;
            }
        }
    }
}

TEST(StoreConflict, DeletionsWinAndLeaveNoOrphanOrDanglingRow)
{
    // The main context deletes first; the worker's changes to or links with what is gone are
    // dropped and named in its change set.
    const struct {
        const char *what;
        std::function<void(Pair &)> deleteFirst; // in the main context, saved
        std::function<void(Pair &)> workerChange; // in the worker, saved after
        std::function<void(Pair &, const THSaveChanges &)> check;
    } cases[] = {
        {"an update of a deleted dive", [](Pair &p) { p.main->deleteObject(p.main->objectWithID(p.dive)); },
         [](Pair &p) { p.worker->objectWithID(p.dive)->setValueForKey("name", "Lost"); },
         [](Pair &p, const THSaveChanges &c) {
             EXPECT_EQ(p.stored(p.dive, "name").toString(), "<gone>");
             ASSERT_EQ(c.dropped.size(), 1);
             EXPECT_EQ(c.dropped[0].objectID, p.dive);
             EXPECT_TRUE(c.dropped[0].changedKeys.contains("name"));
             EXPECT_FALSE(p.worker->objectWithID(p.dive)->managedObjectContext() == p.worker.get()
                          && !p.worker->objectWithID(p.dive)->isFault());
             EXPECT_EQ(p.count("Tank"), 0) << "the cascade of the first deletion";
         }},
        {"a new tank of a deleted dive", [](Pair &p) { p.main->deleteObject(p.main->objectWithID(p.dive)); },
         [](Pair &p) {
             THManagedObject *t = insert(*p.worker, "Tank", {{"airStart", 150}});
             t->setObjectForKey("dive", p.worker->objectWithID(p.dive));
         },
         [](Pair &p, const THSaveChanges &c) {
             EXPECT_EQ(p.count("Tank"), 0) << "it cascades from the deleted dive";
             EXPECT_TRUE(c.inserted.isEmpty());
             EXPECT_EQ(c.dropped.size(), 2) << "the dive and the tank";
         }},
        {"a new buddy link to a deleted buddy",
         [](Pair &p) {
             THManagedObject *b = insert(*p.main, "Buddy", {{"name", "Bob"}});
             ASSERT_TRUE(p.main->save());
             p.extra = b->objectID();
             ASSERT_TRUE(p.worker->existingObjectWithID(p.extra));
             p.main->deleteObject(b);
         },
         [](Pair &p) {
             ASSERT_TRUE(p.worker->objectWithID(p.dive)->addObjectForKey("buddies", p.worker->objectWithID(p.extra)));
         },
         [](Pair &p, const THSaveChanges &) {
             EXPECT_EQ(p.f.context()->existingObjectWithID(p.dive)->countForKey("buddies"), 1) << "Ann stays";
         }},
        {"a new dive at a deleted site",
         [](Pair &p) {
             THManagedObject *s = insert(*p.main, "Site", {{"name", "Wreck"}});
             ASSERT_TRUE(p.main->save());
             p.extra = s->objectID();
             ASSERT_TRUE(p.worker->existingObjectWithID(p.extra));
             p.main->deleteObject(s);
         },
         [](Pair &p) {
             ASSERT_TRUE(insert(*p.worker, "Dive", {{"name", "New"}})
                             ->setObjectForKey("site", p.worker->objectWithID(p.extra)));
         },
         [](Pair &p, const THSaveChanges &c) {
             ASSERT_EQ(c.inserted.size(), 1);
             EXPECT_FALSE(p.stored(c.inserted[0].objectID, "site").isValid()) << "the link is cut, the dive kept";
         }},
    };
    for (bool shared : kShared) {
        for (bool background : {false, true}) {
            for (const auto &c : cases) {
                const std::string what = (mode(shared) + ": " + c.what).toStdString() + how(background);
                Pair p(shared);
                c.deleteFirst(p);
                ASSERT_TRUE(p.main->save()) << what;
                c.workerChange(p);
                QList<THSaveChanges> saves;
                p.worker->addDidSaveObserver([&](const THSaveChanges &s) { saves.append(s); });
                THTest::LogCapture log;
                THError error;
                ASSERT_TRUE(saveBy(*p.worker, background, &error)) << what << error.toString().toStdString();
                ASSERT_EQ(saves.size(), 1) << what;
                c.check(p, saves[0]);
                EXPECT_TRUE(log.contains("deleted by another writer")) << what;
                EXPECT_EQ(p.problems(), QStringList()) << what;
            }
        }
    }
}

TEST(StoreConflict, ADeletionAppliesItsRulesToRowsLinkedMeanwhile)
{
    for (bool shared : kShared) {
        for (bool background : {false, true}) {
            const std::string what = mode(shared).toStdString() + how(background);
            {
                // Cascade: the tank the main context added after the worker read the dive goes too.
                Pair p(shared);
                THManagedObject *t = insert(*p.main, "Tank", {{"airStart", 100}});
                t->setObjectForKey("dive", p.main->objectWithID(p.dive));
                ASSERT_TRUE(p.main->save());
                p.worker->deleteObject(p.worker->objectWithID(p.dive));
                THError error;
                ASSERT_TRUE(saveBy(*p.worker, background, &error)) << what << error.toString().toStdString();
                EXPECT_EQ(p.count("Tank"), 0) << what;
                EXPECT_EQ(p.problems(), QStringList()) << what;
            }
            {
                // Deny: a site that gained a dive meanwhile cannot be deleted; nothing is written.
                Pair p(shared);
                THManagedObject *s = insert(*p.main, "Site", {{"name", "Empty"}});
                ASSERT_TRUE(p.main->save());
                THManagedObject *ws = p.worker->existingObjectWithID(s->objectID());
                ASSERT_EQ(ws->countForKey("dives"), 0);
                insert(*p.main, "Dive", {{"name", "There"}})->setObjectForKey("site", s);
                ASSERT_TRUE(p.main->save());
                p.worker->objectWithID(p.dive)->setValueForKey("name", "Also saved?");
                p.worker->deleteObject(ws);
                THError error;
                EXPECT_FALSE(saveBy(*p.worker, background, &error)) << what;
                EXPECT_EQ(error.code, THStoreErrorDeleteDenied) << what;
                EXPECT_EQ(p.stored(s->objectID(), "name").toString(), "Empty") << what;
                EXPECT_EQ(p.stored(p.dive, "name").toString(), "D") << what << ": nothing of the save is written";
                EXPECT_EQ(p.problems(), QStringList()) << what;
            }
        }
    }
}
