/*
 * Runs the opening of the logbook store on real files: first launch, a current store, stepwise
 * migration, damaged or unknown stores, interrupted upgrades and migration on a worker thread. The
 * StoreSetup fixture gives a test its own data folder, four small model versions and a FakeHost
 * that records what the set-up asks of the application. A typical test writes a store of a chosen
 * version, asks THUtilities for a coordinator, and judges the outcome by the version on disk, the
 * folder listing, the recorded events and the captured log. StoreSetupChild.Run is the
 * child-process half of the test that stops a migration midway.
 */
#include "model/THTestModelVersions.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/StoreChildProcess.h"
#include "platform/StoreFileCheck.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

using namespace THTestModels;

// Records what the store set-up asks of the application, and on which thread.
class FakeHost : public THStoreSetupHost {
public:
    void showProgress() override { record(QStringLiteral("show")); }
    // Kept out of the event list, so tests can compare events exactly without depending on how
    // many progress reports a step makes. The calling thread is recorded all the same.
    void setProgress(double p) override
    {
        QMutexLocker lock(&m_mutex);
        m_progress.append(p);
        m_threads.append(QThread::currentThread());
    }
    void stopProgress() override { record(QStringLiteral("stop")); }
    void showAlert(const QString &title, const QString &message) override
    {
        record(QStringLiteral("alert:%1|%2").arg(title, message));
    }
    // Keeps just the code, so an expected event reads like "error:8002" and doesn't depend on the
    // message.
    void presentError(const THError &error) override { record(QStringLiteral("error:%1").arg(error.code)); }
    void terminate() override { record(QStringLiteral("terminate")); }

    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    int count(const QString &prefix) const
    {
        // Takes no lock here, because events() locks the same non-recursive mutex and returns a
        // copy; holding it across that call would deadlock.
        int n = 0;
        for (const QString &e : events())
            n += e.startsWith(prefix);
        return n;
    }
    QList<double> progress() const
    {
        QMutexLocker lock(&m_mutex);
        return m_progress;
    }
    bool allOnThread(QThread *thread) const
    {
        QMutexLocker lock(&m_mutex);
        // True for an empty list as well, so it proves something only next to a check that events
        // were recorded.
        return std::all_of(m_threads.begin(), m_threads.end(), [&](QThread *t) { return t == thread; });
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_events.clear();
        m_progress.clear();
        m_threads.clear();
    }

private:
    void record(const QString &event)
    {
        QMutexLocker lock(&m_mutex);
        m_events.append(event);
        m_threads.append(QThread::currentThread());
    }
    // Guards the three lists below, since calls may come from a migration worker while the test
    // reads. Mutable so that the const readers can lock it.
    mutable QMutex m_mutex;
    QStringList m_events;
    QList<double> m_progress;
    QList<QThread *> m_threads;
};

// A missing or unreadable file gives the same empty array as an empty one, so tests that compare
// bytes also check the folder listing.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A fatal assertion returns from this helper only; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Matches an uppercase UUID, an underscore and a one-digit test version, which is captured. That
// version is the one the step migrates to: the backup of a v1 store is named v2.
const QRegularExpression &backupName()
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}_(v\\d)\\.sqlite$"));
    return re;
}

// Each test gets its own data location, the four test model versions and a recording host.
class StoreSetup : public ::testing::Test {
protected:
    // The four versions are in force for the life of the fixture. A test that needs others puts
    // its own ScopedVersions on top, and these apply again when that one goes out of scope.
    StoreSetup() : m_versions(versions(4)) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        THUtilities::setStoreSetupHost(&host);
    }
    // The host is registered by address and is a member of this fixture, so it has to be
    // unregistered before the fixture is destroyed.
    void TearDown() override { THUtilities::setStoreSetupHost(nullptr); }

    QString folder() const { return THUtilities::applicationSupportFolder(); }
    QString store() const { return THUtilities::databasePath(); }
    // Sorted by name and including hidden files, so an exact comparison also shows that no
    // journal, update file or other side file was left behind.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QStringList backupVersions() const
    {
        QStringList found;
        for (const QString &name : files()) {
            const QRegularExpressionMatch m = backupName().match(name);
            if (m.hasMatch())
                found.append(m.captured(1));
        }
        found.sort();
        return found;
    }
    // Writes a logbook of the given test version at the real store path. The folder is made first
    // because set-up itself hasn't run yet; FirstLaunchMakesTheFolderAndAnEmptyCurrentStore relies
    // on the fixture not creating it.
    void writeStore(int version)
    {
        QDir().mkpath(folder());
        THError error;
        ASSERT_TRUE(writeLogbook(store(), version, &error)) << error.toString().toStdString();
    }
    // Reads the version from the file's own metadata without opening the store through a
    // coordinator, so asking can't trigger a migration. Gives an empty string if the metadata has
    // no version name.
    QString storeVersion() const
    {
        return THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(store())
            .value(THStoreMetadataKey::VersionName)
            .toString();
    }

    FakeHost host;

