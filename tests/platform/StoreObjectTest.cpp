// Objects: attribute values, relationships with their inverses, delete rules, lazy blobs.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <sqlite3.h>
#include <cmath>

#include "platform/store/THStoreError.h"
#include "support/THTestSupport.h"

using namespace StoreTest;

namespace {

// Puts managed objects through a store file: values set by key, relationships changed from either
// end, deletes, saves and lazily read blobs. Mostly, one context inserts and saves, and a fresh
// context on the same Fixture reads back, so that the values compared come from the file and not
// from memory. Object IDs carry identity from one context to the next, because object pointers
// belong to the context that made them. The helper here takes two absent values as equal and
// otherwise wants the same type as well as the same value, since QVariant's own comparison
// converts between number types.
bool THSameValueForTest(const QVariant &a, const QVariant &b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a.metaType() == b.metaType() && a == b;
}

// What a key is given may differ from what it should read back as, in type as well as value: 3
// given to "depth" is stored as 3.0. The table of refused values leaves the last field empty and
// does not read it.
struct ValueCase {
    const char *key;
    QVariant given;
    QVariant stored; // invalid: absent
};

// Absent and empty must stay apart: a null string, an invalid date and NaN read back as absent,
// while an empty string, a zero-length byte array, 0 and false read back as values.
TEST(StoreObject, EveryAttributeTypeRoundTripsWithAbsentDistinctFromZero)
{
    // The odd 123 milliseconds show whether the date keeps its fraction of a second in the file.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
    // Numbers are converted where nothing is lost: 7.0 becomes 7 and 1 becomes true for "flag".
    // The value 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through
    // floating point would bring back a number ending in 992.
    const QList<ValueCase> cases = {
        {"small", 0, 0},
        {"small", -32768, -32768},
        {"small", 7.0, 7},
        {"number", 2147483647, 2147483647},
        {"number", QVariant(), QVariant()},
        {"big", QVariant::fromValue<qlonglong>(9007199254740993LL), QVariant::fromValue<qlonglong>(9007199254740993LL)},
        {"big", 0, QVariant::fromValue<qlonglong>(0)},
        {"depth", 0.0, 0.0},
        {"depth", 31.25, 31.25},
        {"depth", std::nan(""), QVariant()},
        {"depth", 3, 3.0},
        {"ratio", 1.1f, 1.1f},
        {"flag", false, false},
        {"flag", true, true},
        {"flag", 1, true},
        {"name", QString(QLatin1String("")), QString(QLatin1String(""))},
        {"name", QStringLiteral("Blue Höle \"'; DROP TABLE ZDive; --"),
         QStringLiteral("Blue Höle \"'; DROP TABLE ZDive; --")},
        {"name", QString(), QVariant()},
        {"date", when, when},
        {"date", QDateTime(), QVariant()},
        {"data", QByteArray("", 0), QByteArray("", 0)},
        {"data", QByteArray("\0\1\2\xff", 4), QByteArray("\0\1\2\xff", 4)},
        {"samples", QByteArray(5000, '\x42'), QByteArray(5000, '\x42')},
        {"samples", QVariant(), QVariant()},
    };
    Fixture f;
    QList<THManagedObjectID> ids;
    {
        // The block ends this context before the second one reads, so no object from the writing
        // side is left to answer for the file.
        auto c = f.context();
        for (const auto &v : cases) {
            THManagedObject *dive = insert(*c, QStringLiteral("Dive"));
            // Giving an invalid variant must succeed too: it clears the key and is not an error.
            EXPECT_TRUE(dive->setValueForKey(QString::fromLatin1(v.key), v.given)) << v.key;
            // The ID is taken before the save and used after it in another context, so it has to
            // stay good across the save.
            ids.append(dive->objectID());
        }
        THError error;
        ASSERT_TRUE(c->save(&error)) << error.toString().toStdString();
    }
    auto c = f.context();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const auto &v = cases[i];
        THManagedObject *dive = c->existingObjectWithID(ids[i]);
        ASSERT_TRUE(dive) << v.key;
        const QVariant got = dive->valueForKey(QString::fromLatin1(v.key));
        // An absent value has no type to compare, so the case ends here.
        if (!v.stored.isValid()) {
            EXPECT_FALSE(got.isValid()) << v.key << " should be absent";
            continue;
        }
        // Type is checked apart from value because an int 0 equals a qlonglong 0 as variants; a
        // "big" read back as int would pass the next line alone.
        EXPECT_EQ(got.metaType(), v.stored.metaType()) << v.key;
        EXPECT_EQ(got, v.stored) << v.key;
        EXPECT_FALSE(got.isNull()) << v.key;
    }
}

