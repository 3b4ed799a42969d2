#include "THDiveImage.h"

#include "THEntitySupport.h"

#include "util/THUtilities.h"

namespace {
const QString kPath = QStringLiteral("path");
const QString kDive = QStringLiteral("relationshipDive");
}

QString THDiveImage::fullPath() const
{
    const THManagedObject *dive = objectForKey(kDive);
    const QString name = valueForKey(kPath).toString();
    if (!dive || name.isEmpty() || dive->valueForKey(QStringLiteral("uuid")).toString().isEmpty())
        return QString();
    // Both refuse (and log) a dive uuid or a file name that would leave its folder.
    const QString folder = THUtilities::diveImageFolderForDive(dive);
    return folder.isEmpty() ? QString() : THUtilities::confinedPath(folder, name);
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
    // A copy of this photo on the same dive shows the same file.
    const QString name = valueForKey(kPath).toString();
    for (const THManagedObject *other : objectForKey(kDive)->objectsForKey(QStringLiteral("relationshipDiveImages")))
        if (other != this && !other->isDeleted() && other->valueForKey(kPath).toString() == name)
            return;
    THEntitySupport::removeFileAfterSave(this, path);
}
