// Simulated computers sharing one temporary folder converge to the same logbook.
#include "CloudSyncTestSupport.h"

#include "sync/cloud/THSyncError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using THSyncTest::Computer;
using THSyncTest::dump;

namespace {

constexpr qint64 kDay = 24 * 3600 * 1000;
constexpr qint64 kConvergenceStart = 1'700'000'000'000;

QString uuidOf(THManagedObject *o)
{
    return o->valueForKey(QStringLiteral("uuid")).toString();
}

void expectSameLogbook(Computer &a, Computer &b)
{
    const QStringList da = dump(a.storePath());
    const QStringList db = dump(b.storePath());
    EXPECT_EQ(da.join(QLatin1Char('\n')).toStdString(), db.join(QLatin1Char('\n')).toStdString());
}

class Convergence : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        cloud = dir.filePath(QStringLiteral("cloud"));
        QDir().mkpath(cloud);
    }
    std::unique_ptr<Computer> computer(const QString &name, qint64 clock)
    {
        return std::make_unique<Computer>(dir.filePath(name), cloud, clock);
    }
    QTemporaryDir dir;
    QString cloud;
};

TEST_F(Convergence, ConcurrentEditsDeletesAndLinksSettleTheSameOnBothComputers)
{
    auto a = computer(QStringLiteral("a"), kConvergenceStart);
    auto b = computer(QStringLiteral("b"), kConvergenceStart + 5);
    // A holds a logbook before sync; B holds one dive of its own.
    THManagedObject *d1 = THSyncTest::makeDive(a->context(), QStringLiteral("one"), 10);
    THManagedObject *d2 = THSyncTest::makeDive(a->context(), QStringLiteral("two"), 20);
    // Enough objects in one file that the merge's bookkeeping grows while it holds on to entries.
    for (int i = 0; i < 150; ++i)
        THSyncTest::makeDive(a->context(), QStringLiteral("bulk %1").arg(i), i);
    a->save();
    THSyncTest::makeDive(b->context(), QStringLiteral("bee"), 7);
    b->save();
    a->leech();
    b->leech();
    a->merge();
    expectSameLogbook(*a, *b);
    EXPECT_EQ(b->all(QStringLiteral("Dive")).size(), 153);

    const QString u1 = uuidOf(d1), u2 = uuidOf(d2);
    const QString site2 = uuidOf(d2->objectForKey(QStringLiteral("relationshipDiveSite")));
    THManagedObject *b1 = b->object(QStringLiteral("Dive"), u1);
    THManagedObject *b2 = b->object(QStringLiteral("Dive"), u2);
    ASSERT_TRUE(b1 && b2);

    // Same key on both: B's edit is later and wins; different keys both survive.
    a->advance(1000);
    d1->setValueForKey(QStringLiteral("notes"), QStringLiteral("A's notes"));
    d1->setValueForKey(QStringLiteral("rating"), 4);
    a->save();
    b->advance(5000);
    b1->setValueForKey(QStringLiteral("notes"), QStringLiteral("B's notes"));
    b1->setValueForKey(QStringLiteral("maxDepth"), 12.0);
    b->save();
    // Delete against edit: A deletes dive two, B edits it and adds a buddy.
    a->context().deleteObject(d2);
    a->save();
    b2->setValueForKey(QStringLiteral("notes"), QStringLiteral("edited after"));
    THManagedObject *newBuddy = b->insert(QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Zed")}});
    b2->addObjectForKey(QStringLiteral("relationshipBuddies"), newBuddy);
    b->save();
    // An insert linking to an object deleted elsewhere: A deletes the site of dive two (which
    // A already deleted), B puts a new dive on that site.
    THManagedObject *aSite = a->object(QStringLiteral("DiveSite"), site2);
    ASSERT_TRUE(aSite);
    a->context().deleteObject(aSite);
    a->save();
    THManagedObject *bee2 =
        b->insert(QStringLiteral("Dive"), {{QStringLiteral("notes"), QStringLiteral("on a lost site")}});
    bee2->setObjectForKey(QStringLiteral("relationshipDiveSite"), b->object(QStringLiteral("DiveSite"), site2));
    b->save();

    a->sync();
    b->sync();
    a->merge();
    expectSameLogbook(*a, *b);

    THManagedObject *one = a->object(QStringLiteral("Dive"), u1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("B's notes"));
    EXPECT_EQ(one->valueForKey(QStringLiteral("rating")).toInt(), 4);
    EXPECT_DOUBLE_EQ(one->valueForKey(QStringLiteral("maxDepth")).toDouble(), 12.0);
    EXPECT_EQ(a->object(QStringLiteral("Dive"), u2), nullptr);
    EXPECT_EQ(b->object(QStringLiteral("Dive"), u2), nullptr);
    EXPECT_EQ(b->object(QStringLiteral("DiveSite"), site2), nullptr);
    THManagedObject *lost = b->object(QStringLiteral("Dive"), uuidOf(bee2));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->objectForKey(QStringLiteral("relationshipDiveSite")), nullptr);
    // The tanks of the deleted dive went with it everywhere.
    for (Computer *c : {a.get(), b.get()})
        for (THManagedObject *t : c->all(QStringLiteral("TankAndGas")))
            EXPECT_NE(t->objectForKey(QStringLiteral("relationshipDive")), nullptr);
    // The main contexts saw the merged values.
    EXPECT_EQ(b1->valueForKey(QStringLiteral("rating")).toInt(), 4);
}

