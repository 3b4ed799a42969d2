// What a crash, a kill or a full disk leaves of a store: creation, saves and the upgrade of an
// older layout are each stopped in a child process, and the next opening always finds a whole
// store, checked row by row. Also: a file of the first layout read as it is, and a damaged page
// reported rather than read.
#include "StoreChildProcess.h"
#include "StoreFileCheck.h"
#include "StoreTestModel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

#include "platform/store/THFetchRequest.h"
#include "platform/store/THStoreError.h"

using namespace StoreTest;

namespace {

const char *kTask = "THALVON_STORE_CHILD";
const char *kPath = "THALVON_STORE_CHILD_PATH";
const char *kPoint = "THALVON_STORE_CHILD_POINT";

THPersistentStoreCoordinatorPtr open(const QString &path, const QVariantMap &options = {}, THError *error = nullptr)
{
    auto c = THPersistentStoreCoordinator::create(model());
    if (!c->addPersistentStore(path, options, error))
        return nullptr;
    return c;
}

// Five dives, each with a profile and two tanks.
void addDives(THManagedObjectContext &c, int round)
{
    for (int i = 0; i < 5; ++i) {
        THManagedObject *dive = insert(c, "Dive",
                                       {{"name", QStringLiteral("Round %1 dive %2").arg(round).arg(i)},
                                        {"number", round * 5 + i},
                                        {"samples", QByteArray(4000 + i, char('a' + i))}});
        for (int t = 0; t < 2; ++t)
            insert(c, "Tank", {{"airStart", 200 - t}})->setObjectForKey("dive", dive);
    }
}

qint64 count(THManagedObjectContext &c, const char *entity)
{
    return c.countForFetchRequest(THFetchRequest(entity));
}

QStringList creationLeftovers(const QString &path)
{
    return QDir(QFileInfo(path).path()).entryList({QStringLiteral("*-Create.*")}, QDir::Files | QDir::Hidden);
}

// The whole-store checks after a stop: it opens, it is whole row by row, and every save was
// all or nothing (two tanks and one profile per dive).
void expectWhole(const QString &path, const std::string &what)
{
    THError error;
    auto coordinator = open(path, {}, &error);
    ASSERT_TRUE(coordinator) << what << ": " << error.toString().toStdString();
    EXPECT_EQ(StoreFileCheck::problems(path, layout()), QStringList()) << what;
    THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
    const qint64 dives = count(c, "Dive");
    EXPECT_EQ(count(c, "Tank"), 2 * dives) << what;
    THFetchRequest withProfile("Dive");
    withProfile.setPredicate(THPredicate::predicateWithBlock([](const THKeyValueCoding *o) {
        return o->valueForKey(QStringLiteral("samples")).toByteArray().size() >= 4000;
    }));
    EXPECT_EQ(c.countForFetchRequest(withProfile), dives) << what;
}

}

// The child's side: one piece of store work, stopped from outside or at a fault point.
TEST(StoreCrashChild, Run)
{
    const QString task = StoreChildProcess::value(kTask);
    if (task.isEmpty())
        GTEST_SKIP() << "runs only as the child process of the crash tests";
    const QString path = StoreChildProcess::value(kPath);
    if (!StoreChildProcess::value(kPoint).isEmpty())
        StoreChildProcess::stopAt(StoreChildProcess::value(kPoint));
    if (task == "full-disk") {
        // Room for less than the schema.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            16384, 16384
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(open(path) ? 1 : 0);
    }
    auto coordinator = open(path);
    if (!coordinator)
        ::_exit(2);
    THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
    if (task == "save-one") {
        addDives(c, 99);
        if (!c.save())
            ::_exit(3);
    } else if (task == "saves") {
        for (int round = 1; round < 100000; ++round) {
            addDives(c, round);
            if (round % 3 == 0) {
                const QList<THManagedObject *> dives = c.executeFetchRequest(THFetchRequest("Dive"));
                for (int i = 0; i < 2 && i < dives.size(); ++i)
                    dives[i]->setValueForKey("name", QStringLiteral("Renamed %1").arg(round));
                if (!dives.isEmpty())
                    c.deleteObject(dives.last());
            }
            if (!c.save())
                ::_exit(3);
            if (round == 1) {
                std::fputs("first save\n", stdout);
                std::fflush(stdout);
            }
        }
    }
    ::_exit(0);
}

