// The logbook's older model versions and the steps that carry a store from one to the next.
// Stores of any version are written here by key from that version's model, migrated one step,
// and read back field by field.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include "model/THDataModel.h"
#include "model/THDiveImage.h"
#include "model/THMigrationFiles.h"
#include "model/THMigrationPolicies.h"
#include "model/THModelHistory.h"
#include "model/THModelVersions.h"
#include "model/THUtilities+Store.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THMigrationManager.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THPredicate.h"
#include "platform/store/THSortDescriptor.h"
#include "platform/store/THStoreFaultPoint.h"
#include "support/THTestSupport.h"
#include "util/THUtilities.h"

namespace {

using Values = QVariantMap;

// The current version's model comes from THDataModel and passes through plainModel; older ones
// come from the history. Callers can therefore ask for version + 1 without treating the last step
// as a special case.
THManagedObjectModelPtr modelOf(int version)
{
    if (version == THModelHistory::kCurrentVersion)
        return THMigrationManager::plainModel(*THDataModel::currentModel());
    return THModelHistory::modelForVersion(version);
}

// A store of one version written by key.
class VersionStore {
public:
    // Creates the store file with the given version's model. A constructor cannot use fatal
    // assertions, so a failed open is recorded and the context is still made.
    explicit VersionStore(int version, const QString &path) : m_version(version), m_path(path)
    {
        m_coordinator = THPersistentStoreCoordinator::create(modelOf(version));
        THError error;
        EXPECT_TRUE(m_coordinator->addPersistentStore(path, {}, &error)) << error.toString().toStdString();
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, m_coordinator);
    }
    // Inserts an object and fills it by key. A missing entity is recorded as a failure and gives
    // null, so chained calls such as insert(...)->setObjectForKey(...) need an entity that this
    // version has.
    THManagedObject *insert(const char *entity, const Values &values = {})
    {
        THManagedObject *object = context->insertNewObjectForEntityForName(QString::fromLatin1(entity));
        if (!object) {
            ADD_FAILURE() << "version " << m_version << " has no " << entity;
            static THManagedObject *none = nullptr;
            return none;
        }
        // A rejected key is reported with its entity, which points to a test that uses a field
        // from the wrong version.
        for (auto it = values.begin(); it != values.end(); ++it)
            EXPECT_TRUE(object->setValueForKey(it.key(), it.value())) << entity << " " << it.key().toStdString();
        return object;
    }
    void save()
    {
        // The assertion leaves only this method; the calling test runs on with its failure
        // recorded.
        THError error;
        ASSERT_TRUE(context->save(&error)) << error.toString().toStdString();
    }
    std::unique_ptr<THManagedObjectContext> context;

private:
    int m_version;
    QString m_path;
    THPersistentStoreCoordinatorPtr m_coordinator;
};

// The store after one step, opened with the next version's model.
class Migrated {
public:
    // Runs the single step from version to version + 1 into a separate file and opens the result.
    // If no mapping can be built it returns early with ok false and no context, so tests have to
    // assert ok before they read anything.
    Migrated(int version, const QString &sourcePath, const QString &destinationPath)
    {
        THError error;
        const THManagedObjectModelPtr source = modelOf(version), destination = modelOf(version + 1);
        auto mapping = THModelHistory::mappingFromVersion(version, *source, *destination, &error);
        EXPECT_TRUE(mapping) << error.toString().toStdString();
        if (!mapping)
            return;
        // The version has to be on the mapping before the manager receives it; the hand-built step
        // in the file test further down does the same.
        mapping->setUserInfoValue(QStringLiteral("sourceVersion"), version);
        THMigrationManager manager(source, destination);
        ok = manager.migrateStoreFromURL(sourcePath, THSQLiteStoreType, {}, *mapping, destinationPath,
                                         THSQLiteStoreType, {}, &error);
        EXPECT_TRUE(ok) << error.toString().toStdString();
        // The result is opened with the destination model and no options, so it must already have
        // the next version's shape.
        m_coordinator = THPersistentStoreCoordinator::create(destination);
        EXPECT_TRUE(m_coordinator->addPersistentStore(destinationPath, {}, &error));
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, m_coordinator);
    }
    // Without a sort key no order is asked for, so a caller that indexes the result should pass a
    // key or expect a single object.
    QList<THManagedObject *> all(const char *entity, const char *sortKey = nullptr)
    {
        THFetchRequest request(QString::fromLatin1(entity));
        if (sortKey)
            request.setSortDescriptors({THSortDescriptor(QString::fromLatin1(sortKey))});
        return context->executeFetchRequest(request);
    }
    // Scans all objects and returns the first whose value equals the given one, or null. Pass the
    // attribute's own type: notes are bytes in the older versions and text later.
    THManagedObject *one(const char *entity, const char *key, const QVariant &value)
    {
        for (THManagedObject *o : all(entity))
            if (o->valueForKey(QString::fromLatin1(key)) == value)
                return o;
        return nullptr;
    }
    // Stays false when the constructor gives up early, which is what the tests rely on.
    bool ok = false;
    std::unique_ptr<THManagedObjectContext> context;

private:
    THPersistentStoreCoordinatorPtr m_coordinator;
};

// Every test gets a fresh folder for its store files and its own data home, so files written by
// one cannot turn up in another.
class ModelHistory : public ::testing::Test {
protected:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
    THTest::TemporaryDataHome m_home;
};

// Returns one attribute of each object as sorted text, because related objects come back in no
// promised order.
QStringList names(const QList<THManagedObject *> &objects, const char *key = "name")
{
    QStringList out;
    for (THManagedObject *o : objects)
        out.append(o->valueForKey(QString::fromLatin1(key)).toString());
    out.sort();
    return out;
}

TEST_F(ModelHistory, EveryVersionHasItsOwnShapeAndEveryMappingFitsItsModels)
{
    // Collects the hash of each version's model. A repeated hash would mean that two versions have
    // the same shape and that a store could not be matched to one of them by its hash.
    QSet<QString> hashes;
    for (int v = THModelHistory::kOldestVersion; v <= THModelHistory::kCurrentVersion; ++v) {
        THError error;
        const THManagedObjectModelPtr model = modelOf(v);
        ASSERT_TRUE(model) << v;
        EXPECT_FALSE(hashes.contains(model->versionHash())) << "version " << v << " has the shape of another";
        hashes.insert(model->versionHash());
        // The last version has no successor and so no mapping to check.
        if (v == THModelHistory::kCurrentVersion)
            break;
        const THManagedObjectModelPtr next = modelOf(v + 1);
        auto mapping = THModelHistory::mappingFromVersion(v, *model, *next, &error);
        ASSERT_TRUE(mapping) << v << error.toString().toStdString();
        // Both ends of every entity mapping must exist, the source in the older model and the
        // destination in the newer, before their properties can be looked up.
        for (const THEntityMapping &m : mapping->entityMappings()) {
            const THEntityDescription *source = model->entityForName(m.sourceEntityName());
            const THEntityDescription *destination = next->entityForName(m.destinationEntityName());
            ASSERT_TRUE(source && destination) << v << " " << m.name().toStdString();
            for (const THPropertyMapping &p : m.attributeMappings()) {
                EXPECT_TRUE(destination->attributeNamed(p.name)) << v << " " << p.name.toStdString();
                // A value computed by an expression, or one with no source key, needs no source
                // attribute; any other must name one that exists.
                EXPECT_TRUE(p.valueExpression || p.sourceKey.isEmpty() || source->attributeNamed(p.sourceKey))
                    << v << " " << p.sourceKey.toStdString();
            }
            // Relationships are checked at both ends without such exceptions.
            for (const THPropertyMapping &p : m.relationshipMappings())
                EXPECT_TRUE(destination->relationshipNamed(p.name) && source->relationshipNamed(p.sourceKey))
                    << v << " " << p.name.toStdString();
        }
    }
    // Versions 4 to 22 make 19 different shapes.
    EXPECT_EQ(hashes.size(), 19);
    // The entities appear where the history says.
    const struct {
        const char *entity;
        int first;
    } appear[] = {{"ServiceRecord", 5}, {"DiveType", 8},    {"Diver", 9}, {"Gas", 10},
                  {"Tank", 10},         {"TankAndGas", 10}, {"Event", 22}};
    // Each entity is looked up in the version just before it appears and in the one where it does,
    // which pins the exact step.
    for (const auto &a : appear) {
        EXPECT_FALSE(modelOf(a.first - 1)->entityForName(QString::fromLatin1(a.entity))) << a.entity;
        EXPECT_TRUE(modelOf(a.first)->entityForName(QString::fromLatin1(a.entity))) << a.entity;
    }
    // DivePoint is still there at 21, the version whose step turns the points into a sample blob
    // and events.
    EXPECT_TRUE(modelOf(21)->entityForName(QStringLiteral("DivePoint")));
    // The identity is called uuidInternal at version 11 and uuid from 12 on, so stores written by
    // key have to use the name that fits their version.
    EXPECT_TRUE(modelOf(11)->entityForName(QStringLiteral("Diver"))->attributeNamed(QStringLiteral("uuidInternal")));
    EXPECT_TRUE(modelOf(12)->entityForName(QStringLiteral("Diver"))->attributeNamed(QStringLiteral("uuid")));
}

