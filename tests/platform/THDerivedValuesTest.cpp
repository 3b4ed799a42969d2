// Values kept beside an entity's rows and derived from them and from related rows: computed by
// the save that writes their inputs, dropped by any write that reaches them (through every path,
// by any connection), never kept when computed from inputs written meanwhile, and dropped whole
// by a new version of their computation.

#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THStoreError.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

// Dive -- tanks --> Tank.dive (one-to-many); Tank -- kind --> Kind.tanks (many-to-one).
// "Totals" of a dive: depth + the sum of its tanks' pressure x their kind's factor.
int computations = 0;

THManagedObjectModelPtr model(int version = 1,
                              const QStringList &kindPath = {QStringLiteral("tanks"), QStringLiteral("dive")})
{
    auto m = THManagedObjectModel::create(QStringLiteral("Derived 1"));
    THDerivedTableDescription totals;
    totals.name = QStringLiteral("Totals");
    totals.version = version;
    totals.columns = {{QStringLiteral("total"), THAttributeType::Double}};
    totals.inputs = {{QStringLiteral("Dive"), {QStringLiteral("depth"), QStringLiteral("tanks")}, {}},
                     {QStringLiteral("Tank"),
                      {QStringLiteral("pressure"), QStringLiteral("kind"), QStringLiteral("dive")},
                      {QStringLiteral("dive")}},
                     {QStringLiteral("Kind"), {QStringLiteral("factor")}, kindPath}};
    totals.compute = [](const THManagedObject *dive) -> std::optional<QVariantList> {
        ++computations;
        double total = dive->valueForKey(QStringLiteral("depth")).toDouble();
        for (const THManagedObject *tank : dive->objectsForKey(QStringLiteral("tanks"))) {
            const THManagedObject *kind = tank->objectForKey(QStringLiteral("kind"));
            total += tank->valueForKey(QStringLiteral("pressure")).toDouble()
                     * (kind ? kind->valueForKey(QStringLiteral("factor")).toDouble() : 1);
        }
        return QVariantList{total};
    };
    THEntityDescription dive(QStringLiteral("Dive"));
    dive.addAttribute({QStringLiteral("name"), THAttributeType::String})
        .addAttribute({QStringLiteral("depth"), THAttributeType::Double})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("tanks"), QStringLiteral("Tank"), QStringLiteral("dive"))
                .setToMany(true)
                .setDeleteRule(THDeleteRule::Cascade))
        .addDerivedTable(totals);
    THEntityDescription tank(QStringLiteral("Tank"));
    tank.addAttribute({QStringLiteral("pressure"), THAttributeType::Double})
        .addAttribute({QStringLiteral("label"), THAttributeType::String})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("dive"), QStringLiteral("Dive"), QStringLiteral("tanks")))
        .addRelationship(
            THRelationshipDescription(QStringLiteral("kind"), QStringLiteral("Kind"), QStringLiteral("tanks")));
    THEntityDescription kind(QStringLiteral("Kind"));
    kind.addAttribute({QStringLiteral("factor"), THAttributeType::Double})
        .addRelationship(
            THRelationshipDescription(QStringLiteral("tanks"), QStringLiteral("Tank"), QStringLiteral("kind"))
                .setToMany(true));
    m->addEntity(dive);
    m->addEntity(tank);
    m->addEntity(kind);
    return m;
}

struct Store {
    QTemporaryDir dir;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
    explicit Store(int version = 1) { open(version); }
    void open(int version)
    {
        context.reset();
        coordinator = THPersistentStoreCoordinator::create(model(version));
        THError error;
        EXPECT_TRUE(coordinator->addPersistentStore(dir.filePath(QStringLiteral("d.sqlite")), {}, &error))
            << error.toString().toStdString();
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
    }
    THSQLiteStore *sql() const { return coordinator->sqliteStore(); }
    const THEntityDescription *dives() const
    {
        return coordinator->managedObjectModel()->entityForName(QStringLiteral("Dive"));
    }
    THManagedObject *insert(const QString &entity, const QVariantMap &values = {})
    {
        THManagedObject *o = context->insertNewObjectForEntityForName(entity);
        for (auto it = values.begin(); it != values.end(); ++it)
            o->setValueForKey(it.key(), it.value());
        return o;
    }
    void save()
    {
        THError error;
        ASSERT_TRUE(context->save(&error)) << error.toString().toStdString();
    }
    // The kept totals by dive key.
    QHash<qint64, double> kept() const
    {
        QHash<qint64, double> totals;
        THError error;
        EXPECT_TRUE(sql()->readDerivedValues(
            dives(), 0, [&](qint64 pk, const QVariantList &v) { totals.insert(pk, v.value(0).toDouble()); }, &error));
        return totals;
    }
    std::vector<qint64> missing() const
    {
        std::vector<qint64> keys;
        EXPECT_TRUE(sql()->ownersWithoutDerivedValues(dives(), 0, &keys, nullptr));
        return keys;
    }
};