// One computer deletes a dive while the other adds an event and a tank row to it. Whichever
// publishes first, the deletion takes the children its dive owns on both computers, the later
// children included, and the gas and tank they named no longer list them.
TEST_F(Convergence, ADeletedDiveTakesChildrenAddedElsewhereInEitherOrder)
{
    for (const bool deleterFirst : {true, false}) {
        SCOPED_TRACE(deleterFirst ? "deletion published first" : "additions published first");
        const QString tag = deleterFirst ? QStringLiteral("1") : QStringLiteral("2");
        const QString folder = dir.filePath(QStringLiteral("cloud") + tag);
        QDir().mkpath(folder);
        auto a = std::make_unique<Computer>(dir.filePath(QStringLiteral("a") + tag), folder, kConvergenceStart);
        auto b = std::make_unique<Computer>(dir.filePath(QStringLiteral("b") + tag), folder, kConvergenceStart + 5);
        THManagedObject *doomed = THSyncTest::makeDive(a->context(), QStringLiteral("doomed"), 18);
        THManagedObject *kept = THSyncTest::makeDive(a->context(), QStringLiteral("kept"), 12);
        THManagedObject *gas = a->insert(QStringLiteral("Gas"), {{QStringLiteral("oxygen"), 32.0}});
        THManagedObject *tank = a->insert(QStringLiteral("Tank"), {{QStringLiteral("size"), 12.0}});
        THManagedObject *keptRow = kept->objectsForKey(QStringLiteral("relationshipTanksAndGases")).first();
        keptRow->setObjectForKey(QStringLiteral("relationshipGas"), gas);
        keptRow->setObjectForKey(QStringLiteral("relationshipTank"), tank);
        a->save();
        a->leech();
        b->leech();
        const QString doomedUuid = uuidOf(doomed), gasUuid = uuidOf(gas), tankUuid = uuidOf(tank);

        a->advance(1000);
        a->context().deleteObject(doomed);
        a->save();
        b->advance(2000);
        THManagedObject *bDive = b->object(QStringLiteral("Dive"), doomedUuid);
        ASSERT_TRUE(bDive);
        THManagedObject *event = b->insert(QStringLiteral("Event"), {{QStringLiteral("time"), 60}});
        event->setObjectForKey(QStringLiteral("relationshipEventToDive"), bDive);
        THManagedObject *row = b->insert(QStringLiteral("TankAndGas"), {{QStringLiteral("airStart"), 3000.0}});
        row->setObjectForKey(QStringLiteral("relationshipDive"), bDive);
        row->setObjectForKey(QStringLiteral("relationshipGas"), b->object(QStringLiteral("Gas"), gasUuid));
        row->setObjectForKey(QStringLiteral("relationshipTank"), b->object(QStringLiteral("Tank"), tankUuid));
        b->save();

        Computer &first = deleterFirst ? *a : *b;
        Computer &second = deleterFirst ? *b : *a;
        for (int round = 0; round < 2; ++round) {
            first.sync();
            second.sync();
            first.merge();
            expectSameLogbook(*a, *b);
        }
        for (Computer *c : {a.get(), b.get()}) {
            EXPECT_EQ(c->object(QStringLiteral("Dive"), doomedUuid), nullptr);
            EXPECT_TRUE(c->all(QStringLiteral("Event")).isEmpty());
            const QList<THManagedObject *> rows = c->all(QStringLiteral("TankAndGas"));
            EXPECT_EQ(rows.size(), 1); // the kept dive's
            for (THManagedObject *r : rows)
                EXPECT_NE(r->objectForKey(QStringLiteral("relationshipDive")), nullptr);
            EXPECT_EQ(c->object(QStringLiteral("Gas"), gasUuid)
                          ->objectsForKey(QStringLiteral("relationshipTankAndGas"))
                          .size(),
                      1);
            EXPECT_EQ(c->object(QStringLiteral("Tank"), tankUuid)
                          ->objectsForKey(QStringLiteral("relationshipTankAndGas"))
                          .size(),
                      1);
        }
        // Later edits still travel: the deletion left nothing behind that blocks them.
        THManagedObject *aKept = a->object(QStringLiteral("Dive"), uuidOf(kept));
        ASSERT_TRUE(aKept);
        aKept->setValueForKey(QStringLiteral("rating"), 5);
        a->save();
        a->sync();
        b->merge();
        expectSameLogbook(*a, *b);
    }
}

