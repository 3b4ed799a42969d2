#pragma once

#include "platform/store/THManagedObject.h"

// A breathing gas (entity "Gas"): oxygen and helium percentages and ppO2 limits.
class THGas : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Gas"); }

protected:
    void awakeFromInsert() override;
};
