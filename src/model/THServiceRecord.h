#pragma once

#include "platform/store/THManagedObject.h"

#include <QDateTime>

// One service of a gear item (entity "ServiceRecord"): when it was done.
class THServiceRecord : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("ServiceRecord"); }

    // `serviceDate`; invalid when absent.
    QDateTime serviceDate() const;

protected:
    // A new record is dated now.
    void awakeFromInsert() override;
};
