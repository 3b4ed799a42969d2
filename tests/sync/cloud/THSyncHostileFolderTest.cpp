// What another computer (or anyone who can write to the shared folder) may put there: links to
// places outside it, pipes, files of gigabytes, stamps at the end of the clock. Each is refused
// or finished within a second of processor time and 200 MB, nothing outside the chosen folders
// is read into the cache or written, and the computers go on syncing afterwards.
#include "CloudSyncTestSupport.h"

#include "model/THDataModel.h"
#include "platform/THZipArchive.h"
#include "platform/store/THChangeLog.h"
#include "support/THTestSupport.h"
#include "sync/THBoundsTestSupport.h"
#include "sync/cloud/THChangeSetFile.h"
#include "sync/cloud/THSyncError.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>

using THBoundsTest::peakMemoryKiB;
using THBoundsTest::processCpuMs;
using THSyncTest::Computer;
using THSyncTest::dump;

namespace {

constexpr qint64 kFolderStart = 1'700'000'000'000;

// Every entry below a folder, links as links, with the digest of each file.
QStringList snapshot(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = path.mid(folder.size());
        if (info.isSymLink()) {
            line += QStringLiteral(" -> ") + info.symLinkTarget();
        } else if (info.isFile()) {
            QFile f(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (f.open(QIODevice::ReadOnly))
                hash.addData(&f);
            line += QLatin1Char(' ') + QString::fromLatin1(hash.result().toHex());
        }
        out.append(line);
    }
    out.sort();
    return out;
}

// The bytes of every file below a folder, for looking for what must not have been copied there.
bool anyFileHolds(const QString &folder, const QByteArray &needle)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.size() < 64 * 1024 * 1024 && f.readAll().contains(needle))
            return true;
    }
    return false;
}

void plantFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A sparse file of that size: costs nothing on disk, but a copy of it would.
void sparse(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(::ftruncate(f.handle(), size), 0);
}

// A zipped change set of one transaction stamped `clock` that changes a dive's notes.
QByteArray stampedChangeSet(const QString &work, qint64 clock, const QString &diveUuid, const QString &notes)
{
    const QString path = work + QStringLiteral("/stamped.thcs");
    THChangeSetWriter writer(path, THChangeSetFile::Changes, THDataModel::currentModel()->versionHash());
    THChangeRecord r;
    r.kind = THChangeRecord::Kind::Update;
    r.entity = QStringLiteral("Dive");
    r.uuid = diveUuid;
    r.attributes = {{QStringLiteral("notes"), notes}};
    EXPECT_TRUE(writer.open(nullptr) && writer.beginTransaction({clock, QStringLiteral("far-future")}, nullptr)
                && writer.addRecord(r.encode(), nullptr) && writer.finish(nullptr));
    const QString zip = work + QStringLiteral("/stamped.zip");
    QFile::remove(zip);
    EXPECT_TRUE(THZipArchive::create(zip, {{QStringLiteral("data"), path, {}}}));
    QFile f(zip);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SyncHostileFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        cloud = dir.filePath(QStringLiteral("cloud"));
        outside = dir.filePath(QStringLiteral("outside"));
        work = dir.filePath(QStringLiteral("work"));
        for (const QString &f : {cloud, work, outside + QStringLiteral("/folder")})
            QDir().mkpath(f);
        plantFile(outside + QStringLiteral("/secret.json"),
                  QByteArray(R"({"name":"SECRET-OUTSIDE","parts":0,"covers":{},"identity":"SECRET-OUTSIDE"})"));
        a = std::make_unique<Computer>(dir.filePath(QStringLiteral("a")), cloud, kFolderStart);
        b = std::make_unique<Computer>(dir.filePath(QStringLiteral("b")), cloud, kFolderStart + 7);
        dive = THSyncTest::makeDive(a->context(), QStringLiteral("reef"), 18);
        a->save();
        a->leech();
        b->leech();
        diveUuid = dive->valueForKey(QStringLiteral("uuid")).toString();
        ensemble = cloud + QStringLiteral("/MainStore.v2");
        aChanges = ensemble + QStringLiteral("/changes/") + a->ensemble().deviceIdentifier();
        bChanges = ensemble + QStringLiteral("/changes/") + b->ensemble().deviceIdentifier();
    }
    // A's next change file in its folder.
    QString nextFileOfA() const
    {
        QStringList names = QDir(aChanges).entryList({QStringLiteral("*.thcs")}, QDir::Files, QDir::Name);
        const qint64 last = names.isEmpty() ? 0 : names.last().left(12).toLongLong();
        return aChanges + QStringLiteral("/%1.thcs").arg(last + 1, 12, 10, QLatin1Char('0'));
    }
    // B changes the dive and A gets it: the two still sync.
    void expectStillInStep(const QString &notes)
    {
        THManagedObject *mine = b->object(QStringLiteral("Dive"), diveUuid);
        ASSERT_TRUE(mine);
        mine->setValueForKey(QStringLiteral("maxDepth"), 18.5);
        mine->setValueForKey(QStringLiteral("rating"), notes.size());
        b->save();
        b->sync();
        a->merge();
        THManagedObject *theirs = a->object(QStringLiteral("Dive"), diveUuid);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->valueForKey(QStringLiteral("rating")).toInt(), notes.size());
    }

    QTemporaryDir dir;
    QString cloud, outside, work, ensemble, aChanges, bChanges, diveUuid;
    std::unique_ptr<Computer> a, b;
    THManagedObject *dive = nullptr;
};

}

