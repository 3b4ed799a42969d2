#include "THDiveLog.h"

#include "THEntitySupport.h"

void THDiveLog::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