TEST_F(ModelHistory, Version4FlatFieldsBecomeSitesBuddiesTanksAndServiceRecords)
{
    {
        // The inner block closes the store before the step opens the same file. The notes serve as
        // handles for finding each dive again, because the other fields change their form.
        VersionStore s(4, path("v4.sqlite"));
        s.insert("Dive", {{"rating", "4"},
                          {"visibility", 12.5},
                          {"buddy", "Ann, Bob"},
                          {"site", "Reef"},
                          {"country", "Malta"},
                          {"location", "Gozo"},
                          {"gpsLat", 36.0},
                          {"tankSize", 12.0},
                          {"notes", QByteArray("n1")}});
        // Same site fields, tank size and buddy Bob as the first dive, so the step has to reuse
        // those objects instead of making a second set.
        s.insert("Dive", {{"buddy", "Bob"},
                          {"site", "Reef"},
                          {"country", "Malta"},
                          {"location", "Gozo"},
                          {"tankSize", 12.0},
                          {"notes", QByteArray("n2")}});
        // Only separators: splitting this text yields empty names, and none of them may become a
        // buddy.
        s.insert("Dive", {{"buddy", ",,"}, {"notes", QByteArray("n3")}});
        s.insert("GearItem", {{"name", "Fins"}, {"dateLastService", QDateTime(QDate(2009, 5, 1), QTime(), Qt::UTC)}});
        s.save();
    }
    // Runs the single step from version 4 to 5.
    Migrated m(4, path("v4.sqlite"), path("v5.sqlite"));
    ASSERT_TRUE(m.ok);
    THManagedObject *first = m.one("Dive", "notes", QByteArray("n1"));
    THManagedObject *second = m.one("Dive", "notes", QByteArray("n2"));
    THManagedObject *third = m.one("Dive", "notes", QByteArray("n3"));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->valueForKey(QStringLiteral("rating")), QVariant(4));
    // Visibility goes the opposite way to rating: a number becomes text, 12.5 turning into "12.5".
    EXPECT_EQ(first->valueForKey(QStringLiteral("visibility")), QVariant(QStringLiteral("12.5")));
    EXPECT_EQ(names(first->objectsForKey(QStringLiteral("relationshipBuddies"))),
              (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}));
    EXPECT_EQ(names(m.all("Buddy")), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")})); // shared, none empty
    EXPECT_EQ(third->countForKey(QStringLiteral("relationshipBuddies")), 0);
    // Comparing the pointers shows that both dives refer to one site object, not to two with equal
    // fields.
    EXPECT_EQ(first->objectForKey(QStringLiteral("relationshipDiveSite")),
              second->objectForKey(QStringLiteral("relationshipDiveSite")));
    EXPECT_EQ(m.all("DiveSite").size(), 2); // Reef, and the one of dives without site fields
    // A tank with only a size: one gear item, working pressure absent, shared by both dives.
    const QList<THManagedObject *> tanks = first->objectsForKey(QStringLiteral("relationshipGearItems"));
    ASSERT_EQ(tanks.size(), 1);
    EXPECT_EQ(tanks[0]->valueForKey(QStringLiteral("type")), QVariant(QStringLiteral("Tank")));
    EXPECT_FALSE(tanks[0]->valueForKey(QStringLiteral("workingPressure")).isValid());
    // The second dive gets the very same gear item, because its tank data is equal.
    EXPECT_EQ(second->objectsForKey(QStringLiteral("relationshipGearItems")), tanks);
    // A dive without tank fields gets no tank item at all.
    EXPECT_EQ(third->countForKey(QStringLiteral("relationshipGearItems")), 0);
    THManagedObject *fins = m.one("GearItem", "name", QStringLiteral("Fins"));
    ASSERT_TRUE(fins);
    const QList<THManagedObject *> records = fins->objectsForKey(QStringLiteral("relationshipServiceRecords"));
    // The single service date on the item becomes one record that holds that date.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]->valueForKey(QStringLiteral("serviceDate")).toDateTime().date(), QDate(2009, 5, 1));
}

// Ratings were texts at version 4: the step takes the leading number of each; version 9 reads
// tank sizes and pressures as whole numbers, cut toward zero.
TEST_F(ModelHistory, RatingTextsBecomeTheNumbersTheyBeginWith)
{
    // Text without a leading number, such as "" or "stars", leaves the rating absent, while a text
    // that was itself absent gives 0. Blanks around the number do no harm.
    const struct {
        QVariant text;
        QVariant rating;
    } ratings[] = {{"4.0", 4}, {"2 stars", 2}, {"", QVariant()}, {" 3 ", 3}, {"stars", QVariant()},
                   {"5", 5},   {QVariant(), 0}};
    {
        VersionStore s(4, path("r4.sqlite"));
        // The counter is written into the notes; the second loop counts from 0 in the same order
        // and so finds the dive of each row.
        int n = 0;
        for (const auto &r : ratings)
            s.insert("Dive", {{"rating", r.text}, {"notes", QByteArray::number(n++)}});
        s.save();
    }
    Migrated m(4, path("r4.sqlite"), path("r5.sqlite"));
    ASSERT_TRUE(m.ok);
    int n = 0;
    for (const auto &r : ratings) {
        THManagedObject *dive = m.one("Dive", "notes", QByteArray::number(n++));
        ASSERT_TRUE(dive);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("rating")), r.rating)
            << "rating text " << r.text.toString().toStdString();
    }
}

TEST_F(ModelHistory, Version5DurationsCoordinatesAndImagesWithoutDive)
{
    {
        VersionStore s(5, path("a.sqlite"));
        // The stored duration of 10 has to lose against the samples: their greatest time, 3120,
        // becomes the duration.
        THManagedObject *withPoints = s.insert("Dive", {{"totalDuration", 10}, {"notes", QByteArray("p")}});
        // Inserted out of order, so code that took the last point would get 1500 instead of 3120.
        for (double t : {3120.0, 0.0, 1500.0})
            s.insert("DivePoint", {{"sampleTime", t}})->setObjectForKey(QStringLiteral("relationshipDive"), withPoints);
        // Without samples the old value is read as minutes: 52 * 60 = 3120 seconds.
        s.insert("Dive", {{"totalDuration", 52}, {"notes", QByteArray("m")}});
        s.insert("DiveSite", {{"name", "Reef"}, {"gpsLat", "35.5"}, {"gpsLon", "14.25"}});
        // This photo belongs to no dive, and the step must drop it.
        s.insert("DiveImage", {{"path", "/nowhere.jpg"}});
        s.save();
    }
    Migrated m(5, path("a.sqlite"), path("b.sqlite"));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.one("Dive", "notes", QByteArray("p"))->valueForKey(QStringLiteral("totalDuration")), QVariant(3120));
    EXPECT_EQ(m.one("Dive", "notes", QByteArray("m"))->valueForKey(QStringLiteral("totalDuration")), QVariant(3120));
    THManagedObject *site = m.one("DiveSite", "name", QStringLiteral("Reef"));
    // The coordinates were text in version 5 and have to come out as numbers.
    EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLat")), QVariant(35.5));
    EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLon")), QVariant(14.25));
    EXPECT_TRUE(m.all("DiveImage").isEmpty());
}