TEST_F(SyncHostileFolder, LinksPipesHugeFilesAndExtremeStampsAreRefusedWithinBounds)
{
    const QString baseline = ensemble + QStringLiteral("/baseline");
    const QString secret = outside + QStringLiteral("/secret.json");
    struct Case {
        const char *name;
        std::function<void()> plant; // puts the hostile thing in the folder
        std::function<void()> act; // what the computers do next
        std::function<void()> clear; // takes it away again
        bool editsB = false; // B changes its store on purpose
    };
    const QList<Case> cases = {
        {"the baseline pointer is a link to a file outside",
         [&] {
             ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(baseline).constData()), 0);
         },
         [&] {
             THError error;
             EXPECT_FALSE(b->ensemble().mergeNow(&error)); // refused, not followed
         },
         [&] { QFile::remove(baseline); }},
        {"a change file is a link to a file outside",
         [&] {
             ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(nextFileOfA()).constData()),
                       0);
         },
         [&] { b->merge(); },
         [&] {
             for (const QFileInfo &f : QDir(aChanges).entryInfoList(QDir::System | QDir::Files))
                 if (f.isSymLink())
                     QFile::remove(f.filePath());
         }},
        {"this computer's change folder is a link to a folder outside",
         [&] {
             ASSERT_TRUE(QDir().rename(bChanges, bChanges + QStringLiteral(".aside")));
             ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/folder")).constData(),
                                 QFile::encodeName(bChanges).constData()),
                       0);
         },
         [&] {
             b->object(QStringLiteral("Dive"), diveUuid)->setValueForKey(QStringLiteral("notes"), QStringLiteral("x"));
             b->save();
             THError error;
             EXPECT_FALSE(b->ensemble().processPendingChangesNow(&error)); // nothing written through it
         },
         [&] {
             QFile::remove(bChanges);
             ASSERT_TRUE(QDir().rename(bChanges + QStringLiteral(".aside"), bChanges));
         },
         true},
        {"a pipe in place of the baseline pointer",
         [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(baseline).constData(), 0644), 0); },
         [&] {
             THError error;
             EXPECT_FALSE(b->ensemble().mergeNow(&error)); // refused at once, not waited on
         },
         [&] { QFile::remove(baseline); }},
        {"a device record of 2 GiB", [&] { sparse(ensemble + QStringLiteral("/devices/0bad.json"), qint64(2) << 30); },
         [&] { b->merge(); }, // the merge goes on; the record is refused unread
         [&] { QFile::remove(ensemble + QStringLiteral("/devices/0bad.json")); }},
        {"a change file of 2 GiB", [&] { sparse(nextFileOfA(), qint64(2) << 30); },
         [&] { b->merge(); }, // skipped; A's later files wait behind it
         [&] {
             QStringList names = QDir(aChanges).entryList({QStringLiteral("*.thcs")}, QDir::Files, QDir::Name);
             QFile::remove(aChanges + QLatin1Char('/') + names.last());
         }},
        {"a change file stamped with the largest clock",
         [&] {
             plantFile(nextFileOfA(),
                       stampedChangeSet(work, std::numeric_limits<qint64>::max(), diveUuid, QStringLiteral("forever")));
         },
         [&] { b->merge(); },
         [&] {
             QStringList names = QDir(aChanges).entryList({QStringLiteral("*.thcs")}, QDir::Files, QDir::Name);
             QFile::remove(aChanges + QLatin1Char('/') + names.last());
         }},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList outsideBefore = snapshot(outside);
        const QStringList storeBefore = dump(b->storePath());
        c.plant();
        const long memoryBefore = peakMemoryKiB();
        const qint64 cpuBefore = processCpuMs();
        c.act();
        EXPECT_LE(processCpuMs() - cpuBefore, 1000 * THTest::timeoutScale());
        EXPECT_LE(peakMemoryKiB() - memoryBefore, 200 * 1024);
        EXPECT_EQ(snapshot(outside), outsideBefore);
        EXPECT_FALSE(anyFileHolds(dir.filePath(QStringLiteral("b")), "SECRET-OUTSIDE"));
        c.clear();
        if (!c.editsB) {
            EXPECT_EQ(dump(b->storePath()), storeBefore);
        }
        expectStillInStep(QString::fromLatin1(c.name));
    }
}

