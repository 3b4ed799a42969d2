#include "THTag.h"

#include "THEntitySupport.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"

QString THTag::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}

QString THTag::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::tagImageFolder,
                                            valueForKey(QStringLiteral("image")).toString());
}

void THTag::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THTag::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const auto removal = THEntitySupport::removePictureAfterSave(this, QStringLiteral("image"), imageFullPath());
    if (removal.kind == THEntitySupport::PictureRemoval::Failed)
        THLog(QStringLiteral("[Core] Failed to delete tag image: %1").arg(removal.reason));
}
