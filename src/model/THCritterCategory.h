#pragma once

#include "platform/store/THManagedObject.h"

// A category of critters (entity "CritterCategory").
class THCritterCategory : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("CritterCategory"); }

protected:
    void awakeFromInsert() override;
};