// A stamp at the edge of the clock's range is taken; the computer that took it counts on from
// there, and the others still read what it writes.
TEST_F(SyncHostileFolder, AStampAtTheEdgeOfTheClockIsTakenAndSyncGoesOn)
{
    plantFile(nextFileOfA(), stampedChangeSet(work, THChangeLog::kMaxClock, diveUuid, QStringLiteral("edge")));
    b->merge();
    THManagedObject *mine = b->object(QStringLiteral("Dive"), diveUuid);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->valueForKey(QStringLiteral("notes")).toString(), QStringLiteral("edge"));
    // B's later edit of the same value is stamped past the edge, and A takes it.
    mine->setValueForKey(QStringLiteral("notes"), QStringLiteral("later"));
    b->save();
    b->sync();
    a->merge();
    EXPECT_EQ(a->object(QStringLiteral("Dive"), diveUuid)->valueForKey(QStringLiteral("notes")).toString(),
              QStringLiteral("later"));
    EXPECT_EQ(b->deleeches, 0);
}

namespace {

// The shared folder as a computer allowed only to read it sees it (a share mounted read-only, a
// folder shared without write access): listings and downloads are the folder's; every write
// fails as such a folder answers, and is recorded. A folder that is there already is no write.
// (The tests run as root, whom file modes do not stop, so the refusal is made here.)
class ReadOnlyCloud : public THCloudFileSystem {
public:
    explicit ReadOnlyCloud(const QString &root) : m_folder(std::make_shared<THFolderCloudFileSystem>(root)) {}

    bool connect(THError *error) override { return m_folder->connect(error); }
    bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) override
    {
        return m_folder->fileExists(path, exists, isDirectory, error);
    }
    bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) override
    {
        return m_folder->contentsOfDirectory(path, items, error);
    }
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override
    {
        return m_folder->downloadFromPath(path, localPath, maxBytes, error);
    }
    bool createDirectory(const QString &path, THError *error) override
    {
        bool exists = false;
        bool isDirectory = false;
        if (readOnly && m_folder->fileExists(path, &exists, &isDirectory, nullptr) && exists && isDirectory)
            return true;
        return readOnly ? refuse(QStringLiteral("mkdir ") + path, error) : m_folder->createDirectory(path, error);
    }
    bool removeItem(const QString &path, THError *error) override
    {
        return readOnly ? refuse(QStringLiteral("remove ") + path, error) : m_folder->removeItem(path, error);
    }
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override
    {
        return readOnly ? refuse(QStringLiteral("write ") + path, error)
                        : m_folder->uploadLocalFile(localPath, path, error);
    }

    bool readOnly = false;
    QStringList refused;

