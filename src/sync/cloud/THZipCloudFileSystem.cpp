#include "THZipCloudFileSystem.h"

#include "THSyncError.h"
#include "platform/THZipArchive.h"

#include <zip.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>

namespace {
const QString kEntry = QStringLiteral("data");
}

THZipCloudFileSystem::THZipCloudFileSystem(THCloudFileSystemPtr cloudFileSystem, QString workFolder)
    : m_inner(std::move(cloudFileSystem)), m_work(std::move(workFolder))
{
}

QString THZipCloudFileSystem::workPath(const QString &suffix) const
{
    QDir().mkpath(m_work);
    return m_work + QStringLiteral("/zip-%1%2").arg(QUuid::createUuid().toString(QUuid::Id128), suffix);
}

bool THZipCloudFileSystem::connect(THError *error)
{
    return m_inner->connect(error);
}

bool THZipCloudFileSystem::fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error)
{
    return m_inner->fileExists(path, exists, isDirectory, error);
}

bool THZipCloudFileSystem::contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error)
{
    return m_inner->contentsOfDirectory(path, items, error);
}

bool THZipCloudFileSystem::createDirectory(const QString &path, THError *error)
{
    return m_inner->createDirectory(path, error);
}

bool THZipCloudFileSystem::removeItem(const QString &path, THError *error)
{
    return m_inner->removeItem(path, error);
}

// Whether deflating the file is worth its time, judged by a trial on its first block: profile
// blobs that hold little repetition (and data already packed) shrink by a few percent at most,
// and deflating hundreds of megabytes of them would cost seconds for nothing. Such a file is
// stored as it is, the zip format's other standard method, which every reader unpacks.
static bool worthDeflating(const QString &localPath)
{
    constexpr qint64 kTrialBytes = 256 * 1024;
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return true; // libzip reports the file
    const QByteArray block = file.read(kTrialBytes);
    if (block.size() < 4096)
        return true;
    uLongf size = compressBound(uLong(block.size()));
    QByteArray packed(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(block.constData()),
                  uLong(block.size()), 1)
        != Z_OK)
        return true;
    // Less than an eighth saved is not worth deflating for.
    return qint64(size) < qint64(block.size()) - qint64(block.size()) / 8;
}

// Packs the file into a new archive, streamed from disk: deflated at the fastest level (change
// sets are mostly profile blobs, which gain little from harder work), or stored where deflating
// would not shrink it.
static bool pack(const QString &localPath, const QString &archivePath, QString *why)
{
    const bool deflate = worthDeflating(localPath);
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        *why = QStringLiteral("cannot make %1").arg(archivePath);
        return false;
    }
    zip_source_t *source = zip_source_file(archive, QFile::encodeName(localPath).constData(), 0, -1);
    zip_int64_t index = source ? zip_file_add(archive, "data", source, ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
        if (source)
            zip_source_free(source);
        *why = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return false;
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 1 : 0)
        != 0) {
        *why = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) != 0) {
        *why = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return false;
    }
    return true;
}

bool THZipCloudFileSystem::uploadLocalFile(const QString &localPath, const QString &path, THError *error)
{
    const QString archive = workPath(QStringLiteral(".zip"));
    QString why;
    if (!pack(localPath, archive, &why)) {
        QFile::remove(archive);
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO, why));
        return false;
    }
    const bool ok = m_inner->uploadLocalFile(archive, path, error);
    QFile::remove(archive);
    return ok;
}

bool THZipCloudFileSystem::uploadLocalFiles(const std::vector<Upload> &files, THError *error)
{
    const size_t packers = size_t(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    struct Packed {
        QString archive;
        QString why;
        std::future<bool> done;
    };
    std::deque<Packed> packing;
    size_t next = 0;
    bool ok = true;
    for (size_t i = 0; i < files.size() && ok; ++i) {
        // Keep the packers busy with the files that come next.
        while (next < files.size() && next < i + packers) {
            packing.emplace_back();
            Packed &p = packing.back();
            p.archive = workPath(QStringLiteral(".zip"));
            p.done = std::async(std::launch::async, [local = files[next].first, archive = p.archive, why = &p.why] {
                return pack(local, archive, why);
            });
            ++next;
        }
        Packed &p = packing.front();
        if (!p.done.get()) {
            THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO, p.why));
            ok = false;
        } else {
            ok = m_inner->uploadLocalFile(p.archive, files[i].second, error);
        }
        QFile::remove(p.archive);
        packing.pop_front();
    }
    // After a failure: the archives already being packed are finished and dropped.
    for (Packed &p : packing) {
        p.done.wait();
        QFile::remove(p.archive);
    }
    return ok;
}

bool THZipCloudFileSystem::downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes,
                                            THError *error)
{
    // An archive of one entry adds its headers and directory to the data (a stored entry) or
    // shrinks it (a deflated one).
    constexpr qint64 kArchiveRoom = 64 * 1024;
    const qint64 unpacked = maxBytes >= 0 ? std::min(maxBytes, m_maxBytes) : m_maxBytes;
    const QString archive = workPath(QStringLiteral(".zip"));
    const QString folder = workPath(QStringLiteral(".d"));
    auto cleanUp = [&] {
        QFile::remove(archive);
        QDir(folder).removeRecursively();
    };
    if (!m_inner->downloadFromPath(path, archive, unpacked + kArchiveRoom, error)) {
        cleanUp();
        return false;
    }
    if (THZipArchive::entryNames(archive) != QStringList{kEntry}) {
        cleanUp();
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorForbidden,
                                                  QStringLiteral("%1 is not one of our archives").arg(path)));
        return false;
    }
    QDir().mkpath(folder);
    THZipArchive::Limits limits;
    limits.maxEntries = 1;
    limits.maxTotalBytes = unpacked;
    limits.refuseUnsafeEntries = true;
    QStringList written;
    QString why;
    if (!THZipArchive::extract(archive, folder, limits, &written, &why) || written != QStringList{kEntry}) {
        cleanUp();
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorTooLarge,
                                                  QStringLiteral("%1 could not be unpacked: %2").arg(path, why)));
        return false;
    }
    QFile::remove(localPath);
    const bool moved = std::rename(QFile::encodeName(folder + QLatin1Char('/') + kEntry).constData(),
                                   QFile::encodeName(localPath).constData())
                       == 0;
    cleanUp();
    if (!moved) {
        THSetError(error,
                   THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot keep %1").arg(path)));
        return false;
    }
    return true;
}
