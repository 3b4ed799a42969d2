#include "THTank.h"

#include "THEntitySupport.h"

void THTank::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
