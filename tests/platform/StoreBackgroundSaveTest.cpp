// A save whose file part runs on a writer of the context's own, through a connection of its own:
// the context's thread goes on while the file is written, its changes and reads never wait for
// the writer, no change made meanwhile is marked saved unwritten, no read counts an object twice
// and a failed write leaves every change unsaved.
#include "StoreCommitHold.h"
#include "StoreTestModel.h"
#include "StoreWriterStop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <sqlite3.h>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THStoreFaultPoint.h"
#include "platform/store/THUndoManager.h"

using namespace StoreTest;

// Named, not anonymous: the test files are compiled in batches, whose anonymous namespaces merge.
namespace BackgroundSaveTest {

// What a background save told, once it told it.
struct Told {
    std::optional<bool> saved;
    THError error;
    int times = 0;
    std::function<void(bool, const THError &)> done()
    {
        return [this](bool ok, const THError &e) {
            saved = ok;
            error = e;
            ++times;
        };
    }
    // Runs the event loop until the save has told how it went (or ten seconds have passed).
    bool wait()
    {
        QElapsedTimer clock;
        clock.start();
        while (!saved && !clock.hasExpired(10000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return saved.has_value();
    }
};

// A logbook of one stored dive "D" (depth 10) and a context on it.
struct Logbook {
    Fixture f;
    THPersistentStoreCoordinatorPtr coordinator;
    std::unique_ptr<THManagedObjectContext> context;
    THManagedObject *dive = nullptr;

    Logbook()
    {
        {
            auto c = f.context();
            insert(*c, "Dive", {{"name", "D"}, {"number", 1}, {"depth", 10.0}});
            EXPECT_TRUE(c->save());
        }
        coordinator = f.coordinator();
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, coordinator);
        dive = fetchOne(*context, "Dive", "name", "D");
    }
    // The file as a fresh connection reads it.
    QVariant stored(const QString &name, const QString &key) const
    {
        auto c = f.context();
        THManagedObject *o = fetchOne(*c, "Dive", "name", name);
        return o ? o->valueForKey(key) : QVariant(QStringLiteral("<none>"));
    }
    qint64 storedDives() const { return f.context()->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))); }
};

TEST(StoreBackgroundSave, WrittenChangesReachTheFileAndAreToldOnce)
{
    Logbook l;
    ASSERT_NE(l.dive, nullptr);
    l.dive->setValueForKey(QStringLiteral("depth"), 22.5);
    insert(*l.context, "Dive", {{"name", "E"}, {"number", 2}});
    int announced = 0;
    const int observer = l.context->addDidSaveObserver([&](const THSaveChanges &changes) {
        ++announced;
        EXPECT_EQ(changes.inserted.size(), 1);
        EXPECT_EQ(changes.updated.size(), 1);
    });
    Told told;
    l.context->saveInBackground(told.done());
    ASSERT_TRUE(told.wait());
    EXPECT_TRUE(*told.saved) << told.error.toString().toStdString();
    EXPECT_EQ(told.times, 1);
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(l.context->hasChanges());
    EXPECT_FALSE(l.context->isWritingInBackground());
    EXPECT_EQ(l.stored("D", "depth").toDouble(), 22.5);
    EXPECT_EQ(l.storedDives(), 2);
    l.context->removeDidSaveObserver(observer);
    // The saved objects are the store's again: the next change saves as any other.
    l.dive->setValueForKey(QStringLiteral("depth"), 23.0);
    EXPECT_TRUE(l.context->save());
    EXPECT_EQ(l.stored("D", "depth").toDouble(), 23.0);
}

