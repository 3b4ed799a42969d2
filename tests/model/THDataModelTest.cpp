/*
 * Checks that the data model, its entity classes and its delete and notification rules work
 * together, first on the bare model and then through a store file. The store tests that read back
 * share one cycle: build and link objects, save(), open() a new coordinator and context on the
 * same file, then fetch with all(). Pointers taken before open() belong to the dropped context, so
 * objects are recognised afterwards by uuid or by being the only one of their entity. One table of
 * entity names and classes drives the whole-model tests. The last test stays in a single context
 * and counts what observers are told.
 */
#include "THDataModelTestSupport.h"

#include "model/THBuddy.h"
#include "model/THCertification.h"
#include "model/THCritter.h"
#include "model/THCritterCategory.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THDiveLog.h"
#include "model/THDiveSite.h"
#include "model/THDiveType.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "model/THMetadata.h"
#include "model/THModelVersions.h"
#include "model/THServiceRecord.h"
#include "model/THTag.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"

#include "samples/THSampleUtils.h"

#include <QHash>
#include <QSet>
#include <functional>

using THModelTest::StoreTest;

namespace {

using IsClass = std::function<bool(THManagedObject *)>;
// Turns a compile-time class into a run-time check, so that one table can hold a different class
// in each row. A null pointer gives false, and an object of a class derived from T passes too.
template <typename T> IsClass isA()
{
    return [](THManagedObject *o) { return dynamic_cast<T *>(o) != nullptr; };
}

// The names are distinct and the first test finds each of them in a model of exactly 19 entities,
// so a loop over this table reaches the whole model. A new entity needs a row here as well as a
// new count there: without the row, the round trip below would look up a null object for it.
const struct {
    const char *entity;
    IsClass isClass;
} kEntities[] = {
    {"Dive", isA<THDive>()},
    {"DiveSite", isA<THDiveSite>()},
    {"Diver", isA<THDiver>()},
    {"Buddy", isA<THBuddy>()},
    {"GearItem", isA<THGearItem>()},
    {"GearGroup", isA<THGearGroup>()},
    {"ServiceRecord", isA<THServiceRecord>()},
    {"Tank", isA<THTank>()},
    {"Gas", isA<THGas>()},
    {"TankAndGas", isA<THTankAndGas>()},
    {"Certification", isA<THCertification>()},
    {"Critter", isA<THCritter>()},
    {"CritterCategory", isA<THCritterCategory>()},
    {"Tag", isA<THTag>()},
    {"DiveType", isA<THDiveType>()},
    {"Event", isA<THEvent>()},
    {"DiveImage", isA<THDiveImage>()},
    {"DiveLog", isA<THDiveLog>()},
    {"Metadata", isA<THMetadata>()},
};

// A value of the attribute's type that differs per attribute, so that swapped columns show.
QVariant sampleValue(const THAttributeDescription &a, int salt)
{
    // The salt is a running number, so two attributes of the same type get different values: with
    // salts 3 and 4, two integers become 103 and 104. The results are compared for exact equality
    // after the round trip, so each must survive its column type without rounding.
    switch (a.attributeType()) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
        return 100 + salt;
    case THAttributeType::Integer64:
        // Above the 32-bit range (about 4.29 billion), so a column that keeps only 32 bits would
        // return another number.
        return QVariant::fromValue<qlonglong>(5'000'000'000LL + salt);
    case THAttributeType::Double:
    case THAttributeType::Float:
        // A half plus a small whole number is exact in binary, so even a single-precision
        // attribute gives back an equal value.
        return 0.5 + salt;
    case THAttributeType::Boolean:
        // A boolean has no room for the salt. True at least differs from both an absent value and
        // false.
        return true;
    case THAttributeType::String:
        return QStringLiteral("%1 text %2").arg(a.name()).arg(salt);
    case THAttributeType::Date:
        // Whole seconds in UTC, one second apart per salt: salt 3 gives 1'600'000'003'000 ms. No
        // fraction of a second or local zone can blur the comparison.
        return QDateTime::fromMSecsSinceEpoch(1'600'000'000'000LL + salt * 1000LL, Qt::UTC);
    case THAttributeType::Binary:
        return QByteArray("blob-").append(a.name().toLatin1());
    }
    // Reached just for a type without a case above; the invalid value then stands for "no sample".
    return {};
}

// Reduces objects to their identities so that relationships can be compared across contexts, where
// the pointers differ. A set ignores the order in which a to-many relationship is returned; an
// empty list gives an empty set.
QSet<QString> uuidsOf(const QList<THManagedObject *> &objects)
{
    QSet<QString> uuids;
    for (THManagedObject *o : objects)
        uuids.insert(o->valueForKey(QStringLiteral("uuid")).toString());
    return uuids;
}

}

