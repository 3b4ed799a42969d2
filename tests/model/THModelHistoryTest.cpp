// The logbook's older model versions and the steps that carry a store from one to the next.
// Stores of any version are written here by key from that version's model, migrated one step,
// and read back field by field.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include "model/THDataModel.h"
#include "model/THMigrationPolicies.h"
#include "model/THModelHistory.h"
#include "model/THUtilitiesStore.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THMigrationManager.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSortDescriptor.h"
#include "support/THTestSupport.h"

namespace {

using Values = QVariantMap;

THManagedObjectModelPtr modelOf(int version)
{
    if (version == THModelHistory::kCurrentVersion)
        return THMigrationManager::plainModel(*THDataModel::currentModel());
    return THModelHistory::modelForVersion(version);
}

// A store of one version written by key.
class VersionStore {
public:
    explicit VersionStore(int version, const QString &path) : m_version(version), m_path(path)
    {
        m_coordinator = THPersistentStoreCoordinator::create(modelOf(version));
        THError error;
        EXPECT_TRUE(m_coordinator->addPersistentStore(path, {}, &error)) << error.toString().toStdString();
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, m_coordinator);
    }
    THManagedObject *insert(const char *entity, const Values &values = {})
    {
        THManagedObject *object = context->insertNewObjectForEntityForName(QString::fromLatin1(entity));
        for (auto it = values.begin(); it != values.end(); ++it)
            EXPECT_TRUE(object->setValueForKey(it.key(), it.value())) << entity << " " << it.key().toStdString();
        return object;
    }
    void save()
    {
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
    Migrated(int version, const QString &sourcePath, const QString &destinationPath)
    {
        THError error;
        const THManagedObjectModelPtr source = modelOf(version), destination = modelOf(version + 1);
        auto mapping = THModelHistory::mappingFromVersion(version, *source, *destination, &error);
        EXPECT_TRUE(mapping) << error.toString().toStdString();
        if (!mapping)
            return;
        mapping->setUserInfoValue(QStringLiteral("sourceVersion"), version);
        THMigrationManager manager(source, destination);
        ok = manager.migrateStoreFromURL(sourcePath, THSQLiteStoreType, {}, *mapping, destinationPath,
                                         THSQLiteStoreType, {}, &error);
        EXPECT_TRUE(ok) << error.toString().toStdString();
        m_coordinator = THPersistentStoreCoordinator::create(destination);
        EXPECT_TRUE(m_coordinator->addPersistentStore(destinationPath, {}, &error));
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, m_coordinator);
    }
    QList<THManagedObject *> all(const char *entity, const char *sortKey = nullptr)
    {
        THFetchRequest request(QString::fromLatin1(entity));
        if (sortKey)
            request.setSortDescriptors({THSortDescriptor(QString::fromLatin1(sortKey))});
        return context->executeFetchRequest(request);
    }
    THManagedObject *one(const char *entity, const char *key, const QVariant &value)
    {
        for (THManagedObject *o : all(entity))
            if (o->valueForKey(QString::fromLatin1(key)) == value)
                return o;
        return nullptr;
    }
    bool ok = false;
    std::unique_ptr<THManagedObjectContext> context;

private:
    THPersistentStoreCoordinatorPtr m_coordinator;
};

