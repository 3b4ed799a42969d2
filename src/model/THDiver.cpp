#include "THDiver.h"

#include "THEntitySupport.h"

#include "platform/THLog.h"
#include "util/THUtilities.h"

QString THDiver::photoFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::personalImageFolder,
                                            valueForKey(QStringLiteral("photo")).toString());
}

void THDiver::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THDiver::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, QStringLiteral("modified"));
}

void THDiver::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    const auto removal = THEntitySupport::removePictureAfterSave(this, QStringLiteral("photo"), photoFullPath());
    if (removal.kind == THEntitySupport::PictureRemoval::Failed)
        THLog(QStringLiteral("[Core] Failed to delete image"));
}
