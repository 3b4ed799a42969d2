#include "THCritterCategory.h"

#include "THEntitySupport.h"

void THCritterCategory::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
