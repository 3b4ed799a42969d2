#include "THTag.h"

#include "THDive.h"
#include "THDiveImage.h"
#include "THEntitySupport.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

namespace {
const QString &kTagDives = THTagKeys::relationshipDives;
const QString &kDiveImages = THDiveKeys::relationshipDiveImages;
}

QString THTag::name() const
{
    return valueForKey(THTagKeys::name).toString();
}

QList<THDive *> THTag::dives() const
{
    return THEntitySupport::related<THDive>(this, kTagDives);
}

int THTag::diveCount() const
{
    return countForKey(kTagDives);
}

int THTag::photoCount() const
{
    int count = 0;
    for (const THDive *dive : dives())
        count += dive->countForKey(kDiveImages);
    return count;
}

QList<THDiveImage *> THTag::images() const
{
    QList<THDiveImage *> photos;
    for (const THDive *dive : dives())
        photos += THEntitySupport::related<THDiveImage>(dive, kDiveImages);
    return photos;
}

QString THTag::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::tagImageFolder, valueForKey(THTagKeys::image).toString());
}

QVariant THTag::derivedValueForKey(const QString &key) const
{
    if (key == THTagKeys::diveCount)
        return diveCount();
    if (key == THTagKeys::photoCount)
        return photoCount();
    if (key == THTagKeys::images)
        return THEntitySupport::objectsValue(images());
    if (key == THTagKeys::imageFullPath) {
        const QString path = imageFullPath();
        return path.isEmpty() ? QVariant() : QVariant(path);
    }
    return THManagedObject::derivedValueForKey(key);
}

void THTag::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THTag::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const auto removal = THEntitySupport::removePictureAfterSave(this, THTagKeys::image, imageFullPath());
    if (removal.kind == THEntitySupport::PictureRemoval::Failed)
        THLog(QStringLiteral("[Core] Failed to delete tag image: %1").arg(removal.reason));
}