TEST(StoreObject, ValuesThatDoNotFitAreRefusedAndTheOldValueStays)
{
    // Refusal covers range (40000 is above the 16-bit limit of 32767, 1e300 is beyond 64 bits),
    // lost fractions (2.5, where 7.0 is accepted above) and wrong types: text is not parsed into
    // numbers, 12 is not turned into text, and a QDate is no QDateTime. A string cannot stand for
    // an object in "site" either.
    const QList<ValueCase> refused = {
        {"small", 40000, {}},
        {"small", 2.5, {}},
        {"number", QStringLiteral("12"), {}},
        {"big", 1e300, {}},
        {"depth", QStringLiteral("deep"), {}},
        {"flag", QStringLiteral("yes"), {}},
        {"name", 12, {}},
        {"date", QDate(2020, 1, 1), {}},
        {"data", QStringLiteral("bytes"), {}},
        {"site", QStringLiteral("Reef"), {}},
        {"nonexistent", 1, {}},
    };
    Fixture f;
    auto c = f.context();
    // With 5 already in "number", the refused text "12" has an old value to leave untouched; a key
    // that starts absent could not show that a value was kept.
    THManagedObject *dive = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("number"), 5}});
    THTest::LogCapture log;
    THTest::AllowUnknownKeys unknownKeysOnPurpose;
    for (const auto &v : refused) {
        // Read afresh for each case, so a default or an absent value serves as the reference just
        // as well as one that was set.
        const QVariant before = dive->valueForKey(QString::fromLatin1(v.key));
        EXPECT_FALSE(dive->setValueForKey(QString::fromLatin1(v.key), v.given)) << v.key;
        EXPECT_TRUE(THSameValueForTest(before, dive->valueForKey(QString::fromLatin1(v.key)))) << v.key;
    }
    EXPECT_EQ(dive->valueForKey(QStringLiteral("number")), QVariant(5));
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("nonexistent")).isValid());
    EXPECT_FALSE(dive->isKnownKey(QStringLiteral("nonexistent")));
    EXPECT_TRUE(dive->isKnownKey(QStringLiteral("label")));
    // Relationships count as known keys, not just attributes.
    EXPECT_TRUE(dive->isKnownKey(QStringLiteral("buddies")));
    // Defaults apply to new objects; hooks ran.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("rating")), QVariant(3));
    // 36 characters is a UUID written without braces: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("uuid")).toString().size(), 36);
}