private:
    THTest::TemporaryDataHome m_home;
    ScopedVersions m_versions;
};

QList<THManagedObject *> fetchAll(THManagedObjectContext &context, const QString &entity)
{
    THFetchRequest request(entity);
    // Ordered by uuid where the entity has one (the old versions' Buddy has none).
    const THEntityDescription *description =
        context.persistentStoreCoordinator()->managedObjectModel()->entityForName(entity);
    // Without a uuid the order is unspecified, so for such entities callers should look at the
    // number of objects and not at positions.
    if (description && description->hasProperty(QStringLiteral("uuid")))
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("uuid"))});
    return context.executeFetchRequest(request);
}

}

TEST_F(StoreSetup, FirstLaunchMakesTheFolderAndAnEmptyCurrentStore)
{
    // Guards the premise of the test: if the folder were already there, its creation would not be
    // tested.
    ASSERT_FALSE(QFileInfo::exists(folder()));
    THError error;
    THPersistentStoreCoordinatorPtr coordinator = THUtilities::persistentStoreCoordinator(&error);
    ASSERT_TRUE(coordinator) << error.toString().toStdString();
    EXPECT_EQ(coordinator->storePath(), store());
    EXPECT_EQ(files(), QStringList({"Thalvon.sqlite"})) << "no backup, no update file";
    EXPECT_EQ(storeVersion(), "v4");
    EXPECT_EQ(host.count("show"), 0);
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    EXPECT_EQ(context.countForFetchRequest(THFetchRequest("Dive")), 0);
}

TEST_F(StoreSetup, ACurrentStoreOpensWithNoFileMoved)
{
    writeStore(4);
    // A file keeps its inode when it is opened or written in place, while a copy renamed over it
    // brings another one, so the inode tells the two apart.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(store()).constData(), &before), 0);

    THPersistentStoreCoordinatorPtr coordinator = THUtilities::persistentStoreCoordinator();
    ASSERT_TRUE(coordinator);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(store()).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the same file, not a copy moved into place";
    EXPECT_EQ(files(), QStringList({"Thalvon.sqlite"}));
    EXPECT_EQ(host.events(), QStringList());
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    EXPECT_EQ(context.countForFetchRequest(THFetchRequest("Dive")), 2);
}