// A plain TEST: it needs the model alone, so no store folder or context is set up.
TEST(DataModel, HasTheNineteenEntitiesEachWithAStoredTextIdentity)
{
    const THManagedObjectModelPtr &model = THDataModel::currentModel();
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isValidated());
    EXPECT_EQ(model->versionName(), THDataModel::currentVersionName);
    // Together with the lookups in the loop, this count shows that the model has no entity the
    // table leaves out.
    EXPECT_EQ(model->entityCount(), 19);
    for (const auto &c : kEntities) {
        const THEntityDescription *entity = model->entityForName(c.entity);
        ASSERT_TRUE(entity) << c.entity;
        const THAttributeDescription *uuid = entity->attributeNamed(QStringLiteral("uuid"));
        ASSERT_TRUE(uuid) << c.entity;
        EXPECT_EQ(uuid->attributeType(), THAttributeType::String) << c.entity;
    }
    // A model built again describes the same store.
    EXPECT_EQ(THDataModel::newModel()->versionHash(), model->versionHash());
    // Pins the current version number, so a new model version has to be acknowledged here too.
    EXPECT_EQ(THDataModel::currentVersion().number, 22);
}

// Inserts by name, the way generic code does, and checks that the context picks the matching C++
// class. The templated insert<T>() would not show this as plainly, since it already names the
// class.
TEST_F(StoreTest, EveryEntityIsMadeOfItsOwnClass)
{
    for (const auto &c : kEntities) {
        THManagedObject *object = insert(c.entity);
        ASSERT_TRUE(object) << c.entity;
        EXPECT_TRUE(c.isClass(object)) << c.entity;
    }
}

