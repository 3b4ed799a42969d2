#pragma once

#include "platform/store/THManagedObject.h"

// One cylinder used on one dive (entity "TankAndGas"): its tank, its gas, start and end pressure
// in psi and the seconds breathed from it. A row belongs to its dive alone; `order` is its
// 1-based place among the dive's rows.
class THTankAndGas : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("TankAndGas"); }

    // `order`, 0 when absent.
    int order() const;

protected:
    void awakeFromInsert() override;
};