TEST_F(StoreSetup, AStoreThreeVersionsOldIsMigratedInThreeSteps)
{
    writeStore(1);
    // Read before the set-up touches the file, to be compared with the first backup later.
    const QByteArray original = bytesOf(store());

    THError error;
    THPersistentStoreCoordinatorPtr coordinator = THUtilities::persistentStoreCoordinator(&error);
    ASSERT_TRUE(coordinator) << error.toString().toStdString();

    EXPECT_EQ(storeVersion(), "v4");
    EXPECT_EQ(backupVersions(), QStringList({"v2", "v3", "v4"})) << files().join(", ").toStdString();
    EXPECT_EQ(files().size(), 4) << "the store and three backups, no update file";
    for (const QString &name : files()) {
        // The store's own name doesn't match the pattern, so its capture is empty and it is passed
        // over along with the v3 and v4 backups.
        if (backupName().match(name).captured(1) == "v2") {
            EXPECT_EQ(bytesOf(QDir(folder()).filePath(name)), original) << "the first backup is the untouched original";
        }
    }

    // One show and stop pair for each step: v1 to v2, v2 to v3 and v3 to v4.
    EXPECT_EQ(host.events(), QStringList({"show", "stop", "show", "stop", "show", "stop"}));
    const QList<double> progress = host.progress();
    // Each step ends its own run at exactly 1.0, so progress starts over with the next step and is
    // not spread over the whole upgrade.
    EXPECT_EQ(progress.count(1.0), 3);
    EXPECT_TRUE(std::all_of(progress.begin(), progress.end(), [](double p) { return p >= 0 && p <= 1; }));

    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    const QList<THManagedObject *> dives = fetchAll(context, "Dive");
    ASSERT_EQ(dives.size(), 2);
    EXPECT_EQ(dives[0]->valueForKey("uuid").toString(), "D1");
    EXPECT_EQ(dives[0]->valueForKey("depth").toDouble(), 31.5);
    EXPECT_EQ(dives[0]->valueForKey("comments").toString(), "Turtles") << "renamed from notes";
    // An attribute with no value in the old data stays unset; the upgrade must not fill in a 0
    // that would look like a real rating.
    EXPECT_FALSE(dives[0]->valueForKey("rating").isValid());
    THManagedObject *site = dives[0]->objectForKey("relationshipSite");
    ASSERT_TRUE(site);
    EXPECT_EQ(site->valueForKey("name").toString(), "Blue Hole");
    // Relationships are checked from both ends, from dive to site and from site back to its two
    // dives, because a migration has to rebuild the links as well as copy the attributes.
    EXPECT_EQ(site->countForKey("relationshipDives"), 2);
    EXPECT_EQ(fetchAll(context, "Buddy").size(), 2);
    EXPECT_EQ(dives[0]->countForKey("relationshipBuddies"), 2);
}

TEST_F(StoreSetup, AStaleUpdateFileIsLoggedRemovedAndMadeAgain)
{
    writeStore(3);
    // The update file is named after the version being migrated to, so a v3 store looks for a v4
    // leftover.
    const QString update = THUtilities::updatePathForStore(store(), "v4");
    EXPECT_EQ(QFileInfo(update).fileName(), "Thalvon-Update.v4.sqlite");
    // The content is no database, so the upgrade can reach v4 only if this file is discarded and
    // not reused.
    writeBytes(update, "left by an interrupted run");

    THTest::LogCapture log;
    ASSERT_TRUE(THUtilities::persistentStoreCoordinator());
    EXPECT_TRUE(log.lines().contains("[Core] Removing existing update file: " + update))
        << log.lines().join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(update));
    EXPECT_EQ(storeVersion(), "v4");
    EXPECT_EQ(backupVersions(), QStringList({"v4"}));
}

TEST_F(StoreSetup, AnUnreadableStoreIsReportedAndLeftByteForByte)
{
    QByteArray foreign;
    {
        // A SQLite file of some other program.
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("other.db"));
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        // Read after closing the database, so the file is complete, and copied out before the
        // temporary folder is deleted at the end of the block.
        foreign = bytesOf(QString::fromUtf8(path));
    }
    // The damaged header row keeps the 16 bytes of the SQLite signature, with the length given so
    // that its closing zero byte is included, and spoils what follows. The empty file needs a row
    // of its own because SQLite accepts a zero-length file as a new database, whereas here it must
    // be refused and stay empty.
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"garbage", QByteArray(3000, '\x5a')},
        {"damaged header", QByteArray("SQLite format 3\0", 16) + QByteArray(2000, '\xff')},
        {"foreign database", foreign},
        {"empty file", QByteArray()},
    };
    for (const auto &c : cases) {
        // Starts the row with an empty folder, so the listing at its end speaks for this row
        // alone.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        writeBytes(store(), c.bytes);
        host.clear();
        THTest::LogCapture log;
        THError error;
        EXPECT_FALSE(THUtilities::persistentStoreCoordinator(&error)) << c.what;
        EXPECT_FALSE(error.isNull()) << c.what;
        const QStringList events = host.events();
        // Fatal, because the lines below index the list.
        ASSERT_EQ(events.size(), 3) << c.what << ": " << events.join(", ").toStdString();
        EXPECT_TRUE(events[0].startsWith("alert:Failed to read database|")) << c.what;
        // The fake's terminate returns, so the set-up carries on and still hands the error to
        // presentError as its last event.
        EXPECT_EQ(events[1], "terminate");
        EXPECT_TRUE(events[2].startsWith("error:"));
        EXPECT_EQ(bytesOf(store()), c.bytes) << c.what;
        EXPECT_EQ(files(), QStringList({"Thalvon.sqlite"})) << c.what;
    }
}

