/*
 * Runs store migrations between small test models on real SQLite files in a temporary directory
 * and checks what arrives and what stays untouched. Most tests write a source file, keep its
 * bytes, migrate it with a mapping that may be altered first, then open the result with the
 * destination model. The fixture's step() covers one version of the logbook models. Later tests
 * build Dive and Point models of their own to exercise batched copying, with policies that edit
 * source objects or copied rows. The order matters throughout: the source must be saved before its
 * bytes are taken, and the mapping must be complete before the manager runs.
 */
#include "model/THTestModelVersions.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THMigrationManager.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THSortDescriptor.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THValue.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <tuple>

namespace {

using namespace THTestModels;

// Gives the whole file for before-and-after comparisons. A file that can't be opened yields an
// empty array, the same result as an empty file.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// With the DELETE journal mode SQLite removes its rollback journal when a transaction ends, so a
// saved store is one self-contained file. In WAL mode recent changes could sit in a side file, and
// comparing the bytes of the main file alone would miss them.
QVariantMap deleteJournal()
{
    return {{THStoreOption::SQLitePragmas, QVariantMap{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}}}};
}

// Opens a store read-only with the model of a version.
struct OpenStore {
    // Declared before the context, so it is built first and destroyed last; the context is
    // constructed from it.
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
    // The check is EXPECT rather than ASSERT because gtest's ASSERT macros return from the
    // function, which a constructor does not allow. A store that fails to open is therefore
    // recorded as a failure, and the context is still created.
    OpenStore(const QString &path, int version) : coordinator(THPersistentStoreCoordinator::create(makeModel(version)))
    {
        QVariantMap options = deleteJournal();
        // Looking at a result must not change it: some tests open a file whose bytes or contents
        // are themselves under test.
        options.insert(THStoreOption::ReadOnly, true);
        THError error;
        EXPECT_TRUE(coordinator->addPersistentStore(path, options, &error)) << error.toString().toStdString();
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::PrivateQueue, coordinator);
    }
    QList<THManagedObject *> all(const QString &entity)
    {
        THFetchRequest request(entity);
        // Ordered by uuid where the entity has one (Buddy has none).
        const THEntityDescription *description = coordinator->managedObjectModel()->entityForName(entity);
        // Sorting by uuid lets tests address objects by position, such as dives[0] for D1. For an
        // entity without uuid the order is unspecified, so callers sort the names themselves or
        // reach the object through a relationship.
        if (description && description->hasProperty(QStringLiteral("uuid")))
            request.setSortDescriptors({THSortDescriptor(QStringLiteral("uuid"))});
        return context->executeFetchRequest(request);
    }
};

// Gives each test its own temporary directory, which QTemporaryDir removes with the fixture, so
// fixed names such as v1.sqlite do not clash between tests.
class StoreMigration : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test works with paths
    // into a directory that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // Lists plain files in name order, so that a test can compare the directory's whole contents
    // and notice a leftover of any name.
    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name); }

    // Runs one step from version `from` to `from + 1` with the test mapping.
    bool step(int from, const QString &source, const QString &destination, THError *error,
              QList<double> *progress = nullptr, std::function<void(THMappingModel &)> adjust = {})
    {
        // Both models are built anew for each step, so nothing carries over from one step to the
        // next but the file on disk.
        THManagedObjectModelPtr sourceModel = makeModel(from);
        THManagedObjectModelPtr destinationModel = makeModel(from + 1);
        std::shared_ptr<THMappingModel> mapping = mappingFrom(from, *sourceModel, *destinationModel, error);
        if (!mapping)
            return false;
        // The version is set before adjust runs, so adjust has the last word: a test can replace
        // it, for instance with 7, to see what a policy does when the number doesn't match its
        // step.
        mapping->setUserInfoValue(QStringLiteral("sourceVersion"), from);
        if (adjust)
            adjust(*mapping);
        THMigrationManager manager(sourceModel, destinationModel);
        // The callback appends to the caller's list through the pointer, so the list must outlive
        // the migration. Steps that pass no list run without a callback.
        if (progress)
            manager.setProgressCallback([progress](double p) { progress->append(p); });
        return manager.migrateStoreFromURL(source, THSQLiteStoreType, deleteJournal(), *mapping, destination,
                                           THSQLiteStoreType, deleteJournal(), error);
    }

private:
    QTemporaryDir m_dir;
};

}

