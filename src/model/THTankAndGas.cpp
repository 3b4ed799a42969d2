#include "THTankAndGas.h"

#include "THEntitySupport.h"

int THTankAndGas::order() const
{
    return valueForKey(QStringLiteral("order")).toInt();
}

void THTankAndGas::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
