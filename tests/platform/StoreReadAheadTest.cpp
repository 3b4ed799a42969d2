// Reading ahead on a worker what deleting objects reads of the store: the deletion then reads
// nothing through the context's own connection, its undo brings the objects back whole, and a
// value that moved on between the read and the hand-over is never overwritten by the read.
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include "platform/store/THUndoManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <future>

using namespace StoreTest;

namespace {

// Runs the event loop until done is true (or a minute has passed: a hand-over that never comes).
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && !clock.hasExpired(60000))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

QByteArray samplesOf(int i)
{
    return QByteArray(64 + i, char('a' + i));
}

// Dives with samples, two tanks (cascade), a signature (cascade), a site and a buddy, written by a
// context of their own: a new context holds none of their values.
QList<THManagedObjectID> makeDives(const Fixture &f, int count)
{
    auto c = f.context();
    THManagedObject *site = insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("Reef")}});
    THManagedObject *ann = insert(*c, QStringLiteral("Buddy"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
    QList<THManagedObject *> dives;
    for (int i = 0; i < count; ++i) {
        THManagedObject *dive =
            insert(*c, QStringLiteral("Dive"),
                   {{QStringLiteral("name"), QStringLiteral("d%1").arg(i)}, {QStringLiteral("samples"), samplesOf(i)}});
        dive->setObjectForKey(QStringLiteral("site"), site);
        dive->addObjectForKey(QStringLiteral("buddies"), ann);
        for (int t = 0; t < 2; ++t)
            insert(*c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 200 + t}})
                ->setObjectForKey(QStringLiteral("dive"), dive);
        insert(*c, QStringLiteral("Signature"), {{QStringLiteral("text"), QStringLiteral("s%1").arg(i)}})
            ->setObjectForKey(QStringLiteral("dive"), dive);
        dives << dive;
    }
    EXPECT_TRUE(c->save());
    QList<THManagedObjectID> ids;
    for (THManagedObject *dive : dives)
        ids << dive->objectID();
    return ids;
}

// The read hook, for one test at a time: the first read waits until go, after telling read.
struct PausedRead {
    std::promise<void> read, go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic_int reads = 0;
    PausedRead()
    {
        THManagedObjectContext::setReadAheadReadHook([this] {
            if (reads++ == 0) {
                read.set_value();
                released.wait();
            }
        });
    }
    ~PausedRead()
    {
        release();
        THManagedObjectContext::setReadAheadReadHook({});
    }
    void release()
    {
        if (!released.valid() || released.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            go.set_value();
    }
};

}

TEST(StoreReadAhead, ADeletionOfWhatWasReadAheadReadsNothingItselfAndItsUndoBringsItBackWhole)
{
    Fixture f;
    const QList<THManagedObjectID> ids = makeDives(f, 6);
    auto c = f.context();
    c->setUndoManager(std::make_shared<THUndoManager>());
    int handedOver = 0, failed = 0;
    THReadAheadTicket ticket = c->readAhead(ids, [&](bool ok) { ++(ok ? handedOver : failed); });
    ASSERT_TRUE(ticket.isPending());
    ASSERT_TRUE(waitFor([&] { return handedOver + failed > 0; }));
    EXPECT_EQ(handedOver, 1);
    EXPECT_FALSE(ticket.isPending());

    const quint64 before = c->valuesReadFromStore();
    for (const THManagedObjectID &id : ids)
        c->deleteObject(c->objectWithID(id));
    c->processPendingChanges();
    EXPECT_EQ(c->valuesReadFromStore(), before) << "the deletion read lazy values or lists itself";
    ASSERT_TRUE(c->save());

    c->undoManager()->undo();
    ASSERT_TRUE(c->save());
    auto other = f.context();
    for (int i = 0; i < ids.size(); ++i) {
        THManagedObject *dive = other->existingObjectWithID(ids[i]);
        ASSERT_NE(dive, nullptr);
        EXPECT_EQ(dive->valueForKey(QStringLiteral("samples")).toByteArray(), samplesOf(i));
        EXPECT_EQ(dive->objectsForKey(QStringLiteral("tanks")).size(), 2);
        ASSERT_NE(dive->objectForKey(QStringLiteral("signature")), nullptr);
        EXPECT_EQ(dive->objectForKey(QStringLiteral("signature"))->valueForKey(QStringLiteral("text")).toString(),
                  QStringLiteral("s%1").arg(i));
    }
}