TEST_F(StoreMigration, CarriesValuesRenamesAndRelationshipsIntoANewFile)
{
    const QString v1 = file("v1.sqlite");
    ASSERT_TRUE(writeLogbook(v1, 1));
    {
        // The token is written through a coordinator local to this scope, which is let go before
        // the bytes are taken below. The snapshot thus includes the token, and a later difference
        // can come only from the migration.
        auto c = THPersistentStoreCoordinator::create(makeModel(1));
        ASSERT_TRUE(c->addPersistentStore(v1, deleteJournal()));
        ASSERT_TRUE(c->setMetadataValue(QStringLiteral("syncToken"), QStringLiteral("abc")));
    }
    const QByteArray original = bytesOf(v1);
    // Read before the first step, to be compared with the v4 file: the store keeps its identity
    // through three new files.
    const QString identifier = THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(v1)
                                   .value(THStoreMetadataKey::StoreIdentifier)
                                   .toString();

    THError error;
    QList<double> progress;
    // Each step reads the file the previous one wrote, so an error in v2 or v3 would also surface
    // in the v4 checks. Progress is collected for the first step alone.
    ASSERT_TRUE(step(1, v1, file("v2.sqlite"), &error, &progress)) << error.toString().toStdString();
    ASSERT_TRUE(step(2, file("v2.sqlite"), file("v3.sqlite"), &error)) << error.toString().toStdString();
    ASSERT_TRUE(step(3, file("v3.sqlite"), file("v4.sqlite"), &error)) << error.toString().toStdString();

    EXPECT_EQ(bytesOf(v1), original) << "the source file is never written";
    // A fatal check, because last() below may not be called on an empty list.
    ASSERT_FALSE(progress.isEmpty());
    // Repeated values are fine here; what is excluded is progress that moves backwards.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), 1.0);

    const QVariantMap metadata = THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(file("v4.sqlite"));
    EXPECT_EQ(metadata.value(THStoreMetadataKey::StoreIdentifier).toString(), identifier);
    EXPECT_EQ(metadata.value(QStringLiteral("syncToken")).toString(), "abc");
    EXPECT_TRUE(makeModel(4)->isCompatibleWithStoreMetadata(metadata));

    OpenStore store(file("v4.sqlite"), 4);
    const QList<THManagedObject *> dives = store.all(QStringLiteral("Dive"));
    ASSERT_EQ(dives.size(), 2);
    EXPECT_EQ(dives[0]->valueForKey("uuid").toString(), "D1");
    EXPECT_EQ(dives[0]->valueForKey("depth").toDouble(), 31.5);
    EXPECT_EQ(dives[0]->valueForKey("comments").toString(), "Turtles");
    EXPECT_EQ(dives[1]->valueForKey("comments").toString(), "Night dive");
    EXPECT_FALSE(dives[0]->valueForKey("rating").isValid()) << "an added attribute starts absent";

    const QList<THManagedObject *> sites = store.all(QStringLiteral("Site"));
    ASSERT_EQ(sites.size(), 1);
    EXPECT_EQ(sites[0]->countForKey("relationshipDives"), 2);
    // Compares pointers, not values: within one context, following the relationship must give the
    // same object that the fetch returned.
    EXPECT_EQ(dives[1]->objectForKey("relationshipSite"), sites[0]);

    // "Ann, Bob" and "Bob": two Buddy objects, Bob shared by both dives.
    const QList<THManagedObject *> buddies = store.all(QStringLiteral("Buddy"));
    ASSERT_EQ(buddies.size(), 2);
    EXPECT_EQ(dives[0]->countForKey("relationshipBuddies"), 2);
    EXPECT_EQ(dives[1]->countForKey("relationshipBuddies"), 1);
    // value(0) gives a null pointer when the list is empty, so the next line can report it instead
    // of the test crashing on an index.
    THManagedObject *bob = dives[1]->objectsForKey("relationshipBuddies").value(0);
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->valueForKey("name").toString(), "Bob");
    EXPECT_EQ(bob->countForKey("relationshipDives"), 2);
}

TEST_F(StoreMigration, PolicyActsOnlyInTheStepItsVersionNames)
{
    ASSERT_TRUE(writeLogbook(file("v3.sqlite"), 3));
    THError error;
    // The same policy in a step that claims another source version behaves like the default.
    ASSERT_TRUE(step(3, file("v3.sqlite"), file("v4.sqlite"), &error, nullptr,
                     [](THMappingModel &m) { m.setUserInfoValue(QStringLiteral("sourceVersion"), 7); }));
    OpenStore store(file("v4.sqlite"), 4);
    // The dives still cross over by the default copying, while the objects the policy would have
    // made are missing. This separates a policy that stands aside from a step that fails.
    EXPECT_EQ(store.all(QStringLiteral("Dive")).size(), 2);
    EXPECT_TRUE(store.all(QStringLiteral("Buddy")).isEmpty());
}