TEST_F(ModelHistory, Versions7To9TypesDiversTimeZonesSearchesAndGases)
{
    {
        VersionStore s(7, path("7.sqlite"));
        // The types are one comma-separated text in version 7 and become linked DiveType objects.
        s.insert("Dive", {{"type", "Wreck, Night"}, {"notes", QByteArray("a")}});
        s.insert("Dive", {{"type", ",,"}, {"notes", QByteArray("b")}});
        s.save();
    }
    Migrated m7(7, path("7.sqlite"), path("8.sqlite"));
    ASSERT_TRUE(m7.ok);
    EXPECT_EQ(names(m7.one("Dive", "notes", QByteArray("a"))->objectsForKey(QStringLiteral("relationshipDiveTypes"))),
              (QStringList{QStringLiteral("Night"), QStringLiteral("Wreck")}));
    // The dive holding only ",," adds no type with an empty name, so the count stays at two.
    EXPECT_EQ(m7.all("DiveType").size(), 2);
    EXPECT_TRUE(m7.one("Dive", "notes", QByteArray("a"))->valueForKey(QStringLiteral("modified")).isValid());

    {
        VersionStore s(8, path("8b.sqlite"));
        // The step clears hasTemp for the Suunto D3, while the D4i below keeps it. Both start as
        // true, so a step that treated all computers alike would fail one of the checks.
        s.insert("Dive", {{"computer", "Suunto D3"}, {"hasTemp", true}, {"notes", QByteArray("d3")}});
        s.insert("Dive",
                 {{"computer", "Suunto D4i"}, {"hasTemp", true}, {"diver", "Ann Lee"}, {"notes", QByteArray("x")}});
        s.insert("GearItem", {{"name", "BCD"}, {"ownerName", "Ann Lee"}});
        // The saved search uses the old field names, which no longer fit once diver and types are
        // objects of their own.
        s.insert("DiveLog", {{"name", "Ann's"}, {"predicate", "diver == \"Ann Lee\" AND type CONTAINS \"Night\""}});
        s.save();
    }
    Migrated m8(8, path("8b.sqlite"), path("9.sqlite"));
    ASSERT_TRUE(m8.ok);
    THManagedObject *d3 = m8.one("Dive", "notes", QByteArray("d3"));
    THManagedObject *other = m8.one("Dive", "notes", QByteArray("x"));
    EXPECT_EQ(d3->valueForKey(QStringLiteral("hasTemp")), QVariant(false));
    EXPECT_EQ(other->valueForKey(QStringLiteral("hasTemp")), QVariant(true));
    // A dive without a diver name is given a diver whose first name is "Default".
    EXPECT_EQ(d3->objectForKey(QStringLiteral("relationshipDiver"))->valueForKey(QStringLiteral("firstName")),
              QVariant(QStringLiteral("Default")));
    // The name on the dive and the owner's name on the gear item are equal, so both have to lead
    // to one Diver object.
    EXPECT_EQ(other->objectForKey(QStringLiteral("relationshipDiver")),
              m8.one("GearItem", "name", QStringLiteral("BCD"))->objectForKey(QStringLiteral("relationshipOwner")));
    // The default diver and Ann Lee; a third would mean that a name was not shared.
    EXPECT_EQ(m8.all("Diver").size(), 2);
    EXPECT_FALSE(d3->valueForKey(QStringLiteral("timezone")).toString().isEmpty());
    const QString search = m8.all("DiveLog")[0]->valueForKey(QStringLiteral("predicate")).toString();
    // Comparison with a name now goes through the relationship to displayName, and the single type
    // becomes types.
    EXPECT_TRUE(search.contains(QStringLiteral("relationshipDiver.displayName"))) << search.toStdString();
    EXPECT_TRUE(search.contains(QStringLiteral("types"))) << search.toStdString();
    EXPECT_TRUE(
        m8.one("GearItem", "name", QStringLiteral("BCD"))->valueForKey(QStringLiteral("uuidInternal")).isValid());

    {
        VersionStore s(9, path("9b.sqlite"));
        // Version 9 keeps gas and pressures on the dive itself, and the tank as a gear item. The
        // step joins them into one row that links a Gas and a Tank.
        THManagedObject *nitrox = s.insert("Dive", {{"nitroxEnrichment", 32},
                                                    {"gasModel", "Nitrox"},
                                                    {"airStart", 3000.0},
                                                    {"airEnd", 700.0},
                                                    {"totalDuration", 2400},
                                                    {"notes", QByteArray("32")}});
        // The type is written in capitals, so recognising a tank must not depend on letter case.
        nitrox->addObjectForKey(QStringLiteral("relationshipGearItems"),
                                s.insert("GearItem", {{"type", "TANK"},
                                                      {"manufacturer", "Acme"},
                                                      {"name", "AL80"},
                                                      {"tankSize", 11.1},
                                                      {"workingPressure", 207.0}}));
        // With no enrichment given, the gas model decides: "Air" yields a row with 21% oxygen,
        // while "Gauge" yields no row.
        s.insert("Dive", {{"nitroxEnrichment", 0}, {"gasModel", "Air"}, {"notes", QByteArray("air")}});
        s.insert("Dive", {{"nitroxEnrichment", 0}, {"gasModel", "Gauge"}, {"notes", QByteArray("gauge")}});
        s.save();
    }
    Migrated m9(9, path("9b.sqlite"), path("10.sqlite"));
    ASSERT_TRUE(m9.ok);
    // Finds a dive by its notes and returns its tank rows; the notes must exist, as the result of
    // one() is used directly.
    auto rowOf = [&](const char *notes) {
        return m9.one("Dive", "notes", QByteArray(notes))->objectsForKey(QStringLiteral("relationshipTanksAndGases"));
    };
    const QList<THManagedObject *> rows = rowOf("32");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->objectForKey(QStringLiteral("relationshipGas"))->valueForKey(QStringLiteral("oxygen")),
              QVariant(32.0));
    // The tank's name joins maker and name, so "Acme" and "AL80" become "Acme AL80".
    EXPECT_EQ(rows[0]->objectForKey(QStringLiteral("relationshipTank"))->valueForKey(QStringLiteral("name")),
              QVariant(QStringLiteral("Acme AL80")));
    // The row takes over the whole dive's duration, 2400 seconds, since the dive has a single
    // tank.
    EXPECT_EQ(rows[0]->valueForKey(QStringLiteral("duration")), QVariant(2400.0));
    EXPECT_EQ(rows[0]->valueForKey(QStringLiteral("airStart")), QVariant(3000.0));
    ASSERT_EQ(rowOf("air").size(), 1);
    EXPECT_EQ(rowOf("air")[0]->objectForKey(QStringLiteral("relationshipGas"))->valueForKey(QStringLiteral("oxygen")),
              QVariant(21.0));
    EXPECT_TRUE(rowOf("gauge").isEmpty());
}

