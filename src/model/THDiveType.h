#pragma once

#include "platform/store/THManagedObject.h"

// A kind of dive (entity "DiveType"), found and reused by exact name when dives add types.
class THDiveType : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("DiveType"); }

    QString name() const;

protected:
    void awakeFromInsert() override;
};
