// A computer killed while it records saves or merges files starts again with a whole store,
// applies nothing twice and loses no recorded save.
#include "CloudSyncTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <unistd.h>
#include <QRandomGenerator>
#include <QTemporaryDir>

using THSyncTest::Computer;
using THSyncTest::dump;

namespace {

constexpr qint64 kCrashStart = 1'700'000'000'000;
const char *kRole = "THALVON_SYNC_CRASH_ROLE";
const char *kDir = "THALVON_SYNC_CRASH_DIR";

// The child's side: runs until it is killed.
TEST(SyncCrashChild, Work)
{
    const QString role = QString::fromLocal8Bit(qgetenv(kRole));
    if (role.isEmpty())
        GTEST_SKIP() << "run by SyncCrash as a child process";
    const QString dir = QString::fromLocal8Bit(qgetenv(kDir));
    const QString cloud = dir + QStringLiteral("/cloud");
    if (role == QLatin1String("record")) {
        Computer a(dir + QStringLiteral("/a"), cloud, kCrashStart + 1000000);
        for (int i = 0;; ++i) {
            THSyncTest::makeDive(a.context(), QStringLiteral("crash %1").arg(i), i);
            a.save();
            if (i == 0)
                QFile(dir + QStringLiteral("/recording")).open(QIODevice::WriteOnly);
            if (i % 3 == 2)
                a.publish();
        }
    }
    Computer b(dir + QStringLiteral("/b"), cloud, kCrashStart + 1000000);
    QFile(dir + QStringLiteral("/merging")).open(QIODevice::WriteOnly);
    for (;;) {
        b.merge();
        ::_exit(0);
    }
}

// Runs the child in the role, waits until it has begun its work (however loaded the machine),
// then kills it after killAfterMs.
bool runAndKill(const QString &dir, const QString &role, const QString &marker, int killAfterMs)
{
    QFile::remove(dir + QLatin1Char('/') + marker);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kRole), role);
    env.insert(QString::fromLatin1(kDir), dir);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SyncCrashChild.Work")});
    QElapsedTimer waited;
    waited.start();
    bool began = false;
    while (!began && waited.elapsed() < 60000 && child.state() != QProcess::NotRunning) {
        began = QFile::exists(dir + QLatin1Char('/') + marker);
        QThread::msleep(10);
    }
    const bool ended = child.waitForFinished(killAfterMs);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    return began;
}

TEST(SyncCrash, KilledWhileRecordingOrMergingLosesNothingAndAppliesNothingTwice)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    {
        Computer a(dir.filePath(QStringLiteral("a")), cloud, kCrashStart);
        Computer b(dir.filePath(QStringLiteral("b")), cloud, kCrashStart);
        THSyncTest::makeDive(a.context(), QStringLiteral("start"), 1);
        a.save();
        a.leech();
        b.leech();
    }
    QRandomGenerator random(2026);
    for (int round = 0; round < 2; ++round) {
        // A records saves and publishes until it is killed.
        EXPECT_TRUE(runAndKill(dir.path(), QStringLiteral("record"), QStringLiteral("recording"),
                               200 + int(random.bounded(1200))));
        // B merges what there is until it is killed, then finishes the merge itself.
        for (int kill = 0; kill < 2; ++kill)
            EXPECT_TRUE(
                runAndKill(dir.path(), QStringLiteral("merge"), QStringLiteral("merging"), int(random.bounded(600))));
        Computer a(dir.filePath(QStringLiteral("a")), cloud, kCrashStart + 2000000 * (round + 1));
        Computer b(dir.filePath(QStringLiteral("b")), cloud, kCrashStart + 2000000 * (round + 1));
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
