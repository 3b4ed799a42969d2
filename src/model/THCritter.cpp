#include "THCritter.h"

#include "THEntitySupport.h"

#include "util/THUtilities.h"

QString THCritter::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::critterImageFolder,
                                            valueForKey(QStringLiteral("image")).toString());
}

void THCritter::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THCritter::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    THEntitySupport::removePictureAfterSave(this, QStringLiteral("image"), imageFullPath());
}
