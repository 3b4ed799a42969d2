#include "THFolderCloudFileSystem.h"

#include "THSyncError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Copies a file to a new one, in the kernel where it can (large photos copy at disk speed);
// false leaves no target behind.
bool copyWhole(const QString &source, const QString &target)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    bool kernel = true;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = kernel ? ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) : ::read(in, buffer, sizeof buffer);
        if (n < 0 && kernel && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            kernel = false; // nothing was copied yet by the failed call: go on by hand
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!kernel) {
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok)
                break;
        }
    }
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(QFile::encodeName(target).constData());
    return ok;
}

}

THFolderCloudFileSystem::THFolderCloudFileSystem(QString rootFolder) : m_root(std::move(rootFolder)) {}

QString THFolderCloudFileSystem::localPath(const QString &path, THError *error) const
{
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('\\'))
            || part.contains(QChar(0))) {
            THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorForbidden,
                                                      QStringLiteral("path %1 leaves the folder").arg(path)));
            return {};
        }
        parts.append(part);
    }
    return parts.isEmpty() ? m_root : m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool THFolderCloudFileSystem::connect(THError *error)
{
    if (!QFileInfo(m_root).isDir()) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorUnavailable,
                                                  QStringLiteral("the shared folder %1 is not there").arg(m_root)));
        return false;
    }
    return true;
}

bool THFolderCloudFileSystem::fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error)
{
    if (!connect(error))
        return false;
    const QString local = localPath(path, error);
    if (local.isEmpty())
        return false;
    const QFileInfo info(local);
    *exists = info.exists();
    if (isDirectory)
        *isDirectory = info.isDir();
    return true;
}

bool THFolderCloudFileSystem::contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error)
{
    items->clear();
    if (!connect(error))
        return false;
    const QString local = localPath(path, error);
    if (local.isEmpty())
        return false;
    QDir dir(local);
    if (!dir.exists()) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorNotFound, QStringLiteral("no folder %1").arg(path)));
        return false;
    }
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden
                                                        | QDir::NoSymLinks,
                                                    QDir::Name);
    for (const QFileInfo &info : entries)
        items->append({info.fileName(), info.isDir(), info.isDir() ? 0 : info.size()});
    return true;
}

bool THFolderCloudFileSystem::createDirectory(const QString &path, THError *error)
{
    if (!connect(error))
        return false;
    const QString local = localPath(path, error);
    if (local.isEmpty())
        return false;
    if (!QDir().mkpath(local)) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot make %1").arg(path)));
        return false;
    }
    return true;
}

bool THFolderCloudFileSystem::removeItem(const QString &path, THError *error)
{
    if (!connect(error))
        return false;
    const QString local = localPath(path, error);
    if (local.isEmpty())
        return false;
    if (local == m_root) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorForbidden, QStringLiteral("the root stays")));
        return false;
    }
    const QFileInfo info(local);
    if (!info.exists() && !info.isSymLink())
        return true;
    const bool ok = info.isDir() && !info.isSymLink() ? QDir(local).removeRecursively() : QFile::remove(local);
    if (!ok) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot remove %1").arg(path)));
        return false;
    }
    return true;
}

bool THFolderCloudFileSystem::uploadLocalFile(const QString &localPath, const QString &path, THError *error)
{
    if (!connect(error))
        return false;
    const QString target = this->localPath(path, error);
    if (target.isEmpty())
        return false;
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath())) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot make %1").arg(path)));
        return false;
    }
    // Temporary names start with a dot and end in ".upload": readers skip them.
    const QString temporary = info.absolutePath() + QStringLiteral("/.%1.%2.upload")
                                                        .arg(info.fileName(),
                                                             QUuid::createUuid().toString(QUuid::Id128).left(8));
    // On the same disk the file is flushed and linked into place rather than copied.
    QFile flushed(localPath);
    if (flushed.open(QIODevice::ReadWrite) && ::fsync(flushed.handle()) == 0
        && ::link(QFile::encodeName(localPath).constData(), QFile::encodeName(temporary).constData()) == 0) {
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0)
            return true;
        QFile::remove(temporary);
    }
    QFile in(localPath);
    QFile out(temporary);
    auto fail = [&](const QString &what) {
        out.close();
        QFile::remove(temporary);
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO, what));
        return false;
    };
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(localPath));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1").arg(path));
    QByteArray buffer;
    while (!(buffer = in.read(1 << 20)).isEmpty())
        if (out.write(buffer) != buffer.size())
            return fail(QStringLiteral("cannot write %1").arg(path));
    if (in.error() != QFileDevice::NoError || !out.flush() || ::fsync(out.handle()) != 0)
        return fail(QStringLiteral("cannot write %1").arg(path));
    out.close();
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QStringLiteral("cannot place %1").arg(path));
    return true;
}

bool THFolderCloudFileSystem::downloadFromPath(const QString &path, const QString &localPath, THError *error)
{
    if (!connect(error))
        return false;
    const QString source = this->localPath(path, error);
    if (source.isEmpty())
        return false;
    if (!QFileInfo(source).isFile()) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorNotFound, QStringLiteral("no file %1").arg(path)));
        return false;
    }
    QFile::remove(localPath);
    if (!copyWhole(source, localPath)) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot copy %1").arg(path)));
        return false;
    }
    return true;
}