// Every attribute and every relationship of every entity is written and read back from a new
// coordinator on the same file: types, names and inverses all fit the store.
TEST_F(StoreTest, EveryAttributeAndRelationshipSurvivesTheStore)
{
    const THManagedObjectModelPtr &model = THDataModel::currentModel();
    // One object per entity, all inserted before any linking, so that each relationship finds its
    // destination whatever order the entities come in.
    QHash<QString, THManagedObject *> objects;
    for (const auto &c : kEntities)
        objects.insert(c.entity, insert(c.entity));

    // Counts on across entities instead of restarting for each, so the salted values are unique in
    // the whole store and a value that lands in another table shows as well.
    int salt = 0;
    QHash<QString, QVariant> written; // "Entity.attribute" -> value
    for (const THEntityDescription *entity : model->entities()) {
        THManagedObject *object = objects.value(entity->name());
        for (const THAttributeDescription &a : entity->attributes()) {
            // The uuid keeps the value the object already has, because the read-back uses it to
            // recognise both the object and its relationship targets.
            if (a.name() == QLatin1String("uuid"))
                continue;
            const QVariant value = sampleValue(a, ++salt);
            ASSERT_TRUE(object->setValueForKey(a.name(), value))
                << entity->name().toStdString() << "." << a.name().toStdString();
            // The entity is part of the key because attribute names such as "name" occur in more
            // than one entity.
            written.insert(entity->name() + '.' + a.name(), value);
        }
        // With one object per entity, a relationship and its inverse join the same two objects, so
        // setting the link from the second side repeats it and must not spoil it. A relationship
        // to its own entity links the object to itself.
        for (const THRelationshipDescription &r : entity->relationships()) {
            THManagedObject *other = objects.value(r.destinationEntityName());
            if (r.isToMany())
                ASSERT_TRUE(object->addObjectForKey(r.name(), other));
            else
                ASSERT_TRUE(object->setObjectForKey(r.name(), other));
        }
    }
    // Read now, while the context that made the objects is still there; open() below drops it.
    QHash<QString, QString> uuids;
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it)
        uuids.insert(it.key(), it.value()->valueForKey(QStringLiteral("uuid")).toString());
    save();
    open();

    for (const THEntityDescription *entity : model->entities()) {
        const QList<THManagedObject *> found = all(entity->name());
        // Stops the test here, since first() may not be called on an empty list. Exactly one row
        // also shows that linking and saving created no extra objects.
        ASSERT_EQ(found.size(), 1) << entity->name().toStdString();
        THManagedObject *object = found.first();
        EXPECT_EQ(object->valueForKey(QStringLiteral("uuid")).toString(), uuids.value(entity->name()));
        for (const THAttributeDescription &a : entity->attributes()) {
            if (a.name() == QLatin1String("uuid") || a.name() == QLatin1String("modified"))
                continue; // modified is stamped by the save
            EXPECT_EQ(object->valueForKey(a.name()), written.value(entity->name() + '.' + a.name()))
                << entity->name().toStdString() << "." << a.name().toStdString();
        }
        for (const THRelationshipDescription &r : entity->relationships()) {
            const QString expected = uuids.value(r.destinationEntityName());
            if (r.isToMany()) {
                // Equality with a one-element set fails on a lost link as well as on a link to a
                // further object.
                EXPECT_EQ(uuidsOf(object->objectsForKey(r.name())), QSet<QString>{expected})
                    << entity->name().toStdString() << "." << r.name().toStdString();
            } else {
                THManagedObject *other = object->objectForKey(r.name());
                ASSERT_TRUE(other) << entity->name().toStdString() << "." << r.name().toStdString();
                EXPECT_EQ(other->valueForKey(QStringLiteral("uuid")).toString(), expected);
            }
        }
    }
}

TEST_F(StoreTest, AbsentNumbersStayAbsentAndZeroStaysZero)
{
    THDive *dive = insert<THDive>();
    // Zero and false are the values most easily confused with "nothing recorded", so they are
    // written while airTemp and hasTemp are left untouched. After the reload the first two must be
    // valid and equal, the other two invalid.
    dive->setValueForKey(QStringLiteral("tempLow"), 0.0);
    dive->setValueForKey(QStringLiteral("hasAir"), false);
    save();
    open();
    // value(0) gives a null pointer for an empty list, which the next line catches.
    THManagedObject *stored = all(QStringLiteral("Dive")).value(0);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->valueForKey(QStringLiteral("airTemp")).isValid());
    EXPECT_FALSE(stored->valueForKey(QStringLiteral("hasTemp")).isValid());
    EXPECT_EQ(stored->valueForKey(QStringLiteral("tempLow")), QVariant(0.0));
    EXPECT_EQ(stored->valueForKey(QStringLiteral("hasAir")), QVariant(false));
}

