#include "THMigrationFiles.h"

#include "platform/THLog.h"
#include "platform/store/THMigrationManager.h"
#include "platform/store/THStoreError.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace {

struct Journal {
    QStringList copies;
    QStringList originals;
    QStringList folders; // to remove when the originals leave them empty
};

thread_local Journal journal;

THError fileError(const QString &message)
{
    return THError(THStoreErrorDomain, THMigrationErrorMappingFailed, message);
}

}

namespace THMigrationFiles {

void begin()
{
    journal = Journal();
}

void discard()
{
    for (const QString &path : std::as_const(journal.copies))
        QFile::remove(path);
    journal = Journal();
}

void commit()
{
    for (const QString &path : std::as_const(journal.originals))
        if (!QFile::remove(path) && QFileInfo::exists(path))
            THLog(QStringLiteral("[Core] Could not remove the replaced file %1").arg(path));
    for (const QString &folder : std::as_const(journal.folders)) {
        QDir dir(folder);
        if (dir.exists() && dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            THLog(QStringLiteral("Removing Empty Directory: %1").arg(folder));
            QDir().rmdir(folder);
        }
    }
    journal = Journal();
}

bool isInside(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return p.startsWith(f + QLatin1Char('/'));
}

Outcome copy(const QString &source, const QString &destination, THError *error)
{
    if (!QFileInfo(source).isFile()) {
        THLog(QStringLiteral("[Core] A file of the logbook is missing and is left out: %1").arg(source));
        return Outcome::Missing;
    }
    if (QFileInfo::exists(destination) || !QFile::copy(source, destination)) {
        THSetError(error, fileError(QStringLiteral("Could not copy %1 to %2").arg(source, destination)));
        return Outcome::Failed;
    }
    journal.copies.append(destination);
    return Outcome::Copied;
}

bool write(const QString &path, const QByteArray &bytes, THError *error)
{
    if (QFileInfo::exists(path)) {
        THSetError(error, fileError(QStringLiteral("Could not write %1: it exists").arg(path)));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        THSetError(error, fileError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString())));
        return false;
    }
    journal.copies.append(path);
    return true;
}

void replaceOriginal(const QString &path, bool removeFolderWhenEmpty)
{
    if (!isInside(path, THUtilities::applicationSupportFolder()))
        return;
    journal.originals.append(path);
    if (removeFolderWhenEmpty)
        journal.folders.append(QFileInfo(path).absolutePath());
}

}
