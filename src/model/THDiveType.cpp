#include "THDiveType.h"

#include "THEntitySupport.h"

QString THDiveType::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}

int THDiveType::diveCount() const
{
    return countForKey(QStringLiteral("relationshipTypeToDives"));
}

QVariant THDiveType::derivedValueForKey(const QString &key) const
{
    if (key == QLatin1String("diveCount"))
        return diveCount();
    return THManagedObject::derivedValueForKey(key);
}

void THDiveType::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
