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
#include "platform/store/THUndoManager.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <optional>
#include <sqlite3.h>

namespace {

// Dive -- tanks --> Tank.dive (one-to-many); Tank -- kind --> Kind.tanks (many-to-one).
// "Totals" of a dive: depth + the bytes of its profile (a lazy blob) + the sum of its tanks'
// pressure x their kind's factor.
int computations = 0;

// A tank without a kind counts with factor 1. Depth 10, no profile and one tank of pressure 100
// with factor 2 give 10 + 0 + 200 = 210. The model computes with this function and the tests call
// it directly for the expected value; it leaves the counter alone, so such calls do not count as
// computations.
double totalOf(const THManagedObject *dive)
{
    double total = dive->valueForKey(QStringLiteral("depth")).toDouble()
                   + double(dive->valueForKey(QStringLiteral("profile")).toByteArray().size());
    for (const THManagedObject *tank : dive->objectsForKey(QStringLiteral("tanks"))) {
        const THManagedObject *kind = tank->objectForKey(QStringLiteral("kind"));
        total += tank->valueForKey(QStringLiteral("pressure")).toDouble()
                 * (kind ? kind->valueForKey(QStringLiteral("factor")).toDouble() : 1);
    }
    return total;
}

// Both parameters exist for single tests: a higher version stands for a changed computation, and
// another kindPath gives a declaration that validation must refuse. A new model is built at each
// call, so two coordinators never share one.
THManagedObjectModelPtr model(int version = 1,
                              const QStringList &kindPath = {QStringLiteral("tanks"), QStringLiteral("dive")})
{
    auto m = THManagedObjectModel::create(QStringLiteral("Derived 1"));
    THDerivedTableDescription totals;
    totals.name = QStringLiteral("Totals");
    totals.version = version;
    totals.columns = {{QStringLiteral("total"), THAttributeType::Double}};
    // Each input names an entity, the keys read from it and the path from such a row back to the
    // owning dive. The dive is its own owner, so its path is empty; a tank takes one to-one step;
    // a kind goes through its to-many tanks first. Dive.name and Tank.label are in no input, so
    // writing them should leave the totals alone. Reading another key in totalOf means adding it
    // here, or its changes would not reach the kept values.
    totals.inputs = {
        {QStringLiteral("Dive"), {QStringLiteral("depth"), QStringLiteral("profile"), QStringLiteral("tanks")}, {}},
        {QStringLiteral("Tank"),
         {QStringLiteral("pressure"), QStringLiteral("kind"), QStringLiteral("dive")},
         {QStringLiteral("dive")}},
        {QStringLiteral("Kind"), {QStringLiteral("factor")}, kindPath}};
    // Gives one value for each declared column, in their order. The counter is raised here, so it
    // tells how many owners were worked out, whichever context or connection asked for it.
    totals.compute = [](const THManagedObject *dive) -> std::optional<QVariantList> {
        ++computations;
        return QVariantList{totalOf(dive)};
    };
    // Deleting a dive cascades to its tanks, so undoing the deletion has to bring back the tanks
    // and their links as well before the total can be right again.
    THEntityDescription dive(QStringLiteral("Dive"));
    dive.addAttribute({QStringLiteral("name"), THAttributeType::String})
        .addAttribute({QStringLiteral("depth"), THAttributeType::Double})
        .addAttribute(THAttributeDescription(QStringLiteral("profile"), THAttributeType::Binary).setLazy(true))
        .addRelationship(
            THRelationshipDescription(QStringLiteral("tanks"), QStringLiteral("Tank"), QStringLiteral("dive"))
                .setToMany(true)
                .setDeleteRule(THDeleteRule::Cascade))
        .addDerivedTable(totals);
    // Both relationships are to-one. They are what the declared paths walk along: dive leads to
    // the owner, and kind is itself an input, since another kind means another factor.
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
    // Members are destroyed in reverse order: the context goes before its coordinator, and the
    // directory with the database file goes last.
    QTemporaryDir dir;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
    explicit Store(int version = 1) { open(version); }
    void open(int version)
    {
        // The old context is let go before its coordinator is replaced. The directory stays the
        // same, so a second open() finds the file the first one wrote, and every object pointer
        // taken from the old context must not be used afterwards.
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
    // Saves as save does, or in the background (the events run until it has told).
    bool background = false;
    void save()
    {
        THError error;
        if (!background) {
            ASSERT_TRUE(context->save(&error)) << error.toString().toStdString();
            return;
        }
        // The result arrives as an event on this thread, so the loop has to process events for the
        // callback to run. Ten seconds without an answer leave saved empty, which value_or(false)
        // turns into a failure.
        std::optional<bool> saved;
        context->saveInBackground([&](bool ok, const THError &e) {
            saved = ok;
            error = e;
        });
        QElapsedTimer clock;
        clock.start();
        while (!saved && !clock.hasExpired(10000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(saved.value_or(false)) << error.toString().toStdString();
    }
    // The kept totals by dive key.
    QHash<qint64, double> kept() const
    {
        // Asks the store rather than the context, so it shows what the last save left in the file
        // and not what the context would compute now. The 0 is the index of the dive's only
        // derived table, here and in the other store calls.
        QHash<qint64, double> totals;
        THError error;
        EXPECT_TRUE(sql()->readDerivedValues(
            dives(), 0, [&](qint64 pk, const QVariantList &v) { totals.insert(pk, v.value(0).toDouble()); }, &error));
        return totals;
    }
    std::vector<qint64> missing() const
    {
        // Gives the dives that have a row but no kept total: those whose value was dropped and not
        // yet worked out again.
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
    // The kept total after this save is 10 + 100 x factor, as there is no profile: 110 for factor
    // 1. The pointers belong to the context of the given store and are good only as long as it is.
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
    // 10 + 100 x 2 = 210 for the first dive; the second has no tank, so its depth alone is its
    // total.
    EXPECT_EQ(s.kept(), (QHash<qint64, double>{{key(a), 210.0}, {key(b), 20.0}}));

    struct Case {
        const char *what;
        std::function<void()> change;
        QHash<qint64, double> kept; // afterwards, as the save left it
        int computations; // how many owners the save worked out
    };
    // The cases run in order on the same rows, each starting from what the one before saved, so
    // they cannot be reordered or left out singly. Pressure 50 gives 10 + 50 x 2 = 110; the moved
    // tank leaves 10 behind and makes 25 + 100 = 125. The new factor then drops only the second
    // dive's total, since the tank now hangs there, and deleting the tank works that dive out
    // again as 25.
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
        // Set to zero before each change, so that the count covers this case's change and save and
        // nothing of the earlier ones.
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

    // A coordinator of its own on the same file, so the write goes through a connection the first
    // store does not know. The totals are still read through the first store, which must see the
    // effect: 10 + 40 x 1 = 50 after the pressure changed.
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
    // The factor reaches the dive through a to-many step, so this save leaves no value rather than
    // the old 50, and the dive is listed as missing.
    EXPECT_EQ(s.missing(), std::vector<qint64>{key(l.dive)});
}

TEST(StoreDerived, ValuesComputedFromInputsWrittenMeanwhileAreNotKept)
{
    Store s;
    const Linked l(s, 1.0);
    THManagedObject *kind = l.kind;
    THManagedObject *a = l.dive;
    // The new factor drops the dive's total without working it out, which leaves an owner that a
    // reader would want to fill in.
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
    // The write is refused as a whole because the second factor change moved the generation on;
    // stale tells this refusal from a database error. The 999 is a number no computation gives, so
    // it would show up if it were kept.
    EXPECT_FALSE(s.sql()->writeDerivedValues(s.dives(), 0, generation, {{key(a), {999.0}}}, &stale, &error));
    EXPECT_TRUE(stale);
    EXPECT_TRUE(s.kept().isEmpty());

    // With the current generation they are kept, but never over a kept value, and never for
    // an owner that is not there.
    const qint64 now = s.sql()->derivedGeneration(s.dives(), 0, nullptr);
    EXPECT_NE(now, generation);
    // 310 is 10 + 100 x 3, the total for the present factor. The second key has no dive behind it:
    // its value is skipped without making the call fail, as the comparison below shows.
    ASSERT_TRUE(
        s.sql()->writeDerivedValues(s.dives(), 0, now, {{key(a), {310.0}}, {key(a) + 1000, {1.0}}}, &stale, &error))
        << error.toString().toStdString();
    EXPECT_FALSE(stale);
    // Succeeds although nothing is stored: a value already kept wins over one offered later, so
    // 310 stays and 1 is passed over.
    ASSERT_TRUE(s.sql()->writeDerivedValues(s.dives(), 0, now, {{key(a), {1.0}}}, &stale, &error));
    EXPECT_EQ(s.kept(), (QHash<qint64, double>{{key(a), 310.0}}));
}

TEST(StoreDerived, ANewVersionOfTheComputationDropsTheKeptValues)
{
    Store s(1);
    THManagedObject *a = s.insert(QStringLiteral("Dive"), {{QStringLiteral("depth"), 10.0}});
    s.save();
    // The key is copied now because the object goes with the context that open() replaces.
    const qint64 pk = key(a);
    ASSERT_EQ(s.kept().value(pk), 10.0);
    s.open(2);
    EXPECT_EQ(s.missing(), std::vector<qint64>{pk}) << "nothing of the older version is read";
    // The first write of the new version removes the older table.
    THManagedObject *b = s.insert(QStringLiteral("Dive"), {{QStringLiteral("depth"), 5.0}});
    s.save();
    // The save works out only the dive it inserted. The older dive was not touched, so it stays
    // without a value, and its old total of 10 is not carried over.
    EXPECT_EQ(s.kept(), (QHash<qint64, double>{{key(b), 5.0}}));
    // The table's name ends in the version of the computation, so the two versions never read each
    // other's values.
    EXPECT_FALSE(s.sql()->tableExists(QStringLiteral("ZV_Totals_1"), nullptr));
    EXPECT_TRUE(s.sql()->tableExists(QStringLiteral("ZV_Totals_2"), nullptr));
}

// Two saved dives with a tank each (pressures 100 and 50, of one kind of factor 2), the first
// with a profile; changes made as undoable steps.
struct Logbook {
    // After construction the first dive's total is 10 + 1000 + 100 x 2 = 1210 and the second's is
    // 20 + 50 x 2 = 120.
    Store s;
    std::shared_ptr<THUndoManager> undo = std::make_shared<THUndoManager>();
    THManagedObject *kind, *a, *ta, *b, *tb;
    Logbook()
    {
        kind = s.insert(QStringLiteral("Kind"), {{QStringLiteral("factor"), 2.0}});
        a = s.insert(QStringLiteral("Dive"),
                     {{QStringLiteral("depth"), 10.0}, {QStringLiteral("profile"), QByteArray(1000, 'a')}});
        b = s.insert(QStringLiteral("Dive"), {{QStringLiteral("depth"), 20.0}});
        ta = s.insert(QStringLiteral("Tank"), {{QStringLiteral("pressure"), 100.0}});
        tb = s.insert(QStringLiteral("Tank"), {{QStringLiteral("pressure"), 50.0}});
        for (auto [tank, dive] : {std::pair{ta, a}, std::pair{tb, b}}) {
            tank->setObjectForKey(QStringLiteral("dive"), dive);
            tank->setObjectForKey(QStringLiteral("kind"), kind);
        }
        s.save();
        // Set only after the first save, so that the making of the logbook is not on the undo
        // stack and the first undo in a test takes back the test's own last step.
        s.context->setUndoManager(undo);
    }
    void step(const std::function<void()> &change)
    {
        // One group for each change makes one undo() take back exactly one step, cascaded
        // deletions and links included. Some cases below count on this when they call undo()
        // twice.
        undo->beginUndoGrouping();
        change();
        undo->endUndoGrouping();
    }
    void remove(THManagedObject *o)
    {
        step([&] { s.context->deleteObject(o); });
    }
    void set(THManagedObject *o, const QString &key, const QVariant &value)
    {
        step([&] { o->setValueForKey(key, value); });
    }
    void save()
    {
        // Clears the counter first, so after several saves it holds only what the last one worked
        // out. With a plain s.save() the earlier computations would be counted too.
        computations = 0;
        s.save();
    }
};

// A dive brought back by an undo is stored again with the values it had when its inputs are
// what they were at its deletion, and with values worked out again otherwise: either way they
// are what computing them afresh gives, in the context and in a fresh one reading the file,
// which finds its profile whole however often it went and came back. Saved as save does and in
// the background, where the writer learns what another writer changed.
TEST(StoreDerived, AnOwnerBroughtBackHasTheValuesItsInputsGive)
{
    struct Case {
        const char *what;
        std::function<void(Logbook &)> steps;
        // Tells a value that was put back (0) from one worked out anew. The totals alone could not
        // show the difference, because both ways must end in the same number.
        int lastSaveComputes; // owners the last save worked out
        QByteArray profile = QByteArray(1000, 'a'); // the first dive's, as stored at the end
    };
    // A count of 0 means the dive comes back with the inputs it was deleted with, so its 1210 can
    // be stored again. A count of 1 means some input differs: a profile of 300 bytes gives 510,
    // and a depth of 30 gives 1230, so the earlier total would be wrong.
    const QList<Case> cases{
        {"delete, undo, save",
         [](Logbook &l) {
             l.remove(l.a);
             l.undo->undo();
             l.save();
         },
         0},
        {"delete, save, undo, save: the values it had",
         [](Logbook &l) {
             l.remove(l.a);
             l.save();
             l.undo->undo();
             l.save();
         },
         0},
        {"brought back twice, saved between",
         [](Logbook &l) {
             l.remove(l.a);
             l.save();
             l.undo->undo();
             l.save();
             // Deletes the dive a second time, so the total put back by the undo has to survive
             // another round of being taken away and stored again.
             l.undo->redo();
             l.save();
             l.undo->undo();
             l.save();
         },
         0},
        {"its profile changed before the delete",
         [](Logbook &l) {
             l.set(l.a, QStringLiteral("profile"), QByteArray(300, 'b'));
             l.remove(l.a);
             l.save();
             l.undo->undo();
             l.save();
         },
         1, QByteArray(300, 'b')},
        {"its depth changed after the undo",
         [](Logbook &l) {
             l.remove(l.a);
             l.save();
             l.undo->undo();
             l.set(l.a, QStringLiteral("depth"), 30.0);
             l.save();
         },
         1},
        {"an undo that also takes back an earlier change of its profile",
         [](Logbook &l) {
             l.set(l.a, QStringLiteral("profile"), QByteArray(300, 'b'));
             l.save();
             l.remove(l.a);
             l.save();
             // The first undo brings the dive back with 300 bytes of profile, the second restores
             // the 1000. The total at the deletion was 510, but the dive saved now needs 1210, so
             // the value it had must not be used.
             l.undo->undo();
             l.undo->undo();
             l.save();
         },
         1},
        {"the kind its tank follows changed while it was away",
         [](Logbook &l) {
             l.remove(l.a);
             l.save();
             l.undo->disableUndoRegistration(); // the undo below takes back the deletion
             // The tank comes back unchanged, yet its kind now has factor 3, so the first dive's
             // total becomes 10 + 1000 + 300 = 1310. The same change drops the second dive's
             // total, which is not worked out again here.
             l.kind->setValueForKey(QStringLiteral("factor"), 3.0);
             l.undo->enableUndoRegistration();
             l.save();
             l.undo->undo();
             l.save();
         },
         1},
        {"its tank changed by another writer before the deletion was saved",
         [](Logbook &l) {
             auto other = THPersistentStoreCoordinator::create(model());
             THError error;
             ASSERT_TRUE(other->addPersistentStore(l.s.coordinator->storePath(), {}, &error));
             THManagedObjectContext elsewhere(THConcurrencyType::PrivateQueue, other);
             // This context does not hear of the change: the write goes through another connection
             // while the dive is still as it was read before. The total known here no longer
             // belongs to the rows in the file, so it must not be put back after the undo. The
             // other save's own computation is cleared from the counter by l.save().
             elsewhere.objectWithID(l.ta->objectID())->setValueForKey(QStringLiteral("pressure"), 70.0);
             ASSERT_TRUE(elsewhere.save(&error));
             l.remove(l.a);
             l.save();
             l.undo->undo();
             l.save();
         },
         1},
        {"another dive's tank moved onto it after the undo",
         [](Logbook &l) {
             l.remove(l.a);
             l.save();
             l.undo->undo();
             // The first dive then has both tanks, 10 + 1000 + 200 + 100 = 1310, and the second
             // falls back to its depth of 20.
             l.step([&] { l.tb->setObjectForKey(QStringLiteral("dive"), l.a); });
             l.save();
         },
         2}, // and the dive it left
    };
    for (const bool background : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(background ? "saved in the background" : "saved");
            Logbook l;
            // Set after construction, so the logbook itself is always written by a plain save and
            // only the steps of the case use the background.
            l.s.background = background;
            c.steps(l);
            EXPECT_EQ(computations, c.lastSaveComputes);
            const QHash<qint64, double> kept = l.s.kept();
            // The dive brought back must have a kept value in every case. The second dive may have
            // none, as after the change of factor, so below it is compared only where a value is
            // there.
            EXPECT_TRUE(kept.contains(key(l.a)));
            for (THManagedObject *dive : {l.a, l.b}) {
                if (kept.contains(key(dive))) {
                    EXPECT_EQ(kept.value(key(dive)), totalOf(dive));
                }
            }
            // The first check could pass on values that only the context holds. A new coordinator
            // and context have nothing in memory, so totalOf here works from the stored depth,
            // profile, tanks and kinds.
            auto coordinator = THPersistentStoreCoordinator::create(model());
            THError error;
            ASSERT_TRUE(coordinator->addPersistentStore(l.s.coordinator->storePath(), {}, &error));
            THManagedObjectContext fresh(THConcurrencyType::PrivateQueue, coordinator);
            const QList<THManagedObject *> dives = fresh.executeFetchRequest(THFetchRequest(QStringLiteral("Dive")));
            // However often the first dive went, it must be stored once at the end, beside the
            // second one.
            EXPECT_EQ(dives.size(), 2);
            for (THManagedObject *dive : dives) {
                if (kept.contains(key(dive))) {
                    EXPECT_EQ(kept.value(key(dive)), totalOf(dive)) << "dive " << key(dive);
                }
            }
            EXPECT_EQ(fresh.objectWithID(l.a->objectID())->valueForKey(QStringLiteral("profile")).toByteArray(),
                      c.profile);
        }
}

TEST(StoreDerived, DeclarationsThatCannotBeFollowedAreRefused)
{
    struct Case {
        const char *what;
        QStringList path;
    };
    // The path is followed from a Kind row. Its tanks lead to a Tank, not to the owning Dive, so
    // the first path stops too early; the second names a relationship that Kind does not have.
    const QList<Case> cases{
        {"a path that leads elsewhere", {QStringLiteral("tanks")}},
        {"an unknown step", {QStringLiteral("owner")}},
    };
    for (const Case &c : cases) {
        // Captures from before the model is built, so a message logged at either building or
        // validating it is found.
        THTest::LogCapture log;
        THManagedObjectModelPtr m = model(1, c.path);
        THError error;
        EXPECT_FALSE(m->validate(&error)) << c.what;
        EXPECT_EQ(error.code, THStoreErrorInvalidModel);
        EXPECT_TRUE(log.contains(QStringLiteral("derived table Totals"))) << c.what;
    }
    // The same model with its usual path passes, which shows that the refusals above come from the
    // path alone.
    EXPECT_TRUE(model()->validate());
}

}
