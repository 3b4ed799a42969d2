#include "THBuddy.h"

#include "THEntitySupport.h"
#include "model/THEntityKeys.h"

QString THBuddy::name() const
{
    return valueForKey(THBuddyKeys::name).toString();
}

int THBuddy::diveCount() const
{
    return countForKey(THBuddyKeys::relationshipDive);
}

QVariant THBuddy::derivedValueForKey(const QString &key) const
{
    if (key == THBuddyKeys::diveCount)
        return diveCount();
    return THManagedObject::derivedValueForKey(key);
}

void THBuddy::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
