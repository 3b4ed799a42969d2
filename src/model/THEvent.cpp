#include "THEvent.h"

#include "THEntitySupport.h"

void THEvent::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
