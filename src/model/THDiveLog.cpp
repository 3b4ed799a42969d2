#include "THDiveLog.h"

#include "THEntitySupport.h"

#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

QString THDiveLog::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::diveLogImageFolder,
                                            valueForKey(THDiveLogKeys::image).toString());
}

QVariant THDiveLog::derivedValueForKey(const QString &key) const
{
    if (key == THDiveLogKeys::imageFullPath) {
        const QString path = imageFullPath();
        return path.isEmpty() ? QVariant() : QVariant(path);
    }
    return THManagedObject::derivedValueForKey(key);
}

void THDiveLog::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
