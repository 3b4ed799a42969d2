#include "THServiceRecord.h"

#include "THEntitySupport.h"

void THServiceRecord::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, QStringLiteral("serviceDate"));
}