// What happens on the context's thread while the writer may still be writing: each case starts
// with the dive's depth saved in the background and then does one thing at once.
TEST(StoreBackgroundSave, WhatTheContextDoesMeanwhileStaysItsOwn)
{
    struct Case {
        const char *name;
        std::function<void(Logbook &)> meanwhile;
        std::function<void(Logbook &)> check;
    };
    const Case cases[] = {
        {"a change of the saved dive stays unsaved",
         [](Logbook &l) { l.dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Renamed")); },
         [](Logbook &l) {
             EXPECT_TRUE(l.context->hasChanges());
             EXPECT_EQ(l.stored("D", "depth").toDouble(), 30.0);
             ASSERT_TRUE(l.context->save());
             EXPECT_EQ(l.stored("Renamed", "depth").toDouble(), 30.0);
         }},
        {"a dive inserted meanwhile stays unsaved",
         [](Logbook &l) {
             insert(*l.context, "Dive", {{"name", "New"}, {"number", 3}});
         },
         [](Logbook &l) {
             EXPECT_TRUE(l.context->hasChanges());
             EXPECT_EQ(l.storedDives(), 1);
             ASSERT_TRUE(l.context->save());
             EXPECT_EQ(l.storedDives(), 2);
         }},
        {"a fetch lists the dive once",
         [](Logbook &l) {
             EXPECT_EQ(l.context->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))).size(), 1);
             EXPECT_EQ(l.context->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), 1);
         },
         [](Logbook &l) { EXPECT_FALSE(l.context->hasChanges()); }},
        {"a read session opened meanwhile, and a change inside it",
         [](Logbook &l) {
             THSQLiteStore::ReadSession session(l.coordinator->sqliteStore());
             l.dive->setValueForKey(QStringLiteral("name"), QStringLiteral("InSession"));
         },
         [](Logbook &l) {
             EXPECT_TRUE(l.context->hasChanges());
             ASSERT_TRUE(l.context->save());
             EXPECT_EQ(l.stored("InSession", "depth").toDouble(), 30.0);
         }},
        {"a rollback takes back only what came after the save",
         [](Logbook &l) {
             l.dive->setValueForKey(QStringLiteral("depth"), 99.0);
             l.context->rollback();
         },
         [](Logbook &l) {
             EXPECT_FALSE(l.context->hasChanges());
             EXPECT_EQ(l.dive->valueForKey(QStringLiteral("depth")).toDouble(), 30.0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Logbook l;
        ASSERT_NE(l.dive, nullptr);
        l.dive->setValueForKey(QStringLiteral("depth"), 30.0);
        Told told;
        l.context->saveInBackground(told.done());
        c.meanwhile(l);
        ASSERT_TRUE(told.wait());
        EXPECT_TRUE(*told.saved);
        EXPECT_EQ(l.stored("D", "depth").toDouble(), 30.0);
        c.check(l);
    }
}

std::atomic<bool> refuseCommits{false};

TEST(StoreBackgroundSave, AFailedWriteLeavesEveryChangeUnsavedAndTellsWhy)
{
    Logbook l;
    ASSERT_NE(l.dive, nullptr);
    l.dive->setValueForKey(QStringLiteral("depth"), 41.0);
    refuseCommits = true;
    THStoreFaultPoint::setFailureHandler(
        [](const char *point) { return refuseCommits && qstrcmp(point, "save.commit") == 0; });
    Told told;
    l.context->saveInBackground(told.done());
    const bool toldAtAll = told.wait();
    THStoreFaultPoint::setFailureHandler(nullptr);
    refuseCommits = false;
    ASSERT_TRUE(toldAtAll);
    EXPECT_FALSE(*told.saved);
    EXPECT_FALSE(told.error.isNull());
    EXPECT_TRUE(l.context->hasChanges());
    EXPECT_EQ(l.stored("D", "depth").toDouble(), 10.0);
    // Nothing was marked saved: the next save writes the change.
    ASSERT_TRUE(l.context->save());
    EXPECT_EQ(l.stored("D", "depth").toDouble(), 41.0);
}

TEST(StoreBackgroundSave, AReadSessionOpenAtTheSaveWritesItBeforeReturning)
{
    Logbook l;
    ASSERT_NE(l.dive, nullptr);
    l.dive->setValueForKey(QStringLiteral("depth"), 12.0);
    Told told;
    {
        // The session holds the connection the writer would need: the save cannot wait for one.
        THSQLiteStore::ReadSession session(l.coordinator->sqliteStore());
        l.context->saveInBackground(told.done());
        EXPECT_TRUE(told.saved.has_value());
        EXPECT_FALSE(l.context->isWritingInBackground());
    }
    ASSERT_TRUE(told.wait());
    EXPECT_TRUE(*told.saved);
    EXPECT_EQ(l.stored("D", "depth").toDouble(), 12.0);
}

// Another program commits a change of the saved dive after the save was gathered and before it
// is written: the save is done again against what the file then holds, and the file ends as a
// save made after that commit leaves it.
TEST(StoreBackgroundSave, AFileChangedBeforeTheWriteIsSavedAgainAsSaveWould)
{
    const auto otherProgram = [](const Logbook &l, sqlite3 **db) {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(l.f.path).constData(), db), SQLITE_OK);
        sqlite3_busy_timeout(*db, 10000);
        return sqlite3_exec(*db, "BEGIN IMMEDIATE; UPDATE ZDive SET Zdepth = 55, Z_OPT = Z_OPT + 1 WHERE Zname = 'D'",
                            nullptr, nullptr, nullptr)
               == SQLITE_OK;
    };
    const auto commit = [](sqlite3 *db) {
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    // The oracle: the other program's commit, then a save.
    Logbook expected;
    ASSERT_NE(expected.dive, nullptr);
    expected.dive->setValueForKey(QStringLiteral("number"), 7);
    sqlite3 *db = nullptr;
    ASSERT_TRUE(otherProgram(expected, &db));
    commit(db);
    const bool expectedSaved = expected.context->save();

    Logbook l;
    ASSERT_NE(l.dive, nullptr);
    l.dive->setValueForKey(QStringLiteral("number"), 7);
    // The other program holds the file's write lock while the save is gathered, and commits while
    // the writer waits for the lock.
    ASSERT_TRUE(otherProgram(l, &db));
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        commit(db);
    });
    Told told;
    l.context->saveInBackground(told.done());
    other.join();
    ASSERT_TRUE(told.wait());
    EXPECT_EQ(*told.saved, expectedSaved) << told.error.toString().toStdString();
    EXPECT_EQ(l.context->hasChanges(), expected.context->hasChanges());
    for (const char *key : {"depth", "number"})
        EXPECT_EQ(l.stored("D", QLatin1String(key)), expected.stored("D", QLatin1String(key))) << key;
    EXPECT_EQ(l.stored("D", "depth").toDouble(), 55.0) << "the other program's change is kept";
    // The context's dive holds what the file holds, and its next save keeps that too.
    EXPECT_EQ(l.dive->valueForKey(QStringLiteral("depth")).toDouble(),
              expected.dive->valueForKey(QStringLiteral("depth")).toDouble());
    for (Logbook *each : {&l, &expected}) {
        each->dive->setValueForKey(QStringLiteral("number"), 8);
        ASSERT_TRUE(each->context->save());
    }
    EXPECT_EQ(l.stored("D", "depth").toDouble(), expected.stored("D", "depth").toDouble());
}

