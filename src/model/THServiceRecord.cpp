#include "THServiceRecord.h"

#include "THEntitySupport.h"

QDateTime THServiceRecord::serviceDate() const
{
    return valueForKey(QStringLiteral("serviceDate")).toDateTime();
}

void THServiceRecord::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
    THEntitySupport::stampNow(this, QStringLiteral("serviceDate"));
}
