#include "THDiveSite.h"

#include "THEntitySupport.h"

#include "util/THUtilities.h"

QString THDiveSite::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::siteImageFolder,
                                            valueForKey(QStringLiteral("image")).toString());
}

void THDiveSite::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THDiveSite::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, QStringLiteral("modified"));
}

void THDiveSite::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    THEntitySupport::removePictureAfterSave(this, QStringLiteral("image"), imageFullPath());
}
