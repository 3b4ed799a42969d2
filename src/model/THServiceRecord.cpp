#include "THServiceRecord.h"

#include "THEntitySupport.h"
#include "model/THEntityKeys.h"

QDateTime THServiceRecord::serviceDate() const
{
    return valueForKey(THServiceRecordKeys::serviceDate).toDateTime();
}

void THServiceRecord::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, THServiceRecordKeys::serviceDate);
}