TEST_F(StoreMigration, AFailedStepLeavesNoDestinationAndTheSourceUntouched)
{
    const QString source = file("v1.sqlite");
    ASSERT_TRUE(writeLogbook(source, 1));
    {
        // One dive the failing policy refuses.
        auto c = THPersistentStoreCoordinator::create(makeModel(1));
        ASSERT_TRUE(c->addPersistentStore(source, deleteJournal()));
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
        THManagedObject *dive = context.insertNewObjectForEntityForName("Dive");
        // Added on top of the logbook's two dives, which is why the source is expected to hold
        // three at the end.
        dive->setValueForKey("depth", -1.0);
        ASSERT_TRUE(context.save());
    }
    const QByteArray original = bytesOf(source);

    const struct {
        const char *what;
        std::function<void(THMappingModel &)> adjust;
        // For a failing policy the policy's own code, 42, must come through; the faults in the
        // mapping itself are reported with the general mapping error.
        int code;
    } cases[] = {
        {"policy fails",
         [](THMappingModel &m) { m.entityMappingForSourceEntity("Dive")->setPolicyClass<FailingPolicy>(); }, 42},
        {"value does not fit",
         [](THMappingModel &m) {
             // The first name is the destination attribute and the second the source one, so this
             // tries to put notes into rating.
             m.entityMappingForSourceEntity("Dive")->setAttributeMapping(
                 {QStringLiteral("rating"), QStringLiteral("notes")});
         },
         THMigrationErrorMappingFailed},
        {"unknown destination attribute",
         [](THMappingModel &m) {
             // Here the source attribute is real and the destination one doesn't exist.
             m.entityMappingForSourceEntity("Dive")->setAttributeMapping(
                 {QStringLiteral("nothing"), QStringLiteral("depth")});
         },
         THMigrationErrorMappingFailed},
        {"unknown entity",
         [](THMappingModel &m) { m.addEntityMapping(THEntityMapping("GhostToGhost", "Ghost", "Ghost")); },
         THMigrationErrorMappingFailed},
    };
    for (const auto &c : cases) {
        THTest::LogCapture log;
        THError error;
        // The cases share one destination name. A file left by one case would make the next fail
        // with the wrong code, since an existing destination is refused.
        const QString destination = file("out.sqlite");
        EXPECT_FALSE(step(1, source, destination, &error, nullptr, c.adjust)) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_FALSE(QFileInfo::exists(destination)) << c.what;
        // A rollback journal beside a missing store would show that the attempt was abandoned
        // halfway without clearing up.
        EXPECT_FALSE(QFileInfo::exists(destination + "-journal")) << c.what;
        EXPECT_EQ(bytesOf(source), original) << c.what;
    }
    OpenStore store(source, 1);
    EXPECT_EQ(store.all(QStringLiteral("Dive")).size(), 3) << "the source still opens with its own model";
}

