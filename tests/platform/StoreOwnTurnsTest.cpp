// The program's own connections to one file take turns: a connection that meets a lock another
// connection of the process holds (a reader's shared lock a commit needs gone, a commit a read
// must wait out, a write another write must wait out) waits for that turn to end, however much
// longer than its busy time-out it lasts, and never fails for it. Another program's lock is still
// met with the time-out.
#include "StoreCommitHold.h"
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <QFile>
#include <sqlite3.h>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THStoreFaultPoint.h"

using namespace StoreTest;

namespace OwnTurnsTest {

// A short busy time-out: each turn below lasts until the test ends it, far past it.
const QVariantMap kImpatient{{THStoreOption::BusyTimeout, 50}};

// Events between the test and its two threads, each waited for (ten seconds at most, so that a
// missing one shows as a failure rather than a hang).
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false; // the holder holds its turn
    bool released = false; // the test let it go
    bool waiting = false; // a connection began waiting for a turn of the process's own
    bool acted = false; // the waiter's work ended

    void set(bool Events::*flag)
    {
        std::lock_guard lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()> &done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), done);
    }
};
Events *g_events = nullptr;

void reached(const char *point)
{
    if (g_events && std::strcmp(point, "store.ownTurn.wait") == 0)
        g_events->set(&Events::waiting);
}

// Saves a new dive through a context of its own on the coordinator.
bool saveADive(const THPersistentStoreCoordinatorPtr &coordinator, const QString &name, QString *error)
{
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    insert(context, QStringLiteral("Dive"), {{QStringLiteral("name"), name}});
    THError e;
    const bool saved = context.save(&e);
    *error = e.toString();
    return saved;
}

TEST(StoreOwnTurns, AConnectionWaitsForTheTurnOfAnotherOfTheProcessPastItsTimeOut)
{
    // Stops the first commit of another thread inside it, the file locked against every reader.
    StoreCommitHold::Hold commitHold;
    struct Case {
        const char *name;
        // On the holder's thread: takes the turn (calling held once it has it), keeps it until
        // released, then ends it. Empty: the holder saves, held inside its commit (commitHold).
        std::function<void(THSQLiteStore *store, Events &events)> hold;
        // On the waiter's thread, while the holder holds its turn.
        std::function<bool(const THPersistentStoreCoordinatorPtr &waiter, QString *error)> act;
    };
    const auto keepUntilReleased = [](Events &events) {
        events.set(&Events::held);
        events.waitFor([&] { return events.released; });
    };
    const Case cases[] = {
        {"a commit waits for a read session",
         [&](THSQLiteStore *store, Events &events) {
             THSQLiteStore::ReadSession session(store);
             ASSERT_TRUE(session.holdFile());
             keepUntilReleased(events);
         },
         [](const THPersistentStoreCoordinatorPtr &waiter, QString *error) {
             return saveADive(waiter, QStringLiteral("committed"), error);
         }},
        {"a read waits for a commit",
         {},
         [](const THPersistentStoreCoordinatorPtr &waiter, QString *error) {
             THManagedObjectContext context(THConcurrencyType::PrivateQueue, waiter);
             THError e;
             const qint64 dives = context.countForFetchRequest(THFetchRequest(QStringLiteral("Dive")), &e);
             *error = e.toString();
             return dives >= 1;
         }},
        {"a write waits for a write",
         [&](THSQLiteStore *store, Events &events) {
             THSQLiteStore::WriteTransaction write(store);
             ASSERT_TRUE(write.begin(nullptr));
             keepUntilReleased(events);
             EXPECT_TRUE(write.commit(nullptr));
         },
         [](const THPersistentStoreCoordinatorPtr &waiter, QString *error) {
             return saveADive(waiter, QStringLiteral("second"), error);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        {
            auto seed = f.context();
            insert(*seed, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("stored")}});
            ASSERT_TRUE(seed->save());
        }
        THPersistentStoreCoordinatorPtr holder = f.coordinator(kImpatient);
        THPersistentStoreCoordinatorPtr waiter = f.coordinator(kImpatient);
        ASSERT_TRUE(holder && waiter);
        Events events;
        g_events = &events;
        THStoreFaultPoint::setHandler(reached);

        std::thread holding;
        if (c.hold) {
            holding = std::thread([&] { c.hold(holder->sqliteStore(), events); });
            ASSERT_TRUE(events.waitFor([&] { return events.held; }));
        } else {
            commitHold.arm();
            holding = std::thread([&] {
                QString error;
                EXPECT_TRUE(saveADive(holder, QStringLiteral("held"), &error)) << error.toStdString();
            });
            ASSERT_TRUE(commitHold.waitUntilHeld());
        }
        bool acted = false;
        QString error;
        std::thread acting([&] {
            acted = c.act(waiter, &error);
            events.set(&Events::acted);
        });
        // The waiter waits for the holder's turn (or, should it not, ends by itself).
        EXPECT_TRUE(events.waitFor([&] { return events.waiting || events.acted; }));
        {
            std::lock_guard lock(events.mutex);
            EXPECT_TRUE(events.waiting) << "the waiter did not wait for the process's own turn";
        }
        if (c.hold)
            events.set(&Events::released);
        else
            EXPECT_TRUE(commitHold.stillHeld()) << "the commit was let go before the waiter waited";
        commitHold.release();
        acting.join();
        holding.join();
        THStoreFaultPoint::setHandler(nullptr);
        g_events = nullptr;
        EXPECT_TRUE(acted) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("locked"))) << error.toStdString();
        // The stored dive and the one saved (by the waiter, or by the holder whose commit it waited for).
        EXPECT_EQ(f.context()->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), 2);
    }
}

