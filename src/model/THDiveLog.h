#pragma once

#include "platform/store/THManagedObject.h"

// A smart logbook (entity "DiveLog"): a named search over the dives, kept as the predicate's
// format string.
class THDiveLog : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("DiveLog"); }

protected:
    void awakeFromInsert() override;
};