TEST_F(StoreMigration, RefusesToOverwriteOrToWorkOnOtherStoreTypes)
{
    ASSERT_TRUE(writeLogbook(file("v1.sqlite"), 1));
    QFile existing(file("taken.sqlite"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // Plain text rather than a database: the content makes any write by the manager visible, and
    // the file later serves as a source that can't be read as a store.
    existing.write("precious");
    existing.close();

    THError error;
    EXPECT_FALSE(step(1, file("v1.sqlite"), file("taken.sqlite"), &error));
    EXPECT_EQ(error.code, THMigrationErrorDestinationExists);
    EXPECT_EQ(bytesOf(file("taken.sqlite")), "precious");

    auto source = makeModel(1);
    auto destination = makeModel(2);
    auto mapping = THMappingModel::inferredMappingModelForSourceModel(*source, *destination);
    THMigrationManager manager(source, destination);
    // The models and the mapping are usable here, so the store type is the one thing left to
    // refuse.
    EXPECT_FALSE(
        manager.migrateStoreFromURL(file("v1.sqlite"), "XML", {}, *mapping, file("x.sqlite"), "XML", {}, &error));
    EXPECT_EQ(error.code, THMigrationErrorUnknownStoreType);

    // A source written by another model version is not read with the wrong model.
    EXPECT_FALSE(manager.migrateStoreFromURL(file("taken.sqlite"), THSQLiteStoreType, {}, *mapping, file("y.sqlite"),
                                             THSQLiteStoreType, {}, &error));
    EXPECT_FALSE(QFileInfo::exists(file("y.sqlite")));
    // Looks at the whole directory, so neither x.sqlite nor y.sqlite nor a temporary file of
    // another name may remain after the refusals.
    EXPECT_EQ(files(), QStringList({"taken.sqlite", "v1.sqlite"}));
}

namespace {
// An entity class whose insertion hook would add an object of its own.
class StampingDive : public THManagedObject {
protected:
    // Were this to run for the two migrated dives, each would leave a buddy named "stamp" beside
    // Ann and Bob, which the list of names at the end of the test would show.
    void awakeFromInsert() override
    {
        managedObjectContext()
            ->insertNewObjectForEntityForName(QStringLiteral("Buddy"))
            ->setValueForKey(QStringLiteral("name"), QStringLiteral("stamp"));
    }
};
}

TEST_F(StoreMigration, DestinationObjectsArePlainObjects)
{
    ASSERT_TRUE(writeLogbook(file("v3.sqlite"), 3));
    auto source = makeModel(3);
    auto destination = THManagedObjectModel::create(QStringLiteral("v4"));
    {
        // The v4 model with an entity class on Dive.
        auto plain = makeModel(4);
        // The entities are handed out as const, so each is copied, the Dive copy gets the class,
        // and a new model is assembled from the copies under the same version name.
        for (const THEntityDescription *entity : plain->entities()) {
            THEntityDescription copy = *entity;
            if (entity->name() == QLatin1String("Dive"))
                copy.setInstanceClass<StampingDive>();
            destination->addEntity(copy);
        }
    }
    THError error;
    auto mapping = mappingFrom(3, *source, *destination, &error);
    ASSERT_TRUE(mapping);
    // This test doesn't go through step(), so it has to name the source version itself. Without it
    // the policy that makes the buddies would not act and the names would be missing.
    mapping->setUserInfoValue(QStringLiteral("sourceVersion"), 3);
    THMigrationManager manager(source, destination);
    ASSERT_TRUE(manager.migrateStoreFromURL(file("v3.sqlite"), THSQLiteStoreType, deleteJournal(), *mapping,
                                            file("v4.sqlite"), THSQLiteStoreType, deleteJournal(), &error))
        << error.toString().toStdString();
    // Read back with the plain v4 model, so StampingDive plays no part in reading and any stamp
    // found must come from the migration.
    OpenStore store(file("v4.sqlite"), 4);
    QStringList names;
    for (THManagedObject *buddy : store.all(QStringLiteral("Buddy")))
        names.append(buddy->valueForKey("name").toString());
    names.sort();
    EXPECT_EQ(names, QStringList({"Ann", "Bob"})) << "entity hooks do not run inside a migration";
}

TEST(MappingModel, InferenceCarriesSharedPropertiesByName)
{
    auto v3 = makeModel(3);
    auto v4 = makeModel(4);
    THError error;
    auto mapping = THMappingModel::inferredMappingModelForSourceModel(*v3, *v4, &error);
    ASSERT_TRUE(mapping) << error.toString().toStdString();
    EXPECT_EQ(mapping->sourceVersionName(), "v3");
    EXPECT_EQ(mapping->destinationVersionName(), "v4");
    QStringList names;
    for (const THEntityMapping &m : mapping->entityMappings())
        names.append(m.name());
    EXPECT_EQ(names, QStringList({"DiveToDive", "SiteToSite"})) << "Buddy is new: nothing to carry";
    const THEntityMapping *dive = mapping->entityMappingNamed("DiveToDive");
    ASSERT_TRUE(dive);
    QStringList attributes;
    for (const THPropertyMapping &p : dive->attributeMappings())
        attributes.append(p.name);
    // Sorted because the order of attribute mappings is not part of what is checked, unlike the
    // order of the entity mappings above.
    attributes.sort();
    EXPECT_EQ(attributes, QStringList({"comments", "depth", "rating", "uuid"})) << "buddy is gone in v4";
    EXPECT_TRUE(dive->relationshipMappingNamed("relationshipSite"));
    EXPECT_FALSE(dive->relationshipMappingNamed("relationshipBuddies"));
}

namespace {

// A dive's profile points, the one side of a one-to-many link: v1 Point(time, depth, alarm);
// v2 renames "time" to "seconds" and adds "uuid" and "kind" (default 3).
THManagedObjectModelPtr profileModel(int version)
{
    auto model = THManagedObjectModel::create(QStringLiteral("profile v%1").arg(version));
    THEntityDescription dive(QStringLiteral("Dive"));
    dive.addAttribute({QStringLiteral("uuid"), THAttributeType::String})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("points"), QStringLiteral("Point"), QStringLiteral("dive"))
                .setToMany(true));
    model->addEntity(dive);
    THEntityDescription point(QStringLiteral("Point"));
    // The renamed attribute keeps its type, but a mapping inferred by name can't pair "time" with
    // "seconds"; a migration from version 1 to 2 has to add that pair itself.
    point.addAttribute({version == 1 ? QStringLiteral("time") : QStringLiteral("seconds"), THAttributeType::Double})
        .addAttribute({QStringLiteral("depth"), THAttributeType::Double})
        .addAttribute({QStringLiteral("alarm"), THAttributeType::String})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("dive"), QStringLiteral("Dive"), QStringLiteral("points")));
    if (version == 2)
        point.addAttribute({QStringLiteral("uuid"), THAttributeType::String})
            .addAttribute(
                THAttributeDescription(QStringLiteral("kind"), THAttributeType::Integer16).setDefaultValue(3));
    model->addEntity(point);
    return model;
}