TEST(StoreObject, InversesAreKeptForEveryKindOfRelationshipAndSaved)
{
    Fixture f;
    // Declared outside the block because the object pointers used inside it must not outlive their
    // context.
    THManagedObjectID diveA, diveB, reef, wreck, ann, bob, sig;
    {
        auto c = f.context();
        THManagedObject *a = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("A")}});
        THManagedObject *b = insert(*c, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("B")}});
        THManagedObject *r = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
        THManagedObject *w = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Wreck")}});
        THManagedObject *annO = insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
        THManagedObject *bobO = insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Bob")}});
        THManagedObject *s = insert(*c, QStringLiteral("Signature"));
        THManagedObject *t1 = insert(*c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 3000}});
        THManagedObject *t2 = insert(*c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 2900}});

        // to-one -> to-many, moved between sites
        a->setObjectForKey(QStringLiteral("site"), r);
        // Takes the generic route, with the object wrapped in a variant, which must keep the
        // inverse just as setObjectForKey does.
        b->setValueForKey(QStringLiteral("site"), THKVC::fromObject(r));
        EXPECT_EQ(r->objectsForKey(QStringLiteral("dives")), (QList<THManagedObject *>{a, b}));
        // One call changes three objects: a points to w, r loses a, and w gains it. Neither site
        // is touched directly.
        a->setObjectForKey(QStringLiteral("site"), w);
        EXPECT_EQ(r->objectsForKey(QStringLiteral("dives")), (QList<THManagedObject *>{b}));
        EXPECT_EQ(w->objectsForKey(QStringLiteral("dives")), (QList<THManagedObject *>{a}));
        // to-many side adds and steals from the previous owner
        a->addObjectForKey(QStringLiteral("tanks"), t1);
        b->addObjectForKey(QStringLiteral("tanks"), t2);
        // A tank has one dive, so adding t1 here takes it from a. That leaves a with none and b
        // with two, the count checked again after the save.
        b->addObjectForKey(QStringLiteral("tanks"), t1);
        EXPECT_EQ(t1->objectForKey(QStringLiteral("dive")), b);
        EXPECT_EQ(a->countForKey(QStringLiteral("tanks")), 0);
        // many-to-many from both sides
        a->addObjectForKey(QStringLiteral("buddies"), annO);
        // Links from the buddy's end; the dive must then list Bob after Ann, who was added from
        // the dive's end.
        bobO->addObjectForKey(QStringLiteral("dives"), a);
        bobO->addObjectForKey(QStringLiteral("dives"), b);
        EXPECT_EQ(a->objectsForKey(QStringLiteral("buddies")), (QList<THManagedObject *>{annO, bobO}));
        EXPECT_TRUE(b->containsObjectForKey(QStringLiteral("buddies"), bobO));
        EXPECT_EQ(annO->objectsForKey(QStringLiteral("dives")), (QList<THManagedObject *>{a}));
        // one-to-one moves
        s->setObjectForKey(QStringLiteral("dive"), a);
        EXPECT_EQ(a->objectForKey(QStringLiteral("signature")), s);
        // Set from the opposite end to the first link, so two old ties need care: a must lose its
        // signature, and s must now point to b.
        b->setObjectForKey(QStringLiteral("signature"), s);
        EXPECT_EQ(a->objectForKey(QStringLiteral("signature")), nullptr);
        EXPECT_EQ(s->objectForKey(QStringLiteral("dive")), b);
        // a wrong entity or another context is refused
        {
            THTest::LogCapture log;
            EXPECT_FALSE(a->setObjectForKey(QStringLiteral("site"), annO));
            // The entity is right here, but "site" is to-one, and adding is for to-many
            // relationships.
            EXPECT_FALSE(a->addObjectForKey(QStringLiteral("site"), r));
            auto other = f.context();
            // The site belongs to a context that is never saved, so it does not reach the file.
            EXPECT_FALSE(a->setObjectForKey(QStringLiteral("site"), insert(*other, QStringLiteral("Site"))));
        }
        THError error;
        ASSERT_TRUE(c->save(&error)) << error.toString().toStdString()
                                     << error.userInfo.value(QStringLiteral("detail")).toString().toStdString();
        diveA = a->objectID(), diveB = b->objectID(), reef = r->objectID(), wreck = w->objectID();
        ann = annO->objectID(), bob = bobO->objectID(), sig = s->objectID();
    }
    auto c = f.context();
    THManagedObject *a = c->objectWithID(diveA), *b = c->objectWithID(diveB);
    // Comparing pointers works because a context has to give one object for one ID, whether
    // reached through a relationship or looked up directly. It also shows that the refused calls
    // left the site as it was.
    EXPECT_EQ(a->objectForKey(QStringLiteral("site")), c->objectWithID(wreck));
    EXPECT_EQ(c->objectWithID(reef)->objectsForKey(QStringLiteral("dives")), (QList<THManagedObject *>{b}));
    EXPECT_EQ(b->countForKey(QStringLiteral("tanks")), 2);
    // Lists are compared with their order, so the dives must come back from the file as a, then b.
    EXPECT_EQ(c->objectWithID(bob)->objectsForKey(QStringLiteral("dives")), (QList<THManagedObject *>{a, b}));
    EXPECT_EQ(c->objectWithID(ann)->objectsForKey(QStringLiteral("dives")), (QList<THManagedObject *>{a}));
    EXPECT_EQ(b->objectForKey(QStringLiteral("signature")), c->objectWithID(sig));

    // Removing from a many-to-many and replacing a whole set, saved.
    c->objectWithID(bob)->removeObjectForKey(QStringLiteral("dives"), a);
    // Replacing the set drops Bob from b and adds Ann. Bob has just lost a as well, so he ends
    // with no dives, while Ann has a from before and now b.
    b->setObjectsForKey(QStringLiteral("buddies"), {c->objectWithID(ann)});
    THError error;
    ASSERT_TRUE(c->save(&error)) << error.userInfo.value(QStringLiteral("detail")).toString().toStdString();
    auto d = f.context();
    EXPECT_EQ(d->objectWithID(bob)->countForKey(QStringLiteral("dives")), 0);
    EXPECT_EQ(d->objectWithID(ann)->objectsForKey(QStringLiteral("dives")),
              (QList<THManagedObject *>{d->objectWithID(diveA), d->objectWithID(diveB)}));
}