TEST_F(StoreSetup, AFailedStepLeavesTheStoreInPlaceAndReadable)
{
    // Replaces just the step from v1 to v2: the inferred mapping is kept, but dives go through a
    // policy that fails on the dive added below.
    QList<THModelVersion> failing = versions(4);
    failing[0].makeMappingToNext = [](THManagedObjectModel &s, THManagedObjectModel &d, THError *e) {
        auto mapping = THMappingModel::inferredMappingModelForSourceModel(s, d, e);
        mapping->entityMappingForSourceEntity("Dive")->setPolicyClass<FailingPolicy>();
        return mapping;
    };
    // With two versions the target is v2, and the null mapping leaves no way to get there from v1.
    QList<THModelVersion> noMapping = versions(2);
    noMapping[0].makeMappingToNext = [](THManagedObjectModel &, THManagedObjectModel &, THError *) {
        return std::shared_ptr<THMappingModel>();
    };
    QList<THModelVersion> unknownSource = versions(4).mid(1); // v1 no longer known

    // Fixes the wording of the two texts, so that the expected alert can be written out in the
    // table.
    THLocalization::addEntries({{"FailedUpgrade", "Upgrade failed"}, {"FailedToFindSourceModel", "Unknown version"}});
    // The rows fail at different depths. A failing policy has already started a step, so progress
    // is shown and must be stopped again. A missing mapping is noticed before any progress
    // appears, and an unknown version also brings an alert and a request to terminate.
    const struct {
        const char *what;
        QList<THModelVersion> versions;
        int code;
        QStringList events;
        const char *log;
    } cases[] = {
        {"a policy fails", failing, 42, {"show", "stop", "error:42"}, "[Core] Migration from v1 to v2 failed"},
        {"no mapping leads on", noMapping, 8001, {"error:8001"}, nullptr},
        {"the store's version is unknown",
         unknownSource,
         8002,
         {"alert:Upgrade failed|Unknown version", "terminate", "error:8002"},
         "[Core] Fatal: Migration Failure: {"},
    };
    for (const auto &c : cases) {
        QDir(folder()).removeRecursively();
        // Runs before the row's own versions are installed, so the v1 store can be written even
        // for the row that no longer knows v1.
        writeStore(1);
        {
            // One dive that the failing policy refuses.
            auto coordinator = THPersistentStoreCoordinator::create(makeModel(1));
            // Opens the file with the v1 model directly instead of through THUtilities, which
            // would migrate it.
            ASSERT_TRUE(coordinator->addPersistentStore(store(), THUtilities::storeOptions()));
            THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
            context.insertNewObjectForEntityForName("Dive")->setValueForKey("depth", -3.0);
            ASSERT_TRUE(context.save());
        }
        // Taken after the block has closed its context and coordinator, so it includes the added
        // dive and is what the failed upgrade must leave untouched.
        const QByteArray original = bytesOf(store());
        // Lives for one pass of the loop, so the next row starts from the fixture's versions
        // again.
        ScopedVersions scoped(c.versions);
        host.clear();
        THTest::LogCapture log;
        THError error;
        EXPECT_FALSE(THUtilities::persistentStoreCoordinator(&error)) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        if (c.code == 8001) {
            EXPECT_EQ(error.message, "No models found in bundle");
        }
        EXPECT_EQ(host.events(), c.events) << c.what;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.what << "\n" << log.lines().join("\n").toStdString();
        }
        EXPECT_EQ(bytesOf(store()), original) << c.what;
        EXPECT_EQ(files(), QStringList({"Thalvon.sqlite"})) << c.what;

        auto reader = THPersistentStoreCoordinator::create(makeModel(1));
        // Opened read-only with the old model: the store must still be usable as v1, with the two
        // dives from writeStore and the one added above.
        EXPECT_TRUE(reader->addPersistentStore(store(), {{THStoreOption::ReadOnly, true}})) << c.what;
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, reader);
        EXPECT_EQ(context.countForFetchRequest(THFetchRequest("Dive")), 3) << c.what;
    }
    THLocalization::reload();
}

