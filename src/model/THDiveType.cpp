#include "THDiveType.h"

#include "THEntitySupport.h"

QString THDiveType::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}

void THDiveType::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
