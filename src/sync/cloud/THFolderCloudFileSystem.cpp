#include "THFolderCloudFileSystem.h"

#include "THSyncError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <unistd.h>

#include <cstdio>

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
    if (!QFile::copy(source, localPath)) {
        THSetError(error, THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot copy %1").arg(path)));
        return false;
    }
    return true;
}