TEST(StoreCrash, CreationStoppedAtAnyStepLeavesNoStoreOrAWholeOne)
{
    for (const char *point : {"create.schemaWritten", "create.moved"}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("Logbook.sqlite");
        const auto r =
            StoreChildProcess::run("StoreCrashChild.Run", {{kTask, "create"}, {kPath, path}, {kPoint, point}});
        ASSERT_EQ(r.exitCode, StoreChildProcess::kStoppedAtFaultPoint) << point << r.output.toStdString();
        // Either no store at all (the half-made one is under another name) or a whole one.
        if (QFileInfo::exists(path)) {
            EXPECT_EQ(QFileInfo(path).size() % 4096, 0) << point;
        }
        expectWhole(path, point);
        EXPECT_EQ(creationLeftovers(path), QStringList()) << point << ": what the stopped creation left is removed";
    }
    // A disk too full for the schema: the opening fails and leaves nothing at all.
    QTemporaryDir dir;
    const QString path = dir.filePath("Logbook.sqlite");
    const auto r = StoreChildProcess::run("StoreCrashChild.Run", {{kTask, "full-disk"}, {kPath, path}});
    EXPECT_EQ(r.exitCode, 0) << "the opening failed" << r.output.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(StoreCrash, AWriterKilledDuringItsSavesLeavesAWholeStore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Logbook.sqlite");
    {
        auto coordinator = open(path);
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
        addDives(c, 0);
        ASSERT_TRUE(c.save());
    }
    // Stopped inside the save's transaction: the next opening rolls it back.
    const auto stopped = StoreChildProcess::run("StoreCrashChild.Run",
                                                {{kTask, "save-one"}, {kPath, path}, {kPoint, "save.beforeCommit"}});
    ASSERT_EQ(stopped.exitCode, StoreChildProcess::kStoppedAtFaultPoint) << stopped.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path + "-journal")) << "a hot journal is left";
    expectWhole(path, "stopped before commit");
    {
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, open(path));
        EXPECT_EQ(count(c, "Dive"), 5);
    }
    // Killed at random moments of a stream of inserts, updates and deletions, counted from the
    // writer's first save (its start-up takes long on a loaded machine).
    QRandomGenerator random(17);
    qint64 written = 0;
    for (int round = 0; round < 5; ++round) {
        const int delay = int(random.bounded(500));
        const auto killed = StoreChildProcess::run("StoreCrashChild.Run", {{kTask, "saves"}, {kPath, path}}, delay,
                                                   60000, "first save\n");
        EXPECT_FALSE(killed.finished) << "killed after " << delay << " ms: " << killed.output.toStdString();
        expectWhole(path, "killed after " + std::to_string(delay) + " ms");
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, open(path));
        written = count(c, "Dive");
    }
    EXPECT_GT(written, 5) << "the writer saved before it was killed";
}