// A dive owns its tank rows, events and photos: they go with it. Everything else it links is
// shared and stays, only without the dive.
TEST_F(StoreTest, DeletingADiveTakesItsOwnRowsAndUnlinksSharedObjects)
{
    THDive *dive = insert<THDive>();
    const struct {
        const char *entity;
        const char *diveKey; // the dive's relationship
        const char *inverseKey; // the other side's relationship back to dives
    } shared[] = {
        {"DiveSite", "relationshipDiveSite", "relationshipDives"},
        {"Diver", "relationshipDiver", "relationshipDives"},
        {"Certification", "relationshipCertification", "relationshipDives"},
        {"Buddy", "relationshipBuddies", "relationshipDive"},
        {"DiveType", "relationshipDiveTypes", "relationshipTypeToDives"},
        {"Tag", "relationshipTags", "relationshipDives"},
        {"GearItem", "relationshipGearItems", "relationshipGearToDives"},
        {"Critter", "relationshipDiveToCritter", "relationshipCritterToDive"},
    };
    for (const auto &s : shared) {
        THManagedObject *object = insert(s.entity);
        // The link is made from the shared object's side, so the dive's own relationships are
        // filled through their inverses. The delete rules must work for links made this way too.
        ASSERT_TRUE(object->addObjectForKey(s.inverseKey, dive)) << s.entity;
    }
    // The row belongs to the dive, but the tank and gas it points to do not. Deleting the dive
    // must therefore remove the row and stop there.
    auto *row = insert<THTankAndGas>();
    row->setObjectForKey(QStringLiteral("relationshipTank"), insert<THTank>());
    row->setObjectForKey(QStringLiteral("relationshipGas"), insert<THGas>());
    dive->addTankAndGas(row);
    dive->addObjectForKey(QStringLiteral("relationshipDiveToEvents"), insert<THEvent>());
    dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), insert<THDiveImage>());
    // Saved before the deletion, so that the delete has to remove rows already in the file and not
    // just cancel pending inserts.
    save();

    context().deleteObject(dive);
    save();
    open();

    for (const char *owned : {"Dive", "TankAndGas", "Event", "DiveImage"})
        EXPECT_EQ(all(owned).size(), 0) << owned;
    for (const char *kept : {"Tank", "Gas"})
        EXPECT_EQ(all(kept).size(), 1) << kept;
    for (const auto &s : shared) {
        const QList<THManagedObject *> found = all(s.entity);
        ASSERT_EQ(found.size(), 1) << s.entity;
        // The shared object is still there, but its way back to the dive is empty: no link to a
        // deleted dive is left in the store.
        EXPECT_EQ(found.first()->countForKey(s.inverseKey), 0) << s.entity;
    }
}

TEST_F(StoreTest, DeletingSharedObjectsLeavesTheDive)
{
    THDive *dive = insert<THDive>();
    THManagedObject *site = insert(QStringLiteral("DiveSite"));
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    // The buddy is given by name and no pointer is kept; it is fetched back through the
    // relationship for the deletion below.
    dive->addBuddy(QStringLiteral("Ann"));
    auto *gear = insert<THGearItem>();
    auto *record = insert<THServiceRecord>();
    gear->addObjectForKey(QStringLiteral("relationshipServiceRecords"), record);
    dive->addObjectForKey(QStringLiteral("relationshipGearItems"), gear);
    auto *tank = insert<THTank>();
    auto *row = insert<THTankAndGas>();
    row->setObjectForKey(QStringLiteral("relationshipTank"), tank);
    dive->addTankAndGas(row);
    auto *image = insert<THDiveImage>();
    auto *event = insert<THEvent>();
    dive->addObjectForKey(QStringLiteral("relationshipDiveImages"), image);
    dive->addObjectForKey(QStringLiteral("relationshipDiveToEvents"), event);
    event->setObjectForKey(QStringLiteral("relationshipEventToDiveImage"), image);
    save();

    // The casts give the braced list one element type. The list is built completely before the
    // first deletion, so the buddy is looked up while the dive's links are still intact.
    for (THManagedObject *o :
         {site, static_cast<THManagedObject *>(dive->objectsForKey("relationshipBuddies").value(0)),
          static_cast<THManagedObject *>(gear), static_cast<THManagedObject *>(tank),
          static_cast<THManagedObject *>(image)})
        context().deleteObject(o);
    save();
    open();

    const QList<THManagedObject *> dives = all(QStringLiteral("Dive"));
    ASSERT_EQ(dives.size(), 1);
    THManagedObject *stored = dives.first();
    EXPECT_EQ(stored->objectForKey(QStringLiteral("relationshipDiveSite")), nullptr);
    EXPECT_EQ(stored->countForKey(QStringLiteral("relationshipBuddies")), 0);
    EXPECT_EQ(stored->countForKey(QStringLiteral("relationshipGearItems")), 0);
    EXPECT_EQ(stored->countForKey(QStringLiteral("relationshipDiveImages")), 0);
    // A gear item's service records go with it; a tank row stays without its tank; the
    // photo's image event stays without its photo.
    EXPECT_EQ(all(QStringLiteral("ServiceRecord")).size(), 0);
    // The row must exist before its tank is checked: the count shows that the deletion did not
    // spread from the tank to the row, and first() needs an element.
    ASSERT_EQ(stored->countForKey(QStringLiteral("relationshipTanksAndGases")), 1);
    EXPECT_EQ(stored->objectsForKey(QStringLiteral("relationshipTanksAndGases"))
                  .first()
                  ->objectForKey(QStringLiteral("relationshipTank")),
              nullptr);
    ASSERT_EQ(stored->countForKey(QStringLiteral("relationshipDiveToEvents")), 1);
    EXPECT_EQ(stored->objectsForKey(QStringLiteral("relationshipDiveToEvents"))
                  .first()
                  ->objectForKey(QStringLiteral("relationshipEventToDiveImage")),
              nullptr);
}

