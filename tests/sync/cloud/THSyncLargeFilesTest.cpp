// Change files at their limits: an archive that unpacks to more than a change file may hold is
// refused by the sizes it declares, once, and not fetched again while the folder holds it; a
// file of many records is applied in batches, and a merge stopped between two batches is
// completed by the next one.
#include "CloudSyncTestSupport.h"

#include "platform/THLog.h"
#include "platform/THZipArchive.h"
#include "platform/store/THStoreFaultPoint.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <unistd.h>

using THSyncTest::Computer;
using THSyncTest::dump;

namespace SyncLargeFilesTest {

constexpr qint64 kStart = 1'700'000'000'000;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A one-entry archive of our kind ("data") holding bytes; declared, when not negative, replaces
// the unpacked size its headers declare.
QByteArray archive(const QString &work, const QByteArray &bytes, qint64 declared = -1)
{
    const QString path = work + QStringLiteral("/bomb.zip");
    QFile::remove(path);
    EXPECT_TRUE(THZipArchive::create(path, {{QStringLiteral("data"), {}, bytes}}));
    QByteArray zip = readFile(path);
    if (declared >= 0) {
        auto put = [&zip, declared](qsizetype at) {
            for (int i = 0; i < 4; ++i)
                zip[at + i] = char((quint32(declared) >> (8 * i)) & 0xff);
        };
        // The local header's and the central directory's unpacked sizes.
        const qsizetype local = zip.indexOf(QByteArray("PK\x03\x04", 4));
        const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
        EXPECT_GE(local, 0);
        EXPECT_GT(central, local);
        put(local + 22);
        put(central + 24);
    }
    return zip;
}

// The folder, counting the files fetched from it.
class CountingFileSystem : public THFolderCloudFileSystem {
public:
    using THFolderCloudFileSystem::THFolderCloudFileSystem;
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override
    {
        {
            QMutexLocker lock(&mutex);
            ++downloads[path];
        }
        return THFolderCloudFileSystem::downloadFromPath(path, localPath, maxBytes, error);
    }
    int downloadsOf(const QString &path)
    {
        QMutexLocker lock(&mutex);
        return downloads.value(path);
    }

private:
    QMutex mutex;
    QHash<QString, int> downloads;
};

// The log lines that contain a text, while it lives.
class LogWatch {
public:
    explicit LogWatch(QString text) : m_text(std::move(text))
    {
        m_previous = THLogging::setSink([this](const QString &line) {
            QMutexLocker lock(&m_mutex);
            if (line.contains(m_text))
                m_lines.append(line);
        });
    }
    ~LogWatch() { THLogging::setSink(m_previous); }
    QStringList lines()
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    QString m_text;
    THLogging::Sink m_previous;
    QMutex m_mutex;
    QStringList m_lines;
};

// The child's folder, given by the parent.
const char *kChildDir = "THALVON_SYNC_BATCH_DIR";
constexpr qint64 kBatch = 5;
constexpr int kStoppedExit = 3;
bool armed = false;

void stopAtCommit(const char *point)
{
    if (armed && std::strcmp(point, "save.beforeCommit") == 0)
        ::_exit(kStoppedExit);
}

// A computer whose process ends as the save after its first merged batch commits, as a crash
// there would end it.
class StoppingComputer : public Computer {
public:
    using Computer::Computer;
    void ensembleDidSaveMergeChanges(THSyncEnsemble *ensemble, const THSaveChanges &changes) override
    {
        Computer::ensembleDidSaveMergeChanges(ensemble, changes);
        armed = true;
    }
};

TEST(SyncLargeFiles, AnArchiveBombIsRefusedOnceAndNotFetchedAgain)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(cloud);
    QDir().mkpath(work);
    auto folder = std::make_shared<CountingFileSystem>(cloud);
    Computer a(dir.filePath(QStringLiteral("a")), cloud, kStart);
    Computer b(dir.filePath(QStringLiteral("b")), cloud, kStart, folder);
    b.zip().setMaxUnpackedBytes(1024 * 1024);
    THSyncTest::makeDive(a.context(), QStringLiteral("first"), 10);
    a.save();
    a.leech();
    b.leech();
    THSyncTest::makeDive(a.context(), QStringLiteral("second"), 20);
    a.save();
    a.publish();
    const QString remote =
        QStringLiteral("/MainStore.v2/changes/%1/000000000002.thcs").arg(a.ensemble().deviceIdentifier());
    const QByteArray good = readFile(cloud + remote);
    ASSERT_FALSE(good.isEmpty());
    const QStringList before = dump(b.storePath());