TEST(StoreObject, DeleteRulesCascadeNullifyAndDeny)
{
    Fixture f;
    auto c = f.context();
    THManagedObject *site = insert(*c, QStringLiteral("Site"));
    THManagedObject *dive = insert(*c, QStringLiteral("Dive"));
    THManagedObject *other = insert(*c, QStringLiteral("Dive"));
    THManagedObject *tank = insert(*c, QStringLiteral("Tank"));
    THManagedObject *buddy = insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
    THManagedObject *signature = insert(*c, QStringLiteral("Signature"));
    dive->setObjectForKey(QStringLiteral("site"), site);
    other->setObjectForKey(QStringLiteral("site"), site);
    dive->addObjectForKey(QStringLiteral("tanks"), tank);
    dive->addObjectForKey(QStringLiteral("buddies"), buddy);
    other->addObjectForKey(QStringLiteral("buddies"), buddy);
    dive->setObjectForKey(QStringLiteral("signature"), signature);
    ASSERT_TRUE(c->save());
    // Copied while the objects are still in the context, for the lookups after their deletion has
    // been saved.
    const THManagedObjectID tankID = tank->objectID(), signatureID = signature->objectID();

    // The rules act at once, so the effects on tank, signature, site and buddy are visible before
    // any save.
    c->deleteObject(dive);
    EXPECT_TRUE(dive->isDeleted());
    EXPECT_TRUE(tank->isDeleted()); // cascade
    EXPECT_TRUE(signature->isDeleted()); // cascade (to-one)
    EXPECT_EQ(site->objectsForKey(QStringLiteral("dives")), (QList<THManagedObject *>{other})); // nullify
    EXPECT_EQ(buddy->objectsForKey(QStringLiteral("dives")),
              (QList<THManagedObject *>{other})); // nullify (many-to-many)
    ASSERT_TRUE(c->save());
    // The saved deletion detaches the object from its context, yet the pointer can still be asked.
    EXPECT_EQ(dive->managedObjectContext(), nullptr);
    {
        auto fresh = f.context();
        EXPECT_EQ(fresh->countForFetchRequest(THFetchRequest(QStringLiteral("Tank"))), 0);
        EXPECT_EQ(fresh->countForFetchRequest(THFetchRequest(QStringLiteral("Signature"))), 0);
        EXPECT_EQ(fresh->existingObjectWithID(tankID), nullptr);
        EXPECT_EQ(fresh->existingObjectWithID(signatureID), nullptr);
        THManagedObject *b = fresh->objectWithID(buddy->objectID());
        EXPECT_EQ(b->countForKey(QStringLiteral("dives")), 1);
    }

    // Deny: a site that still has dives cannot be deleted; the deletion stays pending.
    c->deleteObject(site);
    THError error;
    // Deleting did not report the refusal; it comes from the save, when "other" still refers to
    // the site.
    EXPECT_FALSE(c->save(&error));
    EXPECT_EQ(error.code, THStoreErrorDeleteDenied);
    EXPECT_TRUE(site->isDeleted());
    // Takes back the pending deletion, so the site is live again and the deletes below start from
    // the saved state.
    c->rollback();
    EXPECT_FALSE(site->isDeleted());
    // Without dives it can go.
    c->deleteObject(other);
    // Both deletes go into one save. The last dive goes first, so no dive holds the site when the
    // save checks it.
    c->deleteObject(site);
    EXPECT_TRUE(c->save(&error)) << error.toString().toStdString();
    EXPECT_EQ(f.context()->countForFetchRequest(THFetchRequest(QStringLiteral("Site"))), 0);
}

TEST(StoreObject, NonOptionalAttributeMustBeSet)
{
    Fixture f;
    auto c = f.context();
    THManagedObject *buddy = insert(*c, QStringLiteral("Buddy"));
    THError error;
    EXPECT_FALSE(c->save(&error));
    EXPECT_EQ(error.code, THStoreErrorMissingValue);
    // The detail names the entity and attribute, which tells the caller what to fill in.
    EXPECT_TRUE(error.userInfo.value(QStringLiteral("detail")).toString().contains(QStringLiteral("Buddy.name")));
    // An empty string counts as set, unlike a null one. The second save also shows that the failed
    // one kept the new object pending.
    buddy->setValueForKey(QStringLiteral("name"), QStringLiteral(""));
    EXPECT_TRUE(c->save(&error));
}