// Changes the first point of dive "D1" in memory before the points are copied.
class MarkingDivePolicy : public THEntityMigrationPolicy {
public:
    bool createDestinationInstancesForSourceInstance(THManagedObject *source, const THEntityMapping &mapping,
                                                     THMigrationManager &manager, THError *error) override
    {
        // The change is made on the source object and never saved, so it can reach the destination
        // only if copying takes the object's current values instead of the stored row. Times are
        // whole numbers stored as doubles, which makes the exact comparison with 0 reliable.
        if (source->valueForKey(QStringLiteral("uuid")).toString() == QLatin1String("D1"))
            for (THManagedObject *point : source->objectsForKey(QStringLiteral("points")))
                if (point->valueForKey(QStringLiteral("time")).toDouble() == 0)
                    point->setValueForKey(QStringLiteral("alarm"), QStringLiteral("moved"));
        // The inherited method still does the copying of the dive itself; this class only adds the
        // edit before it.
        return THEntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
    }
};

// Names each copied point from its own time; refuses the point at "failAt" seconds.
class NamingPointPolicy : public THEntityMigrationPolicy {
public:
    bool adjustsCopiedRowsOnly(const THEntityMapping &) const override { return true; }
    bool adjustCopiedRow(THCopiedRow &row, const THEntityMapping &mapping, THError *error) override
    {
        const QVariant time = row.sourceValue(QStringLiteral("time"));
        // failAt comes from the mapping, so the same class serves both the failing and the
        // succeeding run. With an invalid QVariant there, no time matches and no row is refused.
        if (time == mapping.userInfo().value(QStringLiteral("failAt"))) {
            THSetError(error, THError(THStoreErrorDomain, 43, QStringLiteral("refused")));
            return false;
        }
        // True needs three results together: the name is accepted, text for the integer "kind" is
        // rejected, and an unknown attribute is rejected. If either bad value were taken, the row
        // would fail and so would the migration. The rejected text must also leave "kind" at its
        // default, which the test checks later.
        return row.setValue(QStringLiteral("uuid"), QStringLiteral("P%1").arg(time.toInt()))
               && !row.setValue(QStringLiteral("kind"), QStringLiteral("text"))
               && !row.setValue(QStringLiteral("nothing"), 1);
    }
};

}

