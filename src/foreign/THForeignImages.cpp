/*
 * Stores picture bytes under a newly generated file name and answers that name without its folder,
 * or an empty string when nothing was stored. Decoding serves only as a check; the bytes go to
 * disk unchanged.
 */
#include "THForeignImages.h"

#include "platform/THLog.h"
#include "util/THImageUtils.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QSaveFile>

QString THForeignImages::writeImage(const QByteArray &data, const QString &folder, const QString &extension)
{
    THError error;
    if (THImageUtils::imageWithData(data, &error).isNull()) {
        THLog(QStringLiteral("[Foreign] A picture that does not decode was skipped: %1")
                  .arg(error.userInfo.value(QStringLiteral("detail")).toString()));
        return QString();
    }
    if (folder.isEmpty()) {
        THLog(QStringLiteral("[Foreign] A picture was skipped: there is no image folder"));
        return QString();
    }
    const QString name = QStringLiteral("%1.%2").arg(THUtilities::generateUniqueID(), extension);
    // QSaveFile puts the file under its final name only at commit, so a failed or short write
    // leaves no partial picture there.
    QSaveFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        THLog(QStringLiteral("[Foreign] A picture could not be written to %1: %2").arg(folder, file.errorString()));
        return QString();
    }
    return name;
}