TEST(StoreObject, LazyBlobIsReadOnFirstAccessNotByTheFetch)
{
    Fixture f;
    {
        auto c = f.context();
        insert(*c, QStringLiteral("Dive"),
               {{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("samples"), QByteArray("old")}});
        ASSERT_TRUE(c->save());
    }
    auto c = f.context();
    THManagedObject *dive = fetchOne(*c, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("A"));
    ASSERT_TRUE(dive);
    // Change the blob behind the fetched object's back: the object has not read it yet, so it sees
    // the new bytes; the other attributes were read by the fetch.
    sqlite3 *db = nullptr;
    // A plain SQLite connection bypasses the store, so the context gets no word of the change. The
    // write also needs the finished fetch to hold no lock against it.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(f.path).constData(), &db), SQLITE_OK);
    // The blob sits in a table of its own, apart from the row with the name, so a fetch can leave
    // it out. Neither update has a WHERE clause, which is enough with one dive stored.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE ZB_Dive_samples SET Z_VALUE = x'6E6577'; UPDATE ZDive SET Zname = 'changed'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("A"));
    // The first read of "samples" goes to the file now, after the update; the name above came from
    // the fetch and stays old.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("samples")).toByteArray(), QByteArray("new"));

    // An update of other attributes leaves a blob that was never read as it is.
    auto d = f.context();
    THManagedObject *again = fetchOne(*d, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("changed"));
    // Just the number is set and "samples" is not read. A save that wrote the unread blob as
    // absent would wipe the bytes checked below.
    again->setValueForKey(QStringLiteral("number"), 9);
    ASSERT_TRUE(d->save());
    auto e = f.context();
    EXPECT_EQ(fetchOne(*e, QStringLiteral("Dive"), QStringLiteral("number"), 9)
                  ->valueForKey(QStringLiteral("samples"))
                  .toByteArray(),
              QByteArray("new"));
}

TEST(StoreObject, SaveStampsWithoutDirtyingAndReportsChangedKeys)
{
    Fixture f;
    auto c = f.context();
    // The cast gives access to the call counter, which the base class pointer does not offer.
    auto *dive = dynamic_cast<TestDive *>(insert(*c, QStringLiteral("Dive")));
    THManagedObject *site = insert(*c, QStringLiteral("Site"));
    ASSERT_TRUE(c->save());
    EXPECT_EQ(dive->willSaveCalls, 1);
    // The test does not set "modified" itself, so the value comes from saving. The next line shows
    // that this stamp leaves no unsaved change behind, which would otherwise make each save call
    // for another.
    EXPECT_TRUE(dive->valueForKey(QStringLiteral("modified")).toDateTime().isValid());
    EXPECT_FALSE(c->hasChanges());

    QList<THSaveChanges> saved;
    // Added after the first save, so the list holds the report of the second one alone.
    c->addDidSaveObserver([&](const THSaveChanges &changes) { saved.append(changes); });
    dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Renamed"));
    dive->setObjectForKey(QStringLiteral("site"), site);
    // The stamp is not among the changes yet; it joins them during the save, as the reported keys
    // below show.
    EXPECT_EQ(dive->changedValues().keys(), (QStringList{QStringLiteral("name"), QStringLiteral("site")}));
    // The first save stored no name, so the committed value is absent until the next save makes it
    // "Renamed".
    EXPECT_EQ(dive->committedValueForKey(QStringLiteral("name")), QVariant());
    ASSERT_TRUE(c->save());
    EXPECT_EQ(dive->willSaveCalls, 2);
    ASSERT_EQ(saved.size(), 1);
    // The site was not changed directly, but linking the dive altered its inverse, so it is
    // reported too.
    ASSERT_EQ(saved[0].updated.size(), 2);
    // The order of the two entries is not relied on; each is picked by its entity name.
    const auto &diveEntry =
        saved[0].updated[0].entityName == QLatin1String("Dive") ? saved[0].updated[0] : saved[0].updated[1];
    const auto &siteEntry =
        saved[0].updated[0].entityName == QLatin1String("Dive") ? saved[0].updated[1] : saved[0].updated[0];
    EXPECT_EQ(diveEntry.changedKeys,
              (QStringList{QStringLiteral("modified"), QStringLiteral("name"), QStringLiteral("site")}));
    EXPECT_EQ(diveEntry.uuid, dive->valueForKey(QStringLiteral("uuid")).toString());
    // The site reports the inverse key alone, while the dive lists the stamp along with the two
    // keys set by hand.
    EXPECT_EQ(siteEntry.changedKeys, (QStringList{QStringLiteral("dives")}));
    EXPECT_EQ(dive->committedValueForKey(QStringLiteral("name")).toString(), QStringLiteral("Renamed"));
}

}