    const QString tooLarge = THZipArchive::tooLargeText(1024 * 1024);
    const struct {
        const char *name;
        QByteArray zip;
        QString why;
    } bombs[] = {
        {"declares what it holds", archive(work, QByteArray(8 << 20, '\0')), tooLarge},
        // Refused by what it declares: unpacking would have found only a few bytes.
        {"declares more than it holds", archive(work, QByteArray(100, 'x'), qint64(512) << 20), tooLarge},
        // Inflating ends past the declared size, long before the cap.
        {"declares less than it holds", archive(work, QByteArray(16 << 20, '\0'), 100),
         QStringLiteral("The entry data is damaged.")},
    };
    for (const auto &bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        writeFile(cloud + remote, bomb.zip);
        const int fetched = folder->downloadsOf(remote);
        LogWatch refusals(QStringLiteral("[CloudSync] Refused"));
        b.merge();
        ASSERT_EQ(refusals.lines().size(), 1);
        EXPECT_TRUE(refusals.lines().first().contains(bomb.why)) << refusals.lines().first().toStdString();
        EXPECT_EQ(folder->downloadsOf(remote), fetched + 1);
        // Merges after it neither fetch the archive nor refuse it again.
        b.merge();
        b.merge();
        EXPECT_EQ(refusals.lines().size(), 1);
        EXPECT_EQ(folder->downloadsOf(remote), fetched + 1);
        EXPECT_EQ(dump(b.storePath()), before);
    }
    // The folder's file changes: it is fetched again and, sound now, applied.
    writeFile(cloud + remote, good);
    b.merge();
    EXPECT_EQ(b.all(QStringLiteral("Dive")).size(), 2);
    EXPECT_EQ(dump(b.storePath()), dump(a.storePath()));
}

// The child's side: merges until the save after its first batch, where it ends.
TEST(SyncBatchChild, Work)
{
    const QString dir = QString::fromLocal8Bit(qgetenv(kChildDir));
    if (dir.isEmpty())
        GTEST_SKIP() << "run by SyncLargeFiles as a child process";
    THStoreFaultPoint::setHandler(stopAtCommit);
    StoppingComputer b(dir + QStringLiteral("/b"), dir + QStringLiteral("/cloud"), kStart + 1000000, {}, 200, kBatch);
    b.merge();
    ::_exit(0);
}

TEST(SyncLargeFiles, AFileIsAppliedInBatchesAndAMergeStoppedBetweenThemIsCompletedByTheNext)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    int before = 0;
    {
        Computer a(dir.filePath(QStringLiteral("a")), cloud, kStart);
        Computer b(dir.filePath(QStringLiteral("b")), cloud, kStart);
        THManagedObject *kept = THSyncTest::makeDive(a.context(), QStringLiteral("start"), 1);
        THManagedObject *gone = THSyncTest::makeDive(a.context(), QStringLiteral("gone"), 2);
        a.save();
        a.leech();
        b.leech();
        before = b.all(QStringLiteral("Dive")).size();
        // One file of small saves (a batch ends between two of them) and one large save (split
        // inside), where links reach objects of later batches, a dive changes and one goes.
        for (int i = 0; i < 6; ++i) {
            THSyncTest::makeDive(a.context(), QStringLiteral("small %1").arg(i), 10 + i);
            a.save();
        }
        for (int i = 0; i < 8; ++i)
            THSyncTest::makeDive(a.context(), QStringLiteral("large %1").arg(i), 30 + i);
        kept->setValueForKey(QStringLiteral("notes"), QStringLiteral("changed"));
        a.context().deleteObject(gone);
        a.save();
        a.publish();
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildDir), dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SyncBatchChild.Work")});
    ASSERT_TRUE(child.waitForFinished(THTest::scaledTimeout(120000)));
    ASSERT_EQ(child.exitCode(), kStoppedExit) << child.readAll().toStdString();

    Computer a(dir.filePath(QStringLiteral("a")), cloud, kStart + 2000000);
    Computer b(dir.filePath(QStringLiteral("b")), cloud, kStart + 2000000, {}, 200, kBatch);
    // The first batch was saved, the rest of the file not.
    const int part = b.all(QStringLiteral("Dive")).size();
    EXPECT_GT(part, before);
    EXPECT_LT(part, a.all(QStringLiteral("Dive")).size());
    b.merge();
    EXPECT_EQ(b.all(QStringLiteral("Dive")).size(), a.all(QStringLiteral("Dive")).size());
    EXPECT_EQ(dump(a.storePath()), dump(b.storePath()));
}

}
