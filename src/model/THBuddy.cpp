#include "THBuddy.h"

#include "THEntitySupport.h"

QString THBuddy::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}

void THBuddy::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
