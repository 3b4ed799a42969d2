// Folders left in the temporary folder by a run that was killed: removed at the next start when
// no other copy runs, and only the program's own.

#include "platform/THTemporaryFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct Leftovers {
    QTemporaryDir temp;
    QDir dir() const { return QDir(temp.path()); }
    void folder(const QString &name) const
    {
        ASSERT_TRUE(dir().mkpath(name + QStringLiteral("/inner")));
        QFile file(dir().filePath(name + QStringLiteral("/inner/dive.sde")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    ~Leftovers() { THTemporaryFolders::releaseClaim(); }
};

} // namespace

TEST(TemporaryFolders, AStartAloneRemovesOnlyTheProgramsOwnLeftovers)
{
    Leftovers t;
    for (const char *name : {"Thalvon-SDE-a1b2c3", "Thalvon-DiveMate-x9y8z7", "Thalvon-Drops-qwerty",
                             "Thalvon-print-123456", "Thalvon-AbC123"})
        t.folder(QString::fromLatin1(name));
    // Not the program's: other names, a file under one of the names, and a link to a folder that
    // must survive.
    t.folder(QStringLiteral("Thalvon-Backups"));
    t.folder(QStringLiteral("other-SDE-a1b2c3"));
    QFile plain(t.dir().filePath(QStringLiteral("Thalvon-print-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QTemporaryDir precious;
    QFile kept(QDir(precious.path()).filePath(QStringLiteral("logbook.sqlite")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    ASSERT_TRUE(QFile::link(precious.path(), t.dir().filePath(QStringLiteral("Thalvon-SDE-linked"))));

    EXPECT_EQ(THTemporaryFolders::claimAndRemoveStale(t.temp.path()), 5);
    QStringList left = t.dir().entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("Thalvon-Backups"), QStringLiteral("Thalvon-SDE-linked"),
                                 QStringLiteral("Thalvon-print-file"), QStringLiteral("Thalvon-running.lock"),
                                 QStringLiteral("other-SDE-a1b2c3")}));
    EXPECT_TRUE(kept.exists());
}

TEST(TemporaryFolders, AnotherRunningCopyKeepsItsFolders)
{
    Leftovers t;
    // The first copy starts alone and then makes a folder of its own; another start (its own open
    // of the claim file) finds it running.
    EXPECT_EQ(THTemporaryFolders::claimAndRemoveStale(t.temp.path()), 0);
    t.folder(QStringLiteral("Thalvon-SDE-inuse2"));
    const QByteArray lock = QFile::encodeName(t.dir().filePath(QStringLiteral("Thalvon-running.lock")));
    const int other = ::open(lock.constData(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    // The second copy is this process again: release the first claim by hand and take a shared
    // one as a running first copy would, then start.
    THTemporaryFolders::releaseClaim();
    const int running = ::open(lock.constData(), O_RDWR);
    ASSERT_EQ(::flock(running, LOCK_SH), 0);
    EXPECT_EQ(THTemporaryFolders::claimAndRemoveStale(t.temp.path()), -1);
    EXPECT_TRUE(t.dir().exists(QStringLiteral("Thalvon-SDE-inuse2")));
    // Once the first copy is gone (killed: the system drops its lock), the next start cleans up.
    ::close(running);
    EXPECT_EQ(THTemporaryFolders::claimAndRemoveStale(t.temp.path()), 1);
    EXPECT_FALSE(t.dir().exists(QStringLiteral("Thalvon-SDE-inuse2")));
}