TEST_F(ModelHistory, RichTextNotesIdentitiesAlarmsAndDataTypes)
{
    // Valid rich text with a font table but no words, so its plain text is empty.
    const QByteArray emptyRTF("{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}}");
    {
        VersionStore s(12, path("12.sqlite"));
        // Notes change their form in this step, so the identifier is used to find the dives.
        s.insert("Dive", {{"notes", emptyRTF}, {"identifier", "empty"}});
        s.insert("Dive", {{"notes", QByteArray("{\\rtf1 Turtle\\par at 18 m}")}, {"identifier", "text"}});
        s.save();
    }
    Migrated m12(12, path("12.sqlite"), path("13.sqlite"));
    ASSERT_TRUE(m12.ok);
    EXPECT_EQ(m12.one("Dive", "identifier", QStringLiteral("empty"))->valueForKey(QStringLiteral("notes")),
              QVariant(QString(""))); // an empty text, not absent
    // The paragraph mark turns into a line break and the formatting is gone.
    EXPECT_EQ(m12.one("Dive", "identifier", QStringLiteral("text"))->valueForKey(QStringLiteral("notes")),
              QVariant(QStringLiteral("Turtle\nat 18 m")));
    {
        VersionStore s(17, path("17.sqlite"));
        s.insert("GearItem", {{"notes", emptyRTF}, {"name", "empty"}});
        s.save();
    }
    Migrated m17(17, path("17.sqlite"), path("18.sqlite"));
    ASSERT_TRUE(m17.ok);
    // For gear the step from 17 to 18 leaves the notes absent, unlike the dive notes above, which
    // become an empty text.
    EXPECT_FALSE(m17.one("GearItem", "name", QStringLiteral("empty"))->valueForKey(QStringLiteral("notes")).isValid());

    {
        VersionStore s(16, path("p16.sqlite"));
        // Written once with a small and once with a capital letter. The copy in extra_data keeps
        // the original spelling, so the points can be found after the alarm has changed.
        for (const char *alarm : {"p02", "P02"})
            s.insert("DivePoint", {{"alarm", alarm}, {"extra_data", alarm}});
        s.save();
    }
    Migrated m16(16, path("p16.sqlite"), path("p17.sqlite"));
    ASSERT_TRUE(m16.ok);
    // The digit zero in "p02" is replaced by the letter o. The match is exact, so "P02" passes
    // through unchanged.
    EXPECT_EQ(m16.one("DivePoint", "extra_data", QStringLiteral("p02"))->valueForKey(QStringLiteral("alarm")),
              QVariant(QStringLiteral("po2")));
    EXPECT_EQ(m16.one("DivePoint", "extra_data", QStringLiteral("P02"))->valueForKey(QStringLiteral("alarm")),
              QVariant(QStringLiteral("P02")));
    // The identity is filled in by the step, as the source points had none.
    EXPECT_TRUE(
        m16.one("DivePoint", "extra_data", QStringLiteral("P02"))->valueForKey(QStringLiteral("uuid")).isValid());

    // An absent source gives 0, "Manual" gives 4, the three file or database imports give 3, and a
    // named computer gives 1. "DM4 export" and "DivingLog SQL" show that more than a bare "UDDF"
    // leads to 3.
    const struct {
        QVariant source;
        int type;
    } sources[] = {{QVariant(), 0},
                   {QStringLiteral("Manual"), 4},
                   {QStringLiteral("UDDF"), 3},
                   {QStringLiteral("DM4 export"), 3},
                   {QStringLiteral("DivingLog SQL"), 3},
                   {QStringLiteral("Suunto D4i"), 1}};
    {
        VersionStore s(18, path("18.sqlite"));
        // The dive number links each stored dive to its row in the table, as both loops count in
        // the same order.
        int n = 0;
        for (const auto &c : sources)
            s.insert("Dive", {{"dataSource", c.source}, {"diveNumber", n++}});
        s.save();
    }
    Migrated m18(18, path("18.sqlite"), path("19.sqlite"));
    ASSERT_TRUE(m18.ok);
    int n = 0;
    for (const auto &c : sources)
        EXPECT_EQ(m18.one("Dive", "diveNumber", n++)->valueForKey(QStringLiteral("dataType")), QVariant(c.type))
            << c.source.toString().toStdString();
}