using WriterStop = StoreWriterStop;

// Stored dives D (depth 10) and F; the save written in the background deepens D to 30, inserts E
// and deletes F (in an undo step of its own).
struct Writing : Logbook {
    THManagedObject *gone = nullptr; // F
    THManagedObject *added = nullptr; // E
    Writing()
    {
        {
            auto c = f.context();
            insert(*c, "Dive", {{"name", "F"}, {"number", 6}, {"depth", 16.0}});
            EXPECT_TRUE(c->save());
        }
        gone = fetchOne(*context, "Dive", "name", "F");
        dive->setValueForKey(QStringLiteral("depth"), 30.0);
        added = insert(*context, "Dive", {{"name", "E"}, {"number", 5}});
        // Only the deletion is recorded for undo.
        context->setUndoManager(std::make_shared<THUndoManager>());
        context->undoManager()->beginUndoGrouping();
        context->deleteObject(gone);
        context->undoManager()->endUndoGrouping();
    }
    QStringList fetchedNames() const
    {
        QStringList names;
        for (THManagedObject *o : context->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
            names << o->valueForKey(QStringLiteral("name")).toString();
        names.sort();
        return names;
    }
    QStringList storedNames() const
    {
        auto c = f.context();
        QStringList names;
        for (THManagedObject *o : c->executeFetchRequest(THFetchRequest(QStringLiteral("Dive"))))
            names << o->valueForKey(QStringLiteral("name")).toString();
        names.sort();
        return names;
    }
};

// While the writer has written and not committed, what the context's thread does goes on at once
// (the writer is still stopped when it returns); what changed meanwhile stays unsaved once the
// write is taken in, and the next save writes it.
TEST(StoreBackgroundSave, TheContextGoesOnWhileTheWriterWrites)
{
    struct Case {
        const char *name;
        std::function<void(Writing &)> meanwhile;
        std::function<void(Writing &)> afterWrite; // the write taken in, nothing saved since
        QStringList finallyStored; // after the next save
    };
    const Case cases[] = {
        {"a fetch and a count see the save's changes once",
         [](Writing &w) {
             EXPECT_EQ(w.fetchedNames(), QStringList({"D", "E"}));
             EXPECT_EQ(w.context->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), 2);
         },
         [](Writing &w) {
             EXPECT_FALSE(w.context->hasChanges());
             EXPECT_EQ(w.fetchedNames(), QStringList({"D", "E"}));
         },
         {"D", "E"}},
        {"a saved dive changed again",
         [](Writing &w) { w.dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Renamed")); },
         [](Writing &w) {
             EXPECT_TRUE(w.context->hasChanges());
             EXPECT_EQ(w.stored("D", "depth").toDouble(), 30.0);
             EXPECT_EQ(w.dive->valueForKey(QStringLiteral("depth")).toDouble(), 30.0);
         },
         {"E", "Renamed"}},
        {"a dive inserted meanwhile",
         [](Writing &w) {
             insert(*w.context, "Dive", {{"name", "G"}, {"number", 7}});
         },
         [](Writing &w) {
             EXPECT_TRUE(w.context->hasChanges());
             EXPECT_EQ(w.storedNames(), QStringList({"D", "E"}));
             EXPECT_EQ(w.context->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), 3);
         },
         {"D", "E", "G"}},
        {"the inserted dive deleted meanwhile",
         [](Writing &w) { w.context->deleteObject(w.added); },
         [](Writing &w) {
             EXPECT_TRUE(w.context->hasChanges());
             EXPECT_EQ(w.storedNames(), QStringList({"D", "E"}));
             EXPECT_EQ(w.fetchedNames(), QStringList({"D"}));
         },
         {"D"}},
        {"the deleted dive brought back meanwhile by its undo",
         [](Writing &w) { w.context->undoManager()->undo(); },
         [](Writing &w) {
             EXPECT_TRUE(w.context->hasChanges());
             EXPECT_EQ(w.storedNames(), QStringList({"D", "E"}));
             EXPECT_EQ(w.fetchedNames(), QStringList({"D", "E", "F"}));
         },
         {"D", "E", "F"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writing w;
        ASSERT_NE(w.gone, nullptr);
        Told told;
        {
            WriterStop stop("save.written.uncommitted");
            w.context->saveInBackground(told.done());
            ASSERT_TRUE(stop.waitUntilStopped());
            c.meanwhile(w);
            EXPECT_TRUE(stop.stillStopped()) << "the context's thread waited for the writer";
        }
        ASSERT_TRUE(told.wait());
        EXPECT_TRUE(*told.saved) << told.error.toString().toStdString();
        EXPECT_EQ(w.stored("D", "depth").toDouble(), 30.0);
        c.afterWrite(w);
        ASSERT_TRUE(w.context->save());
        EXPECT_EQ(w.storedNames(), c.finallyStored);
        EXPECT_FALSE(w.context->hasChanges());
    }
    // The dive brought back is written again whole.
    Writing w;
    Told told;
    {
        WriterStop stop("save.written.uncommitted");
        w.context->saveInBackground(told.done());
        ASSERT_TRUE(stop.waitUntilStopped());
        w.context->undoManager()->undo();
    }
    ASSERT_TRUE(told.wait());
    ASSERT_TRUE(w.context->save());
    EXPECT_EQ(w.stored("F", "depth").toDouble(), 16.0);
    EXPECT_EQ(w.stored("F", "number").toInt(), 6);
}

// Once the writer has committed and before the context took the write in, a read takes it in
// first, without waiting for the writer to end: the dives the save inserted are counted once and
// the one it deleted not at all. Held where its end is set but not yet told (the context's thread
// takes the write in and lets it go meanwhile), the writer then tells it without touching what
// the context let go (the address checker's runs see any such use).
TEST(StoreBackgroundSave, AReadAfterTheCommitTakesTheWriteInFirst)
{
    for (const char *point : {"save.written.notifying", "save.written.ended"}) {
        SCOPED_TRACE(point);
        Writing w;
        ASSERT_NE(w.gone, nullptr);
        insert(*w.context, "Dive", {{"name", "E2"}, {"number", 8}});
        Told told;
        {
            WriterStop stop(point);
            w.context->saveInBackground(told.done());
            ASSERT_TRUE(stop.waitUntilStopped());
            EXPECT_EQ(w.context->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), 3);
            EXPECT_EQ(w.fetchedNames(), QStringList({"D", "E", "E2"}));
            EXPECT_FALSE(w.context->hasChanges());
            EXPECT_FALSE(w.context->isWritingInBackground());
            EXPECT_TRUE(stop.stillStopped()) << "the context's thread waited for the writer";
        }
        ASSERT_TRUE(told.wait());
        EXPECT_TRUE(*told.saved);
        EXPECT_EQ(told.times, 1);
    }
}

// A write that fails, or finds the file changed by another program, with a change made while it
// was under way: neither that change nor the save's own is lost, and the next save writes both.
TEST(StoreBackgroundSave, AChangeMeanwhileSurvivesAFailedOrStaleWrite)
{
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "stale" : "failed");
        Writing w;
        ASSERT_NE(w.gone, nullptr);
        sqlite3 *db = nullptr;
        if (stale) {
            // Another program holds the file's write lock while the save is gathered and
            // changes F's depth, committing once the context has made its change.
            ASSERT_EQ(sqlite3_open(QFile::encodeName(w.f.path).constData(), &db), SQLITE_OK);
            sqlite3_busy_timeout(db, 10000);
            ASSERT_EQ(
                sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE ZDive SET Znumber = 60, Z_OPT = Z_OPT + 1 WHERE Zname = 'D'",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
        } else {
            refuseCommits = true;
            THStoreFaultPoint::setFailureHandler(
                [](const char *point) { return refuseCommits && qstrcmp(point, "save.commit") == 0; });
        }
        Told told;
        w.context->saveInBackground(told.done());
        w.dive->setValueForKey(QStringLiteral("name"), QStringLiteral("Renamed"));
        if (db) {
            EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        const bool toldAtAll = told.wait();
        THStoreFaultPoint::setFailureHandler(nullptr);
        refuseCommits = false;
        ASSERT_TRUE(toldAtAll);
        EXPECT_EQ(*told.saved, stale);
        if (!stale) {
            EXPECT_TRUE(w.context->hasChanges());
            ASSERT_TRUE(w.context->save());
        }
        EXPECT_FALSE(w.context->hasChanges());
        EXPECT_EQ(w.storedNames(), QStringList({"E", "Renamed"}));
        EXPECT_EQ(w.stored("Renamed", "depth").toDouble(), 30.0);
        if (stale) {
            EXPECT_EQ(w.stored("Renamed", "number").toInt(), 60) << "the other program's change is kept";
        }
    }
}

// The context's thread reads nothing of the file to gather a save: the rows it updates and links
// to, and the rows linked to what it deletes, are checked by the writer in its transaction. With
// the file out of the cache and the disk busy, each read there would be a wait of the window's.
// The file's pages the context's connection held were let go by another program's commit. What
// the first save would read to open the writer's connection is read ahead of it.
TEST(StoreBackgroundSave, TheSaveIsGatheredWithoutReadingTheFile)
{
    StoreCommitHold::Hold pages; // before the logbook's connections are opened
    Logbook l;
    ASSERT_NE(l.dive, nullptr);
    {
        // Stored: site Reef; dive F there with a tank and a buddy; dive G.
        auto c = l.f.context();
        THManagedObject *site = insert(*c, "Site", {{"name", "Reef"}});
        THManagedObject *f = insert(*c, "Dive", {{"name", "F"}, {"number", 2}});
        f->setObjectForKey("site", site);
        f->addObjectForKey("tanks", insert(*c, "Tank", {{"airStart", 200}}));
        f->addObjectForKey("buddies", insert(*c, "Buddy", {{"name", "Ann"}}));
        insert(*c, "Dive", {{"name", "G"}, {"number", 3}});
        ASSERT_TRUE(c->save());
    }
    // The writer's connection is opened, and the highest keys read, ahead of the first save.
    l.context->prepareBackgroundSaves();
    THManagedObject *f = fetchOne(*l.context, "Dive", "name", "F");
    THManagedObject *g = fetchOne(*l.context, "Dive", "name", "G");
    THManagedObject *site = fetchOne(*l.context, "Site", "name", "Reef");
    THManagedObject *ann = fetchOne(*l.context, "Buddy", "name", "Ann");
    ASSERT_TRUE(f && g && site && ann);
    l.dive->setValueForKey(QStringLiteral("depth"), 12.0); // a row updated at the version read
    g->setObjectForKey("site", site); // rows linked to
    g->addObjectForKey("buddies", ann);
    l.context->deleteObject(f); // rows linked to a deleted one: its tank goes with it
    {
        auto other = l.f.context();
        insert(*other, "Buddy", {{"name", "Bob"}});
        ASSERT_TRUE(other->save());
    }

    Told told;
    pages.countReads();
    l.context->saveInBackground(told.done());
    EXPECT_EQ(pages.readsCounted(), 0) << "pages of the file read on the context's thread";
    ASSERT_TRUE(told.wait());
    ASSERT_TRUE(*told.saved) << told.error.toString().toStdString();
    EXPECT_FALSE(l.context->hasChanges());
    EXPECT_EQ(l.stored("D", "depth").toDouble(), 12.0);
    EXPECT_EQ(l.stored("F", "name").toString(), "<none>");
    auto c = l.f.context();
    EXPECT_EQ(c->countForFetchRequest(THFetchRequest(QStringLiteral("Tank"))), 0);
    EXPECT_EQ(fetchOne(*c, "Dive", "name", "G")->valueForKeyPath(QStringLiteral("site.name")).toString(), "Reef");
    EXPECT_EQ(fetchOne(*c, "Dive", "name", "G")->countForKey("buddies"), 1);
}

}