class ModelHistory : public ::testing::Test {
protected:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
    THTest::TemporaryDataHome m_home;
};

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
    QSet<QString> hashes;
    for (int v = THModelHistory::kOldestVersion; v <= THModelHistory::kCurrentVersion; ++v) {
        THError error;
        const THManagedObjectModelPtr model = modelOf(v);
        ASSERT_TRUE(model) << v;
        EXPECT_FALSE(hashes.contains(model->versionHash())) << "version " << v << " has the shape of another";
        hashes.insert(model->versionHash());
        if (v == THModelHistory::kCurrentVersion)
            break;
        const THManagedObjectModelPtr next = modelOf(v + 1);
        auto mapping = THModelHistory::mappingFromVersion(v, *model, *next, &error);
        ASSERT_TRUE(mapping) << v << error.toString().toStdString();
        for (const THEntityMapping &m : mapping->entityMappings()) {
            const THEntityDescription *source = model->entityForName(m.sourceEntityName());
            const THEntityDescription *destination = next->entityForName(m.destinationEntityName());
            ASSERT_TRUE(source && destination) << v << " " << m.name().toStdString();
            for (const THPropertyMapping &p : m.attributeMappings()) {
                EXPECT_TRUE(destination->attributeNamed(p.name)) << v << " " << p.name.toStdString();
                EXPECT_TRUE(p.valueExpression || p.sourceKey.isEmpty() || source->attributeNamed(p.sourceKey))
                    << v << " " << p.sourceKey.toStdString();
            }
            for (const THPropertyMapping &p : m.relationshipMappings())
                EXPECT_TRUE(destination->relationshipNamed(p.name) && source->relationshipNamed(p.sourceKey))
                    << v << " " << p.name.toStdString();
        }
    }
    EXPECT_EQ(hashes.size(), 19);
    // The entities appear where the history says.
    const struct {
        const char *entity;
        int first;
    } appear[] = {{"ServiceRecord", 5}, {"DiveType", 8},    {"Diver", 9}, {"Gas", 10},
                  {"Tank", 10},         {"TankAndGas", 10}, {"Event", 22}};
    for (const auto &a : appear) {
        EXPECT_FALSE(modelOf(a.first - 1)->entityForName(QString::fromLatin1(a.entity))) << a.entity;
        EXPECT_TRUE(modelOf(a.first)->entityForName(QString::fromLatin1(a.entity))) << a.entity;
    }
    EXPECT_TRUE(modelOf(21)->entityForName(QStringLiteral("DivePoint")));
    EXPECT_TRUE(modelOf(11)->entityForName(QStringLiteral("Diver"))->attributeNamed(QStringLiteral("uuidInternal")));
    EXPECT_TRUE(modelOf(12)->entityForName(QStringLiteral("Diver"))->attributeNamed(QStringLiteral("uuid")));
}

