#include "THDiveImage.h"

#include "THCritter.h"
#include "THDive.h"
#include "THEntitySupport.h"
#include "THEvent.h"

#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

namespace {
const QString &kPath = THDiveImageKeys::path;
const QString &kDive = THDiveImageKeys::relationshipDive;

// True when a photo of dive other than except, not deleted, names the file name.
bool otherPhotoNames(const THManagedObject *dive, const THManagedObject *except, const QString &name)
{
    if (!dive)
        return false;
    for (const THManagedObject *other : dive->objectsForKey(THDiveKeys::relationshipDiveImages))
        if (other != except && !other->isDeleted() && other->valueForKey(kPath).toString() == name)
            return true;
    return false;
}

QVariant textOrAbsent(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}
}

THDive *THDiveImage::dive() const
{
    return dynamic_cast<THDive *>(objectForKey(kDive));
}

THEvent *THDiveImage::event() const
{
    return dynamic_cast<THEvent *>(objectForKey(THDiveImageKeys::relationshipDiveImageToEvent));
}

QList<THCritter *> THDiveImage::critters() const
{
    return THEntitySupport::related<THCritter>(this, THDiveImageKeys::relationshipDiveImageToCritter);
}

QString THDiveImage::fullPath() const
{
    const THManagedObject *dive = objectForKey(kDive);
    const QString name = valueForKey(kPath).toString();
    if (!dive || name.isEmpty() || dive->valueForKey(THDiveKeys::uuid).toString().isEmpty())
        return QString();
    // Both refuse (and log) a dive uuid or a file name that would leave its folder.
    const QString folder = THUtilities::diveImageFolderForDive(dive);
    return folder.isEmpty() ? QString() : THUtilities::confinedPath(folder, name);
}

QString THDiveImage::imageTitle() const
{
    QStringList names;
    for (const THCritter *critter : critters())
        names.append(critter->displayName());
    return names.isEmpty() ? QString() : names.join(QStringLiteral(", "));
}

QUrl THDiveImage::previewItemURL() const
{
    const QString path = fullPath();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QVariant THDiveImage::derivedValueForKey(const QString &key) const
{
    if (key == THDiveImageKeys::fullPath || key == THDiveImageKeys::imageRepresentation)
        return textOrAbsent(fullPath());
    if (key == THDiveImageKeys::imageTitle || key == THDiveImageKeys::previewItemTitle)
        return textOrAbsent(imageTitle());
    if (key == THDiveImageKeys::imageUID)
        return valueForKey(kPath);
    if (key == THDiveImageKeys::imageRepresentationType)
        return QStringLiteral("path");
    if (key == THDiveImageKeys::previewItemURL) {
        const QUrl url = previewItemURL();
        return url.isEmpty() ? QVariant() : QVariant(url);
    }
    return THManagedObject::derivedValueForKey(key);
}

void THDiveImage::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THDiveImage::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const QString path = fullPath();
    if (path.isEmpty())
        return;
    // A copy of this photo on the same dive shows the same file (the dive's folder holds it).
    const QString name = valueForKey(kPath).toString();
    THManagedObject *owner = objectForKey(kDive);
    if (otherPhotoNames(owner, this, name))
        return;
    // Asked again when the removal is decided: the dive may have a copy again by then (an undone
    // deletion of it). A dive that is gone has no photos.
    THManagedObjectContext *context = managedObjectContext();
    THEntitySupport::removeFileAfterSave(this, path, [context, diveID = owner->objectID(), name] {
        return otherPhotoNames(context->existingObjectWithID(diveID), nullptr, name);
    });
}
