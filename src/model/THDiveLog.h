#pragma once

#include "platform/store/THManagedObject.h"

// A smart logbook (entity "DiveLog"): a named search over the dives, kept as the predicate's
// format string, with its place in the source list and a picture named by file name in the
// smart-logbook image folder.
class THDiveLog : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("DiveLog"); }

    // The picture's file (key "imageFullPath"); empty without a picture or for a name that would
    // leave the folder. Deleting a smart logbook leaves its picture file alone.
    QString imageFullPath() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
};