TEST_F(Convergence, AWeekOfflineThenALateThirdComputerAndAnyArrivalOrderGiveTheSameStore)
{
    auto a = computer(QStringLiteral("a"), kConvergenceStart);
    auto b = computer(QStringLiteral("b"), kConvergenceStart + 1);
    for (int i = 0; i < 3; ++i)
        THSyncTest::makeDive(a->context(), QStringLiteral("base %1").arg(i), 10 + i);
    a->save();
    a->leech();
    b->leech();
    expectSameLogbook(*a, *b);

    // B goes offline for a week and saves many times; A keeps syncing every day.
    const QList<THManagedObject *> bDives = b->all(QStringLiteral("Dive"));
    for (int day = 0; day < 7; ++day) {
        a->advance(kDay);
        b->advance(kDay);
        THManagedObject *ad = a->all(QStringLiteral("Dive")).value(day % 3);
        ad->setValueForKey(QStringLiteral("rating"), day);
        THSyncTest::makeDive(a->context(), QStringLiteral("A day %1").arg(day), day);
        a->save();
        a->sync();
        for (int k = 0; k < 3; ++k) {
            bDives[k % 3]->setValueForKey(QStringLiteral("notes"), QStringLiteral("B day %1 edit %2").arg(day).arg(k));
            b->save();
        }
        THSyncTest::makeDive(b->context(), QStringLiteral("B day %1").arg(day), 30 + day);
        b->save();
    }
    b->context().deleteObject(bDives[2]);
    b->save();
    // Back online: no leech needed.
    b->sync();
    EXPECT_EQ(b->deleeches, 0);
    a->sync();
    expectSameLogbook(*a, *b);
    EXPECT_EQ(a->all(QStringLiteral("Dive")).size(), 3 + 7 + 7 - 1);

    // A third computer leeches late and gets the same logbook.
    auto c = computer(QStringLiteral("c"), kConvergenceStart + 8 * kDay);
    c->leech();
    expectSameLogbook(*a, *c);

    // Files arriving in any order (device folders copied a few files at a time, with gaps)
    // bring a fresh computer to the same store.
    const QStringList expected = dump(a->storePath());
    QStringList files;
    QDirIterator it(cloud + QStringLiteral("/MainStore.v2/changes"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(cloud.size()));
    ASSERT_GE(files.size(), 9);
    for (quint32 seed : {1u, 2u}) {
        QRandomGenerator random(seed);
        const QString partial = dir.filePath(QStringLiteral("partial-%1").arg(seed));
        QDir().mkpath(partial + QStringLiteral("/MainStore.v2/changes"));
        QFile::copy(cloud + QStringLiteral("/MainStore.v2/identity"),
                    partial + QStringLiteral("/MainStore.v2/identity"));
        auto d = std::make_unique<Computer>(dir.filePath(QStringLiteral("d-%1").arg(seed)), partial,
                                            kConvergenceStart + 9 * kDay);
        d->leech();
        QStringList pending = files;
        while (!pending.isEmpty()) {
            for (int n = 1 + int(random.bounded(4)); n > 0 && !pending.isEmpty(); --n) {
                const QString f = pending.takeAt(int(random.bounded(quint32(pending.size()))));
                QDir().mkpath(QFileInfo(partial + f).absolutePath());
                QFile::copy(cloud + f, partial + f);
            }
            d->merge();
        }
        EXPECT_EQ(dump(d->storePath()).join(QLatin1Char('\n')).toStdString(),
                  expected.join(QLatin1Char('\n')).toStdString())
            << "seed " << seed;
    }
}

}
