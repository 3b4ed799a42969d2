#pragma once

#include "platform/store/THManagedObject.h"

// A named set of gear items that are added to dives together (entity "GearGroup"), with a
// picture named by file name in the group image folder.
class THGearGroup : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("GearGroup"); }

    // The picture's file in the group image folder; empty without a picture or for a name that
    // would leave the folder.
    QString imageFullPath() const;

protected:
    void awakeFromInsert() override;
    // Removes the picture file once the deletion is saved; logs when there is no file to remove.
    void prepareForDeletion() override;
};
