// The ensemble's operations as the window calls them: on a worker, completions and activity on
// the main thread, one at a time.
#include "CloudSyncTestSupport.h"

#include "platform/THNotificationCenter.h"
#include "sync/cloud/THSyncError.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

namespace {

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
    QStringList names;
    bool listed = false;
    THSyncEnsemble::ensembleIdentifiers(a.zip().cloudFileSystem(), [&](const QStringList &n, const THError &) {
        names = n;
        listed = true;
    });
    ASSERT_TRUE(THTest::waitUntil([&] { return listed; }));
    EXPECT_EQ(names, QStringList{QStringLiteral("MainStore.v2")});
    QDir().mkpath(cloud + QStringLiteral("/MainStore"));
    bool removed = false;
    THSyncEnsemble::removeEnsemble(a.zip().cloudFileSystem(), QStringLiteral("MainStore"),
                                   [&](const THError &e) { removed = e.isNull(); });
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

}
