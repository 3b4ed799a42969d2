#pragma once

#include "THKeyValueCoding.h"
#include "THValue.h"

#include <QList>
#include <QString>
#include <QVariant>

class THManagedObject;

// One sort key of a fetch or an in-memory sort: a key path read through key-value access, the
// direction and how texts compare. Absent values come first when ascending (last when
// descending); values of kinds that do not compare count as equal.
class THSortDescriptor {
public:
    THSortDescriptor() = default;
    THSortDescriptor(QString keyPath, bool ascending = true,
                     THValue::StringComparison comparison = THValue::StringComparison::Plain);

    const QString &keyPath() const { return m_keyPath; }
    bool ascending() const { return m_ascending; }
    THValue::StringComparison comparison() const { return m_comparison; }

    // Negative, zero or positive as a sorts before, with or after b under this descriptor.
    int compareValues(const QVariant &a, const QVariant &b) const;
    int compareObjects(const THKeyValueCoding *a, const THKeyValueCoding *b) const;

    // Sorts stably by the descriptors in order (each key path is read once per object).
    static void sortObjects(QList<THManagedObject *> &objects, const QList<THSortDescriptor> &descriptors);
    static void sortObjects(THObjectList &objects, const QList<THSortDescriptor> &descriptors);

private:
    QString m_keyPath;
    bool m_ascending = true;
    THValue::StringComparison m_comparison = THValue::StringComparison::Plain;
};
