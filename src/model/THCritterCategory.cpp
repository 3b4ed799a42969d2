#include "THCritterCategory.h"

#include "THCritter.h"
#include "THEntitySupport.h"

QString THCritterCategory::name() const
{
    return valueForKey(QStringLiteral("name")).toString();
}

QList<THCritter *> THCritterCategory::critters() const
{
    return THEntitySupport::related<THCritter>(this, QStringLiteral("relationshipCritters"));
}

void THCritterCategory::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