TEST_F(ModelHistory, Version4FlatFieldsBecomeSitesBuddiesTanksAndServiceRecords)
{
    {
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
        s.insert("Dive", {{"buddy", "Bob"},
                          {"site", "Reef"},
                          {"country", "Malta"},
                          {"location", "Gozo"},
                          {"tankSize", 12.0},
                          {"notes", QByteArray("n2")}});
        s.insert("Dive", {{"buddy", ",,"}, {"notes", QByteArray("n3")}});
        s.insert("GearItem", {{"name", "Fins"}, {"dateLastService", QDateTime(QDate(2009, 5, 1), QTime(), Qt::UTC)}});
        s.save();
    }
    Migrated m(4, path("v4.sqlite"), path("v5.sqlite"));
    ASSERT_TRUE(m.ok);
    THManagedObject *first = m.one("Dive", "notes", QByteArray("n1"));
    THManagedObject *second = m.one("Dive", "notes", QByteArray("n2"));
    THManagedObject *third = m.one("Dive", "notes", QByteArray("n3"));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->valueForKey(QStringLiteral("rating")), QVariant(4));
    EXPECT_EQ(first->valueForKey(QStringLiteral("visibility")), QVariant(QStringLiteral("12.5")));
    EXPECT_EQ(names(first->objectsForKey(QStringLiteral("relationshipBuddies"))),
              (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")}));
    EXPECT_EQ(names(m.all("Buddy")), (QStringList{QStringLiteral("Ann"), QStringLiteral("Bob")})); // shared, none empty
    EXPECT_EQ(third->countForKey(QStringLiteral("relationshipBuddies")), 0);
    EXPECT_EQ(first->objectForKey(QStringLiteral("relationshipDiveSite")),
              second->objectForKey(QStringLiteral("relationshipDiveSite")));
    EXPECT_EQ(m.all("DiveSite").size(), 2); // Reef, and the one of dives without site fields
    // A tank with only a size: one gear item, working pressure absent, shared by both dives.
    const QList<THManagedObject *> tanks = first->objectsForKey(QStringLiteral("relationshipGearItems"));
    ASSERT_EQ(tanks.size(), 1);
    EXPECT_EQ(tanks[0]->valueForKey(QStringLiteral("type")), QVariant(QStringLiteral("Tank")));
    EXPECT_FALSE(tanks[0]->valueForKey(QStringLiteral("workingPressure")).isValid());
    EXPECT_EQ(second->objectsForKey(QStringLiteral("relationshipGearItems")), tanks);
    EXPECT_EQ(third->countForKey(QStringLiteral("relationshipGearItems")), 0);
    THManagedObject *fins = m.one("GearItem", "name", QStringLiteral("Fins"));
    ASSERT_TRUE(fins);
    const QList<THManagedObject *> records = fins->objectsForKey(QStringLiteral("relationshipServiceRecords"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]->valueForKey(QStringLiteral("serviceDate")).toDateTime().date(), QDate(2009, 5, 1));
}

TEST_F(ModelHistory, Version5DurationsCoordinatesAndImagesWithoutDive)
{
    {
        VersionStore s(5, path("a.sqlite"));
        THManagedObject *withPoints = s.insert("Dive", {{"totalDuration", 10}, {"notes", QByteArray("p")}});
        for (double t : {3120.0, 0.0, 1500.0})
            s.insert("DivePoint", {{"sampleTime", t}})->setObjectForKey(QStringLiteral("relationshipDive"), withPoints);
        s.insert("Dive", {{"totalDuration", 52}, {"notes", QByteArray("m")}});
        s.insert("DiveSite", {{"name", "Reef"}, {"gpsLat", "35.5"}, {"gpsLon", "14.25"}});
        s.insert("DiveImage", {{"path", "/nowhere.jpg"}});
        s.save();
    }
    Migrated m(5, path("a.sqlite"), path("b.sqlite"));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.one("Dive", "notes", QByteArray("p"))->valueForKey(QStringLiteral("totalDuration")), QVariant(3120));
    EXPECT_EQ(m.one("Dive", "notes", QByteArray("m"))->valueForKey(QStringLiteral("totalDuration")), QVariant(3120));
    THManagedObject *site = m.one("DiveSite", "name", QStringLiteral("Reef"));
    EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLat")), QVariant(35.5));
    EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLon")), QVariant(14.25));
    EXPECT_TRUE(m.all("DiveImage").isEmpty());
}