TEST_F(StoreSetup, AMissingStoreWithUpgradeLeftoversIsReportedNotReplaced)
{
    const QString backup = THUtilities::generateUniqueID() + "_v4.sqlite";
    // What blocks is an update file or a backup that belongs to this store. The last row has near
    // misses, another base name and an added suffix, which must not keep a first launch from
    // making a new store.
    const struct {
        QStringList leftovers;
        bool blocks;
    } cases[] = {
        {{"Thalvon-Update.v4.sqlite"}, true},
        {{backup}, true},
        {{backup, "Thalvon-Update.v4.sqlite"}, true},
        {{"notes.txt", "Other-Update.v4.sqlite", "Thalvon.sqlite.old"}, false},
    };
    for (const auto &c : cases) {
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        // The content is no database, so the update file can't be taken for a finished copy and
        // moved into place as in AnUpgradeStoppedBetweenItsTwoMovesIsFinished.
        for (const QString &name : c.leftovers)
            writeBytes(QDir(folder()).filePath(name), "data");
        host.clear();
        THTest::LogCapture log;
        THError error;
        THPersistentStoreCoordinatorPtr coordinator = THUtilities::persistentStoreCoordinator(&error);
        const std::string what = c.leftovers.join(", ").toStdString();
        EXPECT_EQ(coordinator == nullptr, c.blocks) << what;
        // When blocked, no empty store may appear: it would look like a working logbook and hide
        // the leftovers that may hold the user's dives.
        EXPECT_EQ(QFileInfo::exists(store()), !c.blocks) << what;
        if (c.blocks) {
            EXPECT_EQ(error.code, THUtilities::StoreLeftoversError) << what;
            EXPECT_EQ(error.userInfo.value("files").toStringList().size(), c.leftovers.size()) << what;
            // The error is presented alone, with no alert and no request to terminate.
            EXPECT_EQ(host.events(), QStringList({"error:8003"})) << what;
            EXPECT_TRUE(log.contains("interrupted upgrade")) << what;
        }
    }
}

TEST_F(StoreSetup, TwoCoordinatorsOnOneFileWorkSideBySide)
{
    THPersistentStoreCoordinatorPtr first = THUtilities::persistentStoreCoordinator();
    THPersistentStoreCoordinatorPtr second = THUtilities::persistentStoreCoordinator();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->storeIdentifier(), second->storeIdentifier());

    THManagedObjectContext a(THConcurrencyType::PrivateQueue, first);
    THManagedObjectContext b(THConcurrencyType::PrivateQueue, second);
    a.insertNewObjectForEntityForName("Site")->setValueForKey("name", "A");
    ASSERT_TRUE(a.save());
    // The two contexts share no coordinator, so b can learn of the saved site only through the
    // file.
    EXPECT_EQ(b.countForFetchRequest(THFetchRequest("Site")), 1);
    b.insertNewObjectForEntityForName("Site")->setValueForKey("name", "B");
    ASSERT_TRUE(b.save());
    EXPECT_EQ(a.countForFetchRequest(THFetchRequest("Site")), 2);
}

TEST_F(StoreSetup, MigrationRunsOnAWorkerAndReportsOnTheCallersThread)
{
    writeStore(1);
    // The variable outlives a single test, so it is cleared first; otherwise a thread left by an
    // earlier migration could pass for this one.
    buddyPolicyThread() = nullptr;
    // Lives on the test's thread and so decides where the progress and completion callbacks are
    // delivered.
    QObject receiver;
    bool done = false, ok = false;
    THError error;
    QThread *completionThread = nullptr;
    QList<double> progress;
    QList<QThread *> progressThreads;
    THWorker migration = THUtilities::migrateStoreInBackground(
        store(), THSQLiteStoreType, THUtilities::newManagedObjectModel(), &receiver,
        [&](double p) {
            // Runs on the test's thread, as checked below, which is why plain locals are enough
            // here without a lock.
            progress.append(p);
            progressThreads.append(QThread::currentThread());
        },
        [&](bool result, const THError &e) {
            ok = result;
            error = e;
            completionThread = QThread::currentThread();
            // Set last, since the wait below ends on it and the other results are read right
            // after.
            done = true;
        });
    // The callbacks arrive on this very thread, so it has to keep handling events while it waits;
    // simply blocking would hold them up.
    ASSERT_TRUE(THTest::waitUntil([&] { return done; }, 30000));
    EXPECT_TRUE(ok) << error.toString().toStdString();
    EXPECT_EQ(completionThread, QThread::currentThread());
    EXPECT_TRUE(std::all_of(progressThreads.begin(), progressThreads.end(),
                            [](QThread *t) { return t == QThread::currentThread(); }));
    EXPECT_EQ(progress.count(1.0), 3);
    // Comes before the next check because a null pointer also differs from the current thread, and
    // a policy that never ran would then pass.
    EXPECT_NE(buddyPolicyThread().load(), nullptr);
    EXPECT_NE(buddyPolicyThread().load(), QThread::currentThread()) << "the steps ran on a worker";
    EXPECT_EQ(host.events(), QStringList({"show", "stop", "show", "stop", "show", "stop"}));
    EXPECT_TRUE(host.allOnThread(QThread::currentThread()));
    EXPECT_EQ(storeVersion(), "v4");

    host.clear();
    // Opening after the background run records no events, so the result of the worker is a
    // finished store and no step is repeated.
    EXPECT_TRUE(THUtilities::persistentStoreCoordinator());
    EXPECT_EQ(host.events(), QStringList()) << "the store is current now";
}

