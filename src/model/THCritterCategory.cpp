#include "THCritterCategory.h"

#include "THCritter.h"
#include "THEntitySupport.h"
#include "model/THEntityKeys.h"

QString THCritterCategory::name() const
{
    return valueForKey(THCritterCategoryKeys::name).toString();
}

QList<THCritter *> THCritterCategory::critters() const
{
    return THEntitySupport::related<THCritter>(this, THCritterCategoryKeys::relationshipCritters);
}

void THCritterCategory::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}
