#pragma once

#include "platform/store/THManagedObject.h"

// A kind of dive (entity "DiveType"), found and reused by exact name when dives add types.
class THDiveType : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("DiveType"); }

    QString name() const;
    // The number of dives of this type (key "diveCount").
    int diveCount() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
};
