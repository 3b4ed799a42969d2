// The ensemble's operations as the window calls them: on a worker, completions and activity on
// the main thread, one at a time.
#include "CloudSyncTestSupport.h"

#include "platform/THNotificationCenter.h"
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "sync/cloud/THSyncError.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

namespace {

// A cloud folder whose connection check, which every operation starts with, waits at a gate
// until the flag given is set; counts the other calls.
class GatedConnectCloud : public THFolderCloudFileSystem {
public:
    using THFolderCloudFileSystem::THFolderCloudFileSystem;
    std::shared_ptr<const std::atomic_bool> gate;
    std::atomic<int> entered{0};
    std::atomic<int> returned{0};
    std::atomic<int> otherCalls{0};

    bool connect(THError *error) override
    {
        ++entered;
        while (!gate->load())
            QThread::msleep(1);
        const bool connected = THFolderCloudFileSystem::connect(error);
        ++returned;
        return connected;
    }
    bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) override
    {
        ++otherCalls;
        return THFolderCloudFileSystem::fileExists(path, exists, isDirectory, error);
    }
    bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) override
    {
        ++otherCalls;
        return THFolderCloudFileSystem::contentsOfDirectory(path, items, error);
    }
    bool createDirectory(const QString &path, THError *error) override
    {
        ++otherCalls;
        return THFolderCloudFileSystem::createDirectory(path, error);
    }
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override
    {
        ++otherCalls;
        return THFolderCloudFileSystem::uploadLocalFile(localPath, path, error);
    }
};

TEST(SyncEnsembleAsync, OperationsCompleteOnTheMainThreadOneAtATimeWithActivity)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    THSyncTest::Computer a(dir.filePath(QStringLiteral("a")), cloud, 1'700'000'000'000);
    THSyncTest::makeDive(a.context(), QStringLiteral("one"), 10);
    a.save();

    QStringList activity;
    QList<double> progress;
    auto &center = THNotificationCenter::defaultCenter();
    const int began = center.addObserver(THSyncActivityDidBeginNotification,
                                         [&](const THNotification &) { activity.append(QStringLiteral("began")); });
    const int made = center.addObserver(THSyncActivityDidMakeProgressNotification, [&](const THNotification &n) {
        progress.append(n.userInfo.value(QStringLiteral("progress")).toDouble());
    });
    const int ended = center.addObserver(THSyncActivityWillEndNotification,
                                         [&](const THNotification &) { activity.append(QStringLiteral("end")); });

    int completions = 0;
    THError leechError, busyError;
    bool onMain = false;
    a.ensemble().leechPersistentStore([&](const THError &e) {
        leechError = e;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++completions;
    });
    // A second operation while the first runs is refused at once.
    a.ensemble().merge([&](const THError &e) {
        busyError = e;
        ++completions;
    });
    EXPECT_EQ(busyError.code, THSyncErrorBusy);
    ASSERT_TRUE(THTest::waitUntil([&] { return completions == 2; }, 30000));
    EXPECT_TRUE(leechError.isNull()) << leechError.toString().toStdString();
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(a.ensemble().isLeeched());
    ASSERT_TRUE(THTest::waitUntil([&] { return activity.size() == 2; }));
    EXPECT_EQ(activity, (QStringList{QStringLiteral("began"), QStringLiteral("end")}));
    ASSERT_FALSE(progress.isEmpty());
    for (double p : progress)
        EXPECT_TRUE(p >= 0 && p <= 1) << p;

    // The ensembles of the cloud, and removing one.
    THStoreWorkerPool owner;
    QStringList names;
    bool listed = false;
    THSyncEnsemble::ensembleIdentifiers(
        a.zip().cloudFileSystem(),
        [&](const QStringList &n, const THError &) {
            names = n;
            listed = true;
        },
        owner);
    ASSERT_TRUE(THTest::waitUntil([&] { return listed; }));
    EXPECT_EQ(names, QStringList{QStringLiteral("MainStore.v2")});
    QDir().mkpath(cloud + QStringLiteral("/MainStore"));
    bool removed = false;
    THSyncEnsemble::removeEnsemble(
        a.zip().cloudFileSystem(), QStringLiteral("MainStore"), [&](const THError &e) { removed = e.isNull(); }, owner);
    ASSERT_TRUE(THTest::waitUntil([&] { return removed; }));
    EXPECT_FALSE(QFileInfo::exists(cloud + QStringLiteral("/MainStore")));
    EXPECT_TRUE(QFileInfo::exists(cloud + QStringLiteral("/MainStore.v2")));

    // Deleech: the store stops recording; no completion arrives after dismantle.
    bool deleeched = false;
    a.ensemble().deleechPersistentStore([&](const THError &e) { deleeched = e.isNull(); });
    ASSERT_TRUE(THTest::waitUntil([&] { return deleeched; }));
    EXPECT_FALSE(a.ensemble().isLeeched());
    bool late = false;
    a.ensemble().merge([&](const THError &) { late = true; });
    a.ensemble().dismantle();
    THTest::waitUntil([] { return false; }, 300);
    EXPECT_FALSE(late);

    center.removeObserver(began);
    center.removeObserver(made);
    center.removeObserver(ended);
}

// The ensemble's going (the window closing) while an operation is held in the cloud: the going
// waits for the call in hand, the operation goes no further and its completion never arrives.
TEST(SyncEnsembleAsync, LettingTheEnsembleGoWaitsForTheCallInHandAndDropsTheCompletion)
{
    QTemporaryDir dir;
    const QString cloudRoot = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloudRoot);
    auto cloud = std::make_shared<GatedConnectCloud>(cloudRoot);
    THSyncTest::Computer a(dir.filePath(QStringLiteral("a")), cloudRoot, 1'700'000'000'000, cloud);
    cloud->gate = a.ensemble().stopFlag();
    bool completed = false;
    a.ensemble().leechPersistentStore([&](const THError &) { completed = true; });
    ASSERT_TRUE(THTest::waitUntil([&] { return cloud->entered.load() == 1; }));

    a.releaseEnsemble();
    const int connects = cloud->entered.load();
    EXPECT_EQ(cloud->returned.load(), connects) << "the call in hand ended before the ensemble was gone";
    const int callsMade = cloud->otherCalls.load();
    EXPECT_GT(callsMade, 0) << "the operation in hand ran to its end meanwhile";
    // Nothing of it runs afterwards: whatever it queued for the main thread is delivered now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(cloud->otherCalls.load(), callsMade);
    EXPECT_EQ(cloud->entered.load(), connects);
    EXPECT_FALSE(completed);
}

}
