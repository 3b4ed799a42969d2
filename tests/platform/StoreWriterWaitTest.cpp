// While a save is written in the background (the writer holding the file's write lock as it
// writes, then its exclusive lock as it commits), what the context's thread does needs nothing
// of the writer: reads go on until the commit holds the file, and keys for new objects are
// reserved at once and stay unique across the saves, the connections of other programs and a
// reopening of the file.
#include "StoreCommitHold.h"
#include "StoreTestModel.h"
#include "StoreWriterStop.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THStoreFaultPoint.h"

using namespace StoreTest;

namespace WriterWaitTest {

using PointStop = StoreWriterStop;

// Where the writer is held while the context's thread works.
enum class Moment { Writing, Committing };

// Holds the writer at one moment for as long as it lives.
class WriterHeld {
public:
    WriterHeld(Moment moment, StoreCommitHold::Hold &commit) : m_commit(commit)
    {
        if (moment == Moment::Writing)
            m_point.emplace("save.written.uncommitted");
        else
            m_commit.arm();
    }
    bool waitUntilHeld() { return m_point ? m_point->waitUntilStopped() : m_commit.waitUntilHeld(); }
    bool stillHeld() { return m_point ? m_point->stillStopped() : m_commit.stillHeld(); }
    void release()
    {
        if (m_point)
            m_point.reset();
        else
            m_commit.release();
    }
    ~WriterHeld() { release(); }

private:
    StoreCommitHold::Hold &m_commit;
    std::optional<PointStop> m_point;
};

bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && !clock.hasExpired(20000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

QSet<qint64> siteKeys(THManagedObjectContext &context)
{
    QSet<qint64> keys;
    for (THManagedObject *site : context.executeFetchRequest(THFetchRequest(QStringLiteral("Site"))))
        keys.insert(site->objectID().primaryKey());
    return keys;
}

// A new object needs a new block of keys while the writer writes or commits (the window's New
// Dive during a long command's save; another program's at the same moment): both get theirs at
// once, and every key is saved once, then and after the file is opened again.
TEST(StoreWriterWait, KeysAreReservedWithoutWaitingForTheWriter)
{
    StoreCommitHold::Hold commit;
    for (const Moment moment : {Moment::Writing, Moment::Committing}) {
        SCOPED_TRACE(moment == Moment::Writing ? "writing" : "committing");
        Fixture f;
        // A long wait for the file's locks, so that a reservation that waits for the writer waits
        // until it is let go rather than giving up on the lock.
        const QVariantMap patient{{THStoreOption::BusyTimeout, 60000}};
        THManagedObjectContext window(THConcurrencyType::MainQueue, f.coordinator(patient));
        THManagedObjectContext other(THConcurrencyType::MainQueue, f.coordinator(patient));
        for (THManagedObjectContext *c : {&window, &other}) {
            insert(*c, QStringLiteral("Site"), {{QStringLiteral("name"), QStringLiteral("first")}});
            ASSERT_TRUE(c->save());
        }
        insert(window, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("written")}});
        THTest::LogCapture log;
        std::optional<bool> saved;
        {
            WriterHeld held(moment, commit);
            window.saveInBackground([&](bool ok, const THError &) { saved = ok; });
            ASSERT_TRUE(held.waitUntilHeld());
            // More than a block of keys each: both connections reserve again.
            for (int i = 0; i < 300; ++i) {
                ASSERT_NE(insert(window, QStringLiteral("Site")), nullptr);
                ASSERT_NE(insert(other, QStringLiteral("Site")), nullptr);
            }
            EXPECT_TRUE(held.stillHeld()) << "a key reservation waited for the writer";
        }
        ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
        EXPECT_TRUE(*saved);
        EXPECT_FALSE(log.contains(QStringLiteral("Could not reserve keys")));
        QSet<qint64> keys = siteKeys(window);
        const QSet<qint64> otherKeys = siteKeys(other);
        EXPECT_EQ(keys.size(), 302);
        EXPECT_EQ(otherKeys.size(), 302);
        for (THManagedObjectContext *c : {&window, &other}) {
            THError error;
            ASSERT_TRUE(c->save(&error)) << error.toString().toStdString();
        }
        // Opened again: every key saved once, and new keys after them.
        auto reopened = f.context();
        keys = siteKeys(*reopened);
        EXPECT_EQ(keys.size(), 602);
        const qint64 next = insert(*reopened, QStringLiteral("Site"))->objectID().primaryKey();
        EXPECT_FALSE(keys.contains(next));
        THError error;
        EXPECT_TRUE(reopened->save(&error)) << error.toString().toStdString();
    }
}

// Stored dives D (depth 10) and F; the save written in the background deepens D to 30, inserts
// E and deletes F. The writer has written and is about to commit (it has not locked the file for
// its commit yet): the context's reads go on at once, see the save's changes once, and the commit
// follows them.
TEST(StoreWriterWait, ReadsGoOnWhileTheWriterIsAboutToCommit)
{
    Fixture f;
    {
        auto c = f.context();
        insert(*c, QStringLiteral("Dive"),
               {{QStringLiteral("name"), QStringLiteral("D")}, {QStringLiteral("depth"), 10.0}});
        insert(*c, QStringLiteral("Dive"),
               {{QStringLiteral("name"), QStringLiteral("F")}, {QStringLiteral("depth"), 16.0}});
        ASSERT_TRUE(c->save());
    }
    THManagedObjectContext context(THConcurrencyType::MainQueue, f.coordinator());
    THManagedObject *dive = fetchOne(context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("D"));
    THManagedObject *gone = fetchOne(context, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("F"));
    ASSERT_TRUE(dive && gone);
    dive->setValueForKey(QStringLiteral("depth"), 30.0);
    insert(context, QStringLiteral("Dive"), {{QStringLiteral("name"), QStringLiteral("E")}});
    context.deleteObject(gone);
    // Each read below goes to the file: every dive's row, a count, a match on a changed value.
    const auto names = [](THManagedObjectContext &c) {
        QStringList list;
        for (THManagedObject *o : c.executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
            list << o->valueForKey(QStringLiteral("name")).toString();
        list.sort();
        return list;
    };
    std::optional<bool> saved;
    {
        PointStop stop("save.beforeCommit");
        context.saveInBackground([&](bool ok, const THError &) { saved = ok; });
        ASSERT_TRUE(stop.waitUntilStopped());
        EXPECT_EQ(names(context), QStringList({"D", "E"}));
        EXPECT_EQ(context.countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), 2);
        EXPECT_EQ(fetchOne(context, QStringLiteral("Dive"), QStringLiteral("depth"), 30.0), dive);
        EXPECT_TRUE(stop.stillStopped()) << "a read waited for the writer";
    }
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(names(context), QStringList({"D", "E"}));
    auto fresh = f.context();
    EXPECT_EQ(names(*fresh), QStringList({"D", "E"}));
    EXPECT_EQ(fetchOne(*fresh, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("D"))
                  ->valueForKey(QStringLiteral("depth"))
                  .toDouble(),
              30.0);
}

}