TEST_F(ModelHistory, Version21PointsBecomeTheSampleBlobAndEvents)
{
    // Has to exist before the step runs, since the unknown alarm is logged during it.
    THTest::LogCapture log;
    {
        VersionStore s(21, path("21.sqlite"));
        THManagedObject *dive = s.insert("Dive", {{"uuid", "D1"}});
        // Deliberately out of time order. The two bookmarks fall into the same whole second, and
        // "mystery" is an alarm that the step does not know.
        const struct {
            double time;
            const char *alarm;
        } points[] = {{20, nullptr}, {0, "surface"}, {10.6, "bookmark"}, {10.9, "bookmark"}, {15, "mystery"}};
        for (const auto &p : points) {
            Values values{{"sampleTime", p.time}, {"depth", 5.0}, {"ndt", 99}};
            // The point at 20 s has no alarm key at all, so it may add a sample but no event.
            if (p.alarm)
                values.insert(QStringLiteral("alarm"), QString::fromLatin1(p.alarm));
            s.insert("DivePoint", values)->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        }
        s.save();
    }
    Migrated m(21, path("21.sqlite"), path("22.sqlite"));
    ASSERT_TRUE(m.ok);
    THManagedObject *dive = m.one("Dive", "uuid", QStringLiteral("D1"));
    ASSERT_TRUE(dive);
    const QByteArray blob = dive->valueForKey(QStringLiteral("samples")).toByteArray();
    // A header of 4 bytes and five records of 24 bytes make 124. All points become samples,
    // whether or not they carry an alarm.
    ASSERT_EQ(blob.size(), 4 + 5 * 24);
    EXPECT_EQ(qFromLittleEndian<quint32>(blob.constData()), 1u);
    // Records in time order; the second (10.6 s) holds ndt 99.
    float t1;
    // The second record starts at byte 4 + 24 = 28. The bytes are copied out because that place in
    // the array need not be aligned for a float.
    memcpy(&t1, blob.constData() + 4 + 24, 4);
    EXPECT_FLOAT_EQ(t1, 10.6f);
    // The ndt value lies 12 bytes into the record, at byte 40 of the blob.
    EXPECT_EQ(qFromLittleEndian<qint32>(blob.constData() + 4 + 24 + 12), 99);
    QStringList uuids;
    for (THManagedObject *event : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"))) {
        // Both bookmarks become type 28; "surface" and "mystery" make no event.
        EXPECT_EQ(event->valueForKey(QStringLiteral("type")), QVariant(28));
        uuids.append(event->valueForKey(QStringLiteral("uuid")).toString());
    }
    uuids.sort();
    // The identity is built from dive, type and whole second. 10.6 and 10.9 are both cut to 10, so
    // the second event takes "-2" to stay unique.
    EXPECT_EQ(uuids, (QStringList{QStringLiteral("D1-28-10"), QStringLiteral("D1-28-10-2")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown Alarm: mystery")));
    // "surface" is known but makes no event, so it must not be logged as unknown.
    EXPECT_FALSE(log.contains(QStringLiteral("Unknown Alarm: surface")));
    EXPECT_EQ(THMigrationPolicies::typeForAlarm(QStringLiteral("user_depth_alarm")), 29);
    // Alarm names are matched with their letter case: "Bookmark" gives 30, while "bookmark" gave
    // 28 above.
    EXPECT_EQ(THMigrationPolicies::typeForAlarm(QStringLiteral("Bookmark")), 30);
}

}

namespace {

// Makes a small picture of 4 by 3 pixels. Tests recognise it by that size after it has been stored
// as a file in another format.
QByteArray pngBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray out;
    QBuffer buffer(&out);
    // The buffer has to be open for writing before the image is saved into it; the bytes land in
    // out.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Creates the folders above the file first, since opening a file does not make them. A failed open
// ends only this helper, with the failure recorded.
void writeFile(const QString &path, const QByteArray &bytes = "photo")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The tests below bracket file work with begin() and then either commit() or discard(): copies are
// made while the step runs, and the originals are touched only at the commit.
TEST_F(ModelHistory, FileStepsCopyAndRemoveOriginalsOnlyAfterTheSwap)
{
    const QString app = THUtilities::applicationSupportFolder();
    QDir().mkpath(app);
    // Version 6: image data becomes JPEG files; a photo marker follows its photo.
    {
        VersionStore s(6, path("6.sqlite"));
        s.insert("DiveSite", {{"name", "Reef"}, {"image", pngBytes()}});
        // Bytes that do not decode as a picture must lead to an absent image, not to a broken file
        // or a failed step.
        s.insert("DiveSite", {{"name", "Junk"}, {"image", QByteArray("not an image")}});
        THManagedObject *dive = s.insert("Dive", {{"date", QDateTime(QDate(2010, 3, 4), QTime(10, 0), Qt::UTC)}});
        // These bytes are no real picture, so finding them unchanged in the new file shows that a
        // photo's data is written as it is.
        THManagedObject *image =
            s.insert("DiveImage", {{"path", "/old/a.jpg"}, {"hasImage", true}, {"image", QByteArray("jpegdata")}});
        image->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        // Two markers name the same photo. The step moves one of them to the new path and leaves
        // the other with the old one.
        for (double t : {10.0, 20.0})
            s.insert("DivePoint", {{"sampleTime", t}, {"alarm", "image"}, {"extra_data", "/old/a.jpg"}})
                ->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        s.save();
    }
    // Starts a new record of file work before the step that will add to it.
    THMigrationFiles::begin();
    Migrated m6(6, path("6.sqlite"), path("7.sqlite"));
    ASSERT_TRUE(m6.ok);
    THMigrationFiles::commit();
    const QString siteImage =
        m6.one("DiveSite", "name", QStringLiteral("Reef"))->valueForKey(QStringLiteral("image")).toString();
    EXPECT_TRUE(siteImage.endsWith(QStringLiteral(".jpg")));
    // The stored data was PNG and the file is a JPEG; the size of 4 by 3 shows that it was decoded
    // and written again.
    EXPECT_EQ(QImage(siteImage).size(), QSize(4, 3));
    EXPECT_FALSE(m6.one("DiveSite", "name", QStringLiteral("Junk"))->valueForKey(QStringLiteral("image")).isValid());
    THManagedObject *photo = m6.all("DiveImage")[0];
    const QString photoPath = photo->valueForKey(QStringLiteral("path")).toString();
    // The path now names the new file, so the old one survives only here.
    EXPECT_EQ(photo->valueForKey(QStringLiteral("originalPath")), QVariant(QStringLiteral("/old/a.jpg")));
    QFile written(photoPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << photoPath.toStdString();
    EXPECT_EQ(written.readAll(), QByteArray("jpegdata"));
    // Sorted by time so that the first entry is the marker at 10 s, the one that is moved.
    const QList<THManagedObject *> markers = m6.all("DivePoint", "sampleTime");
    EXPECT_EQ(markers[0]->valueForKey(QStringLiteral("extra_data")), QVariant(photoPath));
    EXPECT_EQ(markers[1]->valueForKey(QStringLiteral("extra_data")), QVariant(QStringLiteral("/old/a.jpg")));

    // Version 10: files renamed by identity; inside the application folder the original goes
    // only at commit, outside it stays; a missing file and an unsafe identity copy nothing.
    const QString inside = app + QStringLiteral("/Diver Images/me");
    // Lies in the test's own folder and not in the application folder, so the step may copy it but
    // never remove it.
    const QString outside = path("outside.png");
    writeFile(inside);
    writeFile(outside);
    {
        VersionStore s(10, path("10.sqlite"));
        // The diver has no identity yet; the step has to give one, because the file is named after
        // it.
        s.insert("Diver", {{"firstName", "Ann"}, {"photo", inside}});
        s.insert("GearItem", {{"name", "Fins"}, {"uuidInternal", "G1"}, {"image", outside}});
        s.insert("GearItem", {{"name", "Gone"}, {"uuidInternal", "G2"}, {"image", path("missing.png")}});
        s.insert("DiveSite", {{"name", "Evil"}, {"uuidInternal", "../../x"}, {"image", outside}});
        s.save();
    }
    // Captures the message about the file that is left in place, so it must be created before the
    // step.
    THTest::LogCapture log;
    THMigrationFiles::begin();
    Migrated m10(10, path("10.sqlite"), path("11.sqlite"));
    ASSERT_TRUE(m10.ok);
    THManagedObject *ann = m10.one("Diver", "firstName", QStringLiteral("Ann"));
    const QString identity = ann->valueForKey(QStringLiteral("uuidInternal")).toString();
    // The original has no extension, so the new name ends with the bare dot after the identity.
    EXPECT_EQ(ann->valueForKey(QStringLiteral("photo")), QVariant(identity + QStringLiteral(".")));
    EXPECT_TRUE(QFileInfo::exists(THUtilities::personalImageFolder() + QLatin1Char('/') + identity + QLatin1Char('.')));
    // Identity plus the original's extension, without a folder: the folder follows from the kind
    // of object.
    EXPECT_EQ(m10.one("GearItem", "name", QStringLiteral("Fins"))->valueForKey(QStringLiteral("image")),
              QVariant(QStringLiteral("G1.png")));
    EXPECT_FALSE(m10.one("GearItem", "name", QStringLiteral("Gone"))->valueForKey(QStringLiteral("image")).isValid());
    EXPECT_FALSE(m10.one("DiveSite", "name", QStringLiteral("Evil"))->valueForKey(QStringLiteral("image")).isValid());
    EXPECT_TRUE(log.contains(QStringLiteral("is left where it is")));
    EXPECT_TRUE(QFileInfo::exists(inside)); // until the migrated store is in place
    THMigrationFiles::commit();
    EXPECT_FALSE(QFileInfo::exists(inside));
    // A file outside the application folder stays even after the commit.
    EXPECT_TRUE(QFileInfo::exists(outside));

    // A failed step removes its copies and keeps every original.
    {
        VersionStore s(10, path("10b.sqlite"));
        s.insert("GearItem", {{"name", "Mask"}, {"uuidInternal", "G3"}, {"image", outside}});
        s.save();
    }
    // The step itself succeeds here; discard() stands in for a failure that comes after the file
    // work.
    THMigrationFiles::begin();
    Migrated again(10, path("10b.sqlite"), path("11b.sqlite"));
    ASSERT_TRUE(again.ok);
    const QString copy = THUtilities::gearImageFolder() + QStringLiteral("/G3.png");
    // Checked before discard(), so that its later absence proves a removal and not a copy that was
    // never made.
    EXPECT_TRUE(QFileInfo::exists(copy));
    THMigrationFiles::discard();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(outside));

    // A file that exists but cannot be copied fails the step with a clear error.
    {
        VersionStore s(10, path("10c.sqlite"));
        // The earlier run left G1.png in the gear image folder and the new copy would need the
        // same name.
        s.insert("GearItem", {{"name", "Taken"}, {"uuidInternal", "G1"}, {"image", outside}}); // G1.png exists
        s.save();
    }
    THMigrationFiles::begin();
    {
        // The step is built by hand because Migrated would record the expected failure as a test
        // failure.
        THTest::LogCapture quiet;
        const THManagedObjectModelPtr source = modelOf(10), destination = modelOf(11);
        auto mapping = THModelHistory::mappingFromVersion(10, *source, *destination);
        mapping->setUserInfoValue(QStringLiteral("sourceVersion"), 10);
        THMigrationManager manager(source, destination);
        THError error;
        EXPECT_FALSE(manager.migrateStoreFromURL(path("10c.sqlite"), THSQLiteStoreType, {}, *mapping,
                                                 path("11c.sqlite"), THSQLiteStoreType, {}, &error));
        EXPECT_TRUE(error.message.contains(QStringLiteral("Could not copy"))) << error.toString().toStdString();
        // A failed step must not leave a half-written destination store.
        EXPECT_FALSE(QFileInfo::exists(path("11c.sqlite")));
    }
    THMigrationFiles::discard();

    // Version 15: photos go into their dive's folder under their own identity, with the
    // original's extension; one inside the application folder is moved (its emptied folder
    // goes), one outside is copied; a path sharing only a prefix with the folder is outside.
    const QString inPhoto = app + QStringLiteral("/Photos/19990101000000/p1.jpg");
    // "2" directly after the folder's name makes a neighbouring folder whose path begins with the
    // same characters. A plain comparison of beginnings would take it for inside and move the
    // file.
    const QString prefixPhoto = app + QStringLiteral("2/p2.jpg");
    writeFile(inPhoto);
    writeFile(prefixPhoto);
    {
        VersionStore s(15, path("15.sqlite"));
        THManagedObject *dive = s.insert("Dive", {{"uuid", "DIVE1"}});
        // The stored file ends in .jpg and the original path in .PNG, so the result shows which of
        // the two gives the extension.
        s.insert("DiveImage", {{"uuid", "I1"}, {"path", inPhoto}, {"originalPath", "/Users/x/IMG.PNG"}})
            ->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        s.insert("DiveImage", {{"uuid", "I2"}, {"path", prefixPhoto}, {"originalPath", "/y/b.jpeg"}})
            ->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        s.save();
    }
    THMigrationFiles::begin();
    Migrated m15(15, path("15.sqlite"), path("16.sqlite"));
    ASSERT_TRUE(m15.ok);
    THMigrationFiles::commit();
    // The extension comes from the original path with its letter case kept: I1.PNG and not I1.jpg.
    EXPECT_EQ(m15.one("DiveImage", "uuid", QStringLiteral("I1"))->valueForKey(QStringLiteral("path")),
              QVariant(QStringLiteral("I1.PNG")));
    EXPECT_EQ(m15.one("DiveImage", "uuid", QStringLiteral("I2"))->valueForKey(QStringLiteral("path")),
              QVariant(QStringLiteral("I2.jpeg")));
    EXPECT_TRUE(QFileInfo::exists(app + QStringLiteral("/Photos/DIVE1/I1.PNG")));
    EXPECT_FALSE(QFileInfo::exists(inPhoto));
    // p1.jpg was the only file in its folder, so the folder has to go with it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(inPhoto).absolutePath()));
    EXPECT_TRUE(QFileInfo::exists(prefixPhoto));
}

}

namespace {

// The older versions and the current one registered for the test's duration.
struct RegisteredHistory {
    // setVersions returns the list that it replaces, which is kept for the destructor.
    RegisteredHistory()
    {
        QList<THModelVersion> all = THModelHistory::olderVersions();
        all.append(THDataModel::currentVersion());
        previous = THModelVersions::shared().setVersions(all);
    }
    // Putting the list back in a destructor also works when a fatal assertion ends the test early.
    ~RegisteredHistory() { THModelVersions::shared().setVersions(previous); }
    QList<THModelVersion> previous;
};

// Takes one logbook through all 18 steps. It covers what the single-step tests cannot: that the
// output of each step is what the next one expects.
TEST_F(ModelHistory, AVersion4LogbookReachesTheCurrentVersionStepByStep)
{
    // Has to be in place before the migration, which finds its way through the registered
    // versions.
    RegisteredHistory history;
    const QString app = THUtilities::applicationSupportFolder();
    QDir().mkpath(app);
    const QString store = THUtilities::databasePath();
    {
        // The values are picked so that many steps have something to do: flat texts for site,
        // buddies and diver, rich text notes, a computer whose hasTemp is cleared and tank data on
        // the dive.
        VersionStore s(4, store);
        THManagedObject *dive = s.insert("Dive", {{"date", QDateTime(QDate(2008, 7, 1), QTime(9, 30), Qt::UTC)},
                                                  {"maxDepth", 31.5},
                                                  {"rating", "3"},
                                                  {"buddy", "Ann, Bob"},
                                                  {"site", "Reef"},
                                                  {"country", "Malta"},
                                                  {"type", "Wreck"},
                                                  {"diver", "Ann Lee"},
                                                  {"nitroxEnrichment", 32},
                                                  {"gasModel", "Nitrox"},
                                                  {"airStart", 3000.0},
                                                  {"airEnd", 800.0},
                                                  {"tankSize", 12.0},
                                                  {"tankWorkingPressure", 232.0},
                                                  {"notes", QByteArray("{\\rtf1 Turtle}")},
                                                  {"computer", "Suunto D3"},
                                                  {"dataSource", "Manual"}});
        // The first point has no alarm and so makes a sample but no event. No total duration is
        // stored, so the last time, 120, has to supply it.
        for (const auto &p : {std::pair<double, const char *>{0, nullptr}, {60, "bookmark"}, {120, "ascent_rate"}})
            s.insert("DivePoint", p.second ? Values{{"sampleTime", p.first}, {"depth", 10.0}, {"alarm", p.second}}
                                           : Values{{"sampleTime", p.first}, {"depth", 0.0}})
                ->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        // An embedded photo and the profile point that marks it.
        THManagedObject *image = s.insert("DiveImage", {{"path", "/photos/turtle.jpg"}, {"image", pngBytes()}});
        // A photo without a dive would be dropped by the step from 5 to 6.
        image->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        THManagedObject *marker =
            s.insert("DivePoint",
                     {{"sampleTime", 90.0}, {"depth", 10.0}, {"alarm", "image"}, {"extra_data", "/photos/turtle.jpg"}});
        marker->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        // The marker names its photo by path and also by relationship; the event made from it must
        // still lead to the same photo.
        marker->setObjectForKey(QStringLiteral("relationshipDiveImage"), image);
        s.insert("GearItem",
                 {{"name", "Regulator"}, {"dateLastService", QDateTime(QDate(2008, 1, 2), QTime(), Qt::UTC)}});
        s.insert("Certification", {{"name", "AOWD"}, {"diverName", "Ann Lee"}});
        s.insert("DiveLog", {{"name", "Ann"}, {"predicate", "diver == \"Ann Lee\""}});
        s.save();
    }
    THError error;
    ASSERT_TRUE(THUtilities::progressivelyMigrateURL(store, THSQLiteStoreType, THDataModel::currentModel(), &error))
        << error.toString().toStdString();
    // One backup per step, named for the version it led to, and no update file left.
    const QStringList leftovers = THUtilities::leftoverMigrationFiles(store);
    // From version 4 to 22 there are 18 steps, with one backup for each.
    EXPECT_EQ(leftovers.size(), 18) << leftovers.join(QLatin1Char(' ')).toStdString();
    for (int v = 5; v <= THModelHistory::kCurrentVersion; ++v) {
        const QString suffix = QStringLiteral("_%1.sqlite").arg(THModelHistory::versionName(v));
        // Counted exactly once, since the total alone would not notice a version named twice and
        // another one missing.
        EXPECT_EQ(
            std::count_if(leftovers.begin(), leftovers.end(), [&](const QString &f) { return f.endsWith(suffix); }), 1)
            << v;
        EXPECT_FALSE(QFileInfo::exists(THUtilities::updatePathForStore(store, THModelHistory::versionName(v))));
    }

    // Opened with the current model and no options, so the store must already be up to date.
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    ASSERT_TRUE(coordinator->addPersistentStore(store, {}, &error)) << error.toString().toStdString();
    THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
    const QList<THManagedObject *> dives = c.executeFetchRequest(THFetchRequest(QStringLiteral("Dive")));
    ASSERT_EQ(dives.size(), 1);
    THManagedObject *dive = dives[0];
    EXPECT_EQ(dive->valueForKey(QStringLiteral("maxDepth")), QVariant(31.5));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("rating")), QVariant(3));
    // Taken from the greatest sample time, as above.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")), QVariant(120));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")), QVariant(QStringLiteral("Turtle")));
    // Cleared on the way from 8 to 9 because the computer is a Suunto D3.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("hasTemp")), QVariant(false));
    // "Manual" as the data source turns into 4.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("dataType")), QVariant(4));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("rawDate")).toDateTime(),
              QDateTime(QDate(2008, 7, 1), QTime(9, 30), Qt::UTC));
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("uuid")).toString().isEmpty());
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiveSite"))->valueForKey(QStringLiteral("name")),
              QVariant(QStringLiteral("Reef")));
    EXPECT_EQ(names(dive->objectsForKey(QStringLiteral("relationshipBuddies"))),
              (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}));
    EXPECT_EQ(names(dive->objectsForKey(QStringLiteral("relationshipDiveTypes"))),
              QStringList{QStringLiteral("Wreck")});
    // The single name "Ann Lee" has been split, with "Lee" as the last name.
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiver"))->valueForKey(QStringLiteral("lastName")),
              QVariant(QStringLiteral("Lee")));
    const QList<THManagedObject *> rows = dive->objectsForKey(QStringLiteral("relationshipTanksAndGases"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->objectForKey(QStringLiteral("relationshipGas"))->valueForKey(QStringLiteral("oxygen")),
              QVariant(32.0));
    // The size started on the dive, became a gear item at version 5 and ended on a Tank.
    EXPECT_EQ(rows[0]->objectForKey(QStringLiteral("relationshipTank"))->valueForKey(QStringLiteral("size")),
              QVariant(12.0));
    EXPECT_EQ(dive->objectsForKey(QStringLiteral("relationshipGearItems")).size(), 1); // the tank gear item
    // Four points, the marker included: 4 + 4 * 24 = 100 bytes.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("samples")).toByteArray().size(), 4 + 4 * 24);
    // The embedded photo is a file in the dive's folder now, its marker an event that names it.
    const QList<THManagedObject *> photos = dive->objectsForKey(QStringLiteral("relationshipDiveImages"));
    ASSERT_EQ(photos.size(), 1);
    // The current model creates objects of the real classes, and fullPath() is available only on
    // THDiveImage.
    const auto *photo = dynamic_cast<const THDiveImage *>(photos[0]);
    ASSERT_TRUE(photo);
    EXPECT_TRUE(photo->fullPath().startsWith(app + QStringLiteral("/Photos/"))) << photo->fullPath().toStdString();
    // The size of 4 by 3 shows that the file found is the embedded picture.
    EXPECT_EQ(QImage(photo->fullPath()).size(), QSize(4, 3)) << photo->fullPath().toStdString();
    QList<int> types;
    for (THManagedObject *event : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"))) {
        types.append(event->valueForKey(QStringLiteral("type")).toInt());
        // Type 14 is the event made from the image marker, and it must refer to the dive's own
        // photo.
        if (types.last() == 14) {
            EXPECT_EQ(event->objectForKey(QStringLiteral("relationshipEventToDiveImage")), photos[0]);
        }
    }
    std::sort(types.begin(), types.end());
    // The rate alarm gives 2, the photo marker 14 and the bookmark 28. They are sorted first, as
    // events come back in no promised order.
    EXPECT_EQ(types, (QList<int>{2, 14, 28}));
    THFetchRequest gear(QStringLiteral("GearItem"));
    gear.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("name == %@"), {QStringLiteral("Regulator")}));
    const QList<THManagedObject *> regulator = c.executeFetchRequest(gear);
    ASSERT_EQ(regulator.size(), 1);
    EXPECT_EQ(regulator[0]->countForKey(QStringLiteral("relationshipServiceRecords")), 1);
    EXPECT_FALSE(regulator[0]->valueForKey(QStringLiteral("uuid")).toString().isEmpty());
    const QList<THManagedObject *> cards = c.executeFetchRequest(THFetchRequest(QStringLiteral("Certification")));
    ASSERT_EQ(cards.size(), 1);
    // The card carried the same name as the dive, so both have to share one diver.
    EXPECT_EQ(cards[0]->objectForKey(QStringLiteral("relationshipDiver")),
              dive->objectForKey(QStringLiteral("relationshipDiver")));
    const QList<THManagedObject *> logs = c.executeFetchRequest(THFetchRequest(QStringLiteral("DiveLog")));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0]
                    ->valueForKey(QStringLiteral("predicate"))
                    .toString()
                    .contains(QStringLiteral("relationshipDiver.displayName")));
}

}