TEST_F(StoreMigration, PointsAreCopiedInBatchesWithTheirValuesAndLinks)
{
    // Two dives of 2,600 points each: more rows than one batch holds.
    constexpr int kPoints = 2600;
    const QString source = file("p1.sqlite");
    {
        auto c = THPersistentStoreCoordinator::create(profileModel(1));
        ASSERT_TRUE(c->addPersistentStore(source, deleteJournal()));
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
        for (const char *uuid : {"D1", "D2"}) {
            THManagedObject *dive = context.insertNewObjectForEntityForName("Dive");
            dive->setValueForKey("uuid", QString::fromLatin1(uuid));
            for (int i = 0; i < kPoints; ++i) {
                THManagedObject *point = context.insertNewObjectForEntityForName("Point");
                point->setValueForKey("time", double(i));
                // Depths differ between the dives so that a point linked to the wrong dive shows
                // up: point 250 has depth 2.5 in D1 and -1 in D2.
                point->setValueForKey("depth", uuid[1] == '1' ? i / 100.0 : -1.0);
                // Marks points 0, 1000 and 2000 of each dive, six in all.
                if (i % 1000 == 0)
                    point->setValueForKey("alarm", QStringLiteral("bookmark"));
                point->setObjectForKey("dive", dive);
            }
        }
        ASSERT_TRUE(context.save());
    }
    const QByteArray original = bytesOf(source);

    // Reads the same source for each destination. Unlike step(), it needs a progress list, because
    // the callback uses the pointer without checking it.
    auto migrate = [&](const QString &destination, const QVariant &failAt, QList<double> *progress, THError *error) {
        auto from = profileModel(1), to = profileModel(2);
        auto mapping = THMappingModel::inferredMappingModelForSourceModel(*from, *to, error);
        if (!mapping)
            return false;
        mapping->entityMappingForSourceEntity("Dive")->setPolicyClass<MarkingDivePolicy>();
        THEntityMapping *points = mapping->entityMappingForSourceEntity("Point");
        // Completes the inferred mapping with the renamed attribute, destination name first.
        points->setAttributeMapping({QStringLiteral("seconds"), QStringLiteral("time")});
        points->setPolicyClass<NamingPointPolicy>();
        points->setUserInfoValue(QStringLiteral("failAt"), failAt);
        THMigrationManager manager(from, to);
        manager.setProgressCallback([progress](double p) { progress->append(p); });
        return manager.migrateStoreFromURL(source, THSQLiteStoreType, deleteJournal(), *mapping, destination,
                                           THSQLiteStoreType, deleteJournal(), error);
    };

    // A row the policy refuses in the second batch fails the step and leaves no file.
    THError error;
    QList<double> progress;
    {
        THTest::LogCapture log;
        EXPECT_FALSE(migrate(file("failed.sqlite"), 2500.0, &progress, &error));
    }
    EXPECT_EQ(error.code, 43);
    EXPECT_FALSE(QFileInfo::exists(file("failed.sqlite")));

    // The failed run has already reported values. Left in the list, they would be followed by the
    // low values of the new run and break the check for rising progress.
    progress.clear();
    ASSERT_TRUE(migrate(file("p2.sqlite"), QVariant(), &progress, &error)) << error.toString().toStdString();
    EXPECT_EQ(bytesOf(source), original);
    // Progress moves with each batch of rows, not only at the end.
    EXPECT_GE(std::count_if(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 1; }), 2);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), 1.0);

    auto c = THPersistentStoreCoordinator::create(profileModel(2));
    ASSERT_TRUE(c->addPersistentStore(file("p2.sqlite"), deleteJournal(), &error)) << error.toString().toStdString();
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
    THFetchRequest request(QStringLiteral("Point"));
    // Two points share each time, one per dive, and their order is open. The loop therefore judges
    // every point by its own dive and time, not by its position.
    request.setSortDescriptors({THSortDescriptor(QStringLiteral("seconds"))});
    const QList<THManagedObject *> all = context.executeFetchRequest(request);
    ASSERT_EQ(all.size(), 2 * kPoints);
    QHash<QString, int> perDive;
    int moved = 0, bookmarks = 0;
    for (THManagedObject *point : all) {
        THManagedObject *dive = point->objectForKey("dive");
        ASSERT_TRUE(dive);
        const QString uuid = dive->valueForKey("uuid").toString();
        ++perDive[uuid];
        const double seconds = point->valueForKey("seconds").toDouble();
        // Exact equality holds because the expected value is computed by the same division that
        // produced the stored one.
        EXPECT_EQ(point->valueForKey("depth").toDouble(), uuid == "D1" ? seconds / 100.0 : -1.0);
        EXPECT_EQ(point->valueForKey("uuid").toString(), QStringLiteral("P%1").arg(int(seconds)));
        EXPECT_EQ(point->valueForKey("kind").toInt(), 3) << "unmapped attributes start at their default";
        const QString alarm = point->valueForKey("alarm").toString();
        moved += alarm == "moved";
        bookmarks += alarm == "bookmark";
        if (alarm == "moved") {
            EXPECT_TRUE(uuid == "D1" && seconds == 0) << "the change made in memory is copied";
        }
    }
    EXPECT_EQ(perDive, (QHash<QString, int>{{"D1", kPoints}, {"D2", kPoints}}));
    EXPECT_EQ(moved, 1);
    // Six points were marked, and the one at time 0 of D1 now reads "moved", so five bookmarks
    // remain.
    EXPECT_EQ(bookmarks, 5);
    for (THManagedObject *dive : context.executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
        EXPECT_EQ(dive->countForKey("points"), kPoints);

    // The copied table keeps every index a new store of that version has.
    auto indexes = [](THPersistentStoreCoordinator &coordinator) {
        QStringList out;
        // SQLite stores no SQL text for the indexes it makes itself for constraints, so the filter
        // leaves those created by a statement. Ordering by name makes the lists of two stores
        // comparable, and returning true asks for the next row.
        EXPECT_TRUE(coordinator.sqliteStore()->query(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"), {},
            [&out](const QVariantList &row) {
                out.append(row.value(0).toString());
                return true;
            },
            nullptr));
        return out;
    };
    auto fresh = THPersistentStoreCoordinator::create(profileModel(2));
    ASSERT_TRUE(fresh->addPersistentStore(file("fresh.sqlite"), deleteJournal()));
    // Guards the comparison below, which two empty lists would also pass.
    EXPECT_FALSE(indexes(*fresh).isEmpty());
    EXPECT_EQ(indexes(*c), indexes(*fresh));
}