TEST(StoreLayout, AFirstLayoutStoreIsReadAsItIsAndBroughtForwardWhenWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Old.sqlite");
    THManagedObjectID diveID;
    {
        auto coordinator = open(path);
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
        THManagedObject *site = insert(c, "Site", {{"name", "Reef"}});
        THManagedObject *dive = insert(c, "Dive", {{"name", "Old"}, {"samples", QByteArray("profile")}});
        insert(c, "Dive", {{"name", "No profile"}});
        dive->setObjectForKey("site", site);
        dive->addObjectForKey("buddies", insert(c, "Buddy", {{"name", "Ann"}}));
        ASSERT_TRUE(c.save());
        diveID = dive->objectID();
    }
    ASSERT_TRUE(StoreFileCheck::downgradeToFirstLayout(path, layout()));
    const QByteArray before = fileBytes(path);
    auto check = [&](THManagedObjectContext &c, const std::string &what) {
        THManagedObject *dive = c.existingObjectWithID(diveID);
        ASSERT_TRUE(dive) << what;
        EXPECT_EQ(dive->valueForKey("samples").toByteArray(), "profile") << what;
        EXPECT_EQ(dive->objectForKey("site")->valueForKey("name").toString(), "Reef") << what;
        EXPECT_EQ(dive->countForKey("buddies"), 1) << what;
        EXPECT_EQ(count(c, "Dive"), 2) << what;
    };
    {
        // Read-only: read in its own layout, not a byte changed.
        auto coordinator = open(path, {{THStoreOption::ReadOnly, true}});
        ASSERT_TRUE(coordinator);
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
        check(c, "read-only");
        EXPECT_EQ(coordinator->metadata().value(THStoreMetadataKey::StoreFormat).toInt(), 1);
    }
    EXPECT_EQ(fileBytes(path), before);
    // Stopped in the middle of bringing it forward: still the first layout, whole.
    const auto r = StoreChildProcess::run("StoreCrashChild.Run",
                                          {{kTask, "open"}, {kPath, path}, {kPoint, "upgradeFormat.beforeCommit"}});
    ASSERT_EQ(r.exitCode, StoreChildProcess::kStoppedAtFaultPoint) << r.output.toStdString();
    EXPECT_EQ(
        THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(path).value(THStoreMetadataKey::StoreFormat), 1);
    // Opened for writing: brought forward in one step, and saves work.
    {
        auto coordinator = open(path);
        ASSERT_TRUE(coordinator);
        EXPECT_EQ(coordinator->metadata().value(THStoreMetadataKey::StoreFormat).toInt(), 2);
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, coordinator);
        check(c, "brought forward");
        c.existingObjectWithID(diveID)->setValueForKey("samples", QByteArray("new"));
        ASSERT_TRUE(c.save());
    }
    EXPECT_EQ(StoreFileCheck::problems(path, layout()), QStringList());
    // The check itself sees a dangling row.
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "INSERT INTO ZB_Dive_samples (Z_PK, Z_VALUE) VALUES (999, x'00')", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        EXPECT_EQ(StoreFileCheck::problems(path, layout()).size(), 1);
    }
}

TEST(StoreFile, ADamagedPageIsReportedNotReadAsValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Damaged.sqlite");
    QList<THManagedObjectID> ids;
    {
        THManagedObjectContext c(THConcurrencyType::PrivateQueue, open(path));
        for (int i = 0; i < 400; ++i)
            ids.append(
                insert(c, "Dive", {{"name", QStringLiteral("Dive number %1 with a longer name").arg(i)}, {"number", i}})
                    ->objectID());
        ASSERT_TRUE(c.save());
    }
    // A leaf page of the dive table, in the middle.
    qint64 page = 0, pageSize = 0;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        const QStringList leaves =
            StoreFileCheck::query(db, "SELECT pageno FROM dbstat WHERE name = 'ZDive' AND pagetype = 'leaf'");
        const QStringList size = StoreFileCheck::query(db, "PRAGMA page_size");
        sqlite3_close(db);
        if (leaves.size() < 3 || leaves.first().startsWith("cannot"))
            GTEST_SKIP() << "this SQLite cannot list its pages";
        page = leaves[leaves.size() / 2].toLongLong();
        pageSize = size.value(0).toLongLong();
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek((page - 1) * pageSize);
        file.write(QByteArray(64, '\x7f'));
    }
    THManagedObjectContext c(THConcurrencyType::PrivateQueue, open(path));
    THError error;
    EXPECT_TRUE(c.executeFetchRequest(THFetchRequest("Dive"), &error).isEmpty());
    EXPECT_EQ(error.code, THStoreErrorFetchFailed);
    // One by one: the dives on the damaged page report it, the others read as they were.
    int damaged = 0;
    for (int i = 0; i < ids.size(); ++i) {
        THError e;
        THManagedObject *dive = c.existingObjectWithID(ids[i], &e);
        if (!dive) {
            EXPECT_EQ(e.code, THStoreErrorFetchFailed) << i;
            ++damaged;
        } else {
            EXPECT_EQ(dive->valueForKey("number").toInt(), i);
        }
    }
    EXPECT_GT(damaged, 0);
    EXPECT_LT(damaged, ids.size());
}