namespace {

// A tank's size and working pressure keep their fractions, whether a version 4 logbook carries
// them on the dive (and so through every step) or a version 9 logbook on its tank gear item; an
// 11.9 l dive keeps a tank of its own beside the 11.7 l one.
TEST_F(ModelHistory, FractionalTankSizesAndWorkingPressuresSurviveEveryStep)
{
    RegisteredHistory history;
    // 11.7 and 11.9 have the same pressure: cut to whole litres both would be 11 and would merge
    // into one tank. A size of 0.5 would even become 0.
    const struct {
        double size, pressure;
    } tanks[] = {{11.1, 232.5}, {11.7, 207.9}, {11.9, 207.9}, {0.5, 200.0}, {12.0, 232.0}};
    // Version 4 holds the tank fields on the dive, version 9 on a gear item, so the two starts
    // enter the steps by different ways.
    for (int start : {4, 9}) {
        SCOPED_TRACE(start);
        // Each start gets a data home of its own, so the second does not meet the store or the
        // backups of the first.
        THTest::TemporaryDataHome home;
        QDir().mkpath(THUtilities::applicationSupportFolder());
        const QString store = THUtilities::databasePath();
        {
            VersionStore s(start, store);
            int n = 0;
            for (const auto &t : tanks) {
                // The notes pass through the rich text step on the way, so "{\rtf1 0}" is looked
                // up afterwards as plain "0".
                const QByteArray notes = "{\\rtf1 " + QByteArray::number(n++) + "}";
                if (start == 4) {
                    s.insert("Dive", {{"nitroxEnrichment", 32},
                                      {"gasModel", "Nitrox"},
                                      {"tankSize", t.size},
                                      {"tankWorkingPressure", t.pressure},
                                      {"notes", notes}});
                } else {
                    THManagedObject *dive =
                        s.insert("Dive", {{"nitroxEnrichment", 32}, {"gasModel", "Nitrox"}, {"notes", notes}});
                    // n has already been raised above, so the tanks are called T1 to T5.
                    dive->addObjectForKey(QStringLiteral("relationshipGearItems"),
                                          s.insert("GearItem", {{"type", "Tank"},
                                                                {"name", QStringLiteral("T%1").arg(n)},
                                                                {"tankSize", t.size},
                                                                {"workingPressure", t.pressure}}));
                }
            }
            s.save();
        }
        THError error;
        ASSERT_TRUE(THUtilities::progressivelyMigrateURL(store, THSQLiteStoreType, THDataModel::currentModel(), &error))
            << error.toString().toStdString();
        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        ASSERT_TRUE(coordinator->addPersistentStore(store, {}, &error)) << error.toString().toStdString();
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
        // Gathers the tank of every dive; as a set it counts shared tanks once.
        QSet<THManagedObject *> distinct;
        int n = 0;
        for (const auto &t : tanks) {
            // Names the size in any failure message, since the loop runs the same checks for five
            // tanks.
            SCOPED_TRACE(t.size);
            THFetchRequest request(QStringLiteral("Dive"));
            // The counter runs in the order in which the dives were written, which pairs each dive
            // with its row in the table.
            request.setPredicate(
                THPredicate::predicateWithFormat(QStringLiteral("notes == %@"), {QString::number(n++)}));
            const QList<THManagedObject *> dives = c.executeFetchRequest(request);
            ASSERT_EQ(dives.size(), 1);
            const QList<THManagedObject *> rows = dives[0]->objectsForKey(QStringLiteral("relationshipTanksAndGases"));
            ASSERT_EQ(rows.size(), 1);
            THManagedObject *tank = rows[0]->objectForKey(QStringLiteral("relationshipTank"));
            ASSERT_TRUE(tank);
            EXPECT_DOUBLE_EQ(tank->valueForKey(QStringLiteral("size")).toDouble(), t.size);
            EXPECT_DOUBLE_EQ(tank->valueForKey(QStringLiteral("workingPressure")).toDouble(), t.pressure);
            distinct.insert(tank);
        }
        // Five dives must end up with five tanks. A smaller number means that two sizes were taken
        // for equal.
        EXPECT_EQ(distinct.size(), qsizetype(std::size(tanks)));
    }
}

}

