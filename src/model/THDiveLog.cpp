#include "THDiveLog.h"

#include "THEntitySupport.h"

#include "util/THUtilities.h"

QString THDiveLog::imageFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::diveLogImageFolder,
                                            valueForKey(QStringLiteral("image")).toString());
}

QVariant THDiveLog::derivedValueForKey(const QString &key) const
{
    if (key == QLatin1String("imageFullPath")) {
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
