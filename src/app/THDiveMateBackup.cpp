#include "THDiveMateBackup.h"

#include "platform/THLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>

namespace THDiveMateBackup {

namespace {

// The sizes the archive's directory declares for its entries, summed; nothing when the archive
// cannot be opened (the unpacking then says why).
std::optional<quint64> declaredSize(const QString &backupPath, qint64 *entries)
{
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(backupPath).constData(), ZIP_RDONLY, &code);
    if (!archive)
        return std::nullopt;
    quint64 total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    *entries = qint64(count);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            total += std::min<quint64>(stat.size, quint64(1) << 62);
    }
    zip_discard(archive);
    return total;
}

}

THZipArchive::Limits defaultLimits()
{
    THZipArchive::Limits limits;
    limits.maxEntries = 1000;
    // A backup holds the phone's logbook database and its digest: the largest logbooks come to
    // a few tens of megabytes.
    limits.maxTotalBytes = kMaximumUnpackedBytes;
    limits.refuseUnsafeEntries = true;
    return limits;
}

Result unpack(const QString &backupPath, const QString &folder, const THZipArchive::Limits &limits, QString *reason)
{
    QString error;
    // What the archive says it holds is checked before anything is written: a backup far past
    // the limit is refused at once. The unpacking checks the bytes it really writes as well.
    qint64 entries = 0;
    if (const std::optional<quint64> declared = declaredSize(backupPath, &entries)) {
        if (*declared > quint64(limits.maxTotalBytes) || entries > limits.maxEntries) {
            THLog(
                QStringLiteral("[WC] The DiveMate backup %1 declares %2 bytes in %3 entries, more than a backup holds")
                    .arg(QFileInfo(backupPath).fileName())
                    .arg(*declared)
                    .arg(entries));
            if (reason)
                *reason = entries > limits.maxEntries ? THZipArchive::tooManyEntriesText(entries, limits.maxEntries)
                                                      : THZipArchive::tooLargeText(limits.maxTotalBytes);
            return Result::UnzipFailed;
        }
    }
    if (!THZipArchive::extract(backupPath, folder, limits, nullptr, &error)) {
        if (reason)
            *reason = error;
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
        if (reason)
            *reason = QStringLiteral("no DiveMate.sqlite or hash.md5 in it");
        return Result::ChecksumFailed;
    }
    // The digest file holds 32 hexadecimal digits, often with a line break after them; anything
    // much longer is not one. The digits are compared without the white space around them and in
    // either letter case.
    const QString stored = QString::fromLatin1(digestFile.read(1024));
    const QString storedDigest = stored.trimmed().toLower();
    // Hashed as it is read: the same digits as md5FromData of the whole file, without holding it.
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&database)) {
        THLog(QStringLiteral("[WC] The DiveMate database could not be read: %1").arg(database.errorString()));
        if (reason)
            *reason = database.errorString();
        return Result::ChecksumFailed;
    }
    const QString computed = QString::fromLatin1(hash.result().toHex());
    if (storedDigest != computed) {
        THLog(QStringLiteral("[WC] DiveMate checksum mismatch: stored \"%1\", computed %2")
                  .arg(stored.left(64), computed));
        if (reason)
            *reason =
                QStringLiteral("the stored checksum is %1, the database's is %2").arg(storedDigest.left(64), computed);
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
