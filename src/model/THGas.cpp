#include "THGas.h"

#include "THEntitySupport.h"

void THGas::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
