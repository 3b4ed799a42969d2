#include "THDiveType.h"

#include "THEntitySupport.h"
#include "model/THEntityKeys.h"

QString THDiveType::name() const
{
    return valueForKey(THDiveTypeKeys::name).toString();
}

int THDiveType::diveCount() const
{
    return countForKey(THDiveTypeKeys::relationshipTypeToDives);
}

QVariant THDiveType::derivedValueForKey(const QString &key) const
{
    if (key == THDiveTypeKeys::diveCount)
        return diveCount();
    return THManagedObject::derivedValueForKey(key);
}

void THDiveType::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