// Between the read and its hand-over the file moves on, while the dive's lists stay unread in
// the context: a tank moved to another dive by the context itself and saved (the dive's row is
// written again), the buddy unlinked from the buddy's side and saved (the buddy writes the link:
// the dive's row stays as it was), or new samples saved by another context and merged (a change
// of what the context holds as a whole). What the read found of them is older than the file: it
// is not handed over.
TEST(StoreReadAhead, WhatMovedOnBetweenTheReadAndTheHandOverIsNotOverwritten)
{
    enum class Change { TankMovedAndSaved, BuddyUnlinkedAndSaved, SamplesMerged };
    for (Change change : {Change::TankMovedAndSaved, Change::BuddyUnlinkedAndSaved, Change::SamplesMerged}) {
        SCOPED_TRACE(int(change));
        Fixture f;
        const QList<THManagedObjectID> ids = makeDives(f, 2);
        auto c = f.context();
        c->setUndoManager(std::make_shared<THUndoManager>());
        PausedRead paused;
        std::future<void> read = paused.read.get_future();
        bool done = false;
        THReadAheadTicket ticket = c->readAhead({ids[0]}, [&](bool) { done = true; });
        ASSERT_TRUE(ticket.isPending());
        // The worker has read dive 0 whole and waits before handing it over.
        read.wait();
        if (change == Change::TankMovedAndSaved) {
            auto reader = f.context();
            const THManagedObjectID tank =
                reader->existingObjectWithID(ids[0])->objectsForKey(QStringLiteral("tanks")).first()->objectID();
            c->objectWithID(tank)->setObjectForKey(QStringLiteral("dive"), c->objectWithID(ids[1]));
            ASSERT_TRUE(c->save());
        } else if (change == Change::BuddyUnlinkedAndSaved) {
            auto reader = f.context();
            const THManagedObjectID ann =
                reader->existingObjectWithID(ids[0])->objectsForKey(QStringLiteral("buddies")).first()->objectID();
            c->objectWithID(ann)->removeObjectForKey(QStringLiteral("dives"), c->objectWithID(ids[0]));
            ASSERT_TRUE(c->save());
        } else {
            auto writer = f.context();
            THManagedObject *dive = writer->existingObjectWithID(ids[0]);
            dive->setValueForKey(QStringLiteral("samples"), QByteArray("new samples"));
            THSaveChanges saved;
            writer->addDidSaveObserver([&saved](const THSaveChanges &changes) { saved = changes; });
            ASSERT_TRUE(writer->save());
            c->mergeChangesFromContextDidSave(saved);
        }
        paused.release();
        ASSERT_TRUE(waitFor([&] { return done; }));

        THManagedObject *dive = c->objectWithID(ids[0]);
        if (change == Change::TankMovedAndSaved) {
            EXPECT_EQ(dive->objectsForKey(QStringLiteral("tanks")).size(), 1);
            EXPECT_EQ(c->objectWithID(ids[1])->objectsForKey(QStringLiteral("tanks")).size(), 3);
        } else if (change == Change::BuddyUnlinkedAndSaved) {
            EXPECT_TRUE(dive->objectsForKey(QStringLiteral("buddies")).isEmpty());
        } else {
            EXPECT_EQ(dive->valueForKey(QStringLiteral("samples")).toByteArray(), QByteArray("new samples"));
        }
    }
}

// The context's end, and a ticket let go, stop a read under way and wait for its thread; a
// done is never called after.
TEST(StoreReadAhead, AReadLetGoOrOutlivedByItsContextEndsWithoutHandingOver)
{
    Fixture f;
    const QList<THManagedObjectID> ids = makeDives(f, 3);
    bool called = false;
    {
        auto c = f.context();
        PausedRead paused;
        std::future<void> read = paused.read.get_future();
        THReadAheadTicket ticket = c->readAhead(ids, [&](bool) { called = true; });
        read.wait();
        paused.release();
        c.reset(); // waits for the worker
        ticket.cancel(); // the context is gone: nothing to stop
    }
    {
        auto c = f.context();
        THReadAheadTicket ticket = c->readAhead(ids, [&](bool) { called = true; });
        ticket.cancel();
        EXPECT_FALSE(ticket.isPending());
        // A second read is handed over; the first, let go, never tells.
        bool second = false;
        THReadAheadTicket next = c->readAhead(ids, [&](bool) { second = true; });
        ASSERT_TRUE(waitFor([&] { return second; }));
    }
    EXPECT_FALSE(called);
}