TEST_F(ModelHistory, Versions7To9TypesDiversTimeZonesSearchesAndGases)
{
    {
        VersionStore s(7, path("7.sqlite"));
        s.insert("Dive", {{"type", "Wreck, Night"}, {"notes", QByteArray("a")}});
        s.insert("Dive", {{"type", ",,"}, {"notes", QByteArray("b")}});
        s.save();
    }
    Migrated m7(7, path("7.sqlite"), path("8.sqlite"));
    ASSERT_TRUE(m7.ok);
    EXPECT_EQ(names(m7.one("Dive", "notes", QByteArray("a"))->objectsForKey(QStringLiteral("relationshipDiveTypes"))),
              (QStringList{QStringLiteral("Night"), QStringLiteral("Wreck")}));
    EXPECT_EQ(m7.all("DiveType").size(), 2);
    EXPECT_TRUE(m7.one("Dive", "notes", QByteArray("a"))->valueForKey(QStringLiteral("modified")).isValid());

    {
        VersionStore s(8, path("8b.sqlite"));
        s.insert("Dive", {{"computer", "Suunto D3"}, {"hasTemp", true}, {"notes", QByteArray("d3")}});
        s.insert("Dive",
                 {{"computer", "Suunto D4i"}, {"hasTemp", true}, {"diver", "Ann Lee"}, {"notes", QByteArray("x")}});
        s.insert("GearItem", {{"name", "BCD"}, {"ownerName", "Ann Lee"}});
        s.insert("DiveLog", {{"name", "Ann's"}, {"predicate", "diver == \"Ann Lee\" AND type CONTAINS \"Night\""}});
        s.save();
    }
    Migrated m8(8, path("8b.sqlite"), path("9.sqlite"));
    ASSERT_TRUE(m8.ok);
    THManagedObject *d3 = m8.one("Dive", "notes", QByteArray("d3"));
    THManagedObject *other = m8.one("Dive", "notes", QByteArray("x"));
    EXPECT_EQ(d3->valueForKey(QStringLiteral("hasTemp")), QVariant(false));
    EXPECT_EQ(other->valueForKey(QStringLiteral("hasTemp")), QVariant(true));
    EXPECT_EQ(d3->objectForKey(QStringLiteral("relationshipDiver"))->valueForKey(QStringLiteral("firstName")),
              QVariant(QStringLiteral("Default")));
    EXPECT_EQ(other->objectForKey(QStringLiteral("relationshipDiver")),
              m8.one("GearItem", "name", QStringLiteral("BCD"))->objectForKey(QStringLiteral("relationshipOwner")));
    EXPECT_EQ(m8.all("Diver").size(), 2);
    EXPECT_FALSE(d3->valueForKey(QStringLiteral("timezone")).toString().isEmpty());
    const QString search = m8.all("DiveLog")[0]->valueForKey(QStringLiteral("predicate")).toString();
    EXPECT_TRUE(search.contains(QStringLiteral("relationshipDiver.displayName"))) << search.toStdString();
    EXPECT_TRUE(search.contains(QStringLiteral("types"))) << search.toStdString();
    EXPECT_TRUE(
        m8.one("GearItem", "name", QStringLiteral("BCD"))->valueForKey(QStringLiteral("uuidInternal")).isValid());

    {
        VersionStore s(9, path("9b.sqlite"));
        THManagedObject *nitrox = s.insert("Dive", {{"nitroxEnrichment", 32},
                                                    {"gasModel", "Nitrox"},
                                                    {"airStart", 3000.0},
                                                    {"airEnd", 700.0},
                                                    {"totalDuration", 2400},
                                                    {"notes", QByteArray("32")}});
        nitrox->addObjectForKey(QStringLiteral("relationshipGearItems"),
                                s.insert("GearItem", {{"type", "TANK"},
                                                      {"manufacturer", "Acme"},
                                                      {"name", "AL80"},
                                                      {"tankSize", 11.1},
                                                      {"workingPressure", 207.0}}));
        s.insert("Dive", {{"nitroxEnrichment", 0}, {"gasModel", "Air"}, {"notes", QByteArray("air")}});
        s.insert("Dive", {{"nitroxEnrichment", 0}, {"gasModel", "Gauge"}, {"notes", QByteArray("gauge")}});
        s.save();
    }
    Migrated m9(9, path("9b.sqlite"), path("10.sqlite"));
    ASSERT_TRUE(m9.ok);
    auto rowOf = [&](const char *notes) {
        return m9.one("Dive", "notes", QByteArray(notes))->objectsForKey(QStringLiteral("relationshipTanksAndGases"));
    };
    const QList<THManagedObject *> rows = rowOf("32");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->objectForKey(QStringLiteral("relationshipGas"))->valueForKey(QStringLiteral("oxygen")),
              QVariant(32.0));
    EXPECT_EQ(rows[0]->objectForKey(QStringLiteral("relationshipTank"))->valueForKey(QStringLiteral("name")),
              QVariant(QStringLiteral("Acme AL80")));
    EXPECT_EQ(rows[0]->valueForKey(QStringLiteral("duration")), QVariant(2400.0));
    EXPECT_EQ(rows[0]->valueForKey(QStringLiteral("airStart")), QVariant(3000.0));
    ASSERT_EQ(rowOf("air").size(), 1);
    EXPECT_EQ(rowOf("air")[0]->objectForKey(QStringLiteral("relationshipGas"))->valueForKey(QStringLiteral("oxygen")),
              QVariant(21.0));
    EXPECT_TRUE(rowOf("gauge").isEmpty());
}

