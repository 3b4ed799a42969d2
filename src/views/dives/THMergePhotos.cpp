/*
 * Moves photos to another dive in two stages. copyFiles does the work on disk, choosing names and
 * copying files without touching the photo records; apply then writes the names and the new dive
 * into the records. The list of moves is all that links the two, so apply should get it only after
 * copyFiles has reported success.
 */
#include "THMergePhotos.h"

#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "platform/THError.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// The first name in folder that is neither there nor already given out.
QString freeName(const QString &folder, const QString &name, const QSet<QString> &taken)
{
    // The folder alone cannot show names given to photos that have no file, so those are looked up
    // in taken.
    auto isFree = [&](const QString &candidate) {
        return !taken.contains(candidate) && !QFileInfo::exists(QDir(folder).filePath(candidate));
    };
    if (isFree(name))
        return name;
    const QFileInfo info(name);
    // Only the last suffix is split off: "a.tar.gz" becomes "a.tar-2.gz", and "scan" becomes
    // "scan-2".
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
        if (isFree(candidate))
            return candidate;
    }
}

}

QList<THMergePhotos::Move> THMergePhotos::copyFiles(const QList<THDiveImage *> &photos, const THDive &target, bool *ok,
                                                    QString *failure)
{
    *ok = true;
    QList<Move> moves;
    if (photos.isEmpty())
        return moves;
    QStringList copied;
    auto fail = [&](const THDiveImage *photo, const QString &why) {
        for (const QString &file : std::as_const(copied))
            QFile::remove(file);
        const QString name = photo->valueForKey(THDiveImageKeys::path).toString();
        THLog(QStringLiteral("[Joiner] Error copying image: %1 (%2)").arg(name, why));
        *ok = false;
        *failure = THLocalized(QStringLiteral("MergePhotoNotCopied")).arg(name, why);
        // An empty list also comes back when there are no photos, so callers must tell failure by
        // ok.
        return QList<Move>();
    };
    QString folder;
    QSet<QString> taken;
    for (THDiveImage *photo : photos) {
        const QString source = photo->fullPath();
        const QString name = photo->valueForKey(THDiveImageKeys::path).toString();
        const bool hasFile = !source.isEmpty() && QFileInfo(source).isFile();
        // The folder is requested again for each photo until there is one; not getting it is a
        // failure only for a photo with a file to copy.
        if (folder.isEmpty()) {
            THError error;
            folder = THUtilities::diveImageFolderForDive(&target, &error);
            if (folder.isEmpty() && hasFile)
                return fail(photo, error.toString());
        }
        // A name that cannot be a file name of the folder is kept as it is (the photo had no
        // file there to begin with).
        if (folder.isEmpty() || !THUtilities::isSafePathComponent(name)) {
            moves.append({photo, name});
            continue;
        }
        const QString given = freeName(folder, name, taken);
        // Reserved even without a file, so two missing photos of the same name still end up with
        // different ones.
        taken.insert(given);
        if (hasFile) {
            const QString destination = QDir(folder).filePath(given);
            if (!QFile::copy(source, destination))
                return fail(photo, QStringLiteral("%1 -> %2").arg(source, destination));
            // Listed only once the copy has succeeded, so fail removes nothing but files made by
            // this call.
            copied.append(destination);
        }
        moves.append({photo, given});
    }
    return moves;
}

void THMergePhotos::apply(const QList<Move> &moves, THDive *target)
{
    for (const Move &move : moves) {
        // An unchanged name is not written again, but the dive is set in either case.
        if (move.image->valueForKey(THDiveImageKeys::path).toString() != move.path)
            move.image->setValueForKey(THDiveImageKeys::path, move.path);
        move.image->setObjectForKey(THDiveImageKeys::relationshipDive, target);
    }
}
