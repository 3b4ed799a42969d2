#include "THTemporaryFolders.h"

#include "platform/THLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Every running copy holds a shared lock on this file for its life; a start that gets the lock
// exclusively knows it is alone. The system drops a killed process's lock, so a crash never
// leaves the folders protected for ever.
constexpr const char *kClaimName = "Thalvon-running.lock";
int claimDescriptor = -1;

} // namespace

QStringList THTemporaryFolders::namePatterns()
{
    // The named folders, and the default name a temporary folder of the application gets
    // ("Thalvon-" and six random characters).
    return {QStringLiteral("Thalvon-SDE-*"), QStringLiteral("Thalvon-DiveMate-*"), QStringLiteral("Thalvon-Drops-*"),
            QStringLiteral("Thalvon-print-*"), QStringLiteral("Thalvon-??????")};
}

int THTemporaryFolders::claimAndRemoveStale(const QString &folder)
{
    const QDir temp(folder.isEmpty() ? QDir::tempPath() : folder);
    releaseClaim();
    const QByteArray lockPath = QFile::encodeName(temp.filePath(QString::fromLatin1(kClaimName)));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        THLog(QStringLiteral("[Temporary] Could not mark this run in %1").arg(temp.path()));
        return -1;
    }
    claimDescriptor = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another copy runs: only take part in the shared claim.
        ::flock(fd, LOCK_SH);
        return -1;
    }
    int removed = 0;
    const uint user = ::getuid();
    const QFileInfoList entries =
        temp.entryInfoList(namePatterns(), QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // The temporary folder is shared by every user: a link or someone else's folder under one
        // of the names is left alone, so nothing outside the program's own folders is removed.
        if (entry.isSymLink() || !entry.isDir() || entry.ownerId() != user)
            continue;
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
        else
            THLog(QStringLiteral("[Temporary] Could not remove the earlier run's folder %1")
                      .arg(entry.absoluteFilePath()));
    }
    // From here other copies may start beside this one.
    ::flock(fd, LOCK_SH);
    return removed;
}

void THTemporaryFolders::releaseClaim()
{
    if (claimDescriptor >= 0) {
        ::close(claimDescriptor);
        claimDescriptor = -1;
    }
}
