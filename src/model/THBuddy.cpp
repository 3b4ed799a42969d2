#include "THBuddy.h"

#include "THEntitySupport.h"

QString THBuddy::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}

int THBuddy::diveCount() const
{
    return countForKey(QStringLiteral("relationshipDive"));
}

QVariant THBuddy::derivedValueForKey(const QString &key) const
{
    if (key == QLatin1String("diveCount"))
        return diveCount();
    return THManagedObject::derivedValueForKey(key);
}

void THBuddy::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
