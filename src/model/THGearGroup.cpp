#include "THGearGroup.h"

#include "THEntitySupport.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"

QString THGearGroup::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::groupImageFolder,
                                            valueForKey(QStringLiteral("image")).toString());
}

void THGearGroup::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THGearGroup::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const auto removal = THEntitySupport::removePictureAfterSave(this, QStringLiteral("image"), imageFullPath());
    if (removal.kind == THEntitySupport::PictureRemoval::Failed)
        THLog(QStringLiteral("[Core] Failed to delete image"));
}