namespace {

// Logbooks written by versions 8, 15 and 21 reach the current version too, with their dive, its
// profile and events, its photo (version 15 on: moved into the dive's folder) and its links.
TEST_F(ModelHistory, LogbooksOfLaterVersionsReachTheCurrentVersion)
{
    RegisteredHistory history;
    THTest::LogCapture quiet; // the photo step logs each move
    for (int start : {8, 15, 21}) {
        SCOPED_TRACE(start);
        // A new home for each start keeps the photo, the store and the backups of the earlier runs
        // out of the way.
        THTest::TemporaryDataHome home;
        const QString app = THUtilities::applicationSupportFolder();
        QDir().mkpath(app);
        const QString store = THUtilities::databasePath();
        const QString photo = app + QStringLiteral("/Photos/old/p.jpg");
        // The file has to exist before the migration, as the step from 15 to 16 moves it.
        writeFile(photo);
        {
            VersionStore s(start, store);
            // Notes are rich text bytes up to version 12 and plain text from 13 on, so their type
            // depends on the start.
            Values values{
                {"rawDate", QDateTime(QDate(2012, 2, 3), QTime(8, 0), Qt::UTC)},
                {"maxDepth", 18.0},
                {"totalDuration", 600},
                {"notes", start >= 13 ? QVariant(QStringLiteral("Seal")) : QVariant(QByteArray("{\\rtf1 Seal}"))}};
            // Up to version 8 the diver is a name on the dive; from 9 on it is an object, linked
            // further down.
            if (start < 9)
                values.insert(QStringLiteral("diver"), QStringLiteral("Bo Berg"));
            // Version 10 moved the gas to its own row, so this key exists only before it.
            if (start < 10)
                values.insert(QStringLiteral("nitroxEnrichment"), 28);
            if (start >= 15)
                values.insert(QStringLiteral("uuid"), QStringLiteral("DIVE-%1").arg(start));
            THManagedObject *dive = s.insert("Dive", values);
            if (start >= 9)
                dive->setObjectForKey(QStringLiteral("relationshipDiver"),
                                      s.insert("Diver", {{"firstName", "Bo"}, {"lastName", "Berg"}}));
            // Only the later stores are given an identity for the photo; from version 8 the steps
            // have to supply one.
            THManagedObject *image = s.insert(
                "DiveImage", start >= 15 ? Values{{"path", photo}, {"originalPath", "/x/p.jpg"}, {"uuid", "IMG"}}
                                         : Values{{"path", photo}, {"originalPath", "/x/p.jpg"}});
            image->setObjectForKey(QStringLiteral("relationshipDive"), dive);
            for (const auto &p : {std::pair<double, const char *>{0, nullptr}, {300, "bookmark"}, {600, "image"}}) {
                // Depth follows from the time: 0, 10 and 20 m.
                Values point{{"sampleTime", p.first}, {"depth", p.first / 30.0}};
                if (p.second)
                    point.insert(QStringLiteral("alarm"), QString::fromLatin1(p.second));
                THManagedObject *row = s.insert("DivePoint", point);
                row->setObjectForKey(QStringLiteral("relationshipDive"), dive);
                // The event made from this point can find its photo only through this link, as no
                // path is put on the point.
                if (p.second && QByteArray(p.second) == "image")
                    row->setObjectForKey(QStringLiteral("relationshipDiveImage"), image);
            }
            s.save();
        }
        THError error;
        ASSERT_TRUE(THUtilities::progressivelyMigrateURL(store, THSQLiteStoreType, THDataModel::currentModel(), &error))
            << error.toString().toStdString();
        // One backup for each step: 14 from version 8, 7 from 15 and 1 from 21.
        EXPECT_EQ(THUtilities::leftoverMigrationFiles(store).size(), THModelHistory::kCurrentVersion - start);

        auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        ASSERT_TRUE(coordinator->addPersistentStore(store, {}, &error));
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
        const QList<THManagedObject *> dives = c.executeFetchRequest(THFetchRequest(QStringLiteral("Dive")));
        ASSERT_EQ(dives.size(), 1);
        THManagedObject *dive = dives[0];
        EXPECT_EQ(dive->valueForKey(QStringLiteral("maxDepth")), QVariant(18.0));
        EXPECT_EQ(dive->valueForKey(QStringLiteral("notes")), QVariant(QStringLiteral("Seal")));
        EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiver"))->valueForKey(QStringLiteral("firstName")),
                  QVariant(QStringLiteral("Bo")));
        // Three samples, so 4 + 3 * 24 = 76 bytes.
        EXPECT_EQ(dive->valueForKey(QStringLiteral("samples")).toByteArray().size(), 4 + 3 * 24);
        // The first point has no alarm; the bookmark and the photo marker make the two events.
        EXPECT_EQ(dive->countForKey(QStringLiteral("relationshipDiveToEvents")), 2);
        // Only the version 8 logbook stored an enrichment from which a gas row can be made.
        if (start < 10) {
            EXPECT_EQ(dive->countForKey(QStringLiteral("relationshipTanksAndGases")), 1);
        }
        const QList<THManagedObject *> photos = dive->objectsForKey(QStringLiteral("relationshipDiveImages"));
        ASSERT_EQ(photos.size(), 1);
        THManagedObject *event = nullptr;
        // Picks the photo event by its type 14, because the bookmark's event is in the same list.
        for (THManagedObject *e : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents")))
            if (e->valueForKey(QStringLiteral("type")).toInt() == 14)
                event = e;
        ASSERT_TRUE(event);
        EXPECT_EQ(event->objectForKey(QStringLiteral("relationshipEventToDiveImage")), photos[0]);
        // Version 21 is past the step that moves photos, so its file stays where it was and these
        // checks do not apply.
        if (start <= 15) {
            // Moved into the dive's folder under the photo's identity; the original is gone.
            const QString name = photos[0]->valueForKey(QStringLiteral("path")).toString();
            // The folder is named after the dive's identity, which the version 8 store did not
            // have; it is therefore read back instead of being assumed.
            const QString diveId = dive->valueForKey(QStringLiteral("uuid")).toString();
            EXPECT_TRUE(name.endsWith(QStringLiteral(".jpg"))) << name.toStdString();
            EXPECT_TRUE(QFileInfo::exists(app + QStringLiteral("/Photos/") + diveId + QLatin1Char('/') + name));
            EXPECT_FALSE(QFileInfo::exists(photo));
        }
    }
}

// A step whose file work is done but whose swap fails leaves the store as it was, every file it
// names where it was, and none of the step's copies; the next start migrates it.
TEST_F(ModelHistory, AStepFailingAfterItsFileWorkLeavesTheStoreAndItsFiles)
{
    RegisteredHistory history;
    THTest::LogCapture quiet;
    const QString app = THUtilities::applicationSupportFolder();
    QDir().mkpath(app);
    const QString store = THUtilities::databasePath();
    const QString photo = app + QStringLiteral("/Photos/old/p.jpg");
    // Known content, so that the file can later be recognised by its bytes and not only by its
    // name.
    writeFile(photo, "original photo");
    {
        VersionStore s(15, store);
        THManagedObject *dive = s.insert("Dive", {{"uuid", "DIVE1"}});
        s.insert("DiveImage", {{"uuid", "I1"}, {"path", photo}, {"originalPath", "/x/p.jpg"}})
            ->setObjectForKey(QStringLiteral("relationshipDive"), dive);
        s.save();
    }
    // Gives an empty array when the file cannot be opened, so a missing photo fails the comparison
    // with the known text.
    auto bytes = [](const QString &file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Read after the store object is closed, so the bytes are those of a finished file.
    const QByteArray before = bytes(store);

    // Fails only the point named "migrate.swap", which comes after the photo has been copied;
    // every other point goes on as usual.
    THStoreFaultPoint::setFailureHandler([](const char *point) { return qstrcmp(point, "migrate.swap") == 0; });
    THError error;
    const bool migrated =
        THUtilities::progressivelyMigrateURL(store, THSQLiteStoreType, THDataModel::currentModel(), &error);
    // Removed before the checks, so that a failed assertion cannot leave it installed and the
    // second attempt below can succeed.
    THStoreFaultPoint::setFailureHandler(nullptr);
    EXPECT_FALSE(migrated);
    EXPECT_FALSE(error.isNull());
    // Compared byte for byte: the failed step must not have written to the store at all.
    EXPECT_EQ(bytes(store), before);
    EXPECT_TRUE(THUtilities::leftoverMigrationFiles(store).isEmpty());
    EXPECT_EQ(bytes(photo), QByteArray("original photo"));
    // A folder that does not exist gives an empty list too, so an empty folder left behind is
    // accepted.
    EXPECT_TRUE(QDir(app + QStringLiteral("/Photos/DIVE1")).entryList(QDir::Files).isEmpty())
        << "the step's copy is gone";
    {
        // Opening with the version 15 model shows that the store has kept its old shape and still
        // names the photo's old path.
        auto coordinator = THPersistentStoreCoordinator::create(modelOf(15));
        ASSERT_TRUE(coordinator->addPersistentStore(store, {}, &error)) << error.toString().toStdString();
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
        const QList<THManagedObject *> images = c.executeFetchRequest(THFetchRequest(QStringLiteral("DiveImage")));
        ASSERT_EQ(images.size(), 1);
        EXPECT_EQ(images[0]->valueForKey(QStringLiteral("path")), QVariant(photo));
    }

    // Nothing is repaired by hand in between: the same store and the same files must be enough for
    // a second attempt.
    ASSERT_TRUE(THUtilities::progressivelyMigrateURL(store, THSQLiteStoreType, THDataModel::currentModel(), &error))
        << error.toString().toStdString();
    // The copy has the photo's identity and the original's extension, and the old file goes only
    // now that the swap has worked.
    EXPECT_EQ(bytes(app + QStringLiteral("/Photos/DIVE1/I1.jpg")), QByteArray("original photo"));
    EXPECT_FALSE(QFileInfo::exists(photo));
}

}