TEST_F(StoreSetup, ContextsAndFileNames)
{
    {
        // With no model versions there is no coordinator, and the context request must return null
        // and log it. The block ends the override, so the same call succeeds below.
        ScopedVersions none({});
        THTest::LogCapture log;
        EXPECT_FALSE(THUtilities::newManagedObjectContext());
        EXPECT_TRUE(log.contains("[Core] Failed to get Persistent Store Coordinator!"));
    }
    std::unique_ptr<THManagedObjectContext> context = THUtilities::newManagedObjectContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->concurrencyType(), THConcurrencyType::PrivateQueue);
    EXPECT_TRUE(context->insertNewObjectForEntityForName("Dive"));
    EXPECT_TRUE(context->save());

    EXPECT_EQ(THUtilities::databasePath(), QDir(folder()).filePath("Thalvon.sqlite"));
    // The version name goes into the file name as it is, including a space.
    EXPECT_EQ(THUtilities::updatePathForStore("/a/b/Thalvon.sqlite", "Thalvon 21"),
              "/a/b/Thalvon-Update.Thalvon 21.sqlite");
    const QString backup1 = THUtilities::backupPathForStore("/a/b/Thalvon.sqlite", "v2");
    const QString backup2 = THUtilities::backupPathForStore("/a/b/Thalvon.sqlite", "v2");
    EXPECT_EQ(QFileInfo(backup1).path(), "/a/b");
    EXPECT_TRUE(backupName().match(QFileInfo(backup1).fileName()).hasMatch()) << backup1.toStdString();
    // The same arguments give a new UUID each time, so a later backup can't overwrite an earlier
    // one.
    EXPECT_NE(backup1, backup2);
    EXPECT_EQ(THUtilities::ensembleIdentifier(), "MainStore.v2");
    EXPECT_EQ(THUtilities::ensembleImageIdentifier(), "images");
    EXPECT_EQ(THUtilities::oldEnsembleIdentifiers(), QStringList({"MainStore"}));
}

// The child's side of the tests below: opens the logbook in the parent's data location and stops
// at a named moment of the migration, as a crash would.
TEST(StoreSetupChild, Run)
{
    // Empty in an ordinary test run, where this test skips itself; the parent sets it when
    // starting the child.
    const QString home = StoreChildProcess::value("THALVON_STORE_CHILD_HOME");
    if (home.isEmpty())
        GTEST_SKIP() << "runs only as the child process of the store set-up tests";
    // Has to come before the store path is first asked for, so that the child opens the logbook
    // the parent has written and not one of its own.
    qputenv("XDG_DATA_HOME", home.toUtf8());
    // This is a plain test without the fixture, so it has to install the model versions itself.
    ScopedVersions scoped(versions(4));
    // Armed before the store is opened. If the point is never reached, the process ends with 0 or
    // 1, and the parent, which expects the code for a stop, reports it.
    StoreChildProcess::stopAt(StoreChildProcess::value("THALVON_STORE_CHILD_POINT"));
    ::_exit(THUtilities::persistentStoreCoordinator() ? 0 : 1);
}