namespace {

// Leaves every copied row as the mapping filled it, but says nothing about it: its rows take
// the row by row path.
class KeepingPointPolicy : public THEntityMigrationPolicy {
public:
    // Together with an adjustCopiedRow that changes nothing, this gives the row by row path the
    // same outcome to reach as the direct copy, so any difference lies in the copying.
    bool adjustsCopiedRowsOnly(const THEntityMapping &) const override { return true; }
    bool adjustCopiedRow(THCopiedRow &, const THEntityMapping &, THError *) override { return true; }
};

}

TEST_F(StoreMigration, PlainRowsCopiedByTheStoreMatchTheRowByRowCopy)
{
    // Source keys with gaps (a deleted dive and deleted points), a point of no dive, absent and
    // present alarms, a point changed in memory by the dive mapping's policy: the destination's
    // dive keys differ from the source's.
    auto diveOf = [](int i) { return i == 1000 || (i > 0 && i < 10) ? -1 : 1 + i % 2; };
    // Time 24 is deleted: it is even, so its dive is 1, and 24 % 7 is 3. Time 17 also leaves 3 but
    // belongs to dive 2, and time 3 has no dive, so both stay.
    auto deleted = [&](int i) { return diveOf(i) == 1 && i % 7 == 3; };
    const QString source = file("p1.sqlite");
    {
        auto c = THPersistentStoreCoordinator::create(profileModel(1));
        ASSERT_TRUE(c->addPersistentStore(source, deleteJournal()));
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
        QList<THManagedObject *> dives;
        for (const char *uuid : {"D0", "D1", "D2"}) {
            dives.append(context.insertNewObjectForEntityForName("Dive"));
            dives.last()->setValueForKey("uuid", QString::fromLatin1(uuid));
        }
        for (int i = 0; i < 300; ++i) {
            THManagedObject *point = context.insertNewObjectForEntityForName("Point");
            point->setValueForKey("time", double(i));
            point->setValueForKey("depth", i / 100.0);
            if (i % 50 == 0)
                point->setValueForKey("alarm", QStringLiteral("bookmark"));
            // Points that are to end without a dive (-1) are first linked to dives[0], D0. Its
            // deletion below then takes the link away, which differs from a point that never had
            // one.
            point->setObjectForKey("dive", dives[std::max(diveOf(i), 0)]);
        }
        THManagedObject *orphan = context.insertNewObjectForEntityForName("Point");
        // Neither depth nor alarm is set, so this point also carries absent values; its depth
        // later reads as 0.0.
        orphan->setValueForKey("time", 1000.0);
        // Saved before anything is deleted, so that the deletions remove rows that already have
        // keys and leave gaps behind.
        ASSERT_TRUE(context.save());
        context.deleteObject(dives[0]); // cascades nothing: its points lose their dive
        for (THManagedObject *point : dives[1]->objectsForKey("points"))
            if (deleted(point->valueForKey("time").toInt()))
                context.deleteObject(point);
        ASSERT_TRUE(context.save());
    }
    const QByteArray original = bytesOf(source);

    // Each point as (dive, seconds, depth, alarm, kind, uuid), sorted.
    using Row = std::tuple<QString, double, double, QString, int, bool>;
    // Returns nothing, because gtest's ASSERT macros need a void function; the rows go out through
    // the pointer. A failed ASSERT leaves only this lambda, and the comparisons after it still
    // run.
    auto migrate = [&](const QString &destination, bool rowByRow, std::vector<Row> *rows) {
        auto from = profileModel(1), to = profileModel(2);
        THError error;
        auto mapping = THMappingModel::inferredMappingModelForSourceModel(*from, *to, &error);
        ASSERT_TRUE(mapping) << error.toString().toStdString();
        mapping->entityMappingForSourceEntity("Dive")->setPolicyClass<MarkingDivePolicy>();
        THEntityMapping *points = mapping->entityMappingForSourceEntity("Point");
        points->setAttributeMapping({QStringLiteral("seconds"), QStringLiteral("time")});
        // The one difference between the two runs. Without a policy on the points the store may
        // copy them directly, and the dive policy's edit in memory has to arrive either way.
        if (rowByRow)
            points->setPolicyClass<KeepingPointPolicy>();
        THMigrationManager manager(from, to);
        QList<double> progress;
        manager.setProgressCallback([&progress](double p) { progress.append(p); });
        ASSERT_TRUE(manager.migrateStoreFromURL(source, THSQLiteStoreType, deleteJournal(), *mapping, destination,
                                                THSQLiteStoreType, deleteJournal(), &error))
            << error.toString().toStdString();
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.last(), 1.0);

        auto c = THPersistentStoreCoordinator::create(profileModel(2));
        ASSERT_TRUE(c->addPersistentStore(destination, deleteJournal(), &error)) << error.toString().toStdString();
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, c);
        for (THManagedObject *point : context.executeFetchRequest(THFetchRequest(QStringLiteral("Point")))) {
            THManagedObject *dive = point->objectForKey("dive");
            const QVariant alarm = point->valueForKey("alarm");
            // Missing values get marks of their own, "-" for no dive and "absent" for a null
            // alarm, so a null can't pass for an empty string. The final flag is true when uuid is
            // null.
            rows->emplace_back(dive ? dive->valueForKey("uuid").toString() : QStringLiteral("-"),
                               point->valueForKey("seconds").toDouble(), point->valueForKey("depth").toDouble(),
                               THValue::isNull(alarm) ? QStringLiteral("absent") : alarm.toString(),
                               point->valueForKey("kind").toInt(), THValue::isNull(point->valueForKey("uuid")));
        }
        std::sort(rows->begin(), rows->end());
        // The new file hands out keys past the copied rows.
        THManagedObject *added = context.insertNewObjectForEntityForName("Point");
        // Saving one more point shows that its key doesn't collide with a copied one. The rows
        // were collected before this, so the extra point is not among those compared.
        added->setObjectForKey("dive", context.executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).value(0));
        EXPECT_TRUE(context.save(&error)) << error.toString().toStdString();
    };

    std::vector<Row> direct, rowByRow;
    migrate(file("direct.sqlite"), false, &direct);
    migrate(file("rows.sqlite"), true, &rowByRow);
    EXPECT_EQ(bytesOf(source), original);
    // Equality alone would not reveal a mistake common to both paths, so the direct rows are also
    // compared below with a list worked out from the source's rules.
    EXPECT_EQ(direct, rowByRow);

    std::vector<Row> expected;
    for (int n = 0; n <= 300; ++n) {
        const int i = n == 300 ? 1000 : n; // the point of no dive last
        if (deleted(i))
            continue;
        // Time 0 had a bookmark, which the dive policy replaced. Time 1000 is also a multiple of
        // 50 but must be kept out, since the orphan was given no alarm.
        const QString alarm = i == 0                     ? QStringLiteral("moved")
                              : i % 50 == 0 && i != 1000 ? QStringLiteral("bookmark")
                                                         : QStringLiteral("absent");
        expected.emplace_back(diveOf(i) < 0 ? QStringLiteral("-") : QStringLiteral("D%1").arg(diveOf(i)), double(i),
                              i == 1000 ? 0.0 : i / 100.0, alarm, 3, true);
    }
    std::sort(expected.begin(), expected.end());
    // The deleted times are 10, 24, 38 and so on in steps of 14 up to 290, which makes 21. They
    // are taken from 300 numbered points and one orphan, leaving 280.
    EXPECT_EQ(expected.size(), size_t(301 - 21)) << "21 points of D1 are gone";
    EXPECT_EQ(direct, expected);
}
