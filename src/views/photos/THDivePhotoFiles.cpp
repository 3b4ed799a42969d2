/*
 * Provides the file and record steps of adding a photo to a dive. They meet in the name: copyName
 * makes it, copyIntoFolder writes the file under it and insertDiveImage stores it as the photo's
 * path. The insert functions change the context without saving it, so the caller decides when to
 * save and what to do with the copy if that fails.
 */
#include "THDivePhotoFiles.h"

#include "model/THEntityKeys.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEvent.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace THDivePhotoFiles {

QString copyName(const QString &uuid, const QString &source)
{
    // suffix() is the part after the last point, with its case kept: "IMG.1.JPG" gives
    // "<uuid>.JPG".
    const QString extension = QFileInfo(source).suffix();
    const QString name = extension.isEmpty() ? uuid : uuid + QLatin1Char('.') + extension;
    return THUtilities::isSafePathComponent(name) ? name : QString();
}

QString copyIntoFolder(const QString &source, const QString &folder, const QString &name, QString *error)
{
    // Returns the empty string that signals failure, so an error path can report and leave in one
    // statement.
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return QString();
    };
    // Tested here too, since a caller may pass a name that copyName did not make.
    if (!THUtilities::isSafePathComponent(name))
        return fail(QStringLiteral("unsafe file name"));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    const QString target = QDir(folder).filePath(name);
    // QSaveFile writes beside the target and renames when committed; cancelled, it removes its
    // temporary file.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    // Memory use stays fixed whatever the file's size: 600 KB takes reads of 256, 256 and 88 KB,
    // and a read of zero then ends the loop.
    char buffer[256 * 1024];
    for (;;) {
        const qint64 read = in.read(buffer, sizeof buffer);
        if (read < 0) {
            out.cancelWriting();
            return fail(in.errorString());
        }
        if (read == 0)
            break;
        if (out.write(buffer, read) != read) {
            // Read before cancelWriting, which sets an error of its own and would hide the real
            // reason.
            const QString reason = out.errorString();
            out.cancelWriting();
            return fail(reason);
        }
    }
    // The target first appears or changes here, and write errors that were held back surface here
    // as well.
    if (!out.commit())
        return fail(out.errorString());
    return target;
}

THDiveImage *insertDiveImage(THDive *dive, const QString &uuid, const QString &name, const QString &originalPath)
{
    THManagedObjectContext *context = dive ? dive->managedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    auto *image = context->insertNewObject<THDiveImage>(THDiveImage::entityName());
    // The context can refuse a new object; the dive has not been touched at this point.
    if (!image)
        return nullptr;
    image->setValueForKey(THDiveImageKeys::uuid, uuid);
    image->setValueForKey(THDiveImageKeys::path, name);
    image->setValueForKey(THDiveImageKeys::originalPath, originalPath);
    dive->addObjectForKey(THDiveKeys::relationshipDiveImages, image);
    return image;
}

THEvent *insertMarker(THDive *dive, THDiveImage *image, double time)
{
    THManagedObjectContext *context = dive ? dive->managedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    auto *event = context->insertNewObject<THEvent>(THEvent::entityName());
    if (!event)
        return nullptr;
    event->setValueForKey(THEventKeys::type, int(THEventTypeImage));
    event->setValueForKey(THEventKeys::time, time);
    event->setObjectForKey(THEventKeys::relationshipEventToDiveImage, image);
    event->setObjectForKey(THEventKeys::relationshipEventToDive, dive);
    return event;
}

std::optional<double> firstSampleTimeAtOrAfter(const THSampleList &samples, double offset)
{
    if (!samples)
        return std::nullopt;
    // Takes the first hit in list order, which is the earliest time only if the samples ascend. A
    // sample exactly at offset counts.
    for (const THSample &sample : *samples)
        if (sample.time >= offset)
            return double(sample.time);
    return std::nullopt;
}

}