TEST_F(StoreSetup, AStepStoppedAroundItsSwapLeavesAWholeStoreThatOpens)
{
    // The two points lie on either side of the swap. With just the backup made, the store path
    // still holds the v1 file; after the swap it holds v2. In neither case is the path left
    // without a store.
    const struct {
        const char *point;
        const char *left; // the version of the store after the stop
    } cases[] = {{"migrate.backupMade", "v1"}, {"migrate.swapped", "v2"}};
    for (const auto &c : cases) {
        QDir(folder()).removeRecursively();
        writeStore(1);
        const auto r = StoreChildProcess::run("StoreSetupChild.Run",
                                              {{"THALVON_STORE_CHILD_HOME", qEnvironmentVariable("XDG_DATA_HOME")},
                                               {"THALVON_STORE_CHILD_POINT", c.point}});
        ASSERT_EQ(r.exitCode, StoreChildProcess::kStoppedAtFaultPoint) << c.point << r.output.toStdString();
        EXPECT_EQ(storeVersion(), c.left) << c.point;
        host.clear();
        THError error;
        // Picks up from whatever version was left: three more steps from v1, two from v2.
        THPersistentStoreCoordinatorPtr coordinator = THUtilities::persistentStoreCoordinator(&error);
        ASSERT_TRUE(coordinator) << c.point << ": " << error.toString().toStdString();
        EXPECT_EQ(storeVersion(), "v4") << c.point;
        // The stopped step may have left its update file, which the next run has to use up or
        // clear away.
        EXPECT_FALSE(QFileInfo::exists(THUtilities::updatePathForStore(store(), "v2"))) << c.point;
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        EXPECT_EQ(fetchAll(context, "Dive").size(), 2) << c.point;
        EXPECT_EQ(fetchAll(context, "Buddy").size(), 2) << c.point;
    }
}

TEST_F(StoreSetup, AnUpgradeStoppedBetweenItsTwoMovesIsFinished)
{
    // As an earlier version's swap left it: the store moved to its backup, the whole migrated
    // copy still at the update path.
    writeStore(2);
    // Both files are first written at the store path and then moved away, so the v2 copy must be
    // renamed before the v1 store is written. In the end the store path itself is empty.
    const QString update = THUtilities::updatePathForStore(store(), "v2");
    ASSERT_TRUE(QFile::rename(store(), update));
    writeStore(1);
    ASSERT_TRUE(QFile::rename(store(), THUtilities::backupPathForStore(store(), "v2")));
    THTest::LogCapture log;
    THError error;
    THPersistentStoreCoordinatorPtr coordinator = THUtilities::persistentStoreCoordinator(&error);
    ASSERT_TRUE(coordinator) << error.toString().toStdString();
    EXPECT_TRUE(log.contains("[Core] Finished an interrupted upgrade")) << log.lines().join("\n").toStdString();
    EXPECT_EQ(storeVersion(), "v4");
    // The v2 backup is the one put there above; finishing the swap adds no second one, and the two
    // remaining steps add v3 and v4.
    EXPECT_EQ(backupVersions(), QStringList({"v2", "v3", "v4"}));
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    EXPECT_EQ(fetchAll(context, "Dive").size(), 2);
}

TEST_F(StoreSetup, AStoreOfTheFirstLayoutIsMigratedFromItsVersion)
{
    writeStore(1);
    THManagedObjectModelPtr v1 = makeModel(1);
    ASSERT_TRUE(v1->validate());
    // Rewrites the v1 file in the older file layout. The model version stays v1, so the set-up has
    // to cope with an old layout and an old model at once.
    ASSERT_TRUE(StoreFileCheck::downgradeToFirstLayout(store(), *v1));
    THError error;
    THPersistentStoreCoordinatorPtr coordinator = THUtilities::persistentStoreCoordinator(&error);
    ASSERT_TRUE(coordinator) << error.toString().toStdString();
    EXPECT_EQ(storeVersion(), "v4");
    // The upgrade brings the file layout up to date together with the model, so the result is
    // format 2.
    EXPECT_EQ(coordinator->metadata().value(THStoreMetadataKey::StoreFormat).toInt(), 2);
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    const QList<THManagedObject *> dives = fetchAll(context, "Dive");
    ASSERT_EQ(dives.size(), 2);
    // Expects the same values as the three-step migration, so data read from the old layout must
    // come through no differently.
    EXPECT_EQ(dives[0]->valueForKey("comments").toString(), "Turtles");
    EXPECT_EQ(dives[0]->countForKey("relationshipBuddies"), 2);
}
