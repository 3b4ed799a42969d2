#pragma once

#include "platform/store/THManagedObject.h"

// A cylinder definition (entity "Tank"): its size, working pressure and kind.
class THTank : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Tank"); }

protected:
    void awakeFromInsert() override;
};
