// DiveMate backups: the archive unpacked into a folder of its own within a backup's limits, and
// the database checked against the digest stored beside it.

#include "THFuzzReaders.h"

#include "app/THDiveMateBackup.h"

#include <QDir>

namespace {

void readDiveMateBackup(const QByteArray &input)
{
    const QString backup = THFuzzReaders::inputFile(input, QStringLiteral(".backup"));
    QDir folder(THFuzzReaders::scratchFolder() + QStringLiteral("/divemate_backup"));
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    // The backup's own limits, with the size brought down so that a run stays quick; the
    // declared sizes are checked against it before anything is written.
    THZipArchive::Limits limits = THDiveMateBackup::defaultLimits();
    limits.maxTotalBytes = 4 << 20;
    QString reason;
    THDiveMateBackup::unpack(backup, folder.path(), limits, &reason);
    folder.removeRecursively();
}

}

TH_FUZZ_READER("divemate_backup", readDiveMateBackup);
