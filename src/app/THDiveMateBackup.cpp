#include "THDiveMateBackup.h"

#include "platform/THLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace THDiveMateBackup {

THZipArchive::Limits defaultLimits()
{
    THZipArchive::Limits limits;
    limits.maxEntries = 1000;
    limits.maxTotalBytes = qint64(4) << 30;
    limits.refuseUnsafeEntries = true;
    return limits;
}

Result unpack(const QString &backupPath, const QString &folder, const THZipArchive::Limits &limits)
{
    QString error;
    if (!THZipArchive::extract(backupPath, folder, limits, nullptr, &error)) {
        THLog(QStringLiteral("[WC] The DiveMate backup %1 could not be unpacked: %2")
                  .arg(QFileInfo(backupPath).fileName(), error));
        return Result::UnzipFailed;
    }
    const QDir dir(folder);
    QFile digestFile(dir.filePath(QStringLiteral("hash.md5")));
    QFile database(dir.filePath(QStringLiteral("DiveMate.sqlite")));
    if (!digestFile.open(QIODevice::ReadOnly) || !database.open(QIODevice::ReadOnly)) {
        THLog(QStringLiteral("[WC] The DiveMate backup %1 lacks its database or its digest")
                  .arg(QFileInfo(backupPath).fileName()));
        return Result::ChecksumFailed;
    }
    // The digest file holds 32 characters; anything much longer is not one.
    const QString stored = QString::fromLatin1(digestFile.read(1024));
    // Hashed as it is read: the same digits as md5FromData of the whole file, without holding it.
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&database)) {
        THLog(QStringLiteral("[WC] The DiveMate database could not be read: %1").arg(database.errorString()));
        return Result::ChecksumFailed;
    }
    const QString computed = QString::fromLatin1(hash.result().toHex());
    if (stored != computed) {
        THLog(QStringLiteral("[WC] DiveMate checksum mismatch: stored \"%1\", computed %2")
                  .arg(stored.left(64), computed));
        return Result::ChecksumFailed;
    }
    return Result::Unpacked;
}

QString errorKey(Result result)
{
    switch (result) {
    case Result::UnzipFailed:
        return QStringLiteral("DiveMateUnzip");
    case Result::ChecksumFailed:
        return QStringLiteral("DiveMateChecksum");
    case Result::Unpacked:
        break;
    }
    return {};
}

}