// Observers of a derived key hear of every change of what it is computed from.
TEST_F(StoreTest, DerivedKeysOfADiveFollowTheirInputs)
{
    THDive *dive = insert<THDive>();
    dive->setValueForKey(QStringLiteral("rawDate"), QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    dive->setValueForKey(QStringLiteral("computerSerial"), QStringLiteral("S1"));
    auto *computer = insert<THGearItem>();
    computer->setValueForKey(QStringLiteral("type"), QStringLiteral("Computer"));
    dive->addObjectForKey(QStringLiteral("relationshipGearItems"), computer);
    auto *row = insert<THTankAndGas>();
    dive->addTankAndGas(row);

    // The cases run in order on one dive, and each must really change something. The computer
    // starts without a serial: setting it to S1 makes it match the dive's S1, and the next case
    // moves the dive to S2, which ends the match. Both times the computerItem observers must hear
    // of it, although the first change is made on the gear item and not on the dive.
    const struct {
        const char *key;
        std::function<void()> change;
    } cases[] = {
        {"date",
         [&] {
             dive->setValueForKey(QStringLiteral("rawDate"), QDateTime::fromSecsSinceEpoch(1'700'003'600, Qt::UTC));
         }},
        {"date", [&] { dive->setTimezone(QTimeZone("Asia/Tokyo")); }},
        {"year", [&] { dive->setDate(QDateTime(QDate(2001, 5, 5), QTime(9, 0))); }},
        {"displayTimezone", [&] { dive->setDisplayTimezone(QStringLiteral("Europe/Oslo")); }},
        {"hasProfile", [&] { dive->setSamples(QByteArray(12, '\1')); }},
        {"hasBPM", [&] { dive->setSamples(QByteArray(16, '\2')); }},
        {"computerItem", [&] { computer->setValueForKey(QStringLiteral("serial"), QStringLiteral("S1")); }},
        {"computerItem", [&] { dive->setValueForKey(QStringLiteral("computerSerial"), QStringLiteral("S2")); }},
        {"tanksAndGases", [&] { row->setValueForKey(QStringLiteral("order"), 5); }},
        {"tanksAndGases", [&] { dive->addTankAndGas(insert<THTankAndGas>()); }},
    };
    for (const auto &c : cases) {
        int told = 0;
        // The observer holds a reference to the local counter, so it has to be removed before this
        // pass ends.
        const int token = dive->addObserver(c.key, [&](THManagedObject *, const QString &) { ++told; });
        c.change();
        dive->removeObserver(token);
        // At least once, not exactly once: a setter may touch several inputs of the key and tell
        // of each.
        EXPECT_GE(told, 1) << c.key;
    }
}