// A worker's reader is opened beside the coordinator's connection, which checked the file when it
// opened it: while a connection of the process holds the file in its commit, the reader is had at
// once (and then reads once the commit ends), rather than through a check of the file that would
// wait for the commit and give up.
TEST(StoreOwnTurns, AReaderBesideIsHadWhileTheProcessCommits)
{
    StoreCommitHold::Hold commitHold;
    Fixture f;
    {
        auto seed = f.context();
        insert(*seed, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("stored")}});
        ASSERT_TRUE(seed->save());
    }
    THPersistentStoreCoordinatorPtr window = f.coordinator();
    THPersistentStoreCoordinatorPtr writer = f.coordinator();
    commitHold.arm();
    std::thread writing([&] {
        QString error;
        EXPECT_TRUE(saveADive(writer, QStringLiteral("held"), &error)) << error.toStdString();
    });
    ASSERT_TRUE(commitHold.waitUntilHeld());
    const THPersistentStoreCoordinatorPtr reader = THPersistentStoreCoordinator::readerOnFile(window);
    EXPECT_TRUE(commitHold.stillHeld()) << "opening the reader waited for the commit";
    commitHold.release();
    writing.join();
    ASSERT_TRUE(reader);
    EXPECT_NE(reader, window);
    EXPECT_TRUE(reader->isReadOnly());
    THManagedObjectContext context(THConcurrencyType::MainQueue, reader);
    EXPECT_EQ(context.countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), 2);
}

// Another program's lock is no turn of the process's: a save meets it with the busy time-out and
// fails, as before, and the next save once it is gone succeeds.
TEST(StoreOwnTurns, AnotherProgramsLockStillMeetsTheTimeOut)
{
    Fixture f;
    {
        auto seed = f.context();
        insert(*seed, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("stored")}});
        ASSERT_TRUE(seed->save());
    }
    THPersistentStoreCoordinatorPtr coordinator = f.coordinator(kImpatient);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(f.path).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QString error;
    EXPECT_FALSE(saveADive(coordinator, QStringLiteral("refused"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("locked"))) << error.toStdString();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(saveADive(coordinator, QStringLiteral("later"), &error)) << error.toStdString();
}

}
