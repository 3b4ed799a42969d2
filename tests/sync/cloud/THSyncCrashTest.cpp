// A computer killed while it records saves or merges files starts again with a whole store,
// applies nothing twice and loses no recorded save.
#include "CloudSyncTestSupport.h"

#include "platform/StoreChildProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

using THSyncTest::Computer;
using THSyncTest::dump;

namespace {

constexpr qint64 kStart = 1'700'000'000'000;
const char *kRole = "THALVON_SYNC_CRASH_ROLE";
const char *kDir = "THALVON_SYNC_CRASH_DIR";

// The child's side: runs until it is killed.
TEST(SyncCrashChild, Work)
{
    const QString role = StoreChildProcess::value(kRole);
    if (role.isEmpty())
        GTEST_SKIP() << "run by SyncCrash as a child process";
    const QString dir = StoreChildProcess::value(kDir);
    const QString cloud = dir + QStringLiteral("/cloud");
    if (role == QLatin1String("record")) {
        Computer a(dir + QStringLiteral("/a"), cloud, kStart + 1000000);
        for (int i = 0;; ++i) {
            THSyncTest::makeDive(a.context(), QStringLiteral("crash %1").arg(i), i);
            a.save();
            if (i % 3 == 2)
                a.publish();
        }
    }
    Computer b(dir + QStringLiteral("/b"), cloud, kStart + 1000000);
    for (;;) {
        b.merge();
        ::_exit(0);
    }
}

TEST(SyncCrash, KilledWhileRecordingOrMergingLosesNothingAndAppliesNothingTwice)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    {
        Computer a(dir.filePath(QStringLiteral("a")), cloud, kStart);
        Computer b(dir.filePath(QStringLiteral("b")), cloud, kStart);
        THSyncTest::makeDive(a.context(), QStringLiteral("start"), 1);
        a.save();
        a.leech();
        b.leech();
    }
    QRandomGenerator random(2026);
    for (int round = 0; round < 2; ++round) {
        // A records saves and publishes until it is killed.
        const auto r = StoreChildProcess::run(QStringLiteral("SyncCrashChild.Work"),
                                              {{QString::fromLatin1(kRole), QStringLiteral("record")},
                                               {QString::fromLatin1(kDir), dir.path()}},
                                              800 + int(random.bounded(1200)));
        EXPECT_FALSE(r.finished) << r.output.toStdString();
        // B merges what there is until it is killed, then finishes the merge itself.
        for (int kill = 0; kill < 2; ++kill)
            StoreChildProcess::run(QStringLiteral("SyncCrashChild.Work"),
                                   {{QString::fromLatin1(kRole), QStringLiteral("merge")},
                                    {QString::fromLatin1(kDir), dir.path()}},
                                   300 + int(random.bounded(900)));
        Computer a(dir.filePath(QStringLiteral("a")), cloud, kStart + 2000000 * (round + 1));
        Computer b(dir.filePath(QStringLiteral("b")), cloud, kStart + 2000000 * (round + 1));
        const int recorded = a.all(QStringLiteral("Dive")).size();
        EXPECT_GT(recorded, 1);
        a.publish();
        b.merge();
        // Every dive A saved reached B once; both stores are whole and equal.
        EXPECT_EQ(b.all(QStringLiteral("Dive")).size(), recorded);
        EXPECT_EQ(dump(a.storePath()), dump(b.storePath()));
    }
}

}