TEST_F(ModelHistory, RichTextNotesIdentitiesAlarmsAndDataTypes)
{
    const QByteArray emptyRTF("{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}}");
    {
        VersionStore s(12, path("12.sqlite"));
        s.insert("Dive", {{"notes", emptyRTF}, {"identifier", "empty"}});
        s.insert("Dive", {{"notes", QByteArray("{\\rtf1 Turtle\\par at 18 m}")}, {"identifier", "text"}});
        s.save();
    }
    Migrated m12(12, path("12.sqlite"), path("13.sqlite"));
    ASSERT_TRUE(m12.ok);
    EXPECT_EQ(m12.one("Dive", "identifier", QStringLiteral("empty"))->valueForKey(QStringLiteral("notes")),
              QVariant(QString(""))); // an empty text, not absent
    EXPECT_EQ(m12.one("Dive", "identifier", QStringLiteral("text"))->valueForKey(QStringLiteral("notes")),
              QVariant(QStringLiteral("Turtle\nat 18 m")));
    {
        VersionStore s(17, path("17.sqlite"));
        s.insert("GearItem", {{"notes", emptyRTF}, {"name", "empty"}});
        s.save();
    }
    Migrated m17(17, path("17.sqlite"), path("18.sqlite"));
    ASSERT_TRUE(m17.ok);
    EXPECT_FALSE(m17.one("GearItem", "name", QStringLiteral("empty"))->valueForKey(QStringLiteral("notes")).isValid());

    {
        VersionStore s(16, path("p16.sqlite"));
        for (const char *alarm : {"p02", "P02"})
            s.insert("DivePoint", {{"alarm", alarm}, {"extra_data", alarm}});
        s.save();
    }
    Migrated m16(16, path("p16.sqlite"), path("p17.sqlite"));
    ASSERT_TRUE(m16.ok);
    EXPECT_EQ(m16.one("DivePoint", "extra_data", QStringLiteral("p02"))->valueForKey(QStringLiteral("alarm")),
              QVariant(QStringLiteral("po2")));
    EXPECT_EQ(m16.one("DivePoint", "extra_data", QStringLiteral("P02"))->valueForKey(QStringLiteral("alarm")),
              QVariant(QStringLiteral("P02")));
    EXPECT_TRUE(
        m16.one("DivePoint", "extra_data", QStringLiteral("P02"))->valueForKey(QStringLiteral("uuid")).isValid());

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
    THTest::LogCapture log;
    {
        VersionStore s(21, path("21.sqlite"));
        THManagedObject *dive = s.insert("Dive", {{"uuid", "D1"}});
        const struct {
            double time;
            const char *alarm;
        } points[] = {{20, nullptr}, {0, "surface"}, {10.6, "bookmark"}, {10.9, "bookmark"}, {15, "mystery"}};
        for (const auto &p : points) {
            Values values{{"sampleTime", p.time}, {"depth", 5.0}, {"ndt", 99}};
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
    ASSERT_EQ(blob.size(), 4 + 5 * 24);
    EXPECT_EQ(qFromLittleEndian<quint32>(blob.constData()), 1u);
    // Records in time order; the second (10.6 s) holds ndt 99.
    float t1;
    memcpy(&t1, blob.constData() + 4 + 24, 4);
    EXPECT_FLOAT_EQ(t1, 10.6f);
    EXPECT_EQ(qFromLittleEndian<qint32>(blob.constData() + 4 + 24 + 12), 99);
    QStringList uuids;
    for (THManagedObject *event : dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"))) {
        EXPECT_EQ(event->valueForKey(QStringLiteral("type")), QVariant(28));
        uuids.append(event->valueForKey(QStringLiteral("uuid")).toString());
    }
    uuids.sort();
    EXPECT_EQ(uuids, (QStringList{QStringLiteral("D1-28-10"), QStringLiteral("D1-28-10-2")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown Alarm: mystery")));
    EXPECT_FALSE(log.contains(QStringLiteral("Unknown Alarm: surface")));
    EXPECT_EQ(THMigrationPolicies::typeForAlarm(QStringLiteral("user_depth_alarm")), 29);
    EXPECT_EQ(THMigrationPolicies::typeForAlarm(QStringLiteral("Bookmark")), 30);
}

}