qint64 key(const THManagedObject *o)
{
    return o->objectID().primaryKey();
}

// A dive of depth 10 with one tank of pressure 100 of a kind of that factor, saved.
struct Linked {
    THManagedObject *kind, *dive, *tank;
    Linked(Store &s, double factor)
    {
        kind = s.insert(QStringLiteral("Kind"), {{QStringLiteral("factor"), factor}});
        dive = s.insert(QStringLiteral("Dive"), {{QStringLiteral("depth"), 10.0}});
        tank = s.insert(QStringLiteral("Tank"), {{QStringLiteral("pressure"), 100.0}});
        tank->setObjectForKey(QStringLiteral("dive"), dive);
        tank->setObjectForKey(QStringLiteral("kind"), kind);
        s.save();
    }
};

TEST(StoreDerived, ASaveKeepsTheValuesOfWhatItChangedAndDropsWhatItCannotFollow)
{
    Store s;
    THManagedObject *kind = s.insert(QStringLiteral("Kind"), {{QStringLiteral("factor"), 2.0}});
    THManagedObject *a = s.insert(QStringLiteral("Dive"), {{QStringLiteral("depth"), 10.0}});
    THManagedObject *b = s.insert(QStringLiteral("Dive"), {{QStringLiteral("depth"), 20.0}});
    THManagedObject *tank = s.insert(QStringLiteral("Tank"), {{QStringLiteral("pressure"), 100.0}});
    tank->setObjectForKey(QStringLiteral("dive"), a);
    tank->setObjectForKey(QStringLiteral("kind"), kind);
    s.save();
    EXPECT_EQ(s.kept(), (QHash<qint64, double>{{key(a), 210.0}, {key(b), 20.0}}));

    struct Case {
        const char *what;
        std::function<void()> change;
        QHash<qint64, double> kept; // afterwards, as the save left it
        int computations; // how many owners the save worked out
    };
    const QList<Case> cases{
        {"a key the values do not read",
         [&] { a->setValueForKey(QStringLiteral("name"), QStringLiteral("x")); },
         {{key(a), 210.0}, {key(b), 20.0}},
         0},
        {"the owner's own input",
         [&] { b->setValueForKey(QStringLiteral("depth"), 25.0); },
         {{key(a), 210.0}, {key(b), 25.0}},
         1},
        {"a related row's input",
         [&] { tank->setValueForKey(QStringLiteral("pressure"), 50.0); },
         {{key(a), 110.0}, {key(b), 25.0}},
         1},
        {"a related row moved to another owner: both",
         [&] { tank->setObjectForKey(QStringLiteral("dive"), b); },
         {{key(a), 10.0}, {key(b), 125.0}},
         2},
        {"an input reached through a to-many step: dropped, worked out later",
         [&] { kind->setValueForKey(QStringLiteral("factor"), 3.0); },
         {{key(a), 10.0}},
         0},
        {"a related row deleted", [&] { s.context->deleteObject(tank); }, {{key(a), 10.0}, {key(b), 25.0}}, 1},
        {"the owner deleted", [&] { s.context->deleteObject(a); }, {{key(b), 25.0}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        computations = 0;
        c.change();
        s.save();
        EXPECT_EQ(s.kept(), c.kept);
        EXPECT_EQ(computations, c.computations);
    }
}

TEST(StoreDerived, WritesThroughAnotherConnectionReachTheValues)
{
    Store s;
    const Linked l(s, 1.0);
    ASSERT_EQ(s.kept().value(key(l.dive)), 110.0);

    auto other = THPersistentStoreCoordinator::create(model());
    THError error;
    ASSERT_TRUE(other->addPersistentStore(s.coordinator->storePath(), {}, &error));
    THManagedObjectContext elsewhere(THConcurrencyType::PrivateQueue, other);
    // Their save works out what it can follow in memory...
    elsewhere.objectWithID(l.tank->objectID())->setValueForKey(QStringLiteral("pressure"), 40.0);
    ASSERT_TRUE(elsewhere.save(&error));
    EXPECT_EQ(s.kept().value(key(l.dive)), 50.0);
    // ...and drops what it cannot.
    elsewhere.objectWithID(l.kind->objectID())->setValueForKey(QStringLiteral("factor"), 2.0);
    ASSERT_TRUE(elsewhere.save(&error));
    EXPECT_EQ(s.missing(), std::vector<qint64>{key(l.dive)});
}

TEST(StoreDerived, ValuesComputedFromInputsWrittenMeanwhileAreNotKept)
{
    Store s;
    const Linked l(s, 1.0);
    THManagedObject *kind = l.kind;
    THManagedObject *a = l.dive;
    kind->setValueForKey(QStringLiteral("factor"), 2.0);
    s.save();
    ASSERT_EQ(s.missing(), std::vector<qint64>{key(a)});

    // A reader reads the generation, then the inputs; a write in between makes its values stale.
    const qint64 generation = s.sql()->derivedGeneration(s.dives(), 0, nullptr);
    ASSERT_GE(generation, 0);
    kind->setValueForKey(QStringLiteral("factor"), 3.0);
    s.save();
    bool stale = false;
    THError error;
    EXPECT_FALSE(s.sql()->writeDerivedValues(s.dives(), 0, generation, {{key(a), {999.0}}}, &stale, &error));
    EXPECT_TRUE(stale);
    EXPECT_TRUE(s.kept().isEmpty());

    // With the current generation they are kept, but never over a kept value, and never for
    // an owner that is not there.
    const qint64 now = s.sql()->derivedGeneration(s.dives(), 0, nullptr);
    EXPECT_NE(now, generation);
    ASSERT_TRUE(
        s.sql()->writeDerivedValues(s.dives(), 0, now, {{key(a), {310.0}}, {key(a) + 1000, {1.0}}}, &stale, &error))
        << error.toString().toStdString();
    EXPECT_FALSE(stale);
    ASSERT_TRUE(s.sql()->writeDerivedValues(s.dives(), 0, now, {{key(a), {1.0}}}, &stale, &error));
    EXPECT_EQ(s.kept(), (QHash<qint64, double>{{key(a), 310.0}}));
}

TEST(StoreDerived, ANewVersionOfTheComputationDropsTheKeptValues)
{
    Store s(1);
    THManagedObject *a = s.insert(QStringLiteral("Dive"), {{QStringLiteral("depth"), 10.0}});
    s.save();
    const qint64 pk = key(a);
    ASSERT_EQ(s.kept().value(pk), 10.0);
    s.open(2);
    EXPECT_EQ(s.missing(), std::vector<qint64>{pk}) << "nothing of the older version is read";
    // The first write of the new version removes the older table.
    THManagedObject *b = s.insert(QStringLiteral("Dive"), {{QStringLiteral("depth"), 5.0}});
    s.save();
    EXPECT_EQ(s.kept(), (QHash<qint64, double>{{key(b), 5.0}}));
    EXPECT_FALSE(s.sql()->tableExists(QStringLiteral("ZV_Totals_1"), nullptr));
    EXPECT_TRUE(s.sql()->tableExists(QStringLiteral("ZV_Totals_2"), nullptr));
}

TEST(StoreDerived, DeclarationsThatCannotBeFollowedAreRefused)
{
    struct Case {
        const char *what;
        QStringList path;
    };
    const QList<Case> cases{
        {"a path that leads elsewhere", {QStringLiteral("tanks")}},
        {"an unknown step", {QStringLiteral("owner")}},
    };
    for (const Case &c : cases) {
        THTest::LogCapture log;
        THManagedObjectModelPtr m = model(1, c.path);
        THError error;
        EXPECT_FALSE(m->validate(&error)) << c.what;
        EXPECT_EQ(error.code, THStoreErrorInvalidModel);
        EXPECT_TRUE(log.contains(QStringLiteral("derived table Totals"))) << c.what;
    }
    EXPECT_TRUE(model()->validate());
}

}