private:
    bool refuse(const QString &what, THError *error)
    {
        refused.append(what);
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO,
                                                  QStringLiteral("%1: read-only file system").arg(what)));
        return false;
    }
    std::shared_ptr<THFolderCloudFileSystem> m_folder;
};

}

// A computer that may only read the shared folder still receives: its merge brings the other
// computer's changes, new objects and deletions, and succeeds. Its own changes wait, and reach
// the other computer once the folder takes writes again.
TEST(SyncReadOnlyFolder, ReceivingNeedsNoWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    auto folderOfB = std::make_shared<ReadOnlyCloud>(cloud);
    Computer a(dir.filePath(QStringLiteral("a")), cloud, kFolderStart);
    Computer b(dir.filePath(QStringLiteral("b")), cloud, kFolderStart + 7, folderOfB);
    THManagedObject *dive = THSyncTest::makeDive(a.context(), QStringLiteral("reef"), 18);
    THManagedObject *gone = THSyncTest::makeDive(a.context(), QStringLiteral("wreck"), 30);
    a.save();
    a.leech();
    b.leech();
    const QString diveUuid = dive->valueForKey(QStringLiteral("uuid")).toString();
    const QString goneUuid = gone->valueForKey(QStringLiteral("uuid")).toString();
    ASSERT_TRUE(b.object(QStringLiteral("Dive"), goneUuid));

    folderOfB->readOnly = true;
    dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("seen from A"));
    a.context().deleteObject(gone);
    THSyncTest::makeDive(a.context(), QStringLiteral("cave"), 25);
    a.save();
    a.sync();
    THManagedObject *mine = b.object(QStringLiteral("Dive"), diveUuid);
    ASSERT_TRUE(mine);
    mine->setValueForKey(QStringLiteral("rating"), 4);
    b.save();

    // A sync cycle as the window runs it: publishing fails, the merge goes on and succeeds.
    THError published;
    EXPECT_FALSE(b.ensemble().processPendingChangesNow(&published));
    EXPECT_FALSE(folderOfB->refused.isEmpty());
    folderOfB->refused.clear();
    THError merged;
    EXPECT_TRUE(b.ensemble().mergeNow(&merged)) << merged.toString().toStdString();
    // The only write the merge tried came after receiving: B's record of what it merged.
    EXPECT_EQ(folderOfB->refused,
              QStringList{QStringLiteral("write /MainStore.v2/devices/%1.json").arg(b.ensemble().deviceIdentifier())});
    EXPECT_EQ(b.object(QStringLiteral("Dive"), diveUuid)->valueForKey(QStringLiteral("notes")).toString(),
              QStringLiteral("seen from A"));
    EXPECT_EQ(b.object(QStringLiteral("Dive"), diveUuid)->valueForKey(QStringLiteral("rating")).toInt(), 4);
    EXPECT_FALSE(b.object(QStringLiteral("Dive"), goneUuid));
    EXPECT_EQ(b.all(QStringLiteral("Dive")).size(), 2);
    EXPECT_EQ(b.deleeches, 0);
    EXPECT_TRUE(b.ensemble().isLeeched());

    // Writable again: B's waiting change goes out, and the two logbooks are one.
    folderOfB->readOnly = false;
    b.sync();
    a.merge();
    EXPECT_EQ(a.object(QStringLiteral("Dive"), diveUuid)->valueForKey(QStringLiteral("rating")).toInt(), 4);
    EXPECT_EQ(dump(a.storePath()), dump(b.storePath()));
}
