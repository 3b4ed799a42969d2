#pragma once

#include "platform/store/THManagedObject.h"

// A dive buddy (entity "Buddy"), found and reused by exact name when dives add buddies.
class THBuddy : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Buddy"); }

    QString name() const;
    // The number of dives with this buddy (key "diveCount").
    int diveCount() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
};
