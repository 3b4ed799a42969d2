// Several files handed to the zipping file system at once are packed side by side but arrive in
// the order given, so a reader taking a device's files in sequence never meets a gap.
#include "sync/cloud/THFolderCloudFileSystem.h"
#include "sync/cloud/THSyncError.h"
#include "sync/cloud/THZipCloudFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zip.h>

namespace {

// Notes the order uploads reach the folder and fails the one named.
class RecordingFileSystem : public THFolderCloudFileSystem {
public:
    using THFolderCloudFileSystem::THFolderCloudFileSystem;
    QString failAt;
    QStringList arrived;
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override
    {
        {
            QMutexLocker lock(&m_mutex);
            if (path == failAt) {
                THSetError(error,
                           THSyncError::fileSystem(THCloudFileSystemErrorUnavailable, QStringLiteral("injected")));
                return false;
            }
            arrived.append(path);
        }
        return THFolderCloudFileSystem::uploadLocalFile(localPath, path, error);
    }

private:
    QMutex m_mutex;
};

QByteArray readFileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}

TEST(SyncZipUpload, FilesArriveInOrderAndAFailureStopsThere)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(cloud);
    auto inner = std::make_shared<RecordingFileSystem>(cloud);
    THZipCloudFileSystem zip(inner, work);

    // The first file is the largest, so later ones finish packing before it.
    std::vector<THCloudFileSystem::Upload> uploads;
    QList<QByteArray> contents;
    QRandomGenerator random(7);
    for (int i = 0; i < 7; ++i) {
        QByteArray bytes((i == 0 ? 4 : 1) * 1024 * 1024 + i, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        const QString local = dir.filePath(QStringLiteral("local-%1").arg(i));
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        contents.append(bytes);
        uploads.emplace_back(local, QStringLiteral("/changes/%1.thcs").arg(i));
    }
    QStringList order;
    for (const auto &u : uploads)
        order.append(u.second);

    THError error;
    ASSERT_TRUE(zip.uploadLocalFiles(uploads, &error)) << error.toString().toStdString();
    EXPECT_EQ(inner->arrived, order);
    for (int i = 0; i < 7; ++i) {
        const QString back = dir.filePath(QStringLiteral("back-%1").arg(i));
        ASSERT_TRUE(zip.downloadFromPath(order[i], back, -1, &error)) << error.toString().toStdString();
        EXPECT_EQ(readFileBytes(back), contents[i]) << i;
    }
    EXPECT_TRUE(QDir(work).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());

    // A failure on the third: the first two are there, nothing after it, no archive left over.
    QDir(cloud).removeRecursively();
    QDir().mkpath(cloud);
    inner->arrived.clear();
    inner->failAt = order[2];
    error = THError();
    EXPECT_FALSE(zip.uploadLocalFiles(uploads, &error));
    EXPECT_EQ(error.code, THCloudFileSystemErrorUnavailable);
    EXPECT_EQ(inner->arrived, order.mid(0, 2));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(QFileInfo::exists(cloud + order[i]), i < 2) << i;
    EXPECT_TRUE(QDir(work).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

// Data that deflating would not shrink (random profile bytes, packed photos) is stored as it is;
// the rest is deflated. Either way it comes back byte for byte, and a damaged stored entry is
// refused rather than handed over.
TEST(SyncZipUpload, IncompressibleFilesAreStoredAndAllComeBackWhole)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    THZipCloudFileSystem zip(std::make_shared<THFolderCloudFileSystem>(cloud), dir.filePath(QStringLiteral("work")));

    QRandomGenerator random(11);
    auto noise = [&](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.bounded(256));
        return bytes;
    };
    QByteArray text;
    while (text.size() < 600 * 1024)
        text += QByteArrayLiteral("Drift along the wall, turtle at 18 m, depth 18.4 temperature 24.5\n");
    const struct {
        const char *name;
        QByteArray bytes;
        int method; // -1: either
    } cases[] = {
        {"noise", noise(600 * 1024), ZIP_CM_STORE},
        {"text", text, ZIP_CM_DEFLATE},
        {"small noise", noise(1000), -1},
        {"empty", QByteArray(), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString local = dir.filePath(QStringLiteral("local"));
        {
            QFile f(local);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        const QString remote = QStringLiteral("/changes/%1.thcs").arg(QString::fromLatin1(c.name).replace(' ', '-'));
        THError error;
        ASSERT_TRUE(zip.uploadLocalFile(local, remote, &error)) << error.toString().toStdString();
        int code = 0;
        zip_t *archive = zip_open(QFile::encodeName(cloud + remote).constData(), ZIP_RDONLY, &code);
        ASSERT_NE(archive, nullptr);
        zip_stat_t stat;
        zip_stat_init(&stat);
        ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
        zip_discard(archive);
        if (c.method >= 0) {
            EXPECT_EQ(int(stat.comp_method), c.method);
        }
        const QString back = dir.filePath(QStringLiteral("back"));
        ASSERT_TRUE(zip.downloadFromPath(remote, back, -1, &error)) << error.toString().toStdString();
        EXPECT_EQ(readFileBytes(back), c.bytes);
    }

    // One bit flipped in the middle of a stored entry: the download fails and leaves nothing.
    const QString stored = cloud + QStringLiteral("/changes/noise.thcs");
    QByteArray damaged = readFileBytes(stored);
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x10);
    {
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
    }
    const QString back = dir.filePath(QStringLiteral("damaged"));
    THError error;
    EXPECT_FALSE(zip.downloadFromPath(QStringLiteral("/changes/noise.thcs"), back, -1, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(QFileInfo::exists(back));
}
